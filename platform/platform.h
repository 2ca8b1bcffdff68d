// What the operating system gives the tool, all in one place: files and
// directories by name, the directory lock, the console and the final key
// wait, requests to stop (Ctrl-C and its kin), the command line, and the
// system's reason for a failure. platform_posix.cpp and platform_win.cpp
// implement it, and the build compiles the one that fits; file.cpp holds
// what both share. Nothing here knows the archive, and nothing here
// includes a header of the tool's other folders.
//
// Every name is a byte string in UTF-8. On Windows the wide-character calls
// take it (text.h converts), so any character works; POSIX passes the
// bytes on as they are.
//
// A call that can fail returns false and, where it takes a `why`, puts the
// system's reason there (strerror, or the Windows error text), taken right
// after the failing call: callers hand that reason up and never ask the
// system for it themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// ---- Names

// The separator that joins a directory and a name: "/" or "\".
extern const char* const kPathSeparator;

// Which bytes a file name may hold: POSIX refuses only "/" (and NUL);
// Windows also "\ : < > " | ? *" and control bytes.
enum class NameRules { kPosix, kWindows };
extern const NameRules kNameRules;

// ---- Files

// One open file, owned: closed when it goes. Reads and writes report a
// failure with the system's reason; reaching the end of a file is none.
class File {
public:
    File() = default;
    ~File() { discard(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : stream_(other.stream_), write_error_(std::move(other.write_error_)) {
        other.stream_ = nullptr;
    }
    File& operator=(File&& other) noexcept;

    // Opens `path` with an fopen mode ("rb", "wb", "w"). A file already
    // open is closed first, its errors ignored.
    [[nodiscard]] bool open(const std::string& path, const char* mode, std::string* why);
    bool is_open() const { return stream_ != nullptr; }

    // No stdio buffer: reads and writes go straight between the caller's
    // memory and the system, which saves a copy for big blocks.
    void unbuffered();
    // Reads up to `size` bytes; `got` says how many came. False on a read
    // error only: a short read at the end of the file returns true.
    [[nodiscard]] bool read(void* data, size_t size, size_t& got, std::string* why);
    // Writes all `size` bytes, or returns false.
    [[nodiscard]] bool write(const void* data, size_t size, std::string* why);
    // Positions the file at an absolute offset, which may exceed 2^31.
    [[nodiscard]] bool seek(uint64_t offset, std::string* why);
    // Closes the file. False when anything written did not reach the system:
    // a full disk may show only when the last buffered bytes go out.
    [[nodiscard]] bool close(std::string* why);
    // Closes the file without asking how that went (a file given up on).
    void discard();

private:
    FILE* stream_ = nullptr;
    std::string write_error_;  // the reason of the last failed write
};

// The whole file as bytes. `open_failed` tells an open that failed from a
// read that failed.
[[nodiscard]] bool read_whole_file(const std::string& path, std::string& bytes,
                                   bool& open_failed, std::string* why);

// Renames `from` to `to`, replacing a file of that name.
[[nodiscard]] bool rename_file(const std::string& from, const std::string& to, std::string* why);
[[nodiscard]] bool remove_file(const std::string& path, std::string* why);
// Creates one directory; its parent must exist.
[[nodiscard]] bool make_directory(const std::string& path, std::string* why);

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
[[nodiscard]] bool file_id(const std::string& path, FileId& id);

// The current working directory, for messages; empty when unknown.
std::string current_directory();
// A number that no other process running now has, for temporary names.
unsigned long process_number();

// While held, another run of the tool that locks the same directory waits.
// Released when the object goes, or when the process ends however it ends.
class DirectoryLock {
public:
    DirectoryLock() = default;
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    enum class Result { kHeld, kBusy, kUnavailable };
    // Takes the lock; with `wait` false returns kBusy at once when another
    // process holds it, with `wait` true waits for it until a request to
    // stop comes. kUnavailable where the file system cannot lock.
    Result take(const std::string& directory, bool wait);

private:
    intptr_t handle_ = -1;
};

// ---- Console

// Writes UTF-8 text to standard output; a Windows console gets it as wide
// characters, so names in any script show as they are.
void console_write(const std::string& text);
void console_flush();
// True when standard output is a terminal (a console on Windows).
bool console_is_terminal();

// The final key wait. Only when standard input and standard output are both
// a terminal (a console on Windows): drops the keys typed during the run,
// calls `announce` (which says what the wait is for), and returns once a
// key is pressed, reading it. A request to stop (Ctrl-C) ends the wait; the
// terminal's settings are restored in every case.
void wait_for_key(const std::function<void()>& announce);

// ---- Requests to stop

// Ctrl-C and its kin. The tool never dies in the middle of its work: a
// request to stop (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break or a closed
// console window on Windows) only sets a mark, which the phases look at
// between sounds, so that they can remove their temporary files and leave
// the new directory as it was. A closed pipe on standard output (SIGPIPE)
// does not stop the run at all. Call once, at the start.
void catch_interrupts();
// True once a request to stop has come.
bool interrupted();
// Ends the process as the request to stop asked: on POSIX by the same
// signal with its default action, so that a shell sees how the run ended.
// Returns when there was no such request.
void end_if_interrupted();

// ---- Command line

// The arguments after the program name, in UTF-8. On Windows they are
// taken from the wide-character command line, so any character survives.
std::vector<std::string> command_line_arguments(int argc, char** argv);
