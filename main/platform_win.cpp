// Windows side of main/platform.h.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "common/interrupt.h"
#include "common/report.h"
#include "common/text.h"
#include "main/platform.h"

const char* const kPathSeparator = "\\";

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // argv holds the arguments in the ANSI code page, with "?" for every
    // character that it lacks; the wide command line holds them all.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) {
        const std::wstring text = wide[i];
        arguments.push_back(utf16_to_utf8(std::u16string(text.begin(), text.end())));
    }
    LocalFree(wide);
    return arguments;
}

namespace {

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

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void wait_for_key() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(input) || !console_is_terminal()) return;
    // Keys typed during the run are dropped: a window opened by a double
    // click stays open until a key is pressed after the end.
    FlushConsoleInputBuffer(input);
    say("press a key to close\n");
    flush_console();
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
#endif
