// The tool on a terminal, end to end, through a pseudo-terminal: a counter
// of the sounds done, redrawn in place; Ctrl-C typed in the middle of a
// run, which leaves an earlier pair in place; and the final key wait, which
// only the Windows build has (tested under Wine): only when standard input
// and output are both the console, announced, ended by a key that it
// reads, or by Ctrl-C, which leaves a successful run's status 0. A POSIX
// terminal stays open when the tool ends: there it never waits.
// (Interrupted runs without a terminal: interruption_test.cpp.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/tool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Without a display, Wine's console may first spend some seconds starting
// its desktop process before it hands on the first key.
std::chrono::seconds patience() { return std::chrono::seconds(under_wine() ? 40 : 10); }

// User and system CPU time of a running process in clock ticks, from
// /proc/PID/stat; -1 where that cannot be read.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    long utime = -1;
    long stime = -1;
    // After the name: state (field 3) ... utime (field 14), stime (field 15).
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) stime = std::stol(field);
    }
    return utime >= 0 && stime >= 0 ? utime + stime : -1;
}

// The tool started on a new pseudo-terminal that is its controlling
// terminal, with standard input and standard output on it or not.
class TerminalRun {
public:
    TerminalRun(const std::vector<std::string>& args, const std::string& cwd, bool input_on_terminal,
                bool output_on_terminal) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) abort();
        slave_name_ = ptsname(master_);
        // The test's own handle on the terminal, to look at its settings and
        // at what input is left on it; its settings are taken before the
        // tool can change them.
        slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        tcgetattr(slave_, &settings_at_start_);
        std::vector<std::string> words;
        const char* wine = getenv("BREVALT_TEST_WINE");
        if (under_wine() && wine != nullptr) words.emplace_back(wine);
        words.push_back(tool_binary());
        for (const std::string& arg : args) words.push_back(tool_path(arg));
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            const int slave = open(slave_name_.c_str(), O_RDWR);  // the controlling terminal
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(input_on_terminal ? slave : null_fd, STDIN_FILENO);
            dup2(output_on_terminal ? slave : null_fd, STDOUT_FILENO);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            alarm(120);
            setenv("WINEDEBUG", "-all", 0);
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }

    ~TerminalRun() {
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus_, 0);
        }
        close(slave_);
        close(master_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    pid_t pid() const { return pid_; }
    int terminal() const { return slave_; }
    const termios& settings_at_start() const { return settings_at_start_; }
    const std::string& seen() const { return seen_; }
    // What was written to the terminal less the carriage returns and the
    // escape sequences with which Wine's console moves the cursor.
    std::string shown() const {
        std::string text;
        for (size_t i = 0; i < seen_.size(); ++i) {
            if (seen_[i] == '\x1b' && i + 1 < seen_.size() && seen_[i + 1] == '[') {
                i += 2;
                while (i < seen_.size() && !isalpha(static_cast<unsigned char>(seen_[i]))) ++i;
            } else if (seen_[i] != '\r') {
                text += seen_[i];
            }
        }
        return text;
    }

    // Reads what the terminal shows until `text` is there or the patience
    // runs out.
    bool wait_for(const std::string& text) {
        return wait_until([&] { return shown().find(text) != std::string::npos; });
    }
    template <typename Condition>
    bool wait_until(Condition shown) {
        const auto deadline = Clock::now() + patience();
        while (!shown() && Clock::now() < deadline) read_some(100);
        return shown();
    }

    void type(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) abort();
    }

    // True when the process ends within `wait`; its wait status is then in
    // status().
    bool ends_within(std::chrono::milliseconds wait) {
        const auto deadline = Clock::now() + wait;
        while (!ended_ && Clock::now() < deadline) {
            read_some(20);
            ended_ = waitpid(pid_, &wstatus_, WNOHANG) == pid_;
        }
        // What the process wrote just before it ended reaches the master
        // side a little later: read on until the terminal stays quiet.
        if (ended_) {
            while (read_some(100)) {
            }
        }
        return ended_;
    }
    int status() const { return wstatus_; }

private:
    // True when something was read.
    bool read_some(int milliseconds) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, milliseconds) > 0) {
            char chunk[4096];
            const ssize_t got = read(master_, chunk, sizeof chunk);
            if (got > 0) {
                seen_.append(chunk, static_cast<size_t>(got));
                return true;
            }
        }
        return false;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slave_name_;
    termios settings_at_start_{};
    pid_t pid_ = -1;
    bool ended_ = false;
    int wstatus_ = 0;
    std::string seen_;
};

// True when input waits on the terminal (a key that nobody read).
bool input_left(int terminal) {
    termios settings{};
    tcgetattr(terminal, &settings);
    termios raw = settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(terminal, TCSANOW, &raw);
    char key = 0;
    const bool left = read(terminal, &key, 1) == 1;
    tcsetattr(terminal, TCSANOW, &settings);
    return left;
}

// Ended as Ctrl-C ends a program: by SIGINT on POSIX, with the exit code
// STATUS_CONTROL_C_EXIT (0xC000013A, of which a POSIX parent sees 0x3A) on
// Windows.
void expect_ended_by_ctrl_c(int status) {
    if (under_wine()) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x3A) << status;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    }
}

}  // namespace

TEST(Terminal, OnlyAWindowsConsoleWaitsForAKey) {
    TempDir dir;
    TerminalRun run({}, dir.path(), true, true);
    if (!under_wine()) {
        // A terminal window stays open when a program ends: the tool ends
        // at once and leaves the terminal's settings alone.
        ASSERT_TRUE(run.ends_within(patience())) << run.seen();
        EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 255);
        EXPECT_EQ(run.shown().find("press a key"), std::string::npos) << run.shown();
        termios after{};
        tcgetattr(run.terminal(), &after);
        EXPECT_EQ(after.c_lflag, run.settings_at_start().c_lflag);
        return;
    }
    ASSERT_TRUE(run.wait_for("press a key to close")) << run.seen();
    // Still waiting after a while, without a key, and not spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long cpu_before = cpu_ticks(run.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long cpu_after = cpu_ticks(run.pid());
    EXPECT_FALSE(run.ends_within(std::chrono::milliseconds(10)));
    if (cpu_before >= 0 && cpu_after >= 0) {
        EXPECT_LT(cpu_after - cpu_before, sysconf(_SC_CLK_TCK) / 5) << "CPU time while waiting";
    }
    run.type("x");
    ASSERT_TRUE(run.ends_within(patience()));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 255);
    // The key was the tool's: the shell does not get it.
    EXPECT_FALSE(input_left(run.terminal()));
}

TEST(Terminal, NoKeyWaitWhenTheOutputGoesElsewhere) {
    // A terminal on standard input alone: the output goes to a file, so
    // nobody would see a prompt, and the tool ends at once.
    TempDir dir;
    TerminalRun run({}, dir.path(), true, false);
    EXPECT_TRUE(run.ends_within(patience()));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 255);
}

TEST(Terminal, CtrlCEndsTheWaitWithTheRunsOwnEnd) {
    if (!under_wine()) GTEST_SKIP() << "only the Windows build waits for a key";
    // After a failed run, Ctrl-C ends the wait as Ctrl-C ends a program;
    // after a run that wrote its archive, the run has succeeded: status 0.
    for (const bool succeeds : {false, true}) {
        SCOPED_TRACE(succeeds ? "after a successful run" : "after a failed run");
        TempDir dir;
        write_old_archive(dir.path(), {{0, "a", sample_bytes(40, 1)}});
        put_file(dir / "new/patch_list.txt", "");
        TerminalRun run(succeeds ? std::vector<std::string>{"old", "new"} : std::vector<std::string>{}, dir.path(),
                        true, true);
        ASSERT_TRUE(run.wait_for("press a key to close")) << run.seen();
        run.type("\x03");
        ASSERT_TRUE(run.ends_within(patience()));
        if (succeeds) {
            EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0) << run.status();
            EXPECT_TRUE(holds_archive(dir / "new", archive_of({{0, "a", sample_bytes(40, 1)}})));
        } else {
            expect_ended_by_ctrl_c(run.status());
        }
    }
}

TEST(Terminal, ProgressCountsTheSoundsInPlace) {
    // The old data file is a FIFO that the test fills one sound at a time,
    // so the tool is in the middle of phase1 until the test lets it go on.
    // The patch list names every extracted file, so that phase3 reads them
    // rather than the FIFO again.
    TempDir dir;
    FedOldArchive old_archive(dir.path(), 3);
    ASSERT_TRUE(old_archive.ready());
    put_file(dir / "new/patch_list.txt", "0#i_0_s0\n1#i_1_s1\n2#i_2_s2\n");
    TerminalRun run({"old", "new"}, dir.path(), true, true);
    const std::string phase1 = "phase1: extracting wav files from old sound-mul files\n";
    ASSERT_TRUE(run.wait_for(phase1)) << run.seen();
    run.type("x");  // a key typed during the run (the terminal echoes it)
    for (size_t k = 0; k < old_archive.count(); ++k) {
        // The counter is redrawn ten times a second at most: the sounds come
        // slower than that here, so each one shows before the next comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_TRUE(old_archive.give_next(run.pid()));
        EXPECT_TRUE(run.wait_for("phase1: " + std::to_string(k + 1) + " of 3 sounds")) << k << run.seen();
    }
    old_archive.end();
    ASSERT_TRUE(run.wait_for("phase3: 3 of 3 sounds")) << run.seen();
    if (under_wine()) {
        ASSERT_TRUE(run.wait_for("press a key to close")) << run.seen();
        run.type("y");
    }
    ASSERT_TRUE(run.ends_within(patience()));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
    if (under_wine()) return;  // Wine's console draws lines with escape sequences
    // What the terminal shows at the end, line by line: each counter line
    // as its last drawing left it, and no other text on it.
    std::vector<std::string> lines;
    std::string line;
    for (const char c : run.seen()) {
        if (c == '\n') {
            // The terminal ends each line with "\r\n"; a "\r" before that
            // starts the line over.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1));
            line.clear();
        } else {
            line += c;
        }
    }
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    int counters = 0;
    for (const std::string& shown : lines) {
        if (shown.find(" sounds") == std::string::npos || shown.find(" of ") == std::string::npos) continue;
        ++counters;
        EXPECT_TRUE(trimmed(shown) == "phase1: 3 of 3 sounds" || trimmed(shown) == "phase3: 3 of 3 sounds")
            << "[" << shown << "]";
    }
    EXPECT_EQ(counters, 2) << run.seen();
}

TEST(Terminal, CtrlCInTheMiddleOfARunKeepsTheEarlierPair) {
    // Ctrl-C typed on the terminal, as a user stops a run: SIGINT on POSIX,
    // a console control event on Windows. The old data file is a FIFO that
    // the test fills one sound at a time, so the run is surely in phase1
    // when the Ctrl-C comes, however busy the machine is.
    TempDir dir;
    FedOldArchive old_archive(dir.path(), 12);
    ASSERT_TRUE(old_archive.ready());
    put_file(dir / "new/patch_list.txt", "");
    put_earlier_pair(dir / "new");
    TerminalRun run({"old", "new"}, dir.path(), true, true);
    const std::string phase1 = "phase1: extracting wav files from old sound-mul files\n";
    ASSERT_TRUE(run.wait_for(phase1)) << run.seen();
    for (int k = 0; k < 3; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        old_archive.give_next(run.pid());
    }
    ASSERT_TRUE(run.wait_for("phase1: 3 of 12 sounds")) << run.seen();
    // The terminal driver sends SIGINT first and then discards the output
    // that nobody has read yet; the tool's message can fall in between.
    // Here it is not discarded, so that the test sees what the tool wrote.
    termios settings{};
    tcgetattr(run.terminal(), &settings);
    settings.c_lflag |= NOFLSH;
    tcsetattr(run.terminal(), TCSANOW, &settings);
    run.type("\x03");
    ASSERT_TRUE(run.wait_for("^C")) << run.seen();  // echoed once the signal is sent
    // The tool looks at the request between sounds: it stops after the
    // sound that it is waiting for.
    while (old_archive.given() < old_archive.count() && !run.ends_within(std::chrono::milliseconds(200))) {
        old_archive.give_next(run.pid());
    }
    old_archive.end();
    ASSERT_TRUE(run.ends_within(patience())) << run.seen();
    EXPECT_LT(old_archive.given(), old_archive.count()) << "the run went on to the end of phase1";
    expect_ended_by_ctrl_c(run.status());
    EXPECT_NE(run.shown().find("interrupted: the new archive was not put in place;"), std::string::npos) << run.shown();
    EXPECT_TRUE(holds_earlier_pair(dir / "new"));
    EXPECT_EQ(temporary_files(dir / "new"), "");
}
