// Everything the tool says goes through one Report, which run control
// makes and lends to every step: the console (standard output) and the run
// log, each message in the order the message needs. Texts are UTF-8 bytes.
// A Report made for a test keeps both texts in memory instead.
#pragma once

#include <string>

#include "platform/platform.h"

#if defined(__GNUC__)
#define BREVALT_FORMAT(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#else
#define BREVALT_FORMAT(format_at, args_at)
#endif

class Report {
public:
    // The real console; no run log until open_log().
    Report() = default;
    // For tests: console and run log are kept as text.
    struct Captured {};
    explicit Report(Captured) : captured_(true) {}

    // Creates or empties the run log.
    [[nodiscard]] bool open_log(const std::string& path, std::string* why);
    // False when the log could not be written completely.
    [[nodiscard]] bool close_log(std::string* why);

    // printf-style: the compiler checks every format.
    void say(const char* format, ...) BREVALT_FORMAT(2, 3);           // console
    void note(const char* format, ...) BREVALT_FORMAT(2, 3);          // run log
    void say_and_note(const char* format, ...) BREVALT_FORMAT(2, 3);  // console, then run log
    void note_and_say(const char* format, ...) BREVALT_FORMAT(2, 3);  // run log, then console

    // A progress dot; on a terminal it is on the screen at once.
    void dot();
    // Everything said so far reaches the console.
    void flush();
    bool console_is_terminal() const;

    // What a captured Report was told.
    const std::string& console_text() const { return console_; }
    const std::string& log_text() const { return log_; }

private:
    void to_console(const std::string& text);
    void to_log(const std::string& text);

    bool captured_ = false;
    File log_file_;
    std::string console_;
    std::string log_;
};

// The line that follows a message about a file that cannot be opened,
// created, read, written or replaced: "  PATH: REASON\n".
std::string reason_line(const std::string& path, const std::string& reason);
