// The record that phase1 keeps in the new directory of the WAV files it
// wrote, so that a later run knows, without opening them, which files are
// still as it left them and which old entry each holds, and which are the
// user's. A text file,
// written whole under a temporary name and renamed, ending with a line that
// counts the files and hashes every line before it; a record that does not
// read exactly so is not used at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr const char* kRecordName = "BRV_EXTRACTED.txt";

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
    uint64_t size = 0;    // the file's size when recorded
    FileState state = FileState::kOwn;
    std::string title;    // the entry's title
    std::string name;     // the file's name in the new directory
};

struct ExtractionRecord {
    FileStamp old_sound;  // the old "sound.mul" the files came from
    std::vector<RecordedFile> files;
};

std::string format_record(const ExtractionRecord& record);
// False, changing nothing, when the text is not a whole record of this
// version.
[[nodiscard]] bool parse_record(const std::string& text, ExtractionRecord& record);
