// The record that phase1 keeps in the new directory of the WAV files it
// found and wrote, so that a later run knows, without opening them, which
// files are still as they were and which old entry each holds, and which
// are the user's. A text file of the tool's own (ownfiles/own_file.h),
// written whole under a temporary name and renamed; a record that does not
// read exactly as it is written is not used at all.
//
// Each file is recorded with its own facts, taken right after phase1 wrote
// or looked at it: its stamp, the hash of its bytes, and the hash of what
// phase1 made of its slot's entry when it last saw it (which tells a game
// update under an edit). The record file's own times are never used: a
// record copied with its directory, or touched, only makes the next run
// hash the files again. What a stamp cannot tell is an edit made in the
// same tick of the file system's clock as the recorded stamp; so the
// record also keeps the moment it was completed, and a file whose
// recorded stamp was too recent to tell then (ownfiles/stamp.h) is checked
// by its hash. The game's sound.mul is kept as the build record keeps an
// input: its stamp, when it was taken, and its hash where that stamp was
// too recent to tell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ownfiles/build_record.h"
#include "ownfiles/names.h"
#include "platform/platform.h"

// What a recorded file held when the record was written.
enum class FileState {
    kOwn,     // what phase1 makes of its entry
    kEdited,  // phase1 wrote it once; it has been changed since
    kOther,   // it never held phase1's bytes: the user's from the start
};

struct RecordedFile {
    int slot = 0;
    uint32_t offset = 0;  // the old entry it belongs to
    uint32_t length = 0;
    FileState state = FileState::kOwn;
    FileStamp stamp;    // identity, size and times when recorded
    uint64_t hash = 0;  // of the file's bytes when recorded
    // The hash of what phase1 made of the slot's entry when it last read
    // it; unknown where a record of brevalt 1.3 did not say.
    bool entry_known = false;
    uint64_t entry_hash = 0;
    std::string title;  // the entry's title
    std::string name;   // the file's name in the new directory
};

struct ExtractionRecord {
    BuildInput old_sound;  // the old "sound.mul" the files came from
    std::vector<RecordedFile> files;
    // When the record was completed, by the clock that file times come
    // from: after every stamp above was taken.
    int64_t moment = 0;
};

// Everything before the line of the moment, and the rest: the moment and
// the last line, which counts the files and hashes every line before it.
std::string format_record_body(const ExtractionRecord& record);
std::string format_record_end(const std::string& body, size_t files, int64_t moment);
std::string format_record(const ExtractionRecord& record);
// Whether the two records' lines before their moments would read the
// same: whether a record of `now` would say nothing that `before` does not
// say already. Compares what is written, field by field, so that a run
// with nothing to do formats no text.
bool same_record_body(const ExtractionRecord& before, const ExtractionRecord& now);
// The same for a part of it: the line of the game's sound.mul, and one
// file's line.
bool same_old_sound(const ExtractionRecord& before, const ExtractionRecord& now);
bool same_recorded_file(const RecordedFile& before, const RecordedFile& now);

enum class RecordRead {
    kWhole,           // the record, as written
    kEarlierFormat,   // a whole record of brevalt 1.3: used, and written anew
    kEarlierVersion,  // a record of an earlier version of the tool: no identities, no hashes
    kDamaged,         // anything else
};
// Changes `record` only where the text is a whole record of this version
// or of 1.3. The text is read `piece` bytes at a time, as a file is: the
// answer is the same however it is cut.
[[nodiscard]] RecordRead parse_record(const std::string& text, ExtractionRecord& record, size_t piece = SIZE_MAX);
// The same for the record file at `path`, read a piece at a time; a file
// that cannot be opened or read whole is damaged.
[[nodiscard]] RecordRead read_record(const std::string& path, ExtractionRecord& record);
