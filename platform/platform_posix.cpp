// The POSIX side of platform.h.
#ifndef _WIN32
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/internal.h"
#include "platform/platform.h"

const char* const kPathSeparator = "/";
const NameRules kNameRules = NameRules::kPosix;
const bool kVolumeSurvivesRemount = false;
const bool kSharingHoldsEveryName = false;

// ---- Files

std::string system_reason() { return strerror(errno); }

void clear_system_errors() { errno = 0; }

bool system_out_of_space() { return errno == ENOSPC || errno == EDQUOT || errno == EFBIG; }

int raw_create_new(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

long long raw_write(int fd, const void* data, size_t size) {
    ssize_t n = 0;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool raw_seek(int fd, uint64_t offset) { return lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0; }

bool raw_sync(int fd) { return fdatasync(fd) == 0; }

bool raw_close(int fd) { return ::close(fd) == 0; }

bool raw_truncate(int fd, uint64_t size) { return ftruncate(fd, static_cast<off_t>(size)) == 0; }

int seek_stream_64(FILE* stream, int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence);
}

int64_t tell_stream_64(FILE* stream) { return ftello(stream); }

bool sync_stream(FILE* stream) { return fdatasync(fileno(stream)) == 0; }

void start_writing_out(const File& file, uint64_t offset, uint64_t length) {
#ifdef __linux__
    (void)sync_file_range(file.descriptor(), static_cast<off_t>(offset), static_cast<off_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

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

namespace {

// Why a file of this kind is not opened: the tool reads and writes plain
// files only.
std::string refusal(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a file";
    if (S_ISFIFO(mode)) return "not a plain file (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a plain file (a device)";
    if (S_ISSOCK(mode)) return "not a plain file (a socket)";
    return "not a plain file";
}

// Opens `path` with `flags` without waiting (a FIFO without its other
// end, or a device, would wait for ever), then refuses anything but a
// plain file, or a FIFO where `fifo_too` allows one. The descriptor that
// comes back waits on reads and writes again, as any file's does; -1 on a
// failure, with its reason in `why`.
int open_checked(const std::string& path, int flags, bool fifo_too, std::string* why) {
    errno = 0;
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (why == nullptr) return -1;
        if ((flags & O_NOFOLLOW) != 0 && error == ELOOP) {
            *why = "a symbolic link, which brevalt does not write through";
        } else if ((error == ENXIO || error == EISDIR) && stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            // A FIFO without a reader or a socket, opened to write; a
            // directory.
            *why = refusal(st.st_mode);
        } else {
            errno = error;
            *why = system_reason();
        }
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        done(false, why);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !(fifo_too && S_ISFIFO(st.st_mode))) {
        if (why != nullptr) *why = refusal(st.st_mode);
        ::close(fd);
        return -1;
    }
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        done(false, why);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int File::descriptor() const { return raw_ >= 0 ? raw_ : stream_ != nullptr ? fileno(stream_) : -1; }

namespace {

// A stream on a descriptor that open_checked() gave; -1 and null stay so.
FILE* stream_of(int fd, const char* mode, std::string* why) {
    if (fd < 0) return nullptr;
    errno = 0;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) {
        done(false, why);
        ::close(fd);
    }
    return stream;
}

}  // namespace

bool File::open(const std::string& path, const char* mode, std::string* why) {
    discard();
    const bool writing = mode[0] == 'w';
    const int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW : O_RDONLY;
    stream_ = stream_of(open_checked(path, flags, false, why), mode, why);
    return stream_ != nullptr;
}

bool File::open_plain_or_fifo(const std::string& path, std::string* why) {
    discard();
    stream_ = stream_of(open_checked(path, O_RDONLY, true, why), "rb", why);
    return stream_ != nullptr;
}

bool File::open_append(const std::string& path, std::string* why) {
    discard();
    raw_ = open_checked(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, false, why);
    return raw_ >= 0;
}

namespace {

// One attempt at an exclusive lock on the whole file behind `fd`.
LockAttempt try_flock(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kTaken;
    return errno == EWOULDBLOCK || errno == EINTR ? LockAttempt::kBusy : LockAttempt::kFailed;
}

}  // namespace

void pause_milliseconds(int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

bool File::open_exclusive(const std::string& path, const std::function<void()>& busy, std::string* why) {
    discard();
    const int fd = open_checked(path, O_WRONLY | O_CREAT, false, why);
    if (fd < 0) return false;
    // A file system that cannot lock goes without.
    if (take_lock([fd] { return try_flock(fd); }, true, busy) == LockAttempt::kStopped) {
        ::close(fd);
        if (why != nullptr) *why = "stopped while waiting";
        return false;
    }
    errno = 0;
    if (ftruncate(fd, 0) != 0) {
        done(false, why);
        ::close(fd);
        return false;
    }
    stream_ = stream_of(fd, "w", why);
    return stream_ != nullptr;
}

bool rename_file(const std::string& from, const std::string& to, std::string* why) {
    return done(std::rename(from.c_str(), to.c_str()) == 0, why);
}

bool rename_no_replace(const std::string& from, const std::string& to, std::string* why) {
    errno = 0;
#ifdef __linux__
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system that cannot refuse in the rename refuses the flag.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return done(false, why);
#endif
    // The caller holds the directory's lock: no other run of the tool
    // makes the name between the look and the rename.
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return done(false, why);
    }
    if (errno != ENOENT) return done(false, why);
    return done(std::rename(from.c_str(), to.c_str()) == 0, why);
}

bool remove_file(const std::string& path, std::string* why) { return done(unlink(path.c_str()) == 0, why); }

bool link_file(const std::string& from, const std::string& to, bool& other_volume, std::string* why) {
    errno = 0;
    other_volume = false;
    if (link(from.c_str(), to.c_str()) == 0) return true;
    // Another file system, or one that keeps no second names (FAT says
    // EPERM).
    other_volume = errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK;
    return done(false, why);
}

bool free_space(const std::string& dir, uint64_t& bytes) {
    struct statvfs volume {};
    if (statvfs(dir.c_str(), &volume) != 0) return false;
    bytes = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
    return true;
}

bool could_rename(const std::string& path, bool& in_use, std::string* why) {
    // POSIX renames a file that is open; what a rename needs is to write
    // the directory.
    in_use = false;
    std::string dir = path;
    const size_t slash = dir.find_last_of('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    errno = 0;
    return done(access(dir.c_str(), W_OK) == 0, why);
}

std::vector<std::string> virtualized_copies(const std::string&, const std::vector<std::string>&) { return {}; }

bool sync_directory(const std::string& dir, std::string* why) {
    errno = 0;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return done(false, why);
    const bool synced = fsync(fd) == 0;
    if (!synced && why != nullptr) *why = system_reason();
    ::close(fd);
    return synced;
}

bool make_directory(const std::string& path, std::string* why) { return done(mkdir(path.c_str(), 0777) == 0, why); }

bool remove_empty_directory(const std::string& path, std::string* why) { return done(rmdir(path.c_str()) == 0, why); }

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

namespace {

int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

FileStamp::Kind kind_of(mode_t mode) {
    return S_ISREG(mode)   ? FileStamp::Kind::kFile
           : S_ISDIR(mode) ? FileStamp::Kind::kDirectory
           : S_ISLNK(mode) ? FileStamp::Kind::kLink
                           : FileStamp::Kind::kOther;
}

FileStamp stamp_of(const struct stat& st) {
    FileStamp stamp;
    stamp.kind = kind_of(st.st_mode);
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.modified = nanoseconds(st.st_mtim);
    stamp.changed = nanoseconds(st.st_ctim);
    stamp.id = FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return stamp;
}

// The stamp of `path` relative to `dir_fd` (with AT_EMPTY_PATH in `flags`
// and an empty path: of `dir_fd` itself), with the birth time where the
// system keeps one: statx where there is one, else fstatat.
bool stamp_at(int dir_fd, const char* path, int flags, FileStamp& stamp) {
#ifdef STATX_BTIME
    struct statx sx {};
    if (statx(dir_fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        const auto time = [](const statx_timestamp& t) {
            return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
        };
        stamp = FileStamp{};
        stamp.kind = kind_of(sx.stx_mode);
        stamp.size = sx.stx_size;
        stamp.modified = time(sx.stx_mtime);
        stamp.changed = time(sx.stx_ctime);
        stamp.born = (sx.stx_mask & STATX_BTIME) != 0 ? time(sx.stx_btime) : 0;
        stamp.id = FileId{static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
        return true;
    }
    if (errno != ENOSYS) return false;
#endif
    struct stat st {};
    if (fstatat(dir_fd, path, &st, flags) != 0) return false;
    stamp = stamp_of(st);
    return true;
}

}  // namespace

bool file_stamp(const File& file, FileStamp& stamp) {
    return file.is_open() && stamp_at(file.descriptor(), "", AT_EMPTY_PATH, stamp);
}

bool path_stamp(const std::string& path, FileStamp& stamp) {
    return stamp_at(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, stamp);
}

bool target_stamp(const std::string& path, FileStamp& stamp) { return stamp_at(AT_FDCWD, path.c_str(), 0, stamp); }

int64_t clock_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

int64_t clock_tick() {
    // File times come from the kernel's coarse clock, which moves by one
    // timer tick at a time.
    timespec step{};
    if (clock_getres(CLOCK_REALTIME_COARSE, &step) != 0) return 10000000;
    return std::max<int64_t>(nanoseconds(step), 1000000);
}

std::string name_key(const std::string& name) { return name; }

bool same_name_key(const std::string& a, const std::string& b) { return a == b; }

const DirEntry* Listing::find(const std::string& name) const {
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), name,
                                        [](const DirEntry& entry, const std::string& n) { return entry.name < n; });
    return found != entries_.end() && found->name == name ? &*found : nullptr;
}

void Listing::put_in_order() {
    // A directory holds each name once.
    std::sort(entries_.begin(), entries_.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
}

std::string as_written_in_names(const std::string& text) { return text; }

const std::string& as_written_in_names(const std::string& text, std::string&) { return text; }

bool same_directory(const std::string& a, const std::string& b) {
    FileId first;
    FileId second;
    return file_id(a, first) && file_id(b, second) && first == second;
}

bool list_directory(const std::string& dir, Listing& entries, std::string* why, bool stamps, NameTest only) {
    entries.clear();
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) return done(false, why);
    const int dir_fd = dirfd(listing);
    // Room for the entries at once, where the directory's size tells
    // about how many it has (some 24 bytes or more each on the common
    // file systems): room no entry takes is never touched.
    struct stat directory {};
    if (only == nullptr && fstat(dir_fd, &directory) == 0 && directory.st_size > 0) {
        entries.reserve(static_cast<size_t>(std::min<off_t>(directory.st_size / 24 + 16, off_t{1} << 20)));
    }
    bool ok = true;
    std::string name;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            ok = errno == 0;
            if (!ok && why != nullptr) *why = system_reason();
            break;
        }
        name.assign(entry->d_name);
        if (name == "." || name == ".." || (only != nullptr && !only(name))) continue;
        DirEntry listed{name, FileStamp{}};
        // Where the listing tells the kind, and no more is asked, the file
        // itself is not asked.
        if (!stamps && entry->d_type != DT_UNKNOWN) {
            listed.stamp.kind = entry->d_type == DT_REG   ? FileStamp::Kind::kFile
                                : entry->d_type == DT_DIR ? FileStamp::Kind::kDirectory
                                : entry->d_type == DT_LNK ? FileStamp::Kind::kLink
                                                          : FileStamp::Kind::kOther;
        } else if (!stamp_at(dir_fd, entry->d_name, AT_SYMLINK_NOFOLLOW, listed.stamp)) {
            continue;  // a name that went away meanwhile is not listed
        }
        entries.add(std::move(listed));
    }
    closedir(listing);
    entries.put_in_order();
    return ok;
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
    switch (take_lock([fd] { return try_flock(fd); }, wait, [] {})) {
        case LockAttempt::kTaken: handle_ = fd; return Result::kHeld;
        case LockAttempt::kBusy:
        case LockAttempt::kStopped: close(fd); return Result::kBusy;
        case LockAttempt::kFailed: break;
    }
    close(fd);
    return Result::kUnavailable;
}

// ---- Console

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor, which is this one: those below it are
        // open by now.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) ::close(null);
    }
}

void console_write(const std::string& text) { fwrite(text.data(), 1, text.size(), stdout); }

void console_flush() { fflush(stdout); }

bool console_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

int64_t milliseconds_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A terminal window stays open when a program ends: no wait is needed,
// and a run in the background must not touch the terminal's settings.
void wait_for_key(const std::function<void()>&) {}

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
        // A signal ignored when the tool starts stays ignored: under nohup,
        // or for Ctrl-C in a shell script's background job.
        struct sigaction before {};
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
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

// ---- Environment

void unset_environment(const char* name) { unsetenv(name); }

// ---- Shared libraries

namespace {

// dlerror's text, which names the file; it says something whenever the call
// just made failed.
std::string loader_reason() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown reason";
}

}  // namespace

bool SharedLibrary::load(const std::string& name, std::string* why) {
    // Bound now, not at a function's first call: a library that lacks what
    // it needs fails here, with its reason, instead of ending the process
    // in the middle of a conversion.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr && why != nullptr) *why = loader_reason();
    return handle_ != nullptr;
}

void* SharedLibrary::function(const char* name, std::string* why) const {
    if (handle_ == nullptr) {
        if (why != nullptr) *why = "the library is not loaded";
        return nullptr;
    }
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr && why != nullptr) *why = loader_reason();
    return address;
}

// ---- Command line

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
#endif
