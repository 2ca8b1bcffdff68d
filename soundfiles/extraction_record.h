// The record that phase1 keeps in the new directory of the WAV files it
// found and wrote, so that a later run knows, without opening them, which
// files are still as they were and which old entry each holds, and which
// are the user's. A text file, written whole under a temporary name and
// renamed; a record that does not read exactly as it is written is not used
// at all.
//
// Each file is recorded with its own facts, taken right after phase1 wrote
// or looked at it: its identity, size, modification and change time, and a
// hash of its bytes. The record file's own times are never used: a record
// copied with its directory, or touched, only makes the next run hash the
// files again. What a stamp cannot tell is an edit of the same size made in
// the same tick of the file system's clock as the recorded stamp; so the
// record also keeps the moment it was completed, as the file system's
// clock gave it, and a file whose recorded stamps lie within
// kRacyNanoseconds of that moment is checked by its hash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr const char* kRecordName = "BRV_EXTRACTED.txt";
// The coarsest granularity of file times in use: FAT keeps 2 seconds.
constexpr int64_t kRacyNanoseconds = 2000000000;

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
    std::string title;  // the entry's title
    std::string name;   // the file's name in the new directory
};

struct ExtractionRecord {
    FileStamp old_sound;  // the old "sound.mul" the files came from
    std::vector<RecordedFile> files;
    // When the record was completed: the modification time of its file,
    // read right after everything above was written to it.
    int64_t moment = 0;
};

// A stamp as the tool's text files keep it: five words, the identity's
// two, the size, the modification and the change time.
std::string stamp_words(const FileStamp& stamp);
// The five words from `at` on, as stamp_words() writes them.
[[nodiscard]] bool parse_stamp(const std::vector<std::string>& words, size_t at, FileStamp& stamp);

// Everything before the line of the moment, and the rest: the moment and
// the last line, which counts the files and hashes every line before it.
std::string format_record_body(const ExtractionRecord& record);
std::string format_record_end(const std::string& body, size_t files, int64_t moment);
std::string format_record(const ExtractionRecord& record);

enum class RecordRead {
    kWhole,           // the record, as written
    kEarlierVersion,  // a record of an earlier version of the tool: no identities, no hashes
    kDamaged,         // anything else
};
// Changes `record` only where the text is a whole record of this version.
[[nodiscard]] RecordRead parse_record(const std::string& text, ExtractionRecord& record);

// True when a file with this recorded stamp may have been changed since,
// within one tick of the file system's clock, without its stamp showing it.
bool stamp_is_racy(const FileStamp& recorded, int64_t moment);

// The same file, the same version of it: identity, size and both times.
bool same_file_version(const FileStamp& a, const FileStamp& b);
