// What run control does differently on Windows and POSIX
// (platform_posix.cpp / platform_win.cpp).
#pragma once

#include <string>
#include <vector>

// The platform's path separator: "/" on POSIX, "\\" on Windows.
extern const char* const kPathSeparator;

// The arguments after the program name, in UTF-8. On Windows they are
// taken from the wide-character command line, so any character survives.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The final key wait. Only when standard input and standard output are both
// a terminal (a console on Windows): says "press a key to close", drops the
// keys typed during the run, and returns once a key is pressed, reading it.
// A request to stop (Ctrl-C) ends the wait; the terminal's settings are
// restored in every case.
void wait_for_key();
