// Windows side of common/file.h, common/report.h and common/interrupt.h.
// Names arrive in UTF-8 and go to the wide-character calls, which take any
// character; the ANSI calls would turn what the code page lacks into "?".
#ifdef _WIN32
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "common/text.h"

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text, size_t size) {
    return utf16_to_utf8(std::u16string(text, text + size));
}

// Clears both error records, so that a reason read after a failed call is
// that call's own.
void clear_errors() {
    SetLastError(0);
    errno = 0;
}

}  // namespace

FileHandle open_file(const std::string& path, const char* mode) {
    clear_errors();
    return FileHandle(_wfopen(wide(path).c_str(), wide(mode).c_str()));
}

bool seek_to(FILE* f, uint64_t offset) {
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool rename_file(const std::string& from, const std::string& to) {
    // A plain rename does not replace an existing file on Windows.
    clear_errors();
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const std::string& path) {
    clear_errors();
    return DeleteFileW(wide(path).c_str()) != 0;
}

bool make_directory(const std::string& path) {
    clear_errors();
    return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

PathKind path_kind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::kMissing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::kDirectory : PathKind::kOther;
}

bool file_id(const std::string& path, FileId& id) {
    HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (ok) {
        id = FileId{info.dwVolumeSerialNumber,
                    (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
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
        ReleaseMutex(reinterpret_cast<HANDLE>(handle_));
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

// A named mutex for the directory, named by its volume and file index, so
// that every name of one directory finds the same lock. Windows releases it
// when the process ends, however it ends.
DirectoryLock::Result DirectoryLock::take(const std::string& directory, bool wait) {
    FileId id;
    if (!file_id(directory, id)) return Result::kUnavailable;
    const std::wstring name = L"Local\\brevalt-" + std::to_wstring(id.volume) + L"-" +
                              std::to_wstring(id.index);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) return Result::kUnavailable;
    for (;;) {
        const DWORD got = WaitForSingleObject(mutex, wait ? 50 : 0);
        if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) {
            handle_ = reinterpret_cast<intptr_t>(mutex);
            return Result::kHeld;
        }
        if (got != WAIT_TIMEOUT || !wait || interrupted()) {
            CloseHandle(mutex);
            return got == WAIT_TIMEOUT ? Result::kBusy : Result::kUnavailable;
        }
    }
}

std::string system_reason() {
    const DWORD code = GetLastError();
    const int error_number = errno;
    if (code == 0) return error_number != 0 ? strerror(error_number) : "unknown reason";
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = size == 0 ? "Windows error " + std::to_string(code) : narrow(text, size);
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

namespace {

HANDLE console_output() {
    static const HANDLE handle = [] {
        HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        return out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) != 0
                   ? out
                   : INVALID_HANDLE_VALUE;
    }();
    return handle;
}

}  // namespace

void console_write(const std::string& text) {
    HANDLE console = console_output();
    if (console == INVALID_HANDLE_VALUE) {
        // A file or pipe gets the UTF-8 bytes.
        fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    const std::wstring units = wide(text);
    DWORD written = 0;
    WriteConsoleW(console, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
}

bool console_is_terminal() { return console_output() != INVALID_HANDLE_VALUE; }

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
#endif
