// The POSIX side of platform.h.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

const char* const kPathSeparator = "/";
const NameRules kNameRules = NameRules::kPosix;

// ---- Files

std::string system_reason() { return strerror(errno); }

void clear_system_errors() { errno = 0; }

FILE* open_stream(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

bool seek_stream(FILE* stream, uint64_t offset) {
    static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets");
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

namespace {

bool done(bool ok, std::string* why) {
    if (!ok && why != nullptr) *why = system_reason();
    return ok;
}

}  // namespace

bool rename_file(const std::string& from, const std::string& to, std::string* why) {
    return done(std::rename(from.c_str(), to.c_str()) == 0, why);
}

bool remove_file(const std::string& path, std::string* why) {
    return done(unlink(path.c_str()) == 0, why);
}

bool make_directory(const std::string& path, std::string* why) {
    return done(mkdir(path.c_str(), 0777) == 0, why);
}

PathKind path_kind(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

bool file_id(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

std::string current_directory() {
    std::string buffer(4096, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr) return std::string();
    buffer.resize(strlen(buffer.c_str()));
    return buffer;
}

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

DirectoryLock::~DirectoryLock() {
    if (handle_ >= 0) close(static_cast<int>(handle_));  // releases the lock
}

DirectoryLock::Result DirectoryLock::take(const std::string& directory, bool wait) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::kUnavailable;
    // Asked again every 50 ms rather than in one blocking call, so that a
    // request to stop is seen while waiting.
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return Result::kHeld;
        }
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        if (!busy || !wait || interrupted()) {
            close(fd);
            return busy ? Result::kBusy : Result::kUnavailable;
        }
        usleep(50000);
    }
}

// ---- Console

void console_write(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

void console_flush() { fflush(stdout); }

bool console_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

void wait_for_key(const std::function<void()>& announce) {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH drops the keys typed during the run: only a key pressed
    // from now on ends the wait.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    announce();
    console_flush();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // A Ctrl-C that comes just before poll() starts would not interrupt it:
    // the wait looks at the request to stop four times a second as well.
    while (!interrupted()) {
        const int ready = poll(&input, 1, 250);
        if (ready == 0) continue;
        if (ready > 0) {
            // The key is read, so that the shell does not get it; the rest of
            // a key that sends several bytes (an arrow key) is dropped.
            char key[16];
            if (read(STDIN_FILENO, key, sizeof key) < 0) {
                // nothing to do: the wait is over either way
            }
            tcflush(STDIN_FILENO, TCIFLUSH);
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        break;  // no input to wait on
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

// ---- Requests to stop

namespace {

volatile sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal_number) { g_stop_signal = signal_number; }

}  // namespace

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // Reads and writes of files go on; a wait for a key or a lock does not.
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_stop_signal != 0; }

void end_if_interrupted() {
    const int signal_number = g_stop_signal;
    if (signal_number == 0) return;
    fflush(stdout);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);  // only if the signal did not end the process
}

// ---- Command line

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif
