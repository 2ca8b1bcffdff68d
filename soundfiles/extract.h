// phase1: every sound of the old archive becomes a WAV file in the new
// directory.
#pragma once

#include <string>
#include <vector>

#include "common/report.h"
#include "platform/platform.h"
#include "slots/slot_table.h"

// Writes one WAV file per located slot into the directory that
// `new_dir_prefix` (the directory and a separator) names, and records its
// file name and title in the slot table. A file that already holds exactly
// the bytes it would get is left alone; a file among `users_files` (the
// files that patch lines name, sorted) is never overwritten. Every problem
// of a slot goes to the run log and the next slot is tried. False when
// anything failed or a request to stop came.
[[nodiscard]] bool extract_wavs(const std::string& old_sound_path, const std::string& new_dir_prefix,
                                SlotTable& slots, const std::vector<FileId>& users_files,
                                Report& report);
