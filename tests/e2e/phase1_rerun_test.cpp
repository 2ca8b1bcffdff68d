// Phase1 of the runs after the first, end to end: a WAV file that is as
// phase1 wrote it is neither written nor opened again; a file that a patch
// line names, or that the user edited, is never overwritten, whatever the
// game's update or the state of the record; a game's update rewrites only
// the files nobody touched, and is seen where it changes the index alone;
// and sounds longer than one read are compared whole. (What is the tool's
// own, seen from outside: own_files_test.cpp.)
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <utility>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/steer.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"
#include "tests/support/trace.h"
#include "wav/wav.h"

namespace fs = std::filesystem;

namespace {

// An old archive of four sounds, and a new directory that a first run has
// filled.
struct ExtractedArchive {
    TempDir dir;
    std::vector<ArchiveSound> sounds;

    explicit ExtractedArchive(size_t length = 1000) : sounds(four_sounds(length, 0, 1)) {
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

TEST(Phase1, AnUnchangedRerunOpensNoWavFileThatNoLineNames) {
    // After a run that recorded every WAV file for good, the next opens
    // none of them but the one that the lines name (which phase3 reads);
    // where the file system's times carry parts of a second, a first run
    // does so.
    if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    if (!tool_clock_steerable()) GTEST_SKIP() << "the preloads do not reach brevalt.exe";
    // Later than the coarsest clock tick of a file system, 2 s.
    constexpr int64_t kPastTheTick = 10000;
    struct Case {
        const char* what;
        // Makes the run that records the files for good.
        std::function<RunResult(ExtractedArchive&)> record;
    };
    const Case cases[] = {
        {"a first run right before", nullptr},
        // The first run's files were written within the file system's
        // coarsest clock tick (2 s) of its record, so the next run checks
        // them by their hashes once; a run later than that (its clock moved
        // on past the tick) records them for good.
        {"a first run's files",
         [](ExtractedArchive& archive) {
             put_file(archive.dir / "new/patch_list.txt", "1#i_1_b\n");
             return run_tool({"old", "new"}, archive.dir.path(), clock_shifted(kPastTheTick));
         }},
        // The game's update changes slot 2's sound, which phase1 writes
        // anew under a temporary name and renames. That rename is slow, so
        // that it changes the file's change time, and the run's clock is
        // past the tick, so that the record takes the file for good, with
        // the stamp that its rename gave it.
        {"a file written again for a game's update",
         [](ExtractedArchive& archive) {
             archive.sounds[2].samples = sample_bytes(1000, 33);
             write_old_archive(archive.dir.path(), archive.sounds);
             put_file(archive.dir / "new/patch_list.txt", "1#i_1_b\n");
             RunLimits slow;
             slow.environment = {fault_preload() + " " + clock_shim_library(), "BREVALT_TEST_SLOW_RENAME=/i_2_c 20 0",
                                 "BREVALT_TEST_CLOCK_SHIFT_MS=" + std::to_string(kPastTheTick)};
             RunResult run = run_tool({"old", "new"}, archive.dir.path(), slow);
             EXPECT_TRUE(file_bytes(archive.path(2)) == wav_file(archive.sounds[2].samples));
             return run;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtractedArchive archive;
        if (c.record == nullptr) {
            // The first run alone, where the file system's times carry
            // parts of a second: it waited the tick out before it
            // completed its record, and the next run trusts every stamp.
            struct stat written {};
            ASSERT_EQ(stat(archive.path(0).c_str(), &written), 0);
            if (written.st_mtim.tv_nsec == 0) continue;  // whole seconds: left to the next run's hash
        } else {
            const RunResult recorded = c.record(archive);
            ASSERT_EQ(recorded.status, 0) << recorded.out;
        }
        // A patch list that changed, so that phase3 writes a new pair.
        put_file(archive.dir / "new/patch_list.txt", "1#i_1_b\n5#i_1_b\n");
        int status = 0;
        const std::vector<SystemCall> calls =
            traced_run(archive.dir.path(), {"old", "new"}, "-e trace=open,openat,creat", &status);
        ASSERT_EQ(status, 0);
        int named = 0;
        for (const SystemCall& call : calls) {
            if (!call.names("\"new/i_")) continue;
            ++named;
            EXPECT_TRUE(call.names("\"new/i_1_b\"")) << call.line;
        }
        EXPECT_GT(named, 0);
    }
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

TEST(Phase1, AGameUpdateThatMovesSoundsInTheIndexAloneIsSeen) {
    // The game's update rewrites only its soundidx.mul: slots 1 and 2 swap
    // their entries, of one length, in a sound.mul that stays as it was,
    // bytes and stamps. Each slot then holds the other's sound and title.
    ExtractedArchive archive;
    std::vector<ArchiveSound> moved = archive.sounds;
    std::swap(moved[1].slot, moved[2].slot);
    Bytes index;
    Bytes data;
    build_archive(moved, index, data);
    ASSERT_TRUE(data == file_bytes(archive.dir / "old/sound.mul"));
    put_file(archive.dir / "old/soundidx.mul", index);
    const RunResult run = archive.run("");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(file_bytes(archive.dir / "new/i_1_c") == wav_file(archive.sounds[2].samples));
    EXPECT_TRUE(file_bytes(archive.dir / "new/i_2_b") == wav_file(archive.sounds[1].samples));
    expect_new_archive(archive.dir / "new", archive_of(moved));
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
