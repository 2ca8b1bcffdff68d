// Reading the old "soundidx.mul" into the slot table.
#pragma once

#include <string>

#include "slots/slot_table.h"

// Clears the slot table and stores the location of every slot that a
// record names, up to the record of slot 4095, which ends a complete index
// (a record naming a higher slot ends it too; nothing after the ending
// record is read). On success `sound_count` is the number of slots that
// hold a sound, at least 1. On failure `problem` holds the lines that say
// why.
[[nodiscard]] bool read_index_file(const std::string& path, SlotTable& slots, int& sound_count,
                                   std::string& problem);
