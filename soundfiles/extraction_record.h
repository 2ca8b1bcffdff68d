// The record that phase1 keeps in the new directory of the WAV files it
// wrote, so that a later run knows, without opening them, which files are
// still as it left them and which old sound each holds. A text file,
// written whole under a temporary name and renamed, ending with a line that
// counts the files and hashes every line before it; a record that does not
// read exactly so is not used at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr const char* kRecordName = "BRV_EXTRACTED.txt";

struct RecordedFile {
    int slot = 0;
    uint32_t offset = 0;      // the old entry it was extracted from
    uint32_t length = 0;
    uint64_t sound_hash = 0;  // hash of the WAV file phase1 makes of that entry
    uint64_t size = 0;        // the file's size when recorded
    uint64_t content_hash = 0;  // hash of the file's bytes when recorded
    bool extracted_once = false;  // brevalt wrote the file, whatever became of it since
    std::string title;        // the entry's title
    std::string name;         // the file's name in the new directory

    // The file held what phase1 makes of its entry; otherwise it is the
    // user's (an edit that phase1 kept).
    bool extracted() const { return content_hash == sound_hash; }
};

struct ExtractionRecord {
    FileStamp old_sound;  // the old "sound.mul" the files came from
    std::vector<RecordedFile> files;
};

std::string format_record(const ExtractionRecord& record);
// False, changing nothing, when the text is not a whole record of this
// version.
[[nodiscard]] bool parse_record(const std::string& text, ExtractionRecord& record);
