// What a run of the tool that did not end (killed, or the power gone)
// leaves in the new directory: the temporary files of its new pair, of its
// record and of WAV files it was rewriting, and the earlier pair moved
// aside under backup names while its new pair went in.
#pragma once

#include <string>
#include <vector>

// Puts the earlier pair back where the new pair did not get in whole, and
// removes the temporary files and the backups of a pair that was replaced.
// Only for a run that holds the directory's lock, so that no other run is
// at work there. Returns what it did, a line each; empty when it found
// nothing.
std::vector<std::string> tidy_leftovers(const std::string& new_sound_dir);

// True when `name` is a file that the tool writes only for a while:
// "sound.mul.PID.tmp" and the like. `backup` tells a backup of the earlier
// pair ("sound.mul.PID.old") from a temporary file.
bool is_leftover_name(const std::string& name, bool& backup);
