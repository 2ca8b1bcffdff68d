// What a run of the tool that did not end (killed, or its power gone)
// leaves in a directory of its work, told by the journal (journal.h): the
// temporary files of its new pair, of its record, of its page and of WAV
// files it was rewriting, and the earlier pair moved aside while its new
// pair went in. Only files that the journal names and that prove to be the
// ones it made are touched; a file that merely looks like one of the
// tool's is the user's, and is named once.
#pragma once

#include <string>
#include <vector>

#include "ownfiles/journal.h"
#include "platform/platform.h"

// The entries of `dir` named as the tool names the files it writes only
// for a while (is_leftover_name()), with their kinds: what the two calls
// below look through, listed once for both. Each entry is looked at anew
// before anything is done with it: one gone since is passed over. A
// directory that cannot be listed gives none.
Listing leftover_candidates(const std::string& dir);

// Finishes or undoes a replacement of the pair that a run began and did not
// end (pair.h), so that the directory holds a whole pair or none, and
// removes the temporary files that a run made and did not remove. Only for
// a run that holds the directory's lock, so that no other run is at work
// there. Returns what it did, a line each; empty when it found nothing.
// `in_home`: the candidates in the folder that holds the journal.
std::vector<std::string> tidy_leftovers(Journal& journal, const Listing& in_home);

// Files in the directory that are named like the tool's temporary files
// (of this version or an earlier one) but are not in the journal, each with
// what to do about it, for the ones no run has named yet; they are then
// marked in the journal as named. `in_dir`: the candidates in the
// journal's directory.
std::vector<std::string> lookalikes_to_tell(Journal& journal, const Listing& in_dir);

// True when `name` is named as the tool names a file it writes only for a
// while: "sound.mul.PID.tmp" and the like, "-N" after the process number
// where that name was taken. `backup` tells a file of the last build moved
// aside ("sound.mul.PID.old") from a temporary file.
bool is_leftover_name(const std::string& name, bool& backup);
