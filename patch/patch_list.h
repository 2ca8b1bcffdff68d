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
    // Its slot is written in a form that reads as another slot than it
    // looks (a hexadecimal number, a word): the list is refused, and the
    // run stops before it writes anything.
    kRefused,
    // A comment that holds a "#", which versions before comments were
    // known read as slot 0: passed over, and named in the run log.
    kComment,
};

// One line that holds a "#".
struct PatchLine {
    int number = 0;         // counted from 1 over every line of the file
    std::string text;       // the line as written, without its line break
    std::string slot_text;  // what stands before the first "#"
    std::string name;       // what follows it, every white-space byte left out
    LineUse use = LineUse::kBadSlot;
    int slot = 0;  // where the line applies: the slot it names
    // For a refused line: why, and what to write instead.
    std::string refusal;
};

// The one rule for a line that holds a "#": fills in its `use`, `slot` and
// `refusal` from its `text`, `slot_text` and `name`. It reads the line
// alone, never what is on disk:
// - a comment is a line whose first non-blank character is ";", whose
//   first non-blank characters are "//", or whose first non-blank
//   character is a "#" that a blank follows or that another "#" follows
//   anywhere in the line ("# my mod", "#5#x.wav"); any other line that
//   starts with "#" names slot 0, as it always did (lists written before
//   comments were known may rely on "#name");
// - a slot written in hexadecimal ("0x2A") is refused unless its value is
//   0, and so is a slot text that has no decimal digit at its start, after
//   blanks and one sign ("bell", "-"): both read as slot 0;
// - blanks around the number, one "+", and digits that other text follows
//   ("12 door" is slot 12) are taken, as they always were.
void judge_line(PatchLine& line);

enum class PatchListForm {
    kText,        // read to its end
    kMissing,     // there is no patch list
    kUnopened,    // it is there but cannot be opened
    kUnreadable,  // a read failed part way: the whole lines before it were read
    // Saved as UTF-16 but holding a NUL character or half of a surrogate
    // pair, which no text holds: no lines.
    kUndecodable,
    // Lines whose slot reads as another slot than it looks (kRefused): the
    // run stops before it writes anything.
    kRefusedLines,
};

// How a list's bytes are read: UTF-8 (or bytes as they are), or UTF-16.
enum class TextEncoding { kUtf8, kUtf16LittleEndian, kUtf16BigEndian };

// What reading the list came to.
struct PatchList {
    PatchListForm form = PatchListForm::kText;
    std::vector<PatchLine> lines;  // in file order
    // Why the list is not read whole or cannot be used (any form but
    // kText): the tool's message, the file and the system's reason, and
    // for refused lines each of them with what to write instead.
    Failure failure;
    // The hash of the file's bytes, where read_patch_list() read them whole.
    uint64_t content_hash = 0;
    // How the bytes were read.
    TextEncoding encoding = TextEncoding::kUtf8;
};

// Parses a patch list's bytes. A UTF-8 byte order mark is passed over; the
// bytes are taken as they are (Ctrl-Z ends nothing). A list saved as UTF-16,
// little- or big-endian, with a byte order mark or without one (then told
// by its characters: the ASCII ones of a patch list's digits, "#" and
// names hold a zero byte in one place of their two), is read as the same
// text in UTF-8 would be. Messages name the list as `shown_path`.
PatchList parse_patch_list(const uint8_t* data, size_t size, const std::string& shown_path = "patch_list.txt");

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
    int comments = 0;  // comment lines that hold a "#", passed over
};

// phase2: gives every slot that a line that applies names the line's file
// name, as file name and as title (a file named by an absolute path gives
// the title its base name), and reports each line, skipped ones with their
// number; a slot that a second line names again is warned of, with both
// lines' numbers (the later line wins); the run log names each comment
// line that holds a "#". False when the list could not be read whole
// (after applying the lines read before a read error) or cannot be used:
// its `failure` says why.
[[nodiscard]] bool apply_patch_list(const PatchList& list, SlotTable& slots, Report& report, PatchCounts& counts);

// The slot index of a line's text before its "#": leading white space, one
// optional sign, decimal digits up to the first other character; no digits
// give 0. False when the number does not fit 32 signed bits.
[[nodiscard]] bool parse_slot_index(const std::string& text, int32_t& slot_index);

// A warning when a slot index text reads as another slot than it seems to
// name (hexadecimal, letters, nothing at all); empty when it reads as it
// looks.
std::string odd_slot_warning(const std::string& text, int32_t slot_index);
