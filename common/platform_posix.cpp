// POSIX side of common/file.h, common/report.h and common/interrupt.h.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/file.h"
#include "common/interrupt.h"
#include "common/report.h"

FileHandle open_file(const std::string& path, const char* mode) {
    return FileHandle(fopen(path.c_str(), mode));
}

bool seek_to(FILE* f, uint64_t offset) {
    // A 32-bit off_t would cut offsets past 2 GiB in the cast below.
    static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets");
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

// The process umask narrows the 0777 mode.
bool make_directory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }

PathKind path_kind(const std::string& path) {
    struct stat st {};
    // Every stat failure, including a denied permission or a bad path component, reports kMissing,
    // not only a name that does not exist.
    if (stat(path.c_str(), &st) != 0) return PathKind::kMissing;
    return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
}

bool file_id(const std::string& path, FileId& id) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    // stat follows symbolic links, so every path that reaches one file, through links or different
    // spellings, gives the same device and inode pair.
    id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

std::string current_directory() {
    // getcwd fails on a path that does not fit 4096 bytes, and the result is then empty.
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
    // O_CLOEXEC keeps an exec'd child from inheriting the descriptor, and with it the flock, which
    // would otherwise outlive this object.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Result::kUnavailable;
    // Asked again every 50 ms rather than in one blocking call, so that a
    // request to stop is seen while waiting.
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            handle_ = fd;
            return Result::kHeld;
        }
        // Any errno other than these makes the result kUnavailable, not kBusy.
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        if (!busy || !wait || interrupted()) {
            close(fd);
            return busy ? Result::kBusy : Result::kUnavailable;
        }
        usleep(50000);
    }
}

std::string system_reason() { return strerror(errno); }

void console_write(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

bool console_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

namespace {

// A signal handler may portably write only a volatile sig_atomic_t. This one holds the number of
// the last stop signal, or 0 when none came.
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
    // With SIGPIPE ignored, writing to a closed pipe fails with EPIPE instead of ending the
    // process without a message.
    signal(SIGPIPE, SIG_IGN);
}

bool interrupted() { return g_stop_signal != 0; }

void end_if_interrupted() {
    const int signal_number = g_stop_signal;
    if (signal_number == 0) return;
    fflush(stdout);
    // Restoring the default action and raising the signal again makes the process end by that
    // signal, so a parent sees how it ended. Output is flushed first because this ending skips
    // stdio's own flush.
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    _exit(128 + signal_number);  // only if the signal did not end the process
}
#endif
