// What run control does differently on Windows and POSIX
// (platform_posix.cpp / platform_win.cpp).
#pragma once

#include <string>

// The platform's path separator: "/" on POSIX, "\\" on Windows.
extern const char* const kPathSeparator;

// True when both directories exist and are one and the same directory,
// however they are named.
bool same_directory(const std::string& a, const std::string& b);

// Blocks until a key press is pending on the console and leaves it unread.
// Returns at once when standard input is not a terminal or console.
void wait_for_key();
