// Everything the tool says goes through one Report, which run control
// makes and lends to every step: the console (standard output) and the run
// log, each message in the order the message needs. Texts are UTF-8 bytes.
// A Report made for a test keeps both texts in memory instead.
#pragma once

#include <string>

#include "common/failure.h"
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

    // Creates or empties the run log, which no other run writes while this
    // one has it open: where one does, says so and waits.
    [[nodiscard]] bool open_log(const std::string& path, std::string* why);
    // False when the log could not be written completely.
    [[nodiscard]] bool close_log(std::string* why);

    // printf-style: the compiler checks every format.
    void say(const char* format, ...) BREVALT_FORMAT(2, 3);           // console
    void note(const char* format, ...) BREVALT_FORMAT(2, 3);          // run log
    void say_and_note(const char* format, ...) BREVALT_FORMAT(2, 3);  // console, then run log
    void note_and_say(const char* format, ...) BREVALT_FORMAT(2, 3);  // run log, then console
    // A text as it stands, for the run log: a line a sound, built without
    // formatting.
    void note_text(const std::string& text) { to_log(text); }

    // Progress of a phase over `total` sounds. Where the console is a
    // terminal it shows "LABEL: N of TOTAL sounds" on one line that is
    // written over as the sounds are done, and that other console lines
    // never stick to; a file or pipe gets one dot per sound, as ever.
    // end_progress() ends the line (or the dots) with a line break, or
    // leaves that to the next text, which then starts with one.
    // A sound that failed counts on the terminal but gets no dot.
    void start_progress(const std::string& label, int total);
    void step(bool dot = true);
    void end_progress(bool line_break = true);
    // Where dots of a progress stand on the console's last line, ends that
    // line, so that the next text starts a line of its own.
    void break_dots();
    // Everything said so far reaches the console.
    void flush();

    // What a captured Report was told.
    const std::string& console_text() const { return console_; }
    const std::string& log_text() const { return log_; }

private:
    void to_console(const std::string& text);
    void to_log(const std::string& text);

    void draw_counter();
    void clear_counter();

    bool captured_ = false;
    bool terminal_ = false;  // the console, known once the first progress starts
    bool counting_ = false;  // a counter line is on the screen
    std::string label_;
    int total_ = 0;
    int done_ = 0;
    bool dots_ = false;     // dots stand on the console's last line
    int64_t drawn_at_ = 0;  // when the counter was last drawn, in ms
    File log_file_;
    std::string converted_;  // room for a log text as written in names
    std::string console_;
    std::string log_;
};
