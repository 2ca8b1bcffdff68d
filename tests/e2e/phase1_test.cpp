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
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/bytes.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFF;

// The console text of phase2 and phase3 for an empty patch list.
std::string quiet_rest(int sounds, uint64_t sound_bytes) {
    return "\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating new sound files\n" +
           std::string(static_cast<size_t>(sounds), '.') + "\ndone\n" +
           summary_line(sounds, 0, 0, 0, sound_bytes);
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
    put_file(dir / "new/i_0_bell", "an older file of the same name");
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
              "new_offset: 1108 new_length: 2 index: 3\n" + summary_line(4, 0, 0, 0, 1142));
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

TEST(Phase1, EntryOfOnlyATitleGivesAnEmptyWavFile) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "quiet", {}}});
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(file_bytes(dir / "new/i_0_quiet"), wav_file({}));
    // An empty sound cannot be written back: every entry needs a sample byte.
    EXPECT_NE(run.out.find("\nerror reading wav-file i_0_quiet\nerror patching sound mul file\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 255);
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
    for (const Bytes& r : {index_record(0, 132, 1),         // good
                           index_record(132, 132, 2),       // a title with a separator
                           index_record(100000, 132, 3),    // past the end of the data file
                           index_record(200, 100, 4),       // runs past the end
                           index_record(0, 20, 5),          // shorter than a title field
                           index_record(0, 132, 6),         // good again
                           index_record(kEmpty, kEmpty, 4096)}) {  // ends the index
        index.insert(index.end(), r.begin(), r.end());
    }
    put_file(dir / "old/soundidx.mul", index);
    put_file(dir / "old/sound.mul", data);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 6, 132) + "...\nerror extracting wavs\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: good offset: 0 length: 100 index: 0\n"
              "title: a/b offset: 132 length: 100 index: 1\n"
              "error reading sound file, index: 2 read: 0\n"
              "  old" + sep() + "sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 100000\n"
              "error reading sound file, index: 3 read: 64\n"
              "  old" + sep() + "sound.mul: the file holds only 64 of this sound's 100 bytes, which start at byte 200\n"
              "error: sound entry shorter than its title field, index: 4 length: 20\n"
              "title: good offset: 0 length: 100 index: 5\n");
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
                           missing_file_line("old" + sep() + "sound.mul") + "error extracting wavs\n");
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
    const std::vector<std::pair<std::string, int>> files = {
        {"i_0_one", 1000}, {"i_1_two", 11025}, {"i_2_three", 1}};
    for (const auto& [name, frames] : files) {
        int status = 0;
        // The files have no extension; the programs tell the type by a link's name.
        const std::string path = dir / (name + ".wav");
        ASSERT_EQ(symlink((dir / ("new/" + name)).c_str(), path.c_str()), 0);
        if (sox) {
            const std::string info = shell("soxi -s '" + path + "' && soxi -c '" + path +
                                               "' && soxi -r '" + path + "' 2>&1",
                                           status);
            EXPECT_EQ(status, 0) << name;
            EXPECT_EQ(info, std::to_string(frames) + "\n2\n11025\n") << name;
        }
        if (sndfile) {
            // libsndfile checks every size field against the file and says
            // "Should be" where one disagrees.
            const std::string info = shell("sndfile-info '" + path + "' 2>&1", status);
            EXPECT_EQ(status, 0) << name << info;
            const std::string riff = std::to_string(44 + 4 * frames - 8);
            for (const std::string& line : std::vector<std::string>{"RIFF : " + riff + "\n", "Channels      : 2\n",
                                           "Sample Rate   : 11025\n", "Bit Width     : 16\n",
                                           "data : " + std::to_string(4 * frames) + "\n",
                                           "Frames      : " + std::to_string(frames) + "\n"}) {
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
              "new_offset: 0 new_length: 40 index: 0\n" + summary_line(1, 0, 0, 0, 72));
}

TEST(Phase1, FilesThatPatchLinesNameAreNeverOverwritten) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "bell", sample_bytes(400, 1)},
                                              {1, "door", sample_bytes(300, 2)}};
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
    const std::string phase1_log = "title: bell offset: 0 length: 400 index: 0\n"
                                   "kept i_0_bell: patch_list.txt names it, so it is not overwritten\n"
                                   "title: door offset: 432 length: 300 index: 1\n";
    EXPECT_EQ(log.substr(0, phase1_log.size()), phase1_log);
    EXPECT_TRUE(holds_archive(dir / "new", archive_of({{0, "i_0_bell", edited},
                                                       {1, "door", sounds[1].samples},
                                                       {5, "i_1_door", sounds[1].samples}})));

    // Named in another way, it is still the user's file.
    put_file(dir / "new/patch_list.txt", "0#./i_0_bell\n");
    EXPECT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    EXPECT_TRUE(file_bytes(dir / "new/i_0_bell") == wav_file(edited));
    EXPECT_NE(file_text(dir / "BRV_LOG.txt").find("kept i_0_bell"), std::string::npos);
}

TEST(Phase1, ARerunLeavesUnchangedWavFilesAloneAndRewritesChangedOnes) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(1000, 1)},
                                              {1, "b", sample_bytes(1000, 2)},
                                              {2, "c", sample_bytes(1000, 3)}};
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult first = run_tool({"old", "new"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string first_log = file_text(dir / "BRV_LOG.txt");
    // Changed bytes, and bytes cut short, in files that no patch line names.
    put_file(dir / "new/i_1_b", "edited, but not named in the patch list");
    Bytes cut = wav_file(sounds[2].samples);
    cut.resize(500);
    put_file(dir / "new/i_2_c", cut);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const char* name : {"new/i_0_a", "new/i_1_b", "new/i_2_c"}) fs::last_write_time(dir / name, long_ago);

    const RunResult second = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(second.status, 0);
    // The console and the log say the same as the first time.
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"), first_log);
    EXPECT_EQ(fs::last_write_time(dir / "new/i_0_a"), long_ago) << "an unchanged file was written";
    for (size_t k = 0; k < sounds.size(); ++k) {
        const std::string name = "new/i_" + std::to_string(k) + "_" + sounds[k].title;
        EXPECT_TRUE(file_bytes(dir / name) == wav_file(sounds[k].samples)) << name;
        if (k > 0) {
            EXPECT_NE(fs::last_write_time(dir / name), long_ago) << name;
        }
    }
}

TEST(Phase1, DiskFullWhileExtractingWavFiles) {
    // The file-size limit stands for a disk that fills up: a write past it
    // fails with EFBIG. Each WAV file is written whole or reported; the
    // remaining sounds are still tried, and the run fails.
    struct Case {
        const char* what;
        uint64_t limit;
        std::string console_tail;
        std::string log;
        std::vector<std::pair<std::string, bool>> wav_files;  // name, written whole
    };
    const std::vector<ArchiveSound> sounds = {{0, "small", sample_bytes(1000, 1)},
                                              {1, "big", sample_bytes(40000, 2)},
                                              {2, "after", sample_bytes(1000, 3)}};
    const Case cases[] = {
        {"full in the middle of the big sound's data", 30000, "...\nerror extracting wavs\n",
         "title: small offset: 0 length: 1000 index: 0\n"
         "title: big\ncouldnt write wav data\n  new" + sep() + "i_1_big: " + kTooLarge +
             "\n offset: 1032 length: 40000 index: 1\n"
             "title: after offset: 41064 length: 1000 index: 2\n",
         {{"i_0_small", true}, {"i_1_big", false}, {"i_2_after", true}}},
        // Not even a header fits, nor the run log: its loss is reported too.
        {"full before the first header", 40,
         "...\nerror extracting wavs\nwarning: BRV_LOG.txt could not be written completely\n"
         "  " + std::string(scene_dir_placeholder) + sep() + "BRV_LOG.txt: " + kTooLarge + "\n",
         std::string("title: small\ncouldnt write wav-header\n  new" + sep() + "i_0_small: " + kTooLarge)
             .substr(0, 40),
         {{"i_0_small", false}, {"i_1_big", false}, {"i_2_after", false}}},
    };
    for (const Case& c : cases) {
        // A wrapper such as valgrind, or Wine, writes files of its own
        // before the tool starts.
        if (c.limit < 4096 && (under_test_wrapper() || under_wine())) continue;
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
            const Bytes wav = file_bytes(scene.dir / ("new/" + name));
            EXPECT_EQ(wav == wav_file(sounds[k].samples), whole) << c.what << ": " << name;
            EXPECT_LE(wav.size(), c.limit) << c.what << ": " << name;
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
    EXPECT_EQ(run.out, run_head("old", "new", 2, 132) + "\nerror extracting wavs\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(log_of(scene), "title: a\ncant create output file\n  new/i_0_a: Permission denied\n"
                             "title: b\ncant create output file\n  new/i_1_b: Permission denied\n");
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a"));
    EXPECT_FALSE(file_exists(scene.dir / "new/i_1_b"));
    scene.expect_untouched("read-only");
}

TEST(Phase1, DirectoryInTheWayOfOneWavFile) {
    // Unlike permission bits, this stops root too: the one slot is reported,
    // the others are extracted, and the run fails before phase2.
    const std::vector<ArchiveSound> sounds = three_sounds();
    Scene scene(sounds);
    make_dir(scene.dir / "new/i_1_b");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 3, 132) + "..\nerror extracting wavs\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(log_of(scene),
              "title: a offset: 0 length: 100 index: 0\n"
              "title: b\ncant create output file\n  new" + sep() + "i_1_b: " +
                  (under_wine() ? kWineAccessDenied : "Is a directory") + "\n"
                  "title: c offset: 264 length: 100 index: 2\n");
    EXPECT_EQ(file_bytes(scene.dir / "new/i_0_a"), wav_file(sounds[0].samples));
    EXPECT_EQ(file_bytes(scene.dir / "new/i_2_c"), wav_file(sounds[2].samples));
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "new/i_1_b"));
    scene.expect_untouched("directory in the way");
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
        return "error reading sound file, index: " + std::to_string(index) + " read: " +
               std::to_string(got) + "\n  old" + sep() + "sound.mul: the file holds only " +
               std::to_string(got) + " of this sound's 132 bytes, which start at byte " +
               std::to_string(start) + "\n";
    };
    const Case cases[] = {
        {"cut in the second entry's samples", 200, ".\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n" + short_read(1, 68, 132) + short_read(2, 0, 264),
         {true, false, false}},
        {"cut in the third entry's title field", 280, "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" + short_read(2, 16, 264),
         {true, true, false}},
        {"cut one byte short", 395, "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" + short_read(2, 131, 264),
         {true, true, false}},
        {"empty", 0, "\nerror extracting wavs\n",
         short_read(0, 0, 0) + short_read(1, 0, 132) + short_read(2, 0, 264), {false, false, false}},
    };
    const std::vector<ArchiveSound> sounds = three_sounds();
    for (const Case& c : cases) {
        Scene scene(sounds);
        Bytes cut = scene.old_data;
        cut.resize(c.kept);
        put_file(scene.dir / "old/sound.mul", cut);
        scene.old_data = cut;
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        EXPECT_EQ(run.out, run_head("old", "new", 3, 132) + c.console_tail) << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(log_of(scene), c.log) << c.what;
        // A WAV file holds its own sound or does not exist: never the bytes
        // of another sound or of an earlier read.
        const char* names[] = {"new/i_0_a", "new/i_1_b", "new/i_2_c"};
        for (size_t k = 0; k < sounds.size(); ++k) {
            if (c.extracted[k]) {
                EXPECT_EQ(file_bytes(scene.dir / names[k]), wav_file(sounds[k].samples))
                    << c.what << ": " << names[k];
            } else {
                EXPECT_FALSE(file_exists(scene.dir / names[k])) << c.what << ": " << names[k];
            }
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Phase1, RunLogThatCannotBeCreated) {
    // A directory named like the run log: this stops root too.
    Scene scene({{0, "a", sample_bytes(100, 1)}});
    make_dir(scene.dir / "BRV_LOG.txt");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 1, 132) + "couldnt open logfile\n  " +
                           tool_path(scene.dir / "BRV_LOG.txt") + ": " +
                           (under_wine() ? kWineAccessDenied : "Is a directory") + "\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a"));
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "BRV_LOG.txt"));
    scene.expect_untouched("run log");
}
