// A run that is cut short or shares its directory, end to end: Ctrl-C at any
// moment, an output pipe that closes early, two runs at once on one
// directory, and standard input that is no terminal, where the final key
// wait must not hold the tool. The new pair replaces an earlier one whole or
// not at all, and no temporary file stays. (Ctrl-C and the key wait on a
// real terminal: terminal_test.cpp.)
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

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

TEST(Interruption, CtrlCAtAnyMomentLeavesOnePairWholeAndNoTemporaryFile) {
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
        const bool earlier = static_cast<bool>(holds_earlier_pair(dir / "new"));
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

TEST(Interruption, OutputIntoAPipeThatClosesEarlyDoesNotStopTheRun) {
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

TEST(Interruption, TwoRunsAtOnceOnOneDirectoryBothSucceed) {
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

TEST(Interruption, TheKeyWaitNeverBlocksWithoutATerminal) {
    // Standard input from a pipe, closed, or /dev/null (run_tool) must not
    // make the tool wait.
    int status = 0;
    const std::string binary = tool_command();
    for (const std::string redirect : {"</dev/null", "<&-", "< /dev/zero"}) {
        const std::string out = shell("timeout 20 " + binary + " " + redirect + "; echo \"exit=$?\"", status);
        EXPECT_NE(out.find("exit=255"), std::string::npos) << redirect << ": " << out;
    }
    // A pipe whose writer stays open for 5 seconds: the tool must be done
    // long before that.
    const std::string piped = shell(
        "sleep 5 | (start=$(date +%s%N); timeout 20 " + binary +
            " >/dev/null; echo \"exit=$? ms=$(( ($(date +%s%N) - start) / 1000000 ))\")",
        status);
    EXPECT_NE(piped.find("exit=255"), std::string::npos) << piped;
    const size_t ms_at = piped.find("ms=");
    ASSERT_NE(ms_at, std::string::npos);
    EXPECT_LT(std::stoi(piped.substr(ms_at + 3)), 4000) << piped;
}
