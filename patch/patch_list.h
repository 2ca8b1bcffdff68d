// The patch list: "patch_list.txt" in the new directory names, line by line
// ("slot#file"), the WAV files that replace or fill slots. Read once, whole,
// before phase1 (which must not overwrite the files it names); applied to
// the slot table in phase2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/report.h"
#include "slots/slot_table.h"

// One line that holds a "#".
struct PatchLine {
    int number = 0;          // counted from 1 over every line of the file
    std::string text;        // the line as written, without its line break
    std::string slot_text;   // what stands before the first "#"
    std::string name;        // what follows it, every white-space byte left out
};

enum class PatchListForm {
    kMissing,     // there is no patch list
    kText,        // read to its end
    kUtf16,       // saved as UTF-16, which the tool cannot read
    kUnreadable,  // cannot be opened, or a read failed part way
};

struct PatchList {
    std::string path;
    PatchListForm form = PatchListForm::kMissing;
    std::vector<PatchLine> lines;  // in file order; where a read failed, those before it
    bool open_failed = false;      // missing or unreadable because the open failed
    std::string reason;            // the system's reason, when missing or unreadable
};

// Reads "patch_list.txt" in the directory that `new_dir_prefix` (the
// directory and a separator) names. A UTF-8 byte order mark is passed over;
// the bytes are taken as they are (binary: Ctrl-Z ends nothing).
PatchList read_patch_list(const std::string& new_dir_prefix);

// How phase2 changed the slots that held a sound after phase1.
struct PatchCounts {
    int replaced = 0;  // slots with a sound that a line gave another
    int filled = 0;    // empty slots that a line gave a sound
    int emptied = 0;   // slots with a sound that a line emptied (no_name)
    int warnings = 0;  // lines applied with a warning
    int skipped = 0;   // lines that could not be applied
};

// phase2: gives every slot that a valid line names the line's file name,
// as file name and as title, and reports each line, skipped ones with
// their number; a slot that a second line names again is warned of, with
// both lines' numbers (the later line wins). False when the list could not be read (after applying
// the lines read before a read error), with the reason reported.
[[nodiscard]] bool apply_patch_list(const PatchList& list, SlotTable& slots, Report& report,
                                    PatchCounts& counts);

// The message for a list saved as UTF-16.
extern const char* const kUtf16PatchListMessage;

// The slot index of a line's text before its "#": leading white space, one
// optional sign, decimal digits up to the first other character; no digits
// give 0. False when the number does not fit 32 signed bits.
[[nodiscard]] bool parse_slot_index(const std::string& text, int32_t& slot_index);

// A warning when a slot index text reads as another slot than it seems to
// name (hexadecimal, letters, nothing at all); empty when it reads as it
// looks.
std::string odd_slot_warning(const std::string& text, int32_t slot_index);
