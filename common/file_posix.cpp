// POSIX side of common/file.h.
#ifndef _WIN32
#include <sys/types.h>

#include <cstdio>

#include "common/file.h"

bool seek_to(FILE* f, uint64_t offset) {
    // The assert stops a build where off_t cannot hold offsets past 2 GiB.
    static_assert(sizeof(off_t) >= 8, "build with 64-bit file offsets");
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
}

// On POSIX, rename replaces an existing file at `to` in one step.
bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif
