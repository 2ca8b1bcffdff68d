// A run that is cut short or shares its directory, end to end: Ctrl-C,
// SIGTERM or SIGHUP in the middle of any sound of phase1 and while the new
// pair goes in place, a signal that was ignored when the tool started, a
// run in the background of a terminal, an output pipe that closes early,
// two runs at once on one directory (at random, and a second one that
// surely waits for the first), and standard input that is no terminal,
// where the final key wait must not hold the tool. The new pair replaces an
// earlier one whole or not at all, and no temporary file stays. (Ctrl-C and
// the key wait on a real terminal: terminal_test.cpp.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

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

// The old archive fed through a FIFO, each sound longer than the FIFO
// holds, and a patch list that names every extracted file, so that phase3
// does not read the FIFO again.
struct FedScene {
    static constexpr int kCount = 5;
    TempDir dir;
    FedOldArchive old_archive{dir.path(), kCount, 70000};
    std::vector<ArchiveSound> expected;

    FedScene() {
        std::string patch_list;
        for (const ArchiveSound& sound : old_archive.sounds()) {
            const std::string name = "i_" + std::to_string(sound.slot) + "_" + sound.title;
            expected.push_back({sound.slot, name, sound.samples});
            patch_list += std::to_string(sound.slot) + "#" + name + "\n";
        }
        put_file(dir / "new/patch_list.txt", patch_list);
        put_earlier_pair(dir / "new");
    }
    std::string wav_path(int slot) const { return dir / ("new/" + expected[static_cast<size_t>(slot)].title); }
};

}  // namespace

TEST(Interruption, CtrlCTermOrHangupAtAnySoundLeavesTheEarlierPairAndNoTemporaryFile) {
    // Each request to stop in turn (Ctrl-C, kill, a closed terminal) while
    // the tool is in the middle of a chosen sound: the test hands that
    // sound over but for its last byte, sends the signal, and then hands
    // over the rest. Nothing here depends on how fast the machine is. The
    // tool finishes the sound it is at and stops there: after the last
    // sound, before phase3 writes anything.
    if (under_wine()) GTEST_SKIP() << "Wine turns SIGINT into Ctrl-C only for a console";
    const std::string interrupted =
        "\ninterrupted: the new archive was not put in place; new keeps "
        "the soundidx.mul and sound.mul it had\n";
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        for (const int at : {0, 2, FedScene::kCount - 1}) {
            const std::string what = std::string(strsignal(signal_number)) + " at sound " + std::to_string(at);
            FedScene scene;
            ASSERT_TRUE(scene.old_archive.ready());
            ASSERT_TRUE(scene.old_archive.each_sound_fills_the_fifo());
            const StartedTool tool = start_tool({"old", "new"}, scene.dir.path());
            for (int k = 0; k < at; ++k) ASSERT_TRUE(scene.old_archive.give_next(tool.pid)) << what;
            ASSERT_TRUE(scene.old_archive.give_next_but_its_last_byte(tool.pid)) << what;
            kill(tool.pid, signal_number);
            while (scene.old_archive.give_next(tool.pid)) {
            }
            scene.old_archive.end();
            const RunResult run = finish_tool(tool);
            EXPECT_EQ(run.signal, signal_number) << what << " " << run.status << run.out;
            EXPECT_NE(run.out.find(interrupted), std::string::npos) << what << run.out;
            EXPECT_TRUE(holds_earlier_pair(scene.dir / "new")) << what;
            EXPECT_EQ(temporary_files(scene.dir / "new"), "") << what;
            for (int slot = 0; slot < FedScene::kCount; ++slot) {
                if (slot <= at) {
                    EXPECT_TRUE(file_bytes(scene.wav_path(slot)) ==
                                wav_file(scene.expected[static_cast<size_t>(slot)].samples))
                        << what << ": slot " << slot;
                } else {
                    EXPECT_FALSE(file_exists(scene.wav_path(slot))) << what << ": slot " << slot;
                }
            }
        }
    }
}

TEST(Interruption, ASignalWhileTheNewPairGoesInPlaceLetsTheRunSucceed) {
    // The signal comes with the first rename of the replacement, once the
    // new pair is complete: the run goes on, and says so.
    if (under_wine()) GTEST_SKIP() << "Wine keeps POSIX signals to itself";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string what = strsignal(signal_number);
        Scene scene(sounds);
        scene.build_earlier_pair(sounds);
        RunLimits limits;
        limits.environment = {fault_preload(),
                              "BREVALT_TEST_SIGNAL_AT_RENAME=" + std::to_string(signal_number) + " .old"};
        const RunResult run = run_tool({"old", "new"}, scene.dir.path(), limits);
        EXPECT_EQ(run.signal, 0) << what;
        EXPECT_EQ(run.status, 0) << what << run.out;
        EXPECT_NE(run.out.find(summary_line(2, 0, 0, 0, 264) + page_line("new") +
                               "note: the request to stop came when the new archive was already in place; "
                               "it is complete\n"),
                  std::string::npos)
            << what << run.out;
        expect_new_archive(scene.dir / "new", archive_of(sounds));
    }
}

TEST(Interruption, ASignalIgnoredWhenTheToolStartsStaysIgnored) {
    // As nohup leaves SIGHUP, and a shell script SIGINT for a job in the
    // background. The signal comes in the middle of phase1.
    if (under_wine()) GTEST_SKIP() << "Wine keeps POSIX signals to itself";
    for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
        const std::string what = strsignal(signal_number);
        FedScene scene;
        ASSERT_TRUE(scene.old_archive.ready());
        RunLimits limits;
        limits.ignored_signals = {signal_number};
        const StartedTool tool = start_tool({"old", "new"}, scene.dir.path(), limits);
        ASSERT_TRUE(scene.old_archive.give_next(tool.pid)) << what;
        ASSERT_TRUE(scene.old_archive.give_next_but_its_last_byte(tool.pid)) << what;
        kill(tool.pid, signal_number);
        while (scene.old_archive.give_next(tool.pid)) {
        }
        scene.old_archive.end();
        const RunResult run = finish_tool(tool);
        EXPECT_EQ(run.signal, 0) << what;
        EXPECT_EQ(run.status, 0) << what << run.out;
        expect_new_archive(scene.dir / "new", archive_of(scene.expected));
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
                        << "\n"
                        << seen;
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
    EXPECT_EQ(without_dates(seen + run.out), head +
                                                 "..\n\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: "
                                                 "creating new sound files\n..\ndone\n" +
                                                 summary_line(2, 0, 0, 0, 264) + kept_pair_line("new") +
                                                 page_line("new") + pair_line("old", "new", 264));
    expect_new_archive(dir / "new", archive_of(sounds));
}

// On Windows a run started with other rights (elevated) makes the lock
// with rights that this run is denied: the lock is busy, never absent, and
// the run waits for it as for any other run's, writing nothing meanwhile.
TEST(Interruption, ALockHeldWithOtherRightsIsWaitedForNotRunWithout) {
    if (!under_wine()) GTEST_SKIP() << "the lock's rights are Windows' own";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    WineHolder elevated(WineHolder::What::kLock, dir / "new");
    ASSERT_TRUE(elevated.holding()) << elevated.why();
    const StartedTool tool = start_tool({"old", "new"}, dir.path());
    std::string seen;
    // (Windows' console ends the line with CR LF.)
    EXPECT_TRUE(read_output_until(tool, seen, "waiting for another run of brevalt in new to end")) << seen;
    EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
    EXPECT_TRUE(holds_earlier_pair(dir / "new"));
    elevated.release();
    const RunResult run = finish_tool(tool);
    EXPECT_EQ(run.status, 0) << seen << run.out;
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(Interruption, CtrlCWhileWaitingForTheDirectoryEndsTheRunSayingSo) {
    if (under_wine()) GTEST_SKIP() << "the Windows build locks the directory otherwise";
    // The line says what the new directory holds: its earlier pair, or, in
    // one that had none, none.
    for (const bool earlier_pair : {true, false}) {
        SCOPED_TRACE(earlier_pair ? "with an earlier pair" : "without one");
        Scene scene({{0, "a", sample_bytes(100, 1)}});
        const TempDir& dir = scene.dir;
        if (!earlier_pair) {
            fs::remove(dir / "new/sound.mul");
            fs::remove(dir / "new/soundidx.mul");
        }
        const int lock = lock_directory(dir / "new");
        ASSERT_GE(lock, 0);
        const StartedTool tool = start_tool({"old", "new"}, dir.path());
        std::string seen;
        ASSERT_TRUE(read_output_until(tool, seen, "waiting for another run of brevalt in new to end\n")) << seen;
        kill(tool.pid, SIGINT);
        const RunResult run = finish_tool(tool);
        close(lock);
        EXPECT_EQ(run.signal, SIGINT);
        EXPECT_EQ(run.out, earlier_pair ? "\ninterrupted: the new archive was not put in place; new keeps the "
                                          "soundidx.mul and sound.mul it had\n"
                                        : "\ninterrupted: the new archive was not put in place; new has no "
                                          "soundidx.mul and sound.mul, as before this run\n");
        EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
        if (earlier_pair) scene.expect_untouched("interrupted while waiting");
        EXPECT_FALSE(file_exists(dir / "new/sound.mul") != earlier_pair);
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
    const std::string piped = shell("sleep 5 | (start=$(date +%s%N); timeout 20 " + binary +
                                        " >/dev/null; echo \"exit=$? ms=$(( ($(date +%s%N) - start) / 1000000 ))\")",
                                    status);
    EXPECT_NE(piped.find("exit=255"), std::string::npos) << piped;
    const size_t ms_at = piped.find("ms=");
    ASSERT_NE(ms_at, std::string::npos);
    EXPECT_LT(std::stoi(piped.substr(ms_at + 3)), 4000) << piped;
}
