// The tool on a terminal, end to end, through a pseudo-terminal: progress
// dots that show as each sound is done; Ctrl-C typed in the middle of a run,
// which leaves an earlier pair in place; and the final key wait: only when
// standard input and output are both the terminal, announced, blind to keys
// typed during the run, ended by a key that it reads, and leaving the
// terminal's settings as they were when Ctrl-C ends it. (Interrupted runs
// and the key wait without a terminal: interruption_test.cpp.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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

#include "tests/support/test_support.h"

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

// An old archive of short sounds whose data file is a FIFO that the test
// fills one sound at a time, so that the tool stays in phase1 until the
// test lets it go on. The test's handle on the FIFO reads and writes, so
// the FIFO has a writer from the start: the tool's reads wait for the test
// whenever the tool opens it, and a write after the tool has ended does not
// raise SIGPIPE.
class FedOldArchive {
public:
    static constexpr size_t kSampleBytes = 100;
    static constexpr size_t kEntryBytes = 32 + kSampleBytes;  // title field and samples

    FedOldArchive(const std::string& dir, int count) : count_(static_cast<size_t>(count)) {
        std::vector<ArchiveSound> sounds;
        for (int slot = 0; slot < count; ++slot) {
            sounds.push_back({slot, "s" + std::to_string(slot),
                              sample_bytes(kSampleBytes, static_cast<unsigned>(slot))});
        }
        write_old_archive(dir, sounds);
        const std::string path = dir + "/old/sound.mul";
        data_ = file_bytes(path);
        std::remove(path.c_str());
        if (mkfifo(path.c_str(), 0600) == 0) fifo_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~FedOldArchive() { end(); }
    FedOldArchive(const FedOldArchive&) = delete;
    FedOldArchive& operator=(const FedOldArchive&) = delete;

    bool ready() const { return fifo_ >= 0 && data_.size() == count_ * kEntryBytes; }
    size_t count() const { return count_; }
    size_t given() const { return given_; }

    // Hands on the next sound; false when there is none or it fails.
    bool give_next() {
        if (given_ == count_) return false;
        const ssize_t written = write(fifo_, data_.data() + given_ * kEntryBytes, kEntryBytes);
        if (written != static_cast<ssize_t>(kEntryBytes)) return false;
        ++given_;
        return true;
    }
    // No more sounds: the tool's next read meets the end of the file.
    void end() {
        if (fifo_ >= 0) close(fifo_);
        fifo_ = -1;
    }

private:
    size_t count_;
    size_t given_ = 0;
    Bytes data_;
    int fifo_ = -1;
};

}  // namespace

TEST(Terminal, KeyWaitAnnouncesItselfBlocksAndReadsTheKey) {
    TempDir dir;
    TerminalRun run({}, dir.path(), true, true);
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

TEST(Terminal, CtrlCEndsTheWaitAndRestoresTheTerminal) {
    TempDir dir;
    TerminalRun run({}, dir.path(), true, true);
    const termios& before = run.settings_at_start();
    ASSERT_TRUE(run.wait_for("press a key to close")) << run.seen();
    run.type("\x03");  // Ctrl-C: SIGINT for the terminal's foreground process
    ASSERT_TRUE(run.ends_within(patience()));
    expect_ended_by_ctrl_c(run.status());
    termios after{};
    tcgetattr(run.terminal(), &after);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    EXPECT_NE(after.c_lflag & ICANON, 0u);
}

TEST(Terminal, DotsShowAsTheSoundsAreDoneAndKeysTypedMeanwhileAreDropped) {
    // The old data file is a FIFO that the test fills one sound at a time,
    // so the tool is in the middle of phase1 until the test lets it go on.
    TempDir dir;
    FedOldArchive old_archive(dir.path(), 3);
    ASSERT_TRUE(old_archive.ready());
    put_file(dir / "new/patch_list.txt", "");
    TerminalRun run({"old", "new"}, dir.path(), true, true);
    const std::string phase1 = "phase1: extracting wav files from old sound-mul files\n";
    ASSERT_TRUE(run.wait_for(phase1)) << run.seen();
    run.type("x");  // a key typed during the run (the terminal echoes it)
    const auto dots_shown = [&] {
        const std::string shown = run.shown();
        const std::string after = shown.substr(shown.find(phase1) + phase1.size());
        return static_cast<size_t>(std::count(after.begin(), after.end(), '.'));
    };
    for (size_t k = 0; k < old_archive.count(); ++k) {
        ASSERT_TRUE(old_archive.give_next());
        // The dot of this sound is on the screen before the next sound comes.
        EXPECT_TRUE(run.wait_until([&] { return dots_shown() >= k + 1; })) << k << run.seen();
        if (k + 1 < old_archive.count()) {
            EXPECT_EQ(dots_shown(), k + 1) << run.seen();
        }
    }
    old_archive.end();
    ASSERT_TRUE(run.wait_for("press a key to close")) << run.seen();
    EXPECT_NE(run.seen().find(summary_line(3, 0, 0, 0, 396).substr(0, 20)), std::string::npos);
    // The key typed during the run does not end the wait. Wine's console
    // leaves a Unix terminal in line mode until the program reads from it,
    // so there the key is still in the terminal's line buffer when the wait
    // drops what was typed, and only reaches the console after that; on
    // Windows it is in the console's input buffer at once.
    if (!under_wine()) {
        EXPECT_FALSE(run.ends_within(std::chrono::milliseconds(1500))) << run.seen();
        run.type("y");
    }
    ASSERT_TRUE(run.ends_within(patience()));
    EXPECT_TRUE(WIFEXITED(run.status()) && WEXITSTATUS(run.status()) == 0);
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
    for (int k = 0; k < 3; ++k) old_archive.give_next();
    ASSERT_TRUE(run.wait_for(phase1 + "...")) << run.seen();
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
        old_archive.give_next();
    }
    old_archive.end();
    ASSERT_TRUE(run.ends_within(patience())) << run.seen();
    EXPECT_LT(old_archive.given(), old_archive.count()) << "the run went on to the end of phase1";
    expect_ended_by_ctrl_c(run.status());
    EXPECT_NE(run.shown().find("interrupted: the new archive was not put in place;"), std::string::npos)
        << run.shown();
    EXPECT_TRUE(holds_earlier_pair(dir / "new"));
    EXPECT_EQ(temporary_files(dir / "new"), "");
}
