// What a run of the tool that did not end (killed, or its power gone)
// leaves in the new directory, told by the journal (journal.h): the
// temporary files of its new pair, of its record, of its page of every
// sound and of WAV files it was rewriting, and the earlier pair moved aside
// under backup names while its new pair went in. Only files that the
// journal names and whose identity is the one it recorded are touched; a
// file that merely looks like one of the tool's is the user's, and is
// named once.
#pragma once

#include <string>
#include <vector>

#include "soundfiles/journal.h"

// The start of the temporary name under which phase1 writes a new version
// of a WAV file, followed by the process number, "." and the file's name.
constexpr const char* kTemporaryPrefix = "~brevalt.";

// Finishes or undoes a replacement of the pair that a run began and did not
// end, so that the directory holds a whole pair or none, and removes the
// temporary files that a run made and did not remove. Only for a run that
// holds the directory's lock, so that no other run is at work there.
// Returns what it did, a line each; empty when it found nothing.
std::vector<std::string> tidy_leftovers(const std::string& new_sound_dir, Journal& journal);

// Files in the directory that are named like the tool's temporary files
// (of this version or an earlier one) but are not in the journal, each with
// what to do about it, for the ones no run has named yet; they are then
// marked in the journal as named.
std::vector<std::string> lookalikes_to_tell(const std::string& new_sound_dir, Journal& journal);

// True when `name` is named as the tool names a file it writes only for a
// while: "sound.mul.PID.tmp", "BRV_SOUNDS.html.PID.tmp" and the like, "-N"
// after the process number where that name was taken. `backup` tells a
// backup of the earlier pair ("sound.mul.PID.old") from a temporary file.
bool is_leftover_name(const std::string& name, bool& backup);

// `before`, the process number and `after`, with "-2", "-3" ... after the
// process number where a file of that name exists in `dir`.
std::string free_temporary_name(const std::string& dir, const std::string& before, const std::string& after);
