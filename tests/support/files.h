// Files and archives for the tests: temporary directories, a file's bytes,
// the game's old archive, the pair that an earlier run left, and the new
// archive that a run must write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample/archive_builder.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void make_dir(const std::string& path);
Bytes file_bytes(const std::string& path);  // empty when missing
// The file's text; under Wine (tool.h) with CRLF line ends turned into "\n".
std::string file_text(const std::string& path);
bool file_exists(const std::string& path);
void put_file(const std::string& path, const std::string& text);
void put_file(const std::string& path, const Bytes& bytes);

// Stereo 16-bit sample bytes of a given length, different for every seed.
Bytes sample_bytes(size_t size, unsigned seed);

// Four sounds in slots 0 to 3, titled "a" to "d": slot k's samples are
// `bytes + step * k` bytes made from seed `seed + k`.
std::vector<ArchiveSound> four_sounds(size_t bytes, size_t step, unsigned seed);

// Writes old/soundidx.mul and old/sound.mul below `dir` and creates new/.
void write_old_archive(const std::string& dir, const std::vector<ArchiveSound>& sounds);

// One raw 12-byte index record.
Bytes index_record(uint32_t offset, uint32_t length, uint16_t slot_number, uint16_t reserved = 0);

// The archive that an earlier run left in a new directory: soundidx.mul and
// sound.mul with one short text each, the same in every test.
void put_earlier_pair(const std::string& dir);
// Success when both files in `dir` hold exactly those texts; the failure
// says which file differs.
testing::AssertionResult holds_earlier_pair(const std::string& dir);
// The same for a pair of these bytes.
testing::AssertionResult holds_pair(const std::string& dir, const Bytes& sound, const Bytes& index);
// Success when no file of the earlier pair is lost and none stands beside
// a file of another pair: each is in `dir` under its own name or under a
// backup name ("sound.mul.PID.old"), and where `dir` holds both
// "sound.mul" and "soundidx.mul", either both are the earlier files or
// neither is. For a replacement that failed halfway.
testing::AssertionResult keeps_earlier_pair_apart(const std::string& dir);
// The same for a pair of these bytes; a backup is then also one kept under
// a name of its own ("sound.mul.yours-DATE").
testing::AssertionResult keeps_pair_apart(const std::string& dir, const Bytes& sound, const Bytes& index);

// The new archive that a run must write for these sounds: the index and the
// data file, with the entries packed in slot order whatever the order given.
struct Archive {
    Bytes index;
    Bytes data;
};
Archive archive_of(std::vector<ArchiveSound> sounds);
// Success when dir/soundidx.mul and dir/sound.mul hold exactly the
// archive's bytes; the failure says which file differs.
testing::AssertionResult holds_archive(const std::string& dir, const Archive& archive);
// What a successful run leaves in `dir`: an index of 4096 records, both
// files holding the archive's bytes, and no temporary file.
void expect_new_archive(const std::string& dir, const Archive& archive);

// The names of the files in `dir` that a run of the tool writes only for a
// while (the new pair's "sound.mul.PID.tmp", the earlier pair's
// "sound.mul.PID.old" and the like), one per line; empty when there is none.
std::string temporary_files(const std::string& dir);
// The files of an earlier pair that brevalt did not build and kept under
// names of their own ("sound.mul.yours-DATE"), as "sound.mul\n" and
// "soundidx.mul\n", sorted; empty when there is none.
std::string kept_files(const std::string& dir);

// A test's directory with the old archive in old/ and, unless `new_dir` is
// empty, that directory holding an earlier pair and an empty patch list
// (with `new_dir` empty, no new directory exists). It remembers the old
// archive's bytes, so that a test of a failing run can check that the run
// changed nothing.
struct Scene {
    TempDir dir;
    Bytes old_index;
    Bytes old_data;

    explicit Scene(const std::vector<ArchiveSound>& sounds, const std::string& new_dir = "new");

    // The earlier pair in `new_dir` is then one that the tool built (with
    // the first sound left out), not one it did not build, which it keeps
    // when it replaces it. Its bytes:
    void build_earlier_pair(const std::vector<ArchiveSound>& sounds, const std::string& new_dir = "new");
    Bytes earlier_sound;
    Bytes earlier_index;

    // The old archive as it was, the earlier pair in `new_dir` as it was
    // (when there is one), and no temporary file of a new archive.
    void expect_untouched(const std::string& what, const std::string& new_dir = "new") const;
};
