// The patch list: "patch_list.txt" in the new directory names, line by line
// ("slot#file"), the files that replace or fill slots. Read once, whole,
// before phase1 (which must not overwrite the files it names); applied to
// the slot table in phase2. A parser over the list's bytes, which never
// touches a file, and a thin wrapper that reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/report.h"
#include "slots/slot_table.h"

// What phase2 does with a line that holds a "#".
enum class LineUse {
    kApplies,      // names the slot `slot` and the file `name`
    kBadSlot,      // its slot is no number from 0 to 4095: skipped
    kNameTooLong,  // its name is longer than 127 bytes: skipped
};

// One line that holds a "#".
struct PatchLine {
    int number = 0;         // counted from 1 over every line of the file
    std::string text;       // the line as written, without its line break
    std::string slot_text;  // what stands before the first "#"
    std::string name;       // what follows it, every white-space byte left out
    LineUse use = LineUse::kBadSlot;
    int slot = 0;  // where the line applies: the slot it names
};

// The one rule for a line: whether it applies, and to which slot.
LineUse line_use(const std::string& slot_text, const std::string& name, int& slot);

enum class PatchListForm {
    kText,        // read to its end
    kMissing,     // there is no patch list
    kUnopened,    // it is there but cannot be opened
    kUnreadable,  // a read failed part way: the whole lines before it were read
    kUtf16,       // saved as UTF-16, which the tool cannot read
};

// What reading the list came to.
struct PatchList {
    PatchListForm form = PatchListForm::kText;
    std::vector<PatchLine> lines;  // in file order
    // Why the list is not read whole (any form but kText): the tool's
    // message, the file and the system's reason.
    Failure failure;
    // The hash of the file's bytes, where read_patch_list() read them whole.
    uint64_t content_hash = 0;
};

// Parses a patch list's bytes. A UTF-8 byte order mark is passed over; the
// bytes are taken as they are (Ctrl-Z ends nothing). A list saved as UTF-16
// (with a byte order mark, or text of ASCII letters with a zero byte in
// every other place) gives no lines and the form kUtf16.
PatchList parse_patch_list(const uint8_t* data, size_t size);

// Reads "patch_list.txt" in the directory that `new_dir_prefix` (the
// directory and a separator) names, and parses it.
PatchList read_patch_list(const std::string& new_dir_prefix);

// How phase2 changed the slots that held a sound after phase1.
struct PatchCounts {
    int replaced = 0;  // slots with a sound that a line gave another
    int filled = 0;    // empty slots that a line gave a sound
    int emptied = 0;   // slots with a sound that a line emptied (no_name)
    int warnings = 0;  // lines applied with a warning
    int skipped = 0;   // lines that could not be applied
};

// phase2: gives every slot that a line that applies names the line's file
// name, as file name and as title (a file named by an absolute path gives
// the title its base name), and reports each line, skipped ones with their
// number; a slot that a second line names again is warned of, with both
// lines' numbers (the later line wins). False when the list could not be
// read whole (after applying the lines read before a read error): its
// `failure` says why.
[[nodiscard]] bool apply_patch_list(const PatchList& list, SlotTable& slots, Report& report, PatchCounts& counts);

// The slot index of a line's text before its "#": leading white space, one
// optional sign, decimal digits up to the first other character; no digits
// give 0. False when the number does not fit 32 signed bits.
[[nodiscard]] bool parse_slot_index(const std::string& text, int32_t& slot_index);

// A warning when a slot index text reads as another slot than it seems to
// name (hexadecimal, letters, nothing at all); empty when it reads as it
// looks.
std::string odd_slot_warning(const std::string& text, int32_t slot_index);
