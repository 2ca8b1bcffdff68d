// The new directory, before phase1: what it must be for the run to write
// into it, and which of its files are the user's own.
#pragma once

#include <string>
#include <vector>

#include "common/report.h"
#include "patch/patch_list.h"
#include "platform/platform.h"

// Creates a missing new_sound_dir whose parent exists, and reads its patch
// list into `list`. Refuses, with one message, a new_sound_dir that is no
// directory or cannot be created, one that looks like the game's own
// directory (a soundidx.mul and a sound.mul but no patch_list.txt), and a
// patch list saved as UTF-16. Nothing is written when it returns false.
[[nodiscard]] bool prepare_new_dir(const std::string& new_sound_dir,
                                   const std::string& new_dir_prefix, PatchList& list,
                                   Report& report);
