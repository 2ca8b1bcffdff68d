// The long form of a Windows path, "\\?\C:\dir\name", which the system
// takes at any length, where plain paths end at 260 characters. Plain
// logic, so that it is tested on every platform; only the Windows side
// uses it.
#pragma once

#include <string>

// Paths at least this long get the long form.
constexpr size_t kLongPathFrom = 248;

// `path` made absolute against `current_directory` (itself absolute), with
// "/" turned into "\", repeated separators, "." and ".." taken out, and the
// dots and blanks at the end of each part dropped, as Windows does with a
// plain path; then "\\?\" in front, or "\\?\UNC\" for a network path
// (\\server\share\...). A path already in that form, or one of a device
// (\\.\...), stays as it is.
std::string windows_long_path(const std::string& path, const std::string& current_directory);
