#include "common/report.h"

#include <cstdarg>
#include <vector>

namespace {

// `args` is started (va_start) by the caller and ended there.
std::string format_text(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started by the caller
    const int size = vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(again);
    return text;
}

void to_log(FILE* log, const std::string& text) {
    if (log != nullptr) fwrite(text.data(), 1, text.size(), log);
}

}  // namespace

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    console_write(format_text(format, args));
    va_end(args);
}

void note(FILE* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    to_log(log, format_text(format, args));
    va_end(args);
}

void say_and_note(FILE* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    console_write(text);
    to_log(log, text);
}

void note_and_say(FILE* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    to_log(log, text);
    console_write(text);
}

void say_dot() {
    console_write(".");
    // A terminal shows a long phase moving; a file or pipe keeps its buffer.
    static const bool terminal = console_is_terminal();
    if (terminal) flush_console();
}

void flush_console() { fflush(stdout); }

std::string reason_line(const std::string& path, const std::string& reason) {
    return "  " + path + ": " + reason + "\n";
}

void report_file_error(Report to, FILE* log, const char* message, const std::string& path) {
    const std::string why = system_reason();
    const std::string text = message + reason_line(path, why);
    if (to == Report::kLog || to == Report::kLogThenConsole) to_log(log, text);
    if (to != Report::kLog) console_write(text);
    if (to == Report::kConsoleThenLog) to_log(log, text);
}
