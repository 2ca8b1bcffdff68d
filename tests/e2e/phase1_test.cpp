// Phase1, end to end: every old sound extracted as a WAV file that other
// programs read, entries that fail while the others are still extracted,
// offsets past 2 GiB and long paths, the user's files that are never
// overwritten or needlessly written again, and faults from outside the tool
// while phase1 runs: the disk fills up, the new directory cannot be written
// into or has a directory in the way of one WAV file, the old data file is
// shorter than its index says, the run log cannot be created. Every fault
// must end the run with status 255 and say what went wrong, and none may
// change the old archive or an earlier pair in the new directory, or leave
// a temporary file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/bytes.h"
#include "tests/support/test_support.h"
#include "wav/wav.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFF;

// The console text of phase2 and phase3 for an empty patch list.
std::string quiet_rest(int sounds, uint64_t sound_bytes) {
    return "\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating new sound files\n" +
           std::string(static_cast<size_t>(sounds), '.') + "\ndone\n" + summary_line(sounds, 0, 0, 0, sound_bytes) +
           page_line("new") + pair_line("old", "new", sound_bytes);
}

const char* const kTooLarge = under_wine() ? kWineFileTooLarge : "File too large";
// Stands for the scene's directory in an expected text.
constexpr const char* scene_dir_placeholder = "<scene>";

// Three entries of 132 bytes, at offsets 0, 132 and 264.
std::vector<ArchiveSound> three_sounds() {
    return {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}, {2, "c", sample_bytes(100, 3)}};
}

std::string log_of(const Scene& scene) { return file_text(scene.dir / "BRV_LOG.txt"); }

}  // namespace

TEST(Phase1, ExtractsEverySoundAsAStandardWavFile) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {
        {0, "bell", sample_bytes(1000, 1)},
        {1, "", sample_bytes(4, 2)},                                  // empty title
        {2, "abcdefghijklmnopqrstuvwxyz012345", sample_bytes(8, 3)},  // 32 characters
        {3, "bell", sample_bytes(2, 4)},                              // a repeated title
    };
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 4, 1032) + "....\n" + quiet_rest(4, 1142));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: bell offset: 0 length: 1000 index: 0\n"
              "title:  offset: 1032 length: 4 index: 1\n"
              "title: abcdefghijklmnopqrstuvwxyz012345 offset: 1068 length: 8 index: 2\n"
              "title: bell offset: 1108 length: 2 index: 3\n"
              "new_offset: 0 new_length: 1000 index: 0\n"
              "new_offset: 1032 new_length: 4 index: 1\n"
              "new_offset: 1068 new_length: 8 index: 2\n"
              "new_offset: 1108 new_length: 2 index: 3\n" +
                  summary_line(4, 0, 0, 0, 1142) + pair_line("old", "new", 1142));
    const std::vector<std::pair<std::string, size_t>> files = {
        {"i_0_bell", 0}, {"i_1_", 1}, {"i_2_abcdefghijklmnopqrstuvwxyz012345", 2}, {"i_3_bell", 3}};
    for (const auto& [name, k] : files) {
        EXPECT_EQ(file_bytes(dir / ("new/" + name)), wav_file(sounds[k].samples)) << name;
    }
    // The header of the first file, byte for byte: RIFF size 1036, data size 1000.
    const Bytes wav = file_bytes(dir / "new/i_0_bell");
    ASSERT_EQ(wav.size(), 1044u);
    EXPECT_EQ(get_le32(wav.data() + 4), 1036u);
    EXPECT_EQ(get_le32(wav.data() + 40), 1000u);
}

TEST(Phase1, AnEntryOfOnlyATitleGivesAnEmptyWavFileAndStaysInTheArchive) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "quiet", {}}, {1, "bell", sample_bytes(40, 1)}};
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(file_bytes(dir / "new/i_0_quiet"), wav_file({}));
    // Its slot is taken from the old archive as it is: a title and no samples.
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(Phase1, AFailingSlotGetsNoWavFileAndTheOthersAreStillExtracted) {
    TempDir dir;
    write_old_archive(dir.path(), {});
    const Bytes good = title_field("good");
    Bytes data = good;
    const Bytes samples = sample_bytes(100, 9);
    data.insert(data.end(), samples.begin(), samples.end());
    const Bytes slash = title_field("a/b");  // becomes i_1_a_b
    data.insert(data.end(), slash.begin(), slash.end());
    data.insert(data.end(), samples.begin(), samples.end());
    Bytes index;
    for (const Bytes& r : {index_record(0, 132, 1),                // good
                           index_record(132, 132, 2),              // a title with a separator
                           index_record(100000, 132, 3),           // past the end of the data file
                           index_record(200, 100, 4),              // runs past the end
                           index_record(0, 20, 5),                 // shorter than a title field
                           index_record(0, 132, 6),                // good again
                           index_record(kEmpty, kEmpty, 4096)}) {  // ends the index
        index.insert(index.end(), r.begin(), r.end());
    }
    put_file(dir / "old/soundidx.mul", index);
    put_file(dir / "old/sound.mul", data);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 6, 132) +
                           "...\nerror extracting wavs\n"
                           "the first problem of phase1 (the run log has them all):\n"
                           "error reading sound file, index: 2 read: 0\n"
                           "  old" +
                           sep() +
                           "sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 100000\n" +
                           kUnchangedWithoutPair);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: good offset: 0 length: 100 index: 0\n"
              "title: a/b offset: 132 length: 100 index: 1\n"
              "error reading sound file, index: 2 read: 0\n"
              "  old" +
                  sep() +
                  "sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 100000\n"
                  "error reading sound file, index: 3 read: 64\n"
                  "  old" +
                  sep() +
                  "sound.mul: the file holds only 64 of this sound's 100 bytes, which start at byte 200\n"
                  "error: sound entry shorter than its title field, index: 4 length: 20\n"
                  "title: good offset: 0 length: 100 index: 5\n" +
                  kUnchangedWithoutPair);
    EXPECT_EQ(file_bytes(dir / "new/i_0_good"), wav_file(samples));
    EXPECT_EQ(file_bytes(dir / "new/i_5_good"), wav_file(samples));
    EXPECT_EQ(file_bytes(dir / "new/i_1_a_b"), wav_file(samples));
    int wav_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "new")) {
        wav_files += entry.path().filename().string().rfind("i_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(wav_files, 3);
    EXPECT_FALSE(file_exists(dir / "new/soundidx.mul"));
}

TEST(Phase1, MissingDataFile) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(4, 1)}});
    std::remove((dir / "old/sound.mul").c_str());
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 1, 36) + "cant find UO sound file\n" +
                           missing_file_line("old" + sep() + "sound.mul") + "error extracting wavs\n" +
                           kUnchangedWithoutPair);
    EXPECT_EQ(run.status, 255);
}

TEST(Phase1, SoxAndLibsndfileReadEveryWavFile) {
    const bool sox = have_program("soxi");
    const bool sndfile = have_program("sndfile-info");
    if (!sox && !sndfile) GTEST_SKIP() << "neither sox nor libsndfile's programs are installed";
    TempDir dir;
    write_old_archive(dir.path(), {{0, "one", sample_bytes(size_t{4} * 1000, 1)},
                                   {1, "two", sample_bytes(size_t{4} * 11025, 2)},
                                   {2, "three", sample_bytes(4, 3)}});
    put_file(dir / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    const std::vector<std::pair<std::string, int>> files = {{"i_0_one", 1000}, {"i_1_two", 11025}, {"i_2_three", 1}};
    for (const auto& [name, frames] : files) {
        int status = 0;
        // The files have no extension; the programs tell the type by a link's name.
        const std::string path = dir / (name + ".wav");
        ASSERT_EQ(symlink((dir / ("new/" + name)).c_str(), path.c_str()), 0);
        if (sox) {
            const std::string info =
                shell("soxi -s '" + path + "' && soxi -c '" + path + "' && soxi -r '" + path + "' 2>&1", status);
            EXPECT_EQ(status, 0) << name;
            EXPECT_EQ(info, std::to_string(frames) + "\n2\n11025\n") << name;
        }
        if (sndfile) {
            // libsndfile checks every size field against the file and says
            // "Should be" where one disagrees.
            const std::string info = shell("sndfile-info '" + path + "' 2>&1", status);
            EXPECT_EQ(status, 0) << name << info;
            const std::string riff = std::to_string(44 + 4 * frames - 8);
            for (const std::string& line : std::vector<std::string>{
                     "RIFF : " + riff + "\n", "Channels      : 2\n", "Sample Rate   : 11025\n", "Bit Width     : 16\n",
                     "data : " + std::to_string(4 * frames) + "\n", "Frames      : " + std::to_string(frames) + "\n"}) {
                EXPECT_NE(info.find(line), std::string::npos) << name << ": " << line << info;
            }
            EXPECT_EQ(info.find("Should"), std::string::npos) << name << info;
        }
    }
}

TEST(Phase1, OffsetsPast2GiBAndLongPathsWork) {
    TempDir dir;
    // Directories whose paths are far longer than 127 characters.
    const std::string old_dir = "old/" + std::string(100, 'o') + "/" + std::string(100, 'p');
    const std::string new_dir = "new/" + std::string(150, 'n');
    make_dir(dir / old_dir);
    make_dir(dir / new_dir);
    // A sparse data file whose one sound lies beyond 2^31 bytes.
    const uint32_t offset = 0x80000010u;
    const Bytes samples = sample_bytes(40, 7);
    Bytes entry = title_field("far");
    entry.insert(entry.end(), samples.begin(), samples.end());
    {
        FILE* f = fopen((dir / (old_dir + "/sound.mul")).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
        ASSERT_EQ(fwrite(entry.data(), 1, entry.size(), f), entry.size());
        ASSERT_EQ(fclose(f), 0);
    }
    Bytes index = index_record(offset, 72, 1);
    const Bytes end = index_record(kEmpty, kEmpty, 4096);
    index.insert(index.end(), end.begin(), end.end());
    put_file(dir / (old_dir + "/soundidx.mul"), index);
    put_file(dir / (new_dir + "/patch_list.txt"), "");
    const RunResult run = run_tool({old_dir, new_dir}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(file_bytes(dir / (new_dir + "/i_0_far")), wav_file(samples));
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: far offset: 2147483664 length: 40 index: 0\n"
              "new_offset: 0 new_length: 40 index: 0\n" +
                  summary_line(1, 0, 0, 0, 72) + pair_line(tool_path(old_dir), tool_path(new_dir), 72));
}

TEST(Phase1, FilesThatPatchLinesNameAreNeverOverwritten) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "bell", sample_bytes(400, 1)}, {1, "door", sample_bytes(300, 2)}};
    write_old_archive(dir.path(), sounds);
    // The user edited an extracted sound in place and names it for its slot;
    // a second line copies a sound that this run extracts for the first time.
    const Bytes edited = sample_bytes(500, 9);
    put_file(dir / "new/i_0_bell", wav_file(edited));
    put_file(dir / "new/patch_list.txt", "0#i_0_bell\n5#i_1_door\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(file_bytes(dir / "new/i_0_bell") == wav_file(edited));
    EXPECT_TRUE(file_bytes(dir / "new/i_1_door") == wav_file(sounds[1].samples));
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const std::string phase1_log =
        "title: bell offset: 0 length: 400 index: 0\n"
        "kept i_0_bell: patch_list.txt names it, so it is not overwritten\n"
        "title: door offset: 432 length: 300 index: 1\n";
    EXPECT_EQ(log.substr(0, phase1_log.size()), phase1_log);
    EXPECT_TRUE(holds_archive(
        dir / "new",
        archive_of({{0, "i_0_bell", edited}, {1, "door", sounds[1].samples}, {5, "i_1_door", sounds[1].samples}})));
}

TEST(Phase1, EditedFilesThatLinesNameInOtherWordsAreTheUsersToo) {
    // Several edited files, named in an order other than the one in which
    // they were made, and in other words ("./"): each is the user's, named,
    // and none is reported as kept against the game's sound.
    TempDir dir;
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 4; ++slot) {
        sounds.push_back({slot, "s" + std::to_string(slot), sample_bytes(100, static_cast<unsigned>(slot))});
    }
    write_old_archive(dir.path(), sounds);
    std::vector<ArchiveSound> expected = sounds;
    std::string list;
    // Made in slot order, named in the reverse order.
    for (int slot = 0; slot < 4; ++slot) {
        const std::string name = "i_" + std::to_string(slot) + "_s" + std::to_string(slot);
        const Bytes edited = sample_bytes(120, static_cast<unsigned>(50 + slot));
        put_file(dir / ("new/" + name), wav_file(edited));
        list = std::to_string(slot) + "#." + sep() + name + "\n" + list;
        expected[static_cast<size_t>(slot)] = {slot, "." + sep() + name, edited};
    }
    put_file(dir / "new/patch_list.txt", list);
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("kept "), std::string::npos) << run.out;
    const std::string log = file_text(dir / "BRV_LOG.txt");
    for (const ArchiveSound& sound : sounds) {
        const std::string name = "i_" + std::to_string(sound.slot) + "_" + sound.title;
        EXPECT_NE(log.find("kept " + name + ": patch_list.txt names it"), std::string::npos) << name;
    }
    expect_new_archive(dir / "new", archive_of(expected));
}

namespace {

// An old archive of four sounds, and a new directory that a first run has
// filled.
struct ExtractedArchive {
    TempDir dir;
    std::vector<ArchiveSound> sounds;

    explicit ExtractedArchive(size_t length = 1000) {
        for (int slot = 0; slot < 4; ++slot) {
            sounds.push_back({slot, std::string(1, static_cast<char>('a' + slot)),
                              sample_bytes(length, static_cast<unsigned>(slot + 1))});
        }
        write_old_archive(dir.path(), sounds);
        put_file(dir / "new/patch_list.txt", "");
        const RunResult first = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(first.status, 0) << first.out;
    }
    std::string name(int slot) const {
        return "i_" + std::to_string(slot) + "_" + sounds[static_cast<size_t>(slot)].title;
    }
    std::string path(int slot) const { return dir / ("new/" + name(slot)); }
    RunResult run(const std::string& list) const {
        put_file(dir / "new/patch_list.txt", list);
        return run_tool({"old", "new"}, dir.path());
    }
};

// The block that reports the kept files, as the console and the log show it.
std::string kept_block(const std::vector<std::pair<std::string, std::string>>& files) {
    const bool one = files.size() == 1;
    std::string block = "kept " + std::to_string(files.size()) + (one ? " file" : " files") + " in new that differ" +
                        (one ? "s" : "") + " from the game's sound, so that no edit is lost; " +
                        (one ? "its slot keeps" : "their slots keep") + " the game's sound:\n";
    for (const auto& [name, why] : files) block += "  " + name + ": " + why + "\n";
    return block + "  delete a file to extract the game's sound again; name it in patch_list.txt to use it\n";
}

}  // namespace

TEST(Phase1, ARerunWritesNoWavFileThatIsAsItWasExtracted) {
    ExtractedArchive archive;
    const std::string first_log = file_text(archive.dir / "BRV_LOG.txt");
    std::vector<fs::file_time_type> times;
    for (int slot = 0; slot < 4; ++slot) times.push_back(fs::last_write_time(archive.path(slot)));
    const RunResult second = archive.run("");
    EXPECT_EQ(second.status, 0) << second.out;
    // phase1 says the same words as the first time, and writes not one
    // file; phase3 has nothing to do.
    const auto phase1_words = [](const std::string& log) { return log.substr(0, log.find("new_offset: ")); };
    const std::string second_log = file_text(archive.dir / "BRV_LOG.txt");
    EXPECT_EQ(second_log.substr(0, second_log.find("the new archive is up to date")), phase1_words(first_log));
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(fs::last_write_time(archive.path(slot)), times[static_cast<size_t>(slot)]) << slot;
    }
    expect_new_archive(archive.dir / "new", archive_of(archive.sounds));
}

TEST(Phase1, AnEditedFileIsNeverOverwrittenWhetherOrNotALineNamesIt) {
    struct Case {
        const char* what;
        // What the user does to the extracted file, and the patch lists of
        // the runs that follow; the last run's archive is checked.
        std::function<Bytes(const Bytes&)> edit;
        std::vector<std::string> lists;
        const char* why;  // how the kept block tells it, if it does
        int slot;
        bool last_named;  // the last list names the file for its slot
    };
    const auto other_sound = [](const Bytes&) { return wav_file(sample_bytes(700, 77)); };
    const char* const changed = "changed since brevalt extracted it";
    const Case cases[] = {
        {"named, then its line deleted", other_sound, {"1#i_1_b\n", ""}, changed, 1, false},
        {"named with a typo, then rightly", other_sound, {"2#i_2_x\n", "2#i_2_c\n"}, nullptr, 2, true},
        {"named by a skipped line", other_sound, {"4096#i_3_d\n"}, changed, 3, false},
        {"saved at 44.1 kHz, and a converted copy named",
         [](const Bytes&) {
             WavHeader header{};
             make_wav_header(1, 2, 44100, 16, 4000, header);
             Bytes bytes(header.begin(), header.end());
             const Bytes samples = sample_bytes(4000, 44);
             bytes.insert(bytes.end(), samples.begin(), samples.end());
             return bytes;
         },
         {"0#i_0_a_11025.wav\n"},
         changed,
         0,
         false},
        {"bytes put after its data",
         [](const Bytes& wav) {
             Bytes longer = wav;
             longer.insert(longer.end(), {1, 2, 3, 4});
             return longer;
         },
         {""},
         changed,
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractedArchive archive;
        const Bytes edited = c.edit(file_bytes(archive.path(c.slot)));
        put_file(archive.path(c.slot), edited);
        put_file(archive.dir / "new/i_0_a_11025.wav", wav_file(sample_bytes(300, 11)));
        RunResult run;
        for (const std::string& list : c.lists) {
            run = archive.run(list);
            EXPECT_TRUE(file_bytes(archive.path(c.slot)) == edited) << "after " << list;
        }
        EXPECT_EQ(run.status, 0) << run.out;
        std::vector<ArchiveSound> expected = archive.sounds;
        if (c.last_named) {
            expected[static_cast<size_t>(c.slot)] = {c.slot, archive.name(c.slot),
                                                     Bytes(edited.begin() + 44, edited.end())};
        }
        if (c.lists.back().rfind("0#i_0_a_11025.wav", 0) == 0) {
            expected[0] = {0, "i_0_a_11025.wav", sample_bytes(300, 11)};
        }
        expect_new_archive(archive.dir / "new", archive_of(expected));
        // The slot of a kept file keeps the game's sound, unless a line
        // gives it another file.
        const bool slot_named = c.lists.back().rfind(std::to_string(c.slot) + "#", 0) == 0 && !c.last_named;
        if (c.why != nullptr && !slot_named) {
            const std::string block = kept_block({{archive.name(c.slot), c.why}});
            EXPECT_NE(run.out.find(block), std::string::npos) << run.out;
            EXPECT_NE(file_text(archive.dir / "BRV_LOG.txt").find(block), std::string::npos);
            EXPECT_NE(run.out.find("kept 1 WAV file that differs from the game's sound (see above); its slot keeps "
                                   "the game's sound\n"),
                      std::string::npos);
        }
        if (c.why != nullptr && slot_named) {
            const std::string block =
                "kept 1 file in new that differs from the game's sound, so that no edit is lost; "
                "patch_list.txt gives its slot another sound:\n  " +
                archive.name(c.slot) + ": " + c.why +
                "; slot 0 takes i_0_a_11025.wav, which patch_list.txt names\n"
                "  delete a file to extract the game's sound again; name it in patch_list.txt to use it\n";
            EXPECT_NE(run.out.find(block), std::string::npos) << run.out;
            EXPECT_NE(file_text(archive.dir / "BRV_LOG.txt").find(block), std::string::npos);
            EXPECT_NE(run.out.find("kept 1 WAV file that differs from the game's sound (see above); patch_list.txt "
                                   "gives its slot another sound\n"),
                      std::string::npos);
            EXPECT_EQ(run.out.find("keeps the game's sound"), std::string::npos) << run.out;
        }
    }
}

TEST(Phase1, AGameUpdateRewritesOnlyTheFilesNobodyTouched) {
    ExtractedArchive archive;
    const auto untouched_time = fs::last_write_time(archive.path(0));
    const Bytes edited = wav_file(sample_bytes(600, 66));
    put_file(archive.path(3), edited);
    // The game changes slot 1's sound, and slot 2's title.
    std::vector<ArchiveSound> updated = archive.sounds;
    updated[1].samples = sample_bytes(1100, 99);
    updated[2].title = "c2";
    write_old_archive(archive.dir.path(), updated);
    const RunResult run = archive.run("");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(fs::last_write_time(archive.path(0)), untouched_time);
    EXPECT_TRUE(file_bytes(archive.path(1)) == wav_file(updated[1].samples));
    EXPECT_TRUE(file_bytes(archive.dir / "new/i_2_c2") == wav_file(updated[2].samples));
    EXPECT_TRUE(file_bytes(archive.path(3)) == edited);
    EXPECT_NE(run.out.find(kept_block({{"i_3_d", "changed since brevalt extracted it"}})), std::string::npos)
        << run.out;
    expect_new_archive(archive.dir / "new", archive_of(updated));
}

TEST(Phase1, ASameSizeEditWithinTheRecordsTickSurvivesAGameUpdate) {
    // Where the file system's clock ticks coarsely, an edit made just after
    // a run has the very time of that run's record. The edit keeps the
    // file's size, and then a game update changes that slot's sound: the
    // edit must not pass for the untouched file.
    ExtractedArchive archive;
    const std::string path = archive.path(1);
    Bytes edited = file_bytes(path);
    for (size_t at = kWavHeaderSize; at < edited.size(); ++at) edited[at] ^= 0x5A;
    FILE* file = fopen(path.c_str(), "r+b");  // in place
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite(edited.data(), 1, edited.size(), file), edited.size());
    ASSERT_EQ(fclose(file), 0);
    struct stat edit {};
    ASSERT_EQ(stat(path.c_str(), &edit), 0);
    const timespec record_time[2] = {edit.st_ctim, edit.st_ctim};
    ASSERT_EQ(utimensat(AT_FDCWD, (archive.dir / "new/BRV_EXTRACTED.txt").c_str(), record_time, 0), 0);
    std::vector<ArchiveSound> updated = archive.sounds;
    updated[1].samples = sample_bytes(1000, 98);
    write_old_archive(archive.dir.path(), updated);
    const RunResult run = archive.run("");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(file_bytes(path) == edited);
    EXPECT_NE(run.out.find(kept_block({{archive.name(1), "changed since brevalt extracted it"}})), std::string::npos)
        << run.out;
    expect_new_archive(archive.dir / "new", archive_of(updated));
}

TEST(Phase1, WithoutAUsableRecordWhatDiffersIsKept) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> spoil;  // given the record's path
        bool noted;                                     // the console says it is damaged
    };
    const Case cases[] = {
        {"deleted, or never made (an earlier version)", [](const std::string& path) { fs::remove(path); }, false},
        {"a byte changed",
         [](const std::string& path) {
             Bytes bytes = file_bytes(path);
             bytes[bytes.size() / 2] ^= 0x01;
             put_file(path, bytes);
         },
         true},
        {"cut short",
         [](const std::string& path) {
             Bytes bytes = file_bytes(path);
             bytes.resize(bytes.size() - 10);
             put_file(path, bytes);
         },
         true},
    };
    const std::string damaged =
        "note: BRV_EXTRACTED.txt in new is damaged and is not used: WAV files that differ from "
        "the game's sounds are kept\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractedArchive archive;
        const std::string record = archive.dir / "new/BRV_EXTRACTED.txt";
        ASSERT_TRUE(file_exists(record));
        c.spoil(record);
        const Bytes edited = wav_file(sample_bytes(300, 5));
        put_file(archive.path(1), edited);
        const RunResult run = archive.run("");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(file_bytes(archive.path(1)) == edited);
        EXPECT_EQ(run.out.find(damaged) != std::string::npos, c.noted) << run.out;
        EXPECT_NE(run.out.find(kept_block({{"i_1_b",
                                            "it differs from the game's sound, and brevalt has no "
                                            "record of extracting it"}})),
                  std::string::npos)
            << run.out;
        expect_new_archive(archive.dir / "new", archive_of(archive.sounds));
        // Written anew, the record serves the next run, which keeps the file
        // again without a note.
        const RunResult again = archive.run("");
        EXPECT_NE(again.out.find(kept_block({{"i_1_b", "it differs from the game's sound"}})), std::string::npos)
            << again.out;
        EXPECT_EQ(again.out.find(damaged), std::string::npos);
    }
}

namespace {

// The lines of an strace output that name a WAV file in new/.
std::vector<std::string> wav_file_calls(const std::string& trace) {
    std::vector<std::string> calls;
    size_t start = 0;
    for (size_t end; (end = trace.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = trace.substr(start, end - start);
        if (line.find("\"new/i_") != std::string::npos) calls.push_back(line);
    }
    return calls;
}

// Runs the tool under strace in `dir` and returns its trace; empty when
// strace cannot run here.
std::string traced_run(const std::string& dir, const std::string& calls) {
    int status = 0;
    shell(
        "cd '" + dir + "' && " + traced_tool_command("-f -qq -o trace.txt " + calls) + " old new </dev/null >/dev/null",
        status);
    return status == 0 ? file_text(dir + "/trace.txt") : std::string();
}

}  // namespace

TEST(Phase1, AnUnchangedRerunOpensNoWavFileThatNoLineNames) {
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace would follow another program";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    ExtractedArchive archive;
    // The files were written within the file system's coarsest clock tick
    // (2 s) of the first record, so the next run checks them by their
    // hashes once; a run later than that records them for good.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(archive.run("1#i_1_b\n").status, 0);
    // A patch list that changed, so that phase3 writes a new pair.
    put_file(archive.dir / "new/patch_list.txt", "1#i_1_b\n5#i_1_b\n");
    const std::string trace = traced_run(archive.dir.path(), "-e trace=open,openat,creat");
    ASSERT_FALSE(trace.empty());
    // Only the file that the lines name, which phase3 reads.
    for (const std::string& call : wav_file_calls(trace)) {
        EXPECT_NE(call.find("\"new/i_1_b\""), std::string::npos) << call;
    }
    EXPECT_FALSE(wav_file_calls(trace).empty());
}

TEST(Phase1, AFirstRunProbesNoWavFileBeforeWritingIt) {
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace would follow another program";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 20; ++slot) sounds.push_back({slot, "s", sample_bytes(64, static_cast<unsigned>(slot))});
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    const std::string trace = traced_run(dir.path(), "");
    ASSERT_FALSE(trace.empty());
    // Every system call that names a WAV file creates it: no open that
    // fails first, no stat.
    const std::vector<std::string> calls = wav_file_calls(trace);
    EXPECT_EQ(calls.size(), 20u);
    for (const std::string& call : calls) {
        EXPECT_TRUE(call.find("openat(") != std::string::npos && call.find("O_CREAT") != std::string::npos &&
                    call.find("= -1") == std::string::npos)
            << call;
    }
}

TEST(Phase1, DiskFullWhileExtractingWavFiles) {
    // The file-size limit stands for a disk that fills up: a write past it
    // fails with EFBIG. phase1 stops at the first such write, removes the
    // file it could not write whole, and says why on the console.
    struct Case {
        const char* what;
        uint64_t limit;
        std::string console_tail;
        std::string log;
        std::vector<std::pair<std::string, bool>> wav_files;  // name, written whole (else: absent)
    };
    const std::vector<ArchiveSound> sounds = {
        {0, "small", sample_bytes(1000, 1)}, {1, "big", sample_bytes(40000, 2)}, {2, "after", sample_bytes(1000, 3)}};
    const std::string stopped =
        "phase1 stopped there: new has no room for more (a full disk, a quota or a limit on a "
        "file's size); make room and run brevalt again\n";
    const std::string big_failed = "couldnt write wav data\n  new" + sep() + "i_1_big: " + kTooLarge + "\n";
    const Case cases[] = {
        {"full in the middle of the big sound's data",
         30000,
         ".\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n" + big_failed + stopped +
             kUnchangedWithPair,
         "title: small offset: 0 length: 1000 index: 0\n"
         "title: big\n" +
             big_failed + stopped + kUnchangedWithPair,
         {{"i_0_small", true}, {"i_1_big", false}, {"i_2_after", false}}},
        // Not even a header fits, nor the run log: its loss is reported too.
        {"full before the first header",
         40,
         "\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n"
         "couldnt write wav-header\n  new" +
             sep() + "i_0_small: " + kTooLarge + "\n" + stopped + kUnchangedWithPair +
             "warning: BRV_LOG.txt could not be written completely\n"
             "  " +
             std::string(scene_dir_placeholder) + sep() + "BRV_LOG.txt: " + kTooLarge + "\n",
         std::string("title: small\ncouldnt write wav-header\n  new" + sep() + "i_0_small: " + kTooLarge).substr(0, 40),
         {{"i_0_small", false}, {"i_1_big", false}, {"i_2_after", false}}},
    };
    for (const Case& c : cases) {
        // A wrapper such as valgrind, or Wine, writes files of its own
        // before the tool starts.
        if (c.limit < 4096 && (under_test_wrapper() || under_wine())) continue;
        // Wine reports a write past the limit as an invalid argument, not as
        // a full disk: there phase1 goes on.
        if (under_wine()) continue;
        Scene scene(sounds);
        const RunResult run = run_tool({"old", "new"}, scene.dir.path(), RunLimits{0, c.limit});
        std::string console_tail = c.console_tail;
        const size_t at = console_tail.find(scene_dir_placeholder);
        if (at != std::string::npos) {
            console_tail.replace(at, strlen(scene_dir_placeholder), tool_path(scene.dir.path()));
        }
        EXPECT_EQ(run.out, run_head("old", "new", 3, 40032) + console_tail) << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(log_of(scene), c.log) << c.what;
        for (size_t k = 0; k < c.wav_files.size(); ++k) {
            const auto& [name, whole] = c.wav_files[k];
            const std::string path = scene.dir / ("new/" + name);
            if (whole) {
                EXPECT_TRUE(file_bytes(path) == wav_file(sounds[k].samples)) << c.what << ": " << name;
            } else {
                EXPECT_FALSE(file_exists(path)) << c.what << ": " << name;
            }
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Phase1, ReadOnlyNewDirectory) {
    if (under_wine()) GTEST_SKIP() << "Windows has no read-only directories";
    Scene scene({{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}});
    ASSERT_EQ(chmod((scene.dir / "new").c_str(), 0555), 0);
    // Root (as in CI) runs the tool without the rights that override
    // permission bits; where even that cannot be done, there is no test.
    RunLimits limits;
    limits.obey_permissions = true;
    if (!creation_refused(scene.dir / "new", limits)) {
        GTEST_SKIP() << "this user can write into a read-only directory";
    }
    const RunResult run = run_tool({"old", "new"}, scene.dir.path(), limits);
    EXPECT_EQ(run.out, run_head("old", "new", 2, 132) +
                           "\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n"
                           "cant create output file\n  new/i_0_a: Permission denied\n" +
                           kUnchangedWithPair);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(log_of(scene),
              "title: a\ncant create output file\n  new/i_0_a: Permission denied\n"
              "title: b\ncant create output file\n  new/i_1_b: Permission denied\n" +
                  std::string(kUnchangedWithPair));
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a"));
    EXPECT_FALSE(file_exists(scene.dir / "new/i_1_b"));
    scene.expect_untouched("read-only");
}

TEST(Phase1, WhatIsNoPlainFileIsLeftAsItIsAndItsSlotKeepsTheGamesSound) {
    // A directory, a symbolic link and a FIFO where phase1 would write WAV
    // files: phase1 writes into none of them (nor through the link, nor
    // waits on the FIFO), says so, and the run goes on.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)},
                                              {1, "b", sample_bytes(100, 2)},
                                              {2, "c", sample_bytes(100, 3)},
                                              {3, "d", sample_bytes(100, 4)}};
    Scene scene(sounds);
    make_dir(scene.dir / "new/i_1_b");
    put_file(scene.dir / "precious.txt", "not to be overwritten");
    const bool links = !under_wine();  // Wine follows a Unix link as Windows cannot see it
    if (links) {
        ASSERT_EQ(symlink("../precious.txt", (scene.dir / "new/i_2_c").c_str()), 0);
        ASSERT_EQ(mkfifo((scene.dir / "new/i_3_d").c_str(), 0600), 0);
    }
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    const std::string kept =
        std::string(links ? "kept 3 files in new that differ from the game's sound, so that no edit is "
                            "lost; their slots keep the game's sound:\n"
                          : "kept 1 file in new that differs from the game's sound, so that no edit is "
                            "lost; its slot keeps the game's sound:\n") +
        "  i_1_b: a directory, not a file\n" +
        (links ? "  i_2_c: a symbolic link, which brevalt does not write through\n"
                 "  i_3_d: no plain file\n"
               : "") +
        "  delete a file to extract the game's sound again; name it in patch_list.txt to use it\n";
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("....\n" + kept), std::string::npos) << run.out;
    EXPECT_NE(file_text(scene.dir / "BRV_LOG.txt").find(kept), std::string::npos);
    EXPECT_EQ(file_bytes(scene.dir / "new/i_0_a"), wav_file(sounds[0].samples));
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "new/i_1_b"));
    EXPECT_EQ(file_text(scene.dir / "precious.txt"), "not to be overwritten");
    if (links) {
        EXPECT_TRUE(std::filesystem::is_symlink(scene.dir / "new/i_2_c"));
        EXPECT_TRUE(std::filesystem::is_fifo(scene.dir / "new/i_3_d"));
    }
    // The new archive has every old sound.
    expect_new_archive(scene.dir / "new", archive_of(sounds));
}

TEST(Phase1, SoundsLongerThanOneReadAreWrittenAndComparedWhole) {
    // Sounds pass through memory half a MiB at a time: these take three
    // reads, the last one short.
    constexpr size_t kLength = 1100000;
    struct Case {
        const char* what;
        // What happens between the first run and the next.
        std::function<void(ExtractedArchive&)> change;
        const char* kept_why;  // how the kept block tells of i_1_b, if it does
    };
    const auto last_byte_changed = [](Bytes bytes) {
        bytes.back() ^= 0x01;
        return bytes;
    };
    const Case cases[] = {
        {"nothing, and the record deleted",
         [](ExtractedArchive& archive) { fs::remove(archive.dir / "new/BRV_EXTRACTED.txt"); }, nullptr},
        {"the file's last byte edited, and the record deleted",
         [&](ExtractedArchive& archive) {
             fs::remove(archive.dir / "new/BRV_EXTRACTED.txt");
             put_file(archive.path(1), last_byte_changed(file_bytes(archive.path(1))));
         },
         "it differs from the game's sound, and brevalt has no record of extracting it"},
        {"the game's sound changed in its last byte",
         [&](ExtractedArchive& archive) {
             archive.sounds[1].samples = last_byte_changed(archive.sounds[1].samples);
             write_old_archive(archive.dir.path(), archive.sounds);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractedArchive archive(kLength);
        for (size_t slot = 0; slot < 4; ++slot) {
            EXPECT_TRUE(file_bytes(archive.path(static_cast<int>(slot))) == wav_file(archive.sounds[slot].samples))
                << slot;
        }
        expect_new_archive(archive.dir / "new", archive_of(archive.sounds));
        const auto untouched_time = fs::last_write_time(archive.path(0));
        c.change(archive);
        const Bytes second_file = file_bytes(archive.path(1));
        const RunResult run = archive.run("");
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(fs::last_write_time(archive.path(0)), untouched_time);
        if (c.kept_why != nullptr) {
            EXPECT_TRUE(file_bytes(archive.path(1)) == second_file);
            EXPECT_NE(run.out.find(kept_block({{"i_1_b", c.kept_why}})), std::string::npos) << run.out;
        } else {
            EXPECT_TRUE(file_bytes(archive.path(1)) == wav_file(archive.sounds[1].samples));
            EXPECT_EQ(run.out.find("kept "), std::string::npos) << run.out;
        }
        expect_new_archive(archive.dir / "new", archive_of(archive.sounds));
    }

    // A data file that ends in a long sound's last read: the sound gets no
    // WAV file, as one that ends in its first.
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(kLength, 1)}, {1, "b", sample_bytes(kLength, 2)}};
    write_old_archive(dir.path(), sounds);
    const uint64_t entry = kLength + 32;
    Bytes cut = file_bytes(dir / "old/sound.mul");
    cut.resize(static_cast<size_t>(entry + entry - 100));
    put_file(dir / "old/sound.mul", cut);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: a offset: 0 length: " + std::to_string(kLength) + " index: 0\n" +
                  "error reading sound file, index: 1 read: " + std::to_string(entry - 100) + "\n  old" + sep() +
                  "sound.mul: the file holds only " + std::to_string(entry - 100) + " of this sound's " +
                  std::to_string(entry) + " bytes, which start at byte " + std::to_string(entry) + "\n" +
                  kUnchangedWithoutPair);
    EXPECT_TRUE(file_bytes(dir / "new/i_0_a") == wav_file(sounds[0].samples));
    EXPECT_FALSE(file_exists(dir / "new/i_1_b"));
    EXPECT_EQ(temporary_files(dir / "new"), "");
}

TEST(Phase1, OldDataFileShorterThanItsIndexSays) {
    // The data file of three_sounds() is cut.
    struct Case {
        const char* what;
        size_t kept;  // bytes of the data file that remain
        std::string console_tail;
        std::string log;
        std::vector<bool> extracted;
    };
    const auto short_read = [](int index, int got, int start) {
        return "error reading sound file, index: " + std::to_string(index) + " read: " + std::to_string(got) +
               "\n  old" + sep() + "sound.mul: the file holds only " + std::to_string(got) +
               " of this sound's 132 bytes, which start at byte " + std::to_string(start) + "\n";
    };
    const Case cases[] = {
        {"cut in the second entry's samples",
         200,
         ".\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n" + short_read(1, 68, 132) + short_read(2, 0, 264),
         {true, false, false}},
        {"cut in the third entry's title field",
         280,
         "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" +
             short_read(2, 16, 264),
         {true, true, false}},
        {"cut one byte short",
         395,
         "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" +
             short_read(2, 131, 264),
         {true, true, false}},
        {"empty",
         0,
         "\nerror extracting wavs\n",
         short_read(0, 0, 0) + short_read(1, 0, 132) + short_read(2, 0, 264),
         {false, false, false}},
    };
    const std::vector<ArchiveSound> sounds = three_sounds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(sounds);
        Bytes cut = scene.old_data;
        cut.resize(c.kept);
        put_file(scene.dir / "old/sound.mul", cut);
        scene.old_data = cut;
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        // The console names the first problem, as the log has it.
        const size_t first = c.log.find("error reading");
        EXPECT_EQ(run.out, run_head("old", "new", 3, 132) + c.console_tail +
                               "the first problem of phase1 (the run log has them all):\n" +
                               c.log.substr(first, c.log.find('\n', c.log.find('\n', first) + 1) + 1 - first) +
                               kUnchangedWithPair);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(log_of(scene), c.log + kUnchangedWithPair);
        // A WAV file holds its own sound or does not exist: never the bytes
        // of another sound or of an earlier read.
        const char* names[] = {"new/i_0_a", "new/i_1_b", "new/i_2_c"};
        for (size_t k = 0; k < sounds.size(); ++k) {
            if (c.extracted[k]) {
                EXPECT_EQ(file_bytes(scene.dir / names[k]), wav_file(sounds[k].samples)) << c.what << ": " << names[k];
            } else {
                EXPECT_FALSE(file_exists(scene.dir / names[k])) << c.what << ": " << names[k];
            }
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Phase1, ARunLogThatCannotBeCreatedGoesToTheNewDirectory) {
    // A directory named like the run log: this stops root too. The run
    // does not depend on its log. The closing count of a skipped patch
    // line names the log where it is.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}};
    Scene scene(sounds);
    make_dir(scene.dir / "BRV_LOG.txt");
    put_file(scene.dir / "new/patch_list.txt", "5000#x.wav\n");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    const std::string head = run_head("old", "new", 1, 132) + "couldnt open logfile\n  " +
                             tool_path(scene.dir / "BRV_LOG.txt") + ": " + "a directory, not a file\n" +
                             "the run log goes to new" + sep() + "BRV_LOG.txt instead\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    const std::string counted = "1 skipped patch line: see above and new" + sep() + "BRV_LOG.txt\n";
    // The page's line is the console's alone.
    const std::string tail = summary_line(1, 0, 0, 0, 132) + kept_pair_line("new") + counted;
    const std::string console_tail = tail + page_line("new") + pair_line("old", "new", 132);
    const std::string out = without_dates(run.out);
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), console_tail.size())), console_tail) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "BRV_LOG.txt"));
    EXPECT_EQ(without_dates(file_text(scene.dir / "new/BRV_LOG.txt")),
              "title: a offset: 0 length: 100 index: 0\n"
              "invalid index number, skipping patch line\n  line 1: 5000#x.wav\n  slots are numbered from 0 to 4095\n"
              "new_offset: 0 new_length: 100 index: 0\n" +
                  tail + pair_line("old", "new", 132));
    expect_new_archive(scene.dir / "new", archive_of(sounds));
}
