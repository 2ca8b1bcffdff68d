// Nothing of the user's work is lost, end to end: files that patch lines
// name are never overwritten, unchanged WAV files are not written again, the
// new pair replaces the earlier one whole or not at all (also when a
// replacement fails, when Ctrl-C comes at any moment, when the output pipe
// closes early, and when two runs share a directory), and arguments that
// would write into the wrong place are refused before anything is written.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kEarlierIndex = "index of an earlier run";
constexpr const char* kEarlierSounds = "sounds of an earlier run";

// The new archive that a run must write for these sounds, packed in slot
// order.
struct Archive {
    Bytes index;
    Bytes data;
};

Archive archive_of(std::vector<ArchiveSound> sounds) {
    std::sort(sounds.begin(), sounds.end(),
              [](const ArchiveSound& a, const ArchiveSound& b) { return a.slot < b.slot; });
    Archive archive;
    build_archive(sounds, archive.index, archive.data);
    return archive;
}

bool holds_archive(const std::string& dir, const Archive& archive) {
    return file_bytes(dir + "/soundidx.mul") == archive.index &&
           file_bytes(dir + "/sound.mul") == archive.data;
}

bool holds_earlier_pair(const std::string& dir) {
    return file_text(dir + "/soundidx.mul") == kEarlierIndex &&
           file_text(dir + "/sound.mul") == kEarlierSounds;
}

void put_earlier_pair(const std::string& dir) {
    put_file(dir + "/soundidx.mul", kEarlierIndex);
    put_file(dir + "/sound.mul", kEarlierSounds);
}

// Sounds of a few KB each, in every slot from 0 up.
std::vector<ArchiveSound> many_sounds(int count, size_t size) {
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < count; ++slot) {
        sounds.push_back({slot, "s" + std::to_string(slot),
                          sample_bytes(size + static_cast<size_t>(slot % 7) * 4, static_cast<unsigned>(slot))});
    }
    return sounds;
}

// Every extracted WAV file of these sounds is either absent or whole.
void expect_wav_files_whole_or_absent(const std::string& dir, const std::vector<ArchiveSound>& sounds,
                                      const std::string& what) {
    for (const ArchiveSound& sound : sounds) {
        const std::string path = dir + "/i_" + std::to_string(sound.slot) + "_" + sound.title;
        if (file_exists(path)) {
            EXPECT_TRUE(file_bytes(path) == wav_file(sound.samples)) << what << path;
        }
    }
}

}  // namespace

TEST(Safety, FilesThatPatchLinesNameAreNeverOverwritten) {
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

TEST(Safety, ARerunLeavesUnchangedWavFilesAloneAndRewritesChangedOnes) {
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

TEST(Safety, AMissingNewDirectoryIsCreatedWhereItsParentExists) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    write_old_archive(dir.path(), sounds);
    const RunResult run = run_tool({"old", "fresh"}, dir.path());
    std::string head = run_head("old", "fresh", 2, 132);
    head.insert(head.find("\nphase1"), "created new_sound_dir: fresh\n");
    // The first run of the walkthrough: every sound is extracted, and the
    // run stops because there is no patch list yet.
    EXPECT_EQ(run.out, head + "..\n\nphase2: reading & parsing patch_file.txt\n\n"
                              "error opening patch file\n" +
                           missing_file_line("fresh" + sep() + "patch_list.txt") +
                           "error opening patch file\nerror patching sound mul file\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(file_bytes(dir / "fresh/i_0_a") == wav_file(sounds[0].samples));
    EXPECT_TRUE(file_bytes(dir / "fresh/i_1_b") == wav_file(sounds[1].samples));
    EXPECT_EQ(temporary_files(dir / "fresh"), "");
}

TEST(Safety, EmptyArgumentsAreRefusedBeforeAnythingIsReadOrWritten) {
    // As an unset shell variable gives them: "$GAME" "$OUT".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"", "new"}, "old_sound_dir"},
        {{"old", ""}, "new_sound_dir"},
        {{"", ""}, "old_sound_dir and new_sound_dir"}};
    for (const auto& [args, which] : cases) {
        TempDir dir;
        write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}});
        const RunResult run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, banner() + "error: " + which + " is empty; give a directory (. for the current one)\n");
        EXPECT_EQ(run.status, 255);
        EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
        EXPECT_FALSE(file_exists(dir / "sound.mul"));
        EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
    }
}

TEST(Safety, SwappedArgumentsAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}, {1, "b", sample_bytes(8, 2)}});
    put_file(dir / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const Bytes game_index = file_bytes(dir / "old/soundidx.mul");
    const Bytes game_data = file_bytes(dir / "old/sound.mul");
    // The working directory first, the game's directory second.
    const RunResult run = run_tool({"new", "old"}, dir.path());
    const std::string head = run_head("new", "old", 2, 40);
    EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) +
                           "error: new_sound_dir old holds a soundidx.mul and a sound.mul but no "
                           "patch_list.txt:\n"
                           "  it looks like the game's own directory, or the two directories are swapped;\n"
                           "  the order is: brevalt old_sound_dir new_sound_dir\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "old"), fs::directory_iterator()), 2);
    EXPECT_TRUE(file_bytes(dir / "old/soundidx.mul") == game_index);
    EXPECT_TRUE(file_bytes(dir / "old/sound.mul") == game_data);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"), log);
}

TEST(Safety, AFailedReplacementLeavesTheEarlierPairOrNone) {
    if (under_wine()) GTEST_SKIP() << "the failure is injected through LD_PRELOAD";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    for (const std::string target : {"sound.mul", "soundidx.mul"}) {
        for (const bool earlier : {true, false}) {
            const std::string what = target + (earlier ? " over an earlier pair" : " with no pair before");
            TempDir dir;
            write_old_archive(dir.path(), sounds);
            put_file(dir / "new/patch_list.txt", "");
            if (earlier) put_earlier_pair(dir / "new");
            RunLimits limits;
            limits.environment = {std::string("LD_PRELOAD=") + BREVALT_FAIL_RENAME,
                                  "BREVALT_TEST_FAIL_RENAME_TO=/" + target};
            const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
            EXPECT_EQ(run.status, 255) << what;
            const std::string message = "\nerror replacing sound.mul and soundidx.mul \n  new/" + target +
                                        ": Input/output error\n";
            EXPECT_NE(run.out.find(message + "error patching sound mul file\n"), std::string::npos)
                << what << run.out;
            EXPECT_NE(file_text(dir / "BRV_LOG.txt").find(message), std::string::npos) << what;
            if (earlier) {
                EXPECT_TRUE(holds_earlier_pair(dir / "new")) << what;
            } else {
                EXPECT_FALSE(file_exists(dir / "new/sound.mul")) << what;
                EXPECT_FALSE(file_exists(dir / "new/soundidx.mul")) << what;
            }
            EXPECT_EQ(temporary_files(dir / "new"), "") << what;
        }
    }
}

TEST(Safety, CtrlCAtAnyMomentLeavesOnePairWholeAndNoTemporaryFile) {
    if (under_wine()) GTEST_SKIP() << "Wine turns SIGINT into Ctrl-C only for a console";
    TempDir dir;
    const std::vector<ArchiveSound> sounds = many_sounds(300, 40000);
    write_old_archive(dir.path(), sounds);
    const Bytes replacement = sample_bytes(30000, 77);
    put_file(dir / "new/mine.wav", wav_file(replacement));
    put_file(dir / "new/patch_list.txt", "7#mine.wav\n300#mine.wav\n");
    std::vector<ArchiveSound> patched = sounds;
    patched[7] = {7, "mine.wav", replacement};
    patched.push_back({300, "mine.wav", replacement});
    const Archive expected = archive_of(patched);

    // How long a whole run takes here, to spread the interrupts over it.
    put_earlier_pair(dir / "new");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(holds_archive(dir / "new", expected));

    // A fixed seed: the same moments on every run, so that a failure can be
    // repeated.
    std::mt19937 random(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<long> moment(0, whole.count() * 11 / 10);
    int kept_earlier = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string what = "attempt " + std::to_string(attempt);
        put_earlier_pair(dir / "new");
        if (attempt % 4 == 0) {
            // Now and then from scratch, so that phase1 writes every file.
            for (const ArchiveSound& sound : sounds) {
                fs::remove(dir / ("new/i_" + std::to_string(sound.slot) + "_" + sound.title));
            }
        }
        const StartedTool tool = start_tool({"old", "new"}, dir.path());
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        kill(tool.pid, SIGINT);
        const RunResult run = finish_tool(tool);
        // Ended by the signal, or done before it came.
        EXPECT_TRUE(run.signal == SIGINT || run.status == 0) << what << " " << run.status << run.out;
        const bool earlier = holds_earlier_pair(dir / "new");
        EXPECT_TRUE(earlier || holds_archive(dir / "new", expected)) << what;
        if (run.status == 0) {
            EXPECT_FALSE(earlier) << what;
        }
        kept_earlier += earlier ? 1 : 0;
        EXPECT_EQ(temporary_files(dir / "new"), "") << what;
        expect_wav_files_whole_or_absent(dir / "new", sounds, what);
    }
    // The interrupts did come in the middle of runs.
    EXPECT_GE(kept_earlier, 4);
}

TEST(Safety, OutputIntoAPipeThatClosesEarlyDoesNotStopTheRun) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    write_old_archive(dir.path(), sounds);
    // Many reported patch lines (slots that stay empty) make more output
    // than a pipe holds, so the tool writes on after the reader has gone.
    std::string list;
    for (int slot = 1000; slot < 2000; ++slot) list += std::to_string(slot) + "#no_name\n";
    put_file(dir / "new/patch_list.txt", list);
    put_earlier_pair(dir / "new");
    int status = 0;
    shell("cd '" + dir.path() + "' && { " + tool_command() +
              " old new </dev/null; echo $? >status.txt; } | head -n 3 >/dev/null",
          status);
    EXPECT_EQ(file_text(dir / "status.txt"), "0\n");
    EXPECT_TRUE(holds_archive(dir / "new", archive_of(sounds)));
    EXPECT_EQ(temporary_files(dir / "new"), "");
    const std::string log = file_text(dir / "BRV_LOG.txt");
    EXPECT_NE(log.find(summary_line(2, 0, 0, 0, 264)), std::string::npos) << log.substr(log.size() - 200);
}

TEST(Safety, TwoRunsAtOnceOnOneDirectoryBothSucceed) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = many_sounds(150, 8000);
    write_old_archive(dir.path(), sounds);
    const Bytes replacement = sample_bytes(5000, 99);
    std::vector<ArchiveSound> patched = sounds;
    patched[3] = {3, "mine.wav", replacement};
    const Archive expected = archive_of(patched);
    for (int round = 0; round < 4; ++round) {
        const std::string what = "round " + std::to_string(round);
        fs::remove_all(dir / "new");
        make_dir(dir / "new");
        put_file(dir / "new/mine.wav", wav_file(replacement));
        put_file(dir / "new/patch_list.txt", "3#mine.wav\n");
        put_earlier_pair(dir / "new");
        const StartedTool one = start_tool({"old", "new"}, dir.path());
        const StartedTool two = start_tool({"old", "new"}, dir.path());
        const RunResult first = finish_tool(one);
        const RunResult second = finish_tool(two);
        EXPECT_EQ(first.status, 0) << what << first.out;
        EXPECT_EQ(second.status, 0) << what << second.out;
        EXPECT_TRUE(holds_archive(dir / "new", expected)) << what;
        EXPECT_EQ(temporary_files(dir / "new"), "") << what;
        expect_wav_files_whole_or_absent(dir / "new", sounds, what);
    }
}
