// phase2: "patch_list.txt" in the new directory names, line by line
// ("slot#file"), the WAV files that replace or fill slots.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "main/slot_table.h"

// Applies every valid patch line to both name tables. 1 when the list was
// read to its end, 0 when it cannot be opened or read, or is UTF-16.
// `named_slots`, when given, gets a mark for every slot that a line renamed.
int32_t read_patch_list(FILE* log, const std::string& new_dir_prefix, char** file_names,
                        char** titles, std::bitset<kSlotCount>* named_slots = nullptr);

// What run control learns of the patch list before phase1.
enum class PatchListForm { kMissing, kText, kUtf16, kUnreadable };
// The list's form, and the file name of every line that holds a "#", as
// phase2 will read it.
PatchListForm look_at_patch_list(const std::string& new_dir_prefix,
                                 std::vector<std::string>& names);

// The message for a list saved as UTF-16, which the tool cannot read.
extern const char* const kUtf16PatchListMessage;

// The slot index of a line's text before its "#": leading white space, one
// optional sign, decimal digits up to the first other character; no digits
// give 0. Returns false when the number does not fit 32 signed bits.
bool parse_slot_index(const std::string& text, int32_t& slot_index);

// A warning when a slot index text reads as another slot than it seems to
// name (hexadecimal, letters, nothing at all); empty when it reads as it
// looks.
std::string odd_slot_warning(const std::string& text, int32_t slot_index);
