// A file the tool makes in a directory of its work, from the first byte to
// its final name: the one way the tool's own files are written (a WAV
// file's new version, the extraction record, the page of sounds, each file
// of a new pair).
//
// Its life, each step journaled before the next begins, so that whatever
// stops the run, the next run knows the file as the tool's:
// 1. its temporary name goes into the journal ("new"), then the file is
//    created under it, as a file that did not exist;
// 2. its identity goes into the journal ("made");
// 3. it is written; every byte passes through the proof's hash;
// 4. where it must survive a power cut, it reaches the disk;
// 5. its size and hash go into the journal ("done");
// 6. it is renamed to its final name, and is the journal's no more
//    ("gone") -- or, on every path that does not get so far, it is
//    removed, where it is still the file that was made.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.h"
#include "common/hash.h"
#include "ownfiles/journal.h"
#include "ownfiles/stamp.h"
#include "platform/platform.h"

class OwnFile {
public:
    // A file to be made in `dir` under a free name of the form `before`,
    // the process number and `after` ("sound.mul.1234.tmp").
    OwnFile(Journal& journal, std::string dir, const std::string& before, const std::string& after);
    // Removes the file where it was made and not put in place.
    ~OwnFile();
    OwnFile(const OwnFile&) = delete;
    OwnFile& operator=(const OwnFile&) = delete;

    // Steps 1 and 2. The failure names the file and the system's reason.
    [[nodiscard]] bool create(Failure& failure);
    // Steps 1 to 5 at once for a file that is a second name of `source`,
    // whose bytes `proof` gives (a hard link on the same volume, which
    // costs no copy); false with `other_volume` set where the file system
    // can give none, for the caller to copy the file instead.
    [[nodiscard]] bool link_from(const std::string& source, const Proof& proof, bool& other_volume, Failure& failure);
    // Step 3: all of `size` bytes, or a failure; `out_of_space()` tells a
    // full disk.
    [[nodiscard]] bool write(const void* data, size_t size, Failure& failure);
    // Steps 4 (where `durable`) and 5: the file is closed and its proof
    // known.
    [[nodiscard]] bool finish(bool durable, Failure& failure);
    // Step 6: the file takes the name `final_name` in its directory,
    // replacing the file of that name (its earlier version, the caller's
    // to have checked).
    [[nodiscard]] bool put_in_place(const std::string& final_name, Failure& failure);
    // The file leaves the tool's hands without being renamed: a caller
    // that renames it itself (the replacement of a pair) journals what
    // becomes of it.
    void release() { released_ = true; }
    // Removes the file now, where it is still the one made.
    void remove();

    const std::string& name() const { return name_; }
    std::string path() const { return dir_ + kPathSeparator + name_; }
    // What the file holds once finished.
    const Proof& proof() const { return proof_; }
    // Its stamp as it was made.
    const FileStamp& made() const { return made_; }
    bool out_of_space() const { return file_.out_of_space(); }
    // The open file, for a caller that hands it to the system directly
    // (start_writing_out()).
    const File& file() const { return file_; }

private:
    Hasher hasher_;
    Journal& journal_;
    std::string dir_;
    std::string name_;
    File file_;
    FileStamp made_;
    Proof proof_;
    uint64_t written_ = 0;
    bool journaled_ = false;  // the name is in the journal
    bool created_ = false;
    bool finished_ = false;
    bool released_ = false;  // put in place, or handed to the caller
};

// `before`, the process number and `after`, with "-2", "-3" ... after the
// process number where a file of that name exists in `dir`.
std::string free_temporary_name(const std::string& dir, const std::string& before, const std::string& after);
