#include "common/report.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// `args` is started (va_start) by the caller and ended there. Most texts
// fit a small buffer and are formatted once.
std::string format_text(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[256];
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): started by the caller
    const int size = vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (size > 0 && static_cast<size_t>(size) < sizeof small) {
        text.assign(small, static_cast<size_t>(size));
    } else if (size > 0) {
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
    return log_file_.open_exclusive(
        path,
        [this, &path] {
            say("waiting for another run of brevalt, which writes its run log %s, to end\n", path.c_str());
            flush();
        },
        why);
}

bool Report::close_log(std::string* why) {
    if (captured_ || !log_file_.is_open()) return true;
    return log_file_.close(why);
}

void Report::to_console(const std::string& text) {
    // Any other line goes where the counter stood; the counter comes back
    // below it at the next sound.
    if (counting_) clear_counter();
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
        const std::string& utf8 = as_written_in_names(text, converted_);
        if (!log_file_.write(utf8.data(), utf8.size(), nullptr)) return;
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

void Report::start_progress(const std::string& label, int total) {
    terminal_ = !captured_ && ::console_is_terminal();
    dots_ = false;
    label_ = label;
    total_ = total;
    done_ = 0;
    drawn_at_ = 0;
    if (terminal_) draw_counter();
}

void Report::step(bool dot) {
    ++done_;
    if (!terminal_) {
        if (dot) {
            to_console(".");
            dots_ = true;
        }
        return;
    }
    // A terminal shows the count moving, ten times a second at most, and
    // the last one always.
    const int64_t now = milliseconds_now();
    if (done_ == total_ || now - drawn_at_ >= 100) draw_counter();
}

void Report::end_progress(bool line_break) {
    if (terminal_) {
        if (!counting_) draw_counter();
        counting_ = false;
        terminal_ = false;
    }
    dots_ = false;
    if (line_break) to_console("\n");
}

void Report::break_dots() {
    if (!dots_) return;
    dots_ = false;
    to_console("\n");
}

void Report::draw_counter() {
    const std::string line = "\r" + label_ + ": " + std::to_string(done_) + " of " + std::to_string(total_) + " sound" +
                             (total_ == 1 ? "" : "s");
    console_write(line);
    console_flush();
    counting_ = true;
    drawn_at_ = milliseconds_now();
}

void Report::clear_counter() {
    console_write("\r" + std::string(label_.size() + 40, ' ') + "\r");
    counting_ = false;
}

void Report::flush() {
    if (!captured_) console_flush();
}
