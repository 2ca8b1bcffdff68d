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
#include <map>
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

// What tells a file or directory apart from every other, whatever name it
// is reached by: device and inode, or volume and file index.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId& other) const { return volume == other.volume && index == other.index; }
    bool operator<(const FileId& other) const {
        return volume != other.volume ? volume < other.volume : index < other.index;
    }
};

struct FileStamp;

// One open file, owned: closed when it goes. Reads and writes report a
// failure with the system's reason; reaching the end of a file is none.
class File {
public:
    File() = default;
    ~File() { discard(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept
        : stream_(other.stream_),
          raw_(other.raw_),
          write_error_(std::move(other.write_error_)),
          out_of_space_(other.out_of_space_) {
        other.stream_ = nullptr;
        other.raw_ = -1;
    }
    File& operator=(File&& other) noexcept;

    // Every open by name is of a plain file only, and never waits: a FIFO
    // without its other end, or a device, would keep the open waiting for
    // ever, and a request to stop could not end it. What is no plain file
    // (a directory, FIFO, device or socket) is refused with a reason that
    // says what it is. A file already open is closed first, its errors
    // ignored.

    // Opens `path` with an fopen mode: "rb" to read, "wb" (or "w", text
    // on Windows) to write, made or emptied; to write, never through a
    // symbolic link.
    [[nodiscard]] bool open(const std::string& path, const char* mode, std::string* why);
    // The same as open().
    [[nodiscard]] bool open_plain(const std::string& path, const char* mode, std::string* why) {
        return open(path, mode, why);
    }
    // Opens `path` to read in order, as open(path, "rb") does, or a FIFO
    // that a writer feeds (there is no waiting for one: a FIFO that has no
    // writer reads as empty).
    [[nodiscard]] bool open_plain_or_fifo(const std::string& path, std::string* why);
    // Opens `path` for writing text, emptied, through a symbolic link too,
    // and holds a lock on it while it is open: another process that opens
    // it so waits until this one closes it, calling `busy` once when it
    // starts to wait; a request to stop ends the wait.
    [[nodiscard]] bool open_exclusive(const std::string& path, const std::function<void()>& busy, std::string* why);
    // A plain file made anew to write, which must not exist yet (nor a
    // link of its name): for big blocks, with no stdio buffer between the
    // caller's memory and the system and no system call but the open
    // itself. Such a file is not read.
    [[nodiscard]] bool create_new(const std::string& path, std::string* why);
    // A plain file to append to, such as a journal of small entries: made
    // where nothing of that name exists, never opened through a symbolic
    // link, and never anything but a plain file (refused without waiting
    // for it). Every write goes to the file's end as it stands then, even
    // when another handle has written there meanwhile, straight to the
    // system with no stdio buffer: a write of one entry is one system
    // call, and once it has returned the entry is the system's, whatever
    // becomes of the process. Such a file is not read.
    [[nodiscard]] bool open_append(const std::string& path, std::string* why);
    bool is_open() const { return stream_ != nullptr || raw_ >= 0; }

    // No stdio buffer for a file opened by open(): reads and writes go
    // straight between the caller's memory and the system.
    void unbuffered();
    // Reads up to `size` bytes; `got` says how many came. False on a read
    // error only: a short read at the end of the file returns true.
    [[nodiscard]] bool read(void* data, size_t size, size_t& got, std::string* why);
    // Writes all `size` bytes, or returns false.
    [[nodiscard]] bool write(const void* data, size_t size, std::string* why);
    // Positions the file at an absolute offset, which may exceed 2^31.
    [[nodiscard]] bool seek(uint64_t offset, std::string* why);
    // Writes everything written so far through to the disk, so that it
    // survives a power cut.
    [[nodiscard]] bool sync(std::string* why);
    // Cuts a file opened by open_append() or create_new() to its first
    // `size` bytes (a journal's torn last entry); the next write of a file
    // opened by open_append() goes to the new end.
    [[nodiscard]] bool truncate(uint64_t size, std::string* why);
    // Closes the file. False when anything written did not reach the system:
    // a full disk may show only when the last buffered bytes go out.
    [[nodiscard]] bool close(std::string* why);
    // True when the last write or close failed for want of space: a full
    // disk, a quota, a limit on a file's size.
    bool out_of_space() const { return out_of_space_; }
    // Closes the file without asking how that went (a file given up on).
    void discard();
    // The stdio stream of a file opened by open(), open_plain() or
    // open_exclusive(); null for the others.
    FILE* stream() const { return stream_; }

private:
    friend bool file_stamp(const File& file, FileStamp& stamp);
    friend void start_writing_out(const File& file, uint64_t offset, uint64_t length);
    // The C library's descriptor of the open file; -1 when none is open.
    int descriptor() const;

    FILE* stream_ = nullptr;
    int raw_ = -1;             // the descriptor of a file made by create_new() or open_append()
    std::string write_error_;  // the reason of the last failed write
    bool out_of_space_ = false;
};

// What a file is and which version of it this is: its kind, size, times
// in nanoseconds since 1970, and identity. `changed` is the time of the
// last change of the file's data or status (POSIX ctime, NTFS ChangeTime),
// which the system sets to the current time whatever a program asks: a
// file copied in with an old modification time still has a new change
// time. Where a file system keeps no change time, it is the modification
// time.
struct FileStamp {
    enum class Kind { kFile, kDirectory, kLink, kOther };
    Kind kind = Kind::kOther;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    // When the file was made, where the system keeps it and no program can
    // set it (statx's birth time on Linux); 0 where unknown. Windows'
    // creation time is not used: a program may set it, and a new file
    // under a name just freed inherits the old file's.
    int64_t born = 0;
    // Device and inode, or volume serial number and file index; all 0
    // where the file system gives no identity. A POSIX device number may
    // change when a disk is mounted again; a Windows volume serial number
    // stays (kVolumeSurvivesRemount).
    FileId id;
};

// Whether FileId::volume stays the same for one file across mounts of its
// disk (Windows' volume serial number), so that identities kept in a file
// may be compared with it; a POSIX device number is not.
extern const bool kVolumeSurvivesRemount;

// Asks the system to start writing `length` bytes of an open file from
// `offset` on out to the disk, and returns at once: a later sync() then
// waits only for what is still on its way. Does nothing where the system
// offers no such request.
void start_writing_out(const File& file, uint64_t offset, uint64_t length);

// The stamp of an open file, however it was opened: the same as the
// directory listing gives for it. Of a file written through its stdio
// buffer (open(), open_exclusive()), it tells what has reached the system
// so far; a file made by create_new() or open_append() has no such buffer,
// so its stamp taken right after a write tells that write.
[[nodiscard]] bool file_stamp(const File& file, FileStamp& stamp);
// The stamp of what `path` names, without following a symbolic link and
// without opening it to read: false where nothing has that name.
[[nodiscard]] bool path_stamp(const std::string& path, FileStamp& stamp);
// The same, but of what a symbolic link names where `path` is one: the
// stamp of the file that reading `path` reads.
[[nodiscard]] bool target_stamp(const std::string& path, FileStamp& stamp);

// ---- Clock

// The wall clock, in nanoseconds since 1970: the clock that the system
// takes file times from.
int64_t clock_now();
// How far the time that the system gives a file may lag behind
// clock_now(): the step of the coarse clock that file times are taken
// from, in nanoseconds (a few milliseconds).
int64_t clock_tick();

// Text as the system writes names: on Windows every byte that is no UTF-8
// becomes its Windows-1252 character, in UTF-8, as in the file names that
// phase1 makes of such titles; POSIX keeps the bytes as they are. For the
// run log and output that goes to a file or pipe.
std::string as_written_in_names(const std::string& text);
// The same without a copy where the text stays as it is: `text` itself,
// or the text as written in names, kept in `room`.
const std::string& as_written_in_names(const std::string& text, std::string& room);

// The form of a name under which the system finds one file: Windows
// compares names without regard to letter case, POSIX byte for byte.
std::string name_key(const std::string& name);
// Whether two names have one name_key(), without making the keys.
bool same_name_key(const std::string& a, const std::string& b);

// Every entry of a directory but "." and "..", with its stamp, in the
// order of the name_key()s of their names; a symbolic link (or another
// reparse point) is not followed. With `stamps` false only the names and
// kinds are sure: POSIX then asks nothing of each file. Where `only` is
// given, an entry whose name it refuses is left out, and nothing is asked
// of it: a search for a few names in a large directory then keeps no more.
struct DirEntry {
    std::string name;
    FileStamp stamp;
};
class Listing {
public:
    using const_iterator = std::vector<DirEntry>::const_iterator;
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() {
        entries_.clear();
        keys_.clear();
    }
    // The entry that `name` names; null where there is none.
    const DirEntry* find(const std::string& name) const;

    // For list_directory(): room for about `count` entries, an entry each,
    // and then their order. Of two entries under one key the one added
    // last stays.
    void reserve(size_t count) { entries_.reserve(count); }
    void add(DirEntry entry) { entries_.push_back(std::move(entry)); }
    void put_in_order();

private:
    // One array, not a node for each entry: a directory of thousands of
    // files is listed into few pages of memory.
    std::vector<DirEntry> entries_;
    // The entries' name_key()s, in the same order, where they are not the
    // names themselves (Windows).
    std::vector<std::string> keys_;
};
using NameTest = bool (*)(const std::string& name);
[[nodiscard]] bool list_directory(const std::string& dir, Listing& entries, std::string* why, bool stamps = true,
                                  NameTest only = nullptr);

// 64-bit seeking and telling on a stream, for a library that reads
// through callbacks: as fseek and ftell, with SEEK_SET, SEEK_CUR or
// SEEK_END.
int seek_stream_64(FILE* stream, int64_t offset, int whence);
int64_t tell_stream_64(FILE* stream);

// The whole file as bytes. `open_failed` tells an open that failed from a
// read that failed.
[[nodiscard]] bool read_whole_file(const std::string& path, std::string& bytes, bool& open_failed, std::string* why);

// Renames `from` to `to`, replacing a file of that name.
[[nodiscard]] bool rename_file(const std::string& from, const std::string& to, std::string* why);
// Renames `from` to `to` only where nothing of the name `to` exists (no
// file, directory or symbolic link, a broken one too); otherwise fails
// with the system's reason and changes nothing. Where the file system
// cannot refuse in the rename itself, the name is looked at first and then
// renamed: safe only while the caller holds the directory's lock. On
// Windows the rename is on the disk when it returns, as rename_file's.
[[nodiscard]] bool rename_no_replace(const std::string& from, const std::string& to, std::string* why);
[[nodiscard]] bool remove_file(const std::string& path, std::string* why);
// On Windows a file that another program holds open (the game, a virus
// scanner) cannot be renamed or removed for a while: rename_no_replace(),
// rename_file() and remove_file() try again for a few seconds before they
// give up, and say then that the file is in use.

// A second name `to` for the file `from` (a hard link), where nothing has
// that name; `other_volume` tells a file system or volume that cannot give
// one (another disk, FAT), for which the file must be copied instead.
[[nodiscard]] bool link_file(const std::string& from, const std::string& to, bool& other_volume, std::string* why);
// Whether a program that holds a file open without sharing its deletion
// (the running game) keeps every name of that file from being renamed or
// removed, as Windows does: a second name made by link_file() then ties
// the files of two directories together.
extern const bool kSharingHoldsEveryName;
// The bytes free for this user on the volume that holds `dir`.
[[nodiscard]] bool free_space(const std::string& dir, uint64_t& bytes);
// Whether `path` could be renamed now: false where it is held open so that
// it cannot (Windows: by the running game, say), with `in_use` set, or
// where its directory may not be written, with the reason in `why`. Tries
// again for a few seconds while it is in use.
[[nodiscard]] bool could_rename(const std::string& path, bool& in_use, std::string* why);
// Where Windows would let an old program of no manifest that writes into
// `dir` see copies of its files instead (the user's VirtualStore): each of
// `names` that has such a copy, as a path. Empty elsewhere.
std::vector<std::string> virtualized_copies(const std::string& dir, const std::vector<std::string>& names);
// Makes the directory's entries (names just created, renamed or removed)
// survive a power cut; Windows does so with each rename.
[[nodiscard]] bool sync_directory(const std::string& dir, std::string* why);
// Creates one directory; its parent must exist.
[[nodiscard]] bool make_directory(const std::string& path, std::string* why);
// Removes a directory that is empty; false where it is not.
[[nodiscard]] bool remove_empty_directory(const std::string& path, std::string* why);

enum class PathKind { kMissing, kDirectory, kOther };
PathKind path_kind(const std::string& path);

// False also where the file system gives no identity (a file index of 0
// on some network shares).
[[nodiscard]] bool file_id(const std::string& path, FileId& id);
// True when two names reach one existing directory; where the file system
// gives no identity, the names are compared, made absolute.
bool same_directory(const std::string& a, const std::string& b);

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

// Opens each of the standard descriptors (input, output, error) that is
// closed on the null device ("/dev/null", "NUL"). Call first, before any
// file is opened: the system gives a new file the lowest free descriptor,
// so a closed standard output would make the next file opened (the
// directory's lock, the run log) the console, and its text would go there.
void open_standard_descriptors();

// Writes UTF-8 text to standard output; a Windows console gets it as wide
// characters, so names in any script show as they are.
void console_write(const std::string& text);
void console_flush();
// True when standard output is a terminal (a console on Windows).
bool console_is_terminal();
// A clock for the console's pace, in milliseconds from any start.
int64_t milliseconds_now();

// The final key wait, on Windows only, where a console window opened by a
// double click closes when the program ends; a terminal elsewhere stays
// open, and a run there never waits. Only when standard input and output
// are both the console: drops the keys typed during the run, calls
// `announce` (which says what the wait is for), and returns once a key is
// pressed, reading it. A request to stop (Ctrl-C) ends the wait.
void wait_for_key(const std::function<void()>& announce);

// ---- Requests to stop

// Ctrl-C and its kin. The tool never dies in the middle of its work: a
// request to stop (SIGINT, SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break or a closed
// console window on Windows) only sets a mark, which the phases look at
// between sounds, so that they can remove their temporary files and leave
// the new directory as it was. A signal that is ignored when the tool
// starts stays ignored. A closed pipe on standard output (SIGPIPE) does not
// stop the run at all. Call once, at the start.
void catch_interrupts();
// True once a request to stop has come.
bool interrupted();
// Ends the process as the request to stop asked: on POSIX by the same
// signal with its default action, so that a shell sees how the run ended.
// Returns when there was no such request.
void end_if_interrupted();

// ---- Environment

// Removes a variable from the process's environment.
void unset_environment(const char* name);

// ---- Shared libraries

// A shared library loaded while the program runs, so that a run that does
// not need it never pays for loading it. Once loaded it stays until the
// process ends: what was taken from it may be called at any time.
class SharedLibrary {
public:
    // Loads the library of this file name. POSIX: a soname
    // ("libsoxr.so.0"), found as the dynamic linker finds the libraries a
    // program is linked with (LD_LIBRARY_PATH, its cache, the system's
    // directories), with every function it needs bound at once. Windows: a
    // DLL's name ("libsoxr.dll"), loaded from the folder of the running
    // .exe and from nowhere else (not the current directory, not PATH),
    // where the program's own DLLs are; the DLLs that it needs in turn are
    // looked for there first. The reason names the file that could not be
    // loaded, which may be one that the library needs.
    [[nodiscard]] bool load(const std::string& name, std::string* why);
    // The address of the function that the loaded library exports under
    // `name`; null where it has none, with the reason in `why`.
    void* function(const char* name, std::string* why) const;

private:
    void* handle_ = nullptr;
};

// ---- Command line

// The arguments after the program name, in UTF-8. On Windows they are
// taken from the wide-character command line, so any character survives.
std::vector<std::string> command_line_arguments(int argc, char** argv);
