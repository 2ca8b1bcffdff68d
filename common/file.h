// Files by name: a small RAII holder for FILE* and the file-system calls
// that differ between Windows and POSIX (common/platform_posix.cpp,
// common/platform_win.cpp). Every name is a byte string in UTF-8; on
// Windows the wide-character calls take it, so any character works.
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

// fopen with a UTF-8 name.
FileHandle open_file(const std::string& path, const char* mode);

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

// Renames `from` to `to`, replacing an existing file of that name.
bool rename_file(const std::string& from, const std::string& to);
bool remove_file(const std::string& path);
// Creates one directory; its parent must exist.
bool make_directory(const std::string& path);

enum class PathKind { kMissing, kDirectory, kOther };
PathKind path_kind(const std::string& path);

// What tells a file or directory apart from every other, whatever name it
// is reached by: device and inode, or volume and file index.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId& other) const {
        return volume == other.volume && index == other.index;
    }
    bool operator<(const FileId& other) const {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};
bool file_id(const std::string& path, FileId& id);

// The current working directory, for messages; empty when unknown.
std::string current_directory();
// A number that no other process running now has, for temporary names.
unsigned long process_number();

// While held, another run of the tool that locks the same directory waits.
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    enum class Result { kHeld, kBusy, kUnavailable };
    // Takes the lock; with `wait` false returns kBusy at once when another
    // process holds it. kUnavailable where the file system cannot lock.
    Result take(const std::string& directory, bool wait);

private:
    intptr_t handle_ = -1;
};
