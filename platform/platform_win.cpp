// The Windows side of platform.h. Names arrive in UTF-8 and go to the
// wide-character calls, which take any character; the ANSI calls would
// turn what the code page lacks into "?".
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/text.h"

const char* const kPathSeparator = "\\";
const NameRules kNameRules = NameRules::kWindows;

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text, size_t size) {
    return utf16_to_utf8(std::u16string(text, text + size));
}

bool done(bool ok, std::string* why) {
    if (!ok && why != nullptr) *why = system_reason();
    return ok;
}

}  // namespace

// ---- Files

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

void clear_system_errors() {
    SetLastError(0);
    errno = 0;
}

FILE* open_stream(const std::string& path, const char* mode) {
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
}

bool seek_stream(FILE* stream, uint64_t offset) {
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool rename_file(const std::string& from, const std::string& to, std::string* why) {
    // A plain rename does not replace an existing file on Windows.
    clear_system_errors();
    return done(MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0,
                why);
}

bool remove_file(const std::string& path, std::string* why) {
    clear_system_errors();
    return done(DeleteFileW(wide(path).c_str()) != 0, why);
}

bool make_directory(const std::string& path, std::string* why) {
    clear_system_errors();
    return done(CreateDirectoryW(wide(path).c_str(), nullptr) != 0, why);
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
        case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_CAPITAL:
        case VK_NUMLOCK: case VK_SCROLL: case VK_LWIN: case VK_RWIN:
            return false;
        default:
            return true;
    }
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

void console_flush() { fflush(stdout); }

bool console_is_terminal() { return console_output() != INVALID_HANDLE_VALUE; }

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
