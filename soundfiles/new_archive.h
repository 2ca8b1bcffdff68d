// phase3: the new archive, written from the slot table into the new
// directory.
#pragma once

#include <cstdint>
#include <string>

#include "common/report.h"
#include "slots/slot_table.h"

// What the new archive holds, for the summary at the end of a run.
struct NewArchiveSummary {
    int sounds = 0;  // slots with a sound
    uint64_t sound_file_size = 0;
};

// Writes every slot, in slot order: an empty record for a slot whose file
// name is no_name, else a record and an entry made of the slot's title and
// the samples of the WAV file that it names. The new pair is written under
// this run's own temporary names and put in place of "soundidx.mul" and
// "sound.mul" only once complete; on failure (reported) or a request to
// stop, an earlier pair in the new directory stays as it was and no
// temporary file remains.
[[nodiscard]] bool write_new_archive(const std::string& new_dir_prefix, SlotTable& slots,
                                     Report& report, NewArchiveSummary& summary);
