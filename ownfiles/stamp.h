// What a file's stamp can tell, and what proves a file to hold what the
// tool wrote.
//
// A stamp (platform.h) tells a version of a file apart from another
// cheaply, as a build tool decides: identity, size, modification and
// change time. Two things it cannot tell:
// - A change made within the same tick of the file system's clock as the
//   stamp: the times stay the same. So a stamp is trusted only where it
//   was older than the moment it was taken (or recorded) by more than the
//   tick that the file system's times move by (too_recent()); a stamp too
//   recent to tell is settled by the hash of the file's bytes.
// - Whose file it is: a file system hands a freed inode number to the next
//   file, a device number changes when a disk is mounted again, and a
//   program may set a modification time to anything. So an identity only
//   narrows the search; what proves that a file is one the tool made is
//   its size and the XXH3 hash of its bytes (Proof).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The size and hash of the bytes a file held when the tool finished
// writing it (or when it read it).
struct Proof {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const Proof& other) const { return size == other.size && hash == other.hash; }
    bool operator!=(const Proof& other) const { return !(*this == other); }
};

// The proof of a plain file's bytes as they are now, read through a small
// buffer; false where it cannot be read whole.
[[nodiscard]] bool prove(const std::string& path, Proof& proof);
// True where `path` is a plain file of the proof's size whose bytes have
// the proof's hash: its size is looked at first, and only a file of the
// right size is read.
bool holds(const std::string& path, const Proof& proof);

// How far back from a moment a stamp may lie and still hide a change made
// after it: the granularity that the stamp's times show (2 s where they
// are whole even seconds, as on FAT; 1 s where they are whole seconds;
// none where they carry parts of a second) and twice the clock's tick,
// by which a file's time may lag behind the clock.
int64_t racy_window(const FileStamp& stamp);
// The longest racy window that a file the tool has just written is waited
// out for, so that the next run can trust its stamp (a short tick); one of
// a file system whose times move by whole seconds is left to the next
// run's hash instead.
constexpr int64_t kLongestSettle = 100000000;
// True when a change of the file after `moment` could leave this stamp as
// it is: its modification or change time is not older than the moment by
// more than the racy window (or lies after it, as a clock that another
// machine keeps may give).
bool too_recent(const FileStamp& stamp, int64_t moment);

// One file, as far as identities tell across runs: the same file index,
// the same volume where its number survives a remount, and the same birth
// time where both stamps have one.
bool same_identity(const FileStamp& a, const FileStamp& b);
// The same file in the same version: kind, size, both times and identity.
bool same_version(const FileStamp& a, const FileStamp& b);

// A stamp as the tool's text files keep it: six words, the identity's
// two, the size, the modification, change and birth time.
std::string stamp_words(const FileStamp& stamp);
void append_stamp_words(std::string& out, const FileStamp& stamp);
// The six words from `at` on, as stamp_words() writes them. The words are
// strings, or views into a text being read (std::string_view).
template <typename Word>
[[nodiscard]] bool parse_stamp(const std::vector<Word>& words, size_t at, FileStamp& stamp);
// The five words of the form that kept no birth time (brevalt 1.3).
template <typename Word>
[[nodiscard]] bool parse_stamp_without_birth(const std::vector<Word>& words, size_t at, FileStamp& stamp);

// A proof as two words, its size and its hash, and back.
std::string proof_words(const Proof& proof);
template <typename Word>
[[nodiscard]] bool parse_proof(const std::vector<Word>& words, size_t at, Proof& proof);
