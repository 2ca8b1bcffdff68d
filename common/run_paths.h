// The two directories of a run, and the one way a file's name in either is
// made into a path.
#pragma once

#include <string>

#include "platform/platform.h"

struct RunPaths {
    std::string old_dir;  // the game's archive, only read
    std::string new_dir;  // where everything is written

    std::string in_old(const std::string& name) const { return old_dir + kPathSeparator + name; }
    std::string in_new(const std::string& name) const { return new_dir + kPathSeparator + name; }
};
