// phase2: "patch_list.txt" in the new directory names, line by line
// ("slot#file"), the WAV files that replace or fill slots.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Applies every valid patch line to both name tables. 1 when the list was
// read to its end, 0 when it cannot be opened or read.
int32_t read_patch_list(FILE* log, const std::string& new_dir_prefix, char** file_names,
                        char** titles);

// The slot index of a line's text before its "#": leading white space, one
// optional sign, decimal digits up to the first other character; no digits
// give 0. Returns false when the number does not fit 32 signed bits.
bool parse_slot_index(const std::string& text, int32_t& slot_index);
