// A run that is cut short or shares its directory, end to end: Ctrl-C,
// SIGTERM or SIGHUP at any moment, a signal that was ignored when the tool
// started, a run in the background of a terminal, an output pipe that
// closes early, two runs at once on one directory (at random, and a second
// one that surely waits for the first), and standard input that is no
// terminal, where the final key wait must not hold the tool. The new pair
// replaces an earlier one whole or not at all, and no temporary file
// stays. (Ctrl-C and the key wait on a real terminal: terminal_test.cpp.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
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

TEST(Interruption, CtrlCTermOrHangupAtAnyMomentLeavesOnePairWholeAndNoTemporaryFile) {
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

    // The run log appears once the run has started; the console cannot
    // tell, for on a pipe it says everything at the end.
    const auto wait_for_log = [&dir] {
        for (int waited = 0; !file_exists(dir / "BRV_LOG.txt") && waited < 60000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // How long a whole run takes here, and its part after the start, to
    // spread the signals over them.
    put_earlier_pair(dir / "new");
    fs::remove(dir / "BRV_LOG.txt");
    const auto start = std::chrono::steady_clock::now();
    const StartedTool timed = start_tool({"old", "new"}, dir.path());
    wait_for_log();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(finish_tool(timed).status, 0);
    const auto end = std::chrono::steady_clock::now();
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(end - start);
    const auto after_start = std::chrono::duration_cast<std::chrono::microseconds>(end - started);
    ASSERT_TRUE(holds_archive(dir / "new", expected));

    // A fixed seed: the same moments on every run, so that a failure can be
    // repeated. Each request to stop in turn: Ctrl-C, kill, a closed
    // terminal.
    std::mt19937 random(20261212);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<long> moment(0, whole.count() * 11 / 10);
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    std::map<int, int> stopped;  // runs that each signal stopped
    int kept_earlier = 0;
    for (int attempt = 0; attempt < 18; ++attempt) {
        const int signal_number = signals[attempt % 3];
        const std::string what = "attempt " + std::to_string(attempt) + " (" + strsignal(signal_number) + ")";
        put_earlier_pair(dir / "new");
        if (attempt % 4 == 0) {
            // Now and then from scratch, so that phase1 writes every file.
            for (const ArchiveSound& sound : sounds) {
                fs::remove(dir / ("new/i_" + std::to_string(sound.slot) + "_" + sound.title));
            }
        }
        // Every other time the moment counts from the start of the run,
        // so that each signal surely comes in the middle of some runs,
        // however long the program takes to start (under valgrind, most of
        // the whole).
        const bool from_start = attempt % 2 == 1;
        if (from_start) fs::remove(dir / "BRV_LOG.txt");
        const StartedTool tool = start_tool({"old", "new"}, dir.path());
        if (from_start) {
            wait_for_log();
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random) * after_start / whole));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        }
        kill(tool.pid, signal_number);
        const RunResult run = finish_tool(tool);
        // Ended by the signal, or done before it came.
        EXPECT_TRUE(run.signal == signal_number || run.status == 0) << what << " " << run.status << run.out;
        // A signal that comes before the tool has started ends it before
        // it says anything; once it has, the tool says why it stops.
        if (run.signal == signal_number && !run.out.empty()) {
            EXPECT_NE(run.out.find("\ninterrupted: the new archive was not put in place; new_sound_dir keeps "
                                   "the soundidx.mul and sound.mul it had\n"),
                      std::string::npos)
                << what << run.out;
            ++stopped[signal_number];
        }
        const bool earlier = static_cast<bool>(holds_earlier_pair(dir / "new"));
        EXPECT_TRUE(earlier || holds_archive(dir / "new", expected)) << what;
        if (run.status == 0) {
            EXPECT_FALSE(earlier) << what;
        }
        kept_earlier += earlier ? 1 : 0;
        EXPECT_EQ(temporary_files(dir / "new"), "") << what;
        expect_wav_files_whole_or_absent(dir / "new", sounds, what);
    }
    // The signals did come in the middle of runs.
    EXPECT_GE(kept_earlier, 4);
    for (const int signal_number : signals) EXPECT_GE(stopped[signal_number], 1) << strsignal(signal_number);
}

TEST(Interruption, ASignalIgnoredWhenTheToolStartsStaysIgnored) {
    // As nohup leaves SIGHUP, and a shell script SIGINT for a job in the
    // background. The old data file is a FIFO that the test fills one
    // sound at a time, so that the signal surely comes in phase1; the
    // patch list names every extracted file, so that phase3 does not read
    // the FIFO again.
    if (under_wine()) GTEST_SKIP() << "Wine keeps POSIX signals to itself";
    constexpr int kCount = 4;
    constexpr size_t kSamples = 100;
    std::vector<ArchiveSound> sounds;
    std::vector<ArchiveSound> expected;
    std::string patch_list;
    for (int slot = 0; slot < kCount; ++slot) {
        const std::string name = "i_" + std::to_string(slot) + "_s" + std::to_string(slot);
        sounds.push_back({slot, "s" + std::to_string(slot), sample_bytes(kSamples, static_cast<unsigned>(slot))});
        expected.push_back({slot, name, sounds.back().samples});
        patch_list += std::to_string(slot) + "#" + name + "\n";
    }
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        const std::string what = strsignal(signal_number);
        TempDir dir;
        write_old_archive(dir.path(), sounds);
        const Bytes data = file_bytes(dir / "old/sound.mul");
        fs::remove(dir / "old/sound.mul");
        ASSERT_EQ(mkfifo((dir / "old/sound.mul").c_str(), 0600), 0);
        // Reading and writing: the FIFO has a writer from the start.
        const int fifo = open((dir / "old/sound.mul").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        put_file(dir / "new/patch_list.txt", patch_list);
        put_earlier_pair(dir / "new");
        RunLimits limits;
        limits.ignored_signals = {signal_number};
        const StartedTool tool = start_tool({"old", "new"}, dir.path(), limits);
        const size_t entry = data.size() / kCount;
        ASSERT_EQ(write(fifo, data.data(), entry), static_cast<ssize_t>(entry));
        // The first WAV file whole: the tool is in phase1, waiting for the
        // second sound.
        const std::string first_wav = dir / "new/i_0_s0";
        for (int wait = 0; wait < 6000 && file_bytes(first_wav) != wav_file(sounds[0].samples); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(file_bytes(first_wav) == wav_file(sounds[0].samples)) << what;
        kill(tool.pid, signal_number);
        const ssize_t rest = static_cast<ssize_t>(data.size() - entry);
        EXPECT_EQ(write(fifo, data.data() + entry, static_cast<size_t>(rest)), rest) << what;
        close(fifo);
        const RunResult run = finish_tool(tool);
        EXPECT_EQ(run.signal, 0) << what;
        EXPECT_EQ(run.status, 0) << what << run.out;
        expect_new_archive(dir / "new", archive_of(expected));
    }
}

TEST(Interruption, ARunInTheBackgroundOfATerminalRunsToItsEnd) {
    // The tool as a background job ("brevalt old new &") on a terminal
    // whose foreground is another process group: whatever touches the
    // terminal's settings or reads from it would stop it (SIGTTOU,
    // SIGTTIN) until the user brings it to the foreground.
    if (under_wine()) GTEST_SKIP() << "Wine keeps POSIX terminals to itself";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    std::vector<std::string> words = test_wrapper();
    words.push_back(tool_binary());
    words.emplace_back("old");
    words.emplace_back("new");
    // A session on the terminal whose leader stays in the foreground and
    // starts the tool in a process group of its own; it ends with the
    // tool's exit status, or with 100 + the signal that stopped the tool.
    const pid_t leader = fork();
    if (leader == 0) {
        setsid();
        const int slave = open(terminal.c_str(), O_RDWR);  // the controlling terminal
        termios settings{};
        tcgetattr(slave, &settings);
        settings.c_lflag &= ~static_cast<tcflag_t>(TOSTOP);  // as a terminal is at first
        tcsetattr(slave, TCSANOW, &settings);
        const pid_t tool = fork();
        if (tool == 0) {
            setpgid(0, 0);
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            if (chdir(scene.dir.path().c_str()) != 0) _exit(126);
            alarm(120);
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        setpgid(tool, tool);
        int status = 0;
        waitpid(tool, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(tool, SIGKILL);
            _exit(100 + WSTOPSIG(status));
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
    }
    ASSERT_GT(leader, 0);
    // What the tool writes is read, so that the terminal never fills.
    std::string seen;
    int status = 0;
    for (bool ended = false; !ended;) {
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) {
            char chunk[4096];
            const ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0) seen.append(chunk, static_cast<size_t>(got));
        }
        ended = waitpid(leader, &status, WNOHANG) == leader;
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    const int ended = WEXITSTATUS(status);
    EXPECT_EQ(ended, 0) << (ended > 100 && ended < 100 + NSIG ? std::string("stopped by ") + strsignal(ended - 100)
                                                             : "exit status " + std::to_string(ended))
                        << "\n" << seen;
    expect_new_archive(scene.dir / "new", archive_of(sounds));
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

namespace {

// Takes the directory's lock as a run of the tool takes it; the descriptor
// holds it, or -1.
int lock_directory(const std::string& dir) {
    const int lock = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock >= 0 && flock(lock, LOCK_EX) != 0) {
        close(lock);
        return -1;
    }
    return lock;
}

}  // namespace

TEST(Interruption, ASecondRunOnOneDirectoryWaitsUntilTheFirstHasEnded) {
    // The test holds the new directory's lock as a first run would, so
    // that the second run surely finds it taken.
    if (under_wine()) GTEST_SKIP() << "the Windows build locks the directory otherwise";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    const int lock = lock_directory(dir / "new");
    ASSERT_GE(lock, 0);
    const StartedTool tool = start_tool({"old", "new"}, dir.path());
    std::string seen;
    const std::string waiting = "waiting for another run of brevalt in new to end\n";
    const bool waits = read_output_until(tool, seen, waiting);
    EXPECT_TRUE(waits) << seen;
    // Meanwhile it writes nothing: no WAV file, no log, no pair.
    EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
    EXPECT_TRUE(holds_earlier_pair(dir / "new"));
    EXPECT_EQ(temporary_files(dir / "new"), "");
    close(lock);
    const RunResult run = finish_tool(tool);
    EXPECT_EQ(run.status, 0);
    std::string head = run_head("old", "new", 2, 132);
    head.insert(head.find("\nphase1"), waiting);
    EXPECT_EQ(seen + run.out, head + "..\n\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: "
                                     "creating new sound files\n..\ndone\n" + summary_line(2, 0, 0, 0, 264));
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(Interruption, CtrlCWhileWaitingForTheDirectoryEndsTheRunSayingSo) {
    if (under_wine()) GTEST_SKIP() << "the Windows build locks the directory otherwise";
    Scene scene({{0, "a", sample_bytes(100, 1)}});
    const TempDir& dir = scene.dir;
    const int lock = lock_directory(dir / "new");
    ASSERT_GE(lock, 0);
    const StartedTool tool = start_tool({"old", "new"}, dir.path());
    std::string seen;
    ASSERT_TRUE(read_output_until(tool, seen, "waiting for another run of brevalt in new to end\n")) << seen;
    kill(tool.pid, SIGINT);
    const RunResult run = finish_tool(tool);
    close(lock);
    EXPECT_EQ(run.signal, SIGINT);
    EXPECT_EQ(run.out, "\ninterrupted: the new archive was not put in place; new_sound_dir keeps the "
                       "soundidx.mul and sound.mul it had\n");
    EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
    scene.expect_untouched("interrupted while waiting");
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
