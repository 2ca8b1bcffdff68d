// Windows side of main/platform.h.
#ifdef _WIN32
#include <windows.h>

#include "main/platform.h"

const char* const kPathSeparator = "\\";

namespace {

bool file_id(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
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

bool same_directory(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    if (!file_id(a, ia) || !file_id(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void wait_for_key() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || GetConsoleMode(input, &mode) == 0) {
        return;  // no console: nobody can press a key
    }
    // The console handle is signalled while any event is pending, a key
    // release or a focus change as well. Such events are read and dropped, so
    // that the wait below blocks until a new event arrives: no busy loop. A
    // key press is never read: it stays in the console's input.
    INPUT_RECORD records[64];
    for (;;) {
        DWORD count = 0;
        if (PeekConsoleInputA(input, records, 64, &count) == 0) return;
        for (DWORD i = 0; i < count; ++i) {
            if (is_key_press(records[i])) return;
        }
        if (count == 0) {
            if (WaitForSingleObject(input, INFINITE) != WAIT_OBJECT_0) return;
            continue;
        }
        // Only the events just looked at are read; one that came since stays.
        DWORD dropped = 0;
        if (ReadConsoleInputA(input, records, count, &dropped) == 0) return;
    }
}
#endif
