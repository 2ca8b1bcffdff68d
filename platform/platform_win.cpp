// The Windows side of platform.h. Names arrive in UTF-8 and go to the
// wide-character calls, which take any character; the ANSI calls would
// turn what the code page lacks into "?".
#ifdef _WIN32
// windows.h first: the other Windows headers need what it declares.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/long_path.h"
#include "platform/platform.h"
#include "platform/text.h"

const char* const kPathSeparator = "\\";
const NameRules kNameRules = NameRules::kWindows;
const bool kVolumeSurvivesRemount = true;
const bool kSharingHoldsEveryName = true;

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

// A path for the system's calls: a long one in the form that takes any
// length.
std::wstring wide_path(const std::string& path) {
    return wide(path.size() >= kLongPathFrom ? windows_long_path(path, current_directory()) : path);
}

std::string narrow(const wchar_t* text, size_t size) { return utf16_to_utf8(std::u16string(text, text + size)); }

bool done(bool ok, std::string* why) {
    if (!ok && why != nullptr) *why = system_reason();
    return ok;
}

// The Windows handle of a C library descriptor, which the library hands
// out as an integer.
HANDLE os_handle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

// ---- Files

std::string system_reason() {
    const DWORD code = GetLastError();
    const int error_number = errno;
    if (code == 0) return error_number != 0 ? strerror(error_number) : "unknown reason";
    wchar_t* text = nullptr;
    const DWORD size =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = size == 0 ? "Windows error " + std::to_string(code) : narrow(text, size);
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

bool system_out_of_space() {
    const DWORD code = GetLastError();
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == ERROR_FILE_TOO_LARGE ||
           errno == ENOSPC || errno == EFBIG;
}

void clear_system_errors() {
    SetLastError(0);
    errno = 0;
}

int raw_create_new(const std::string& path) {
    return _wopen(wide_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

long long raw_write(int fd, const void* data, size_t size) {
    return _write(fd, data, static_cast<unsigned>(std::min<size_t>(size, 1U << 30)));
}

bool raw_seek(int fd, uint64_t offset) { return _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) >= 0; }

bool raw_sync(int fd) { return FlushFileBuffers(os_handle(fd)) != 0; }

bool raw_close(int fd) { return _close(fd) == 0; }

bool raw_truncate(int fd, uint64_t size) {
    HANDLE handle = os_handle(fd);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(handle) != 0;
}

int File::descriptor() const { return raw_ >= 0 ? raw_ : stream_ != nullptr ? _fileno(stream_) : -1; }

// Windows has no request to start writing out part of a file.
void start_writing_out(const File& /*file*/, uint64_t /*offset*/, uint64_t /*length*/) {}

int seek_stream_64(FILE* stream, int64_t offset, int whence) { return _fseeki64(stream, offset, whence); }

int64_t tell_stream_64(FILE* stream) { return _ftelli64(stream); }

bool sync_stream(FILE* stream) { return FlushFileBuffers(os_handle(_fileno(stream))) != 0; }

bool seek_stream(FILE* stream, uint64_t offset) {
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

namespace {

// Opens `name` with CreateFileW and refuses anything but a file on a disk
// (a pipe too where `pipe_too` allows one): a device, such as a console
// behind a reserved name, is "no plain file". Opening does not wait.
HANDLE open_checked(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, bool pipe_too,
                    std::string* why) {
    clear_system_errors();
    HANDLE handle = CreateFileW(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (why != nullptr) *why = "a directory, not a file";
        } else {
            SetLastError(error);
            done(false, why);
        }
        return INVALID_HANDLE_VALUE;
    }
    const DWORD type = GetFileType(handle);
    if (type != FILE_TYPE_DISK && !(pipe_too && type == FILE_TYPE_PIPE)) {
        CloseHandle(handle);
        if (why != nullptr) {
            *why = type == FILE_TYPE_PIPE   ? "not a plain file (a pipe)"
                   : type == FILE_TYPE_CHAR ? "not a plain file (a device)"
                                            : "not a plain file";
        }
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

// A stream on a handle that open_checked() gave, which it then owns.
FILE* stream_of(HANDLE handle, int flags, const char* mode, std::string* why) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (fd < 0) {
        CloseHandle(handle);
        done(false, why);
        return nullptr;
    }
    FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) {
        done(false, why);
        _close(fd);
    }
    return stream;
}

}  // namespace

bool File::open(const std::string& path, const char* mode, std::string* why) {
    discard();
    const bool writing = mode[0] == 'w';
    const int text = std::strchr(mode, 'b') == nullptr ? _O_TEXT : _O_BINARY;
    const std::wstring name = wide_path(path);
    clear_system_errors();
    // A symbolic link (any reparse point) is not written through.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (writing && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        if (why != nullptr) *why = "a symbolic link, which brevalt does not write through";
        return false;
    }
    const HANDLE handle =
        writing ? open_checked(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS, false, why)
                : open_checked(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               OPEN_EXISTING, false, why);
    stream_ = stream_of(handle, (writing ? _O_WRONLY : _O_RDONLY) | text, mode, why);
    return stream_ != nullptr;
}

bool File::open_plain_or_fifo(const std::string& path, std::string* why) {
    discard();
    const HANDLE handle =
        open_checked(wide_path(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_EXISTING, true, why);
    stream_ = stream_of(handle, _O_RDONLY | _O_BINARY, "rb", why);
    return stream_ != nullptr;
}

bool File::open_append(const std::string& path, std::string* why) {
    discard();
    const std::wstring name = wide_path(path);
    clear_system_errors();
    // A symbolic link (any reparse point) is opened itself, not followed,
    // and then refused.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (why != nullptr) *why = "a directory, not a file";
            return false;
        }
        SetLastError(error);
        return done(false, why);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(handle, &info) != 0;
    const char* refused = GetFileType(handle) != FILE_TYPE_DISK ? "not a plain file"
                          : known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                              ? "a symbolic link, which brevalt does not write through"
                              : nullptr;
    if (refused != nullptr || !known) {
        if (!known) done(false, why);
        CloseHandle(handle);
        if (refused != nullptr && why != nullptr) *why = refused;
        return false;
    }
    // The C library moves to the end before every write.
    raw_ = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (raw_ < 0) {
        CloseHandle(handle);
        return done(false, why);
    }
    return true;
}

void pause_milliseconds(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool File::open_exclusive(const std::string& path, const std::function<void()>& busy, std::string* why) {
    discard();
    const HANDLE handle =
        open_checked(wide_path(path), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, false, why);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A file system that cannot lock goes without.
    const auto attempt = [handle] {
        OVERLAPPED whole{};
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole) !=
            0) {
            return LockAttempt::kTaken;
        }
        return GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::kBusy : LockAttempt::kFailed;
    };
    if (take_lock(attempt, true, busy) == LockAttempt::kStopped) {
        CloseHandle(handle);
        if (why != nullptr) *why = "stopped while waiting";
        return false;
    }
    clear_system_errors();
    if (SetEndOfFile(handle) == 0) {
        done(false, why);
        CloseHandle(handle);
        return false;
    }
    stream_ = stream_of(handle, _O_WRONLY | _O_TEXT, "w", why);
    return stream_ != nullptr;
}

namespace {

// A file that another program holds open without letting others delete
// it: the running game, a virus scanner looking at a new file.
bool in_use_error(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

// Calls `attempt` until it succeeds, fails otherwise than for a file in
// use, or three seconds have passed; the last error stays for the caller.
template <typename Attempt>
bool retried_while_in_use(Attempt attempt) {
    for (int tries = 0;; ++tries) {
        clear_system_errors();
        if (attempt()) return true;
        const DWORD error = GetLastError();
        if (!in_use_error(error) || tries >= 30) {
            SetLastError(error);
            return false;
        }
        pause_milliseconds(100);
    }
}

}  // namespace

bool rename_file(const std::string& from, const std::string& to, std::string* why) {
    // A plain rename does not replace an existing file on Windows.
    const std::wstring a = wide_path(from);
    const std::wstring b = wide_path(to);
    return done(retried_while_in_use([&] {
                    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
                }),
                why);
}

bool rename_no_replace(const std::string& from, const std::string& to, std::string* why) {
    // Without MOVEFILE_REPLACE_EXISTING the rename fails where `to` exists.
    const std::wstring a = wide_path(from);
    const std::wstring b = wide_path(to);
    return done(retried_while_in_use([&] { return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_WRITE_THROUGH) != 0; }),
                why);
}

bool remove_file(const std::string& path, std::string* why) {
    const std::wstring name = wide_path(path);
    if (retried_while_in_use([&] { return DeleteFileW(name.c_str()) != 0; })) return true;
    // The tool removes only its own files; one that is read-only (an
    // earlier pair copied from a disc, then moved aside) goes all the same.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(name.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) != 0) {
        clear_system_errors();
        return done(DeleteFileW(name.c_str()) != 0, why);
    }
    SetLastError(error);
    return done(false, why);
}

bool link_file(const std::string& from, const std::string& to, bool& other_volume, std::string* why) {
    other_volume = false;
    clear_system_errors();
    if (CreateHardLinkW(wide_path(to).c_str(), wide_path(from).c_str(), nullptr) != 0) return true;
    const DWORD error = GetLastError();
    // Another volume, or a file system that keeps no second names (FAT).
    other_volume = error == ERROR_NOT_SAME_DEVICE || error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
                   error == ERROR_TOO_MANY_LINKS;
    SetLastError(error);
    return done(false, why);
}

bool free_space(const std::string& dir, uint64_t& bytes) {
    // A network share (\\server\share\dir) is taken only with a separator
    // at the end; any other directory takes one too.
    std::wstring folder = wide_path(dir);
    if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'\\';
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) == 0) return false;
    bytes = available.QuadPart;
    return true;
}

bool could_rename(const std::string& path, bool& in_use, std::string* why) {
    // What a rename asks of the file: DELETE access, which a program that
    // holds it open without sharing its deletion denies.
    const std::wstring name = wide_path(path);
    HANDLE h = INVALID_HANDLE_VALUE;
    const bool opened = retried_while_in_use([&] {
        h = CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return h != INVALID_HANDLE_VALUE;
    });
    in_use = !opened && in_use_error(GetLastError());
    if (opened) CloseHandle(h);
    return done(opened, why);
}

std::vector<std::string> virtualized_copies(const std::string& dir, const std::vector<std::string>& names) {
    // %LOCALAPPDATA%\VirtualStore\ and the directory's full path without
    // its drive: where Windows redirects the writes of an old program
    // without a manifest into a protected folder such as Program Files.
    std::vector<std::string> found;
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) return found;
    std::wstring base(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size);
    if (length == 0 || length >= size) return found;
    base.resize(length);
    const std::string full = windows_long_path(dir, current_directory());
    // "\\?\C:\Program Files\Game" or "C:\Program Files\Game".
    const size_t colon = full.find(':');
    if (colon == std::string::npos || colon + 1 >= full.size()) return found;
    const std::string rest = full.substr(colon + 1);
    const std::string store = narrow(base.data(), base.size()) + "\\VirtualStore" + rest;
    for (const std::string& name : names) {
        const std::string copy = store + "\\" + name;
        if (GetFileAttributesW(wide_path(copy).c_str()) != INVALID_FILE_ATTRIBUTES) found.push_back(copy);
    }
    return found;
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns once the rename is on the
// disk.
bool sync_directory(const std::string&, std::string*) { return true; }

bool remove_empty_directory(const std::string& path, std::string* why) {
    clear_system_errors();
    return done(RemoveDirectoryW(wide_path(path).c_str()) != 0, why);
}

bool make_directory(const std::string& path, std::string* why) {
    clear_system_errors();
    return done(CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0, why);
}

PathKind path_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kOther;
}

bool file_id(const std::string& path, FileId& id) {
    HANDLE h = CreateFileW(wide_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id = FileId{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    // Some network shares give every file the index 0: no identity then.
    return id.index != 0;
}

namespace {

// 100-nanosecond ticks since 1601 to nanoseconds since 1970.
int64_t nanoseconds(int64_t ticks) { return (ticks - 116444736000000000LL) * 100; }

int64_t nanoseconds(const FILETIME& time) {
    return nanoseconds(static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime));
}

FileStamp::Kind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileStamp::Kind::kLink;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileStamp::Kind::kDirectory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileStamp::Kind::kOther;
    return FileStamp::Kind::kFile;
}

// The change time where the file system keeps one (NTFS sets it at every
// change of the data or of the file's record, a modification time set back
// included); else the modification time.
int64_t change_time(int64_t change_ticks, int64_t modified) {
    return change_ticks != 0 ? nanoseconds(change_ticks) : modified;
}

// A file's identity; none where the file system gives every file the
// index 0 (some network shares).
FileId identity(DWORD volume, uint64_t index) { return index != 0 ? FileId{volume, index} : FileId{}; }

}  // namespace

namespace {

// The stamp of an open handle: the same as the listing gives.
bool stamp_of_handle(HANDLE h, FileStamp& stamp) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0 ||
        GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) == 0) {
        return false;
    }
    stamp.kind = kind_of(info.dwFileAttributes);
    stamp.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modified = nanoseconds(info.ftLastWriteTime);
    stamp.changed = change_time(basic.ChangeTime.QuadPart, stamp.modified);
    stamp.id =
        identity(info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    return true;
}

}  // namespace

bool file_stamp(const File& file, FileStamp& stamp) {
    return file.is_open() && stamp_of_handle(os_handle(file.descriptor()), stamp);
}

bool path_stamp(const std::string& path, FileStamp& stamp) {
    // A handle to the name itself, not to what a link points to, that
    // reads nothing of the file.
    HANDLE h = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = stamp_of_handle(h, stamp);
    CloseHandle(h);
    return ok;
}

bool target_stamp(const std::string& path, FileStamp& stamp) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT: the file that a link names.
    HANDLE h = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = stamp_of_handle(h, stamp);
    CloseHandle(h);
    return ok;
}

int64_t clock_now() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return nanoseconds(now);
}

int64_t clock_tick() {
    // The system time moves by the timer's interval, 15.6 ms unless a
    // program asked for a finer one.
    DWORD adjustment = 0;
    DWORD increment = 0;
    BOOL disabled = FALSE;
    if (GetSystemTimeAdjustment(&adjustment, &increment, &disabled) == 0 || increment == 0) return 16000000;
    return std::max<int64_t>(static_cast<int64_t>(increment) * 100, 1000000);
}

bool same_directory(const std::string& a, const std::string& b) {
    FileId first;
    FileId second;
    if (file_id(a, first) && file_id(b, second)) return first == second;
    // No identity to compare: the names, made absolute, without regard to
    // letter case.
    const std::string cwd = current_directory();
    return name_key(windows_long_path(a, cwd)) == name_key(windows_long_path(b, cwd));
}

std::string as_written_in_names(const std::string& text) { return utf16_to_utf8(utf8_to_utf16(text)); }

const std::string& as_written_in_names(const std::string& text, std::string& room) {
    room = as_written_in_names(text);
    return room;
}

std::string name_key(const std::string& name) {
    std::wstring units = wide(name);
    if (!units.empty()) CharUpperBuffW(units.data(), static_cast<DWORD>(units.size()));
    return narrow(units.data(), units.size());
}

bool same_name_key(const std::string& a, const std::string& b) { return a == b || name_key(a) == name_key(b); }

const DirEntry* Listing::find(const std::string& name) const {
    const std::string key = name_key(name);
    const auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
    return found != keys_.end() && *found == key ? &entries_[static_cast<size_t>(found - keys_.begin())] : nullptr;
}

void Listing::put_in_order() {
    // Each entry under its key, the one added last of two under one key.
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) order.emplace_back(name_key(entries_[i].name), i);
    std::sort(order.begin(), order.end());
    std::vector<DirEntry> entries;
    entries.reserve(order.size());
    keys_.clear();
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
        keys_.push_back(std::move(order[i].first));
        entries.push_back(std::move(entries_[order[i].second]));
    }
    entries_ = std::move(entries);
}

// One handle on the directory, whose volume serial number is asked once;
// the listing then gives each entry's times, size and file index, with no
// open per file.
bool list_directory(const std::string& dir, Listing& entries, std::string* why, bool, NameTest only) {
    entries.clear();
    clear_system_errors();
    HANDLE handle =
        CreateFileW(wide_path(dir).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return done(false, why);
    BY_HANDLE_FILE_INFORMATION directory{};
    if (GetFileInformationByHandle(handle, &directory) == 0) {
        done(false, why);
        CloseHandle(handle);
        return false;
    }
    // 64 KiB of entries at a time, aligned for their 64-bit fields.
    std::vector<uint64_t> buffer(8192);
    bool ok = true;
    for (;;) {
        if (GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer.data(),
                                         static_cast<DWORD>(buffer.size() * sizeof buffer[0])) == 0) {
            ok = GetLastError() == ERROR_NO_MORE_FILES;
            if (!ok && why != nullptr) *why = system_reason();
            break;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
        for (;;) {
            const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            const std::wstring name(found->FileName, found->FileNameLength / sizeof(WCHAR));
            if (name != L"." && name != L"..") {
                FileStamp stamp;
                stamp.kind = kind_of(found->FileAttributes);
                stamp.size = static_cast<uint64_t>(found->EndOfFile.QuadPart);
                stamp.modified = nanoseconds(found->LastWriteTime.QuadPart);
                stamp.changed = change_time(found->ChangeTime.QuadPart, stamp.modified);
                stamp.id = identity(directory.dwVolumeSerialNumber, static_cast<uint64_t>(found->FileId.QuadPart));
                std::string utf8 = narrow(name.data(), name.size());
                if (only == nullptr || only(utf8)) entries.add(DirEntry{std::move(utf8), stamp});
            }
            if (found->NextEntryOffset == 0) break;
            at += found->NextEntryOffset;
        }
    }
    CloseHandle(handle);
    entries.put_in_order();
    return ok;
}

std::string current_directory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return std::string();
    std::wstring buffer(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    return length == 0 || length >= size ? std::string() : narrow(buffer.data(), length);
}

unsigned long process_number() { return GetCurrentProcessId(); }

DirectoryLock::~DirectoryLock() {
    if (handle_ != -1) {
        // The header keeps the mutex's handle as an integer, so that it
        // need not include windows.h.
        const auto mutex = reinterpret_cast<HANDLE>(handle_);  // NOLINT(performance-no-int-to-ptr)
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

namespace {

// A named mutex that every run of the tool may open and take, whatever
// rights it was started with: a run started elevated would otherwise make
// one that a normal run is denied, and the normal run would find no lock
// to wait for.
HANDLE shared_mutex(const std::wstring& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Everyone may use it; processes of low integrity and up may take it.
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;WD)S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                             &descriptor, nullptr) == 0) {
        descriptor = nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mutex = CreateMutexW(descriptor != nullptr ? &attributes : nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (descriptor != nullptr) LocalFree(descriptor);
    SetLastError(error);
    return mutex;
}

}  // namespace

// A named mutex for the directory, named by its volume and file index, so
// that every name of one directory finds the same lock. Windows releases it
// when the process ends, however it ends.
DirectoryLock::Result DirectoryLock::take(const std::string& directory, bool wait) {
    FileId id;
    if (!file_id(directory, id)) return Result::kUnavailable;
    const std::wstring name = L"Local\\brevalt-" + std::to_wstring(id.volume) + L"-" + std::to_wstring(id.index);
    HANDLE mutex = nullptr;
    const auto attempt = [&mutex, &name] {
        if (mutex == nullptr) {
            mutex = shared_mutex(name);
            // A mutex that this run may not open: made by a run of an
            // earlier version started with other rights, which holds it.
            // Busy, never absent: that run is at work in the directory.
            if (mutex == nullptr)
                return GetLastError() == ERROR_ACCESS_DENIED ? LockAttempt::kBusy : LockAttempt::kFailed;
        }
        const DWORD got = WaitForSingleObject(mutex, 0);
        return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED ? LockAttempt::kTaken
               : got == WAIT_TIMEOUT                         ? LockAttempt::kBusy
                                                             : LockAttempt::kFailed;
    };
    const LockAttempt taken = take_lock(attempt, wait, [] {});
    if (taken == LockAttempt::kTaken) {
        handle_ = reinterpret_cast<intptr_t>(mutex);
        return Result::kHeld;
    }
    if (mutex != nullptr) CloseHandle(mutex);
    return taken == LockAttempt::kFailed ? Result::kUnavailable : Result::kBusy;
}

// ---- Console

namespace {

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

HANDLE console_output() {
    static const HANDLE handle = [] {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        return is_console(out) ? out : INVALID_HANDLE_VALUE;
    }();
    return handle;
}

// A key going down, other than a modifier or lock key held on its own.
bool is_key_press(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == FALSE) return false;
    switch (record.Event.KeyEvent.wVirtualKeyCode) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL:
        case VK_LWIN:
        case VK_RWIN: return false;
        default: return true;
    }
}

}  // namespace

void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        // No handle: closed, or no console and nothing redirected.
        const intptr_t handle = _get_osfhandle(fd);
        if (handle != -1 && handle != -2) continue;
        const HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (null == INVALID_HANDLE_VALUE) continue;
        const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(null), fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened < 0) {
            CloseHandle(null);
            continue;
        }
        if (opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
}

void console_write(const std::string& text) {
    HANDLE console = console_output();
    if (console == INVALID_HANDLE_VALUE) {
        // A file or pipe gets UTF-8, as the run log.
        const std::string utf8 = as_written_in_names(text);
        fwrite(utf8.data(), 1, utf8.size(), stdout);
        return;
    }
    const std::wstring units = wide(text);
    DWORD written = 0;
    WriteConsoleW(console, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
}

void console_flush() { fflush(stdout); }

bool console_is_terminal() { return console_output() != INVALID_HANDLE_VALUE; }

int64_t milliseconds_now() { return static_cast<int64_t>(GetTickCount64()); }

void wait_for_key(const std::function<void()>& announce) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input) || !console_is_terminal()) return;
    // Keys typed during the run are dropped: a window opened by a double
    // click stays open until a key is pressed after the end.
    FlushConsoleInputBuffer(input);
    announce();
    console_flush();
    // The handle is signalled while any event is pending; each is read, and
    // the first key press, read with them, ends the wait. Ctrl-C is no
    // event here: the wait looks at the request to stop every 100 ms.
    for (;;) {
        if (interrupted()) return;
        const DWORD got = WaitForSingleObject(input, 100);
        if (got == WAIT_TIMEOUT) continue;
        if (got != WAIT_OBJECT_0) return;
        INPUT_RECORD record{};
        DWORD count = 0;
        if (ReadConsoleInputW(input, &record, 1, &count) == 0) return;
        if (count == 1 && is_key_press(record)) return;
    }
}

// ---- Requests to stop

namespace {

volatile LONG g_stop = 0;

BOOL WINAPI on_console_event(DWORD type) {
    InterlockedExchange(&g_stop, 1);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // Windows ends the process when this returns: the run has until then
        // to stop at its next sound and remove its temporary files.
        Sleep(4000);
    }
    return TRUE;
}

}  // namespace

void catch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return g_stop != 0; }

void end_if_interrupted() {
    if (g_stop == 0) return;
    fflush(stdout);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// ---- Environment

void unset_environment(const char* name) { _putenv_s(name, ""); }

// ---- Shared libraries

namespace {

// The folder of the running .exe, ending in its separator; empty where the
// system does not tell it.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        // Cut to the buffer: again with a bigger one, up to the longest path.
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
    const size_t last = path.find_last_of(L"\\/");
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

}  // namespace

bool SharedLibrary::load(const std::string& name, std::string* why) {
    const std::wstring folder = program_folder();
    if (folder.empty()) return done(false, why);
    // By its full path: the DLL of that name in the current directory or on
    // PATH, which LoadLibraryW would also take, is not the program's own.
    const std::wstring path = folder + wide(name);
    // A damaged DLL would otherwise make Windows show a message box and
    // wait for a click.
    DWORD before = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &before) != 0;
    HMODULE module = LoadLibraryW(path.c_str());
    std::string reason = module == nullptr ? system_reason() : std::string();
    if (quiet) SetThreadErrorMode(before, nullptr);
    if (module == nullptr) {
        // Some of Windows' texts hold a place for the file's name ("%1 is
        // not a valid Win32 application."), which system_reason() leaves.
        for (size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1", at + name.size())) {
            reason.replace(at, 2, name);
        }
        if (why != nullptr) *why = narrow(path.data(), path.size()) + ": " + reason;
        return false;
    }
    handle_ = module;
    return true;
}

void* SharedLibrary::function(const char* name, std::string* why) const {
    if (handle_ == nullptr) {
        if (why != nullptr) *why = "the library is not loaded";
        return nullptr;
    }
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (address == nullptr && why != nullptr) *why = std::string(name) + ": " + system_reason();
    return reinterpret_cast<void*>(address);
}

// ---- Command line

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // argv holds the arguments in the ANSI code page, with "?" for every
    // character that it lacks; the wide command line holds them all.
    int count = 0;
    wchar_t** wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide_args == nullptr) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        const std::wstring text = wide_args[i];
        arguments.push_back(utf16_to_utf8(std::u16string(text.begin(), text.end())));
    }
    LocalFree(wide_args);
    return arguments;
}
#endif
