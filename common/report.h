// Everything the tool says goes through here: the console (standard output)
// and the run log. Texts are UTF-8 bytes; on a Windows console they are
// shown as wide characters, so names in any script show as they are.
#pragma once

#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define BREVALT_FORMAT(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define BREVALT_FORMAT(format_at, args_at)
#endif

// Console only.
void say(const char* format, ...) BREVALT_FORMAT(1, 2);
// Run log only.
void note(FILE* log, const char* format, ...) BREVALT_FORMAT(2, 3);
// The same text on the console, then in the run log.
void say_and_note(FILE* log, const char* format, ...) BREVALT_FORMAT(2, 3);
// The same text in the run log, then on the console.
void note_and_say(FILE* log, const char* format, ...) BREVALT_FORMAT(2, 3);
// A progress dot; on a terminal or console it is on the screen at once.
void say_dot();
// Everything said so far reaches the console.
void flush_console();

// The system's reason why the call just made failed (strerror, or the
// Windows error text). Take it before anything else is called.
std::string system_reason();

// The line that follows a message about a file that cannot be opened,
// created, read, written or replaced: "  PATH: REASON\n".
std::string reason_line(const std::string& path, const std::string& reason);

// Where a message goes, and in which order.
enum class Report { kConsole, kLog, kConsoleThenLog, kLogThenConsole };

// A message about a file that cannot be opened, created, read, written or
// replaced, followed by its reason line. The system's reason is taken
// before anything is written, so call it right after the call that failed.
void report_file_error(Report to, FILE* log, const char* message, const std::string& path);

// Platform side (common/platform_posix.cpp, common/platform_win.cpp).
void console_write(const std::string& text);
bool console_is_terminal();
