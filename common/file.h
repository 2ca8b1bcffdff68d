// A small RAII holder for FILE* and the few file operations that differ
// between Windows and POSIX (implemented in file_posix.cpp / file_win.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) fclose(f);
    }
};
using FileHandle = std::unique_ptr<FILE, FileCloser>;

inline FileHandle open_file(const std::string& path, const char* mode) {
    return FileHandle(fopen(path.c_str(), mode));
}

// Closes the file and tells whether everything written reached the system:
// a write that only fails when the buffer is flushed (a full disk) shows here.
inline bool close_file(FileHandle& file) {
    FILE* f = file.release();
    if (f == nullptr) return false;
    const bool ok = ferror(f) == 0;
    return (fclose(f) == 0) && ok;
}

// Positions a stream at an absolute offset that may exceed 2^31.
bool seek_to(FILE* f, uint64_t offset);

// Moves `from` over `to`, replacing an existing file of that name.
bool replace_file(const std::string& from, const std::string& to);
