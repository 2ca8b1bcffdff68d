#include "common/report.h"

#include <cstdarg>
#include <cstdio>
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

}  // namespace

bool Report::open_log(const std::string& path, std::string* why) {
    if (captured_) return true;
    // Text mode: lines end as the platform's editors expect.
    return log_file_.open(path, "w", why);
}

bool Report::close_log(std::string* why) {
    if (captured_ || !log_file_.is_open()) return true;
    return log_file_.close(why);
}

void Report::to_console(const std::string& text) {
    if (captured_) {
        console_ += text;
    } else {
        console_write(text);
    }
}

void Report::to_log(const std::string& text) {
    if (captured_) {
        log_ += text;
    } else if (log_file_.is_open()) {
        // A failed write shows when the log is closed.
        if (!log_file_.write(text.data(), text.size(), nullptr)) return;
    }
}

void Report::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    to_console(text);
}

void Report::note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    to_log(text);
}

void Report::say_and_note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    to_console(text);
    to_log(text);
}

void Report::note_and_say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = format_text(format, args);
    va_end(args);
    to_log(text);
    to_console(text);
}

void Report::dot() {
    to_console(".");
    // A terminal shows a long phase moving; a file or pipe keeps its buffer.
    static const bool terminal = ::console_is_terminal();
    if (terminal && !captured_) console_flush();
}

void Report::flush() {
    if (!captured_) console_flush();
}

bool Report::console_is_terminal() const { return !captured_ && ::console_is_terminal(); }

std::string reason_line(const std::string& path, const std::string& reason) {
    return "  " + path + ": " + reason + "\n";
}
