// phase1: every sound of the old archive becomes a WAV file in the new
// directory, unless a file there already holds it or is the user's.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/report.h"
#include "common/run_paths.h"
#include "ownfiles/journal.h"
#include "patch/named_files.h"
#include "platform/platform.h"
#include "slots/slot_table.h"
#include "soundfiles/extraction_record.h"
#include "soundfiles/old_sound_file.h"

struct ExtractSummary {
    int kept = 0;            // files kept because they differ from the game's sound; their slots keep it
    int kept_for_named = 0;  // the same, where a patch line gives the slot another sound
    int files = 0;           // the slots' WAV files in the new directory after phase1
    // WAV files named as phase1 names them, of a slot whose sound in the
    // game's archive is now another file's or none: listed in the run
    // log, kept.
    int strays = 0;
    // What phase1 recorded of each slot's WAV file (extraction_record.h).
    std::vector<RecordedFile> recorded;
    // The slots whose WAV file holds something else than what phase1 makes
    // of the game's sound (the user's edit), and those whose file's name is
    // no plain file: both kept as they are.
    std::set<int> edited;
    std::set<int> not_files;
};

// The files that hold what phase1 makes of their slot's entry, by their
// name_key(): a patch line may name one whatever its length. Made only for
// a run that writes a new pair.
std::set<std::string> own_files(const ExtractSummary& summary);

// Gives every located slot its WAV file in the new directory, from the old
// data file (`old`, open), recording the file's name and the sound's title
// in the slot table:
// - a missing file is written (the journal is told first, so that a file
//   a killed run left half written is known as the tool's and finished);
// - a file that holds what phase1 would write is left alone, unopened
//   where the record (extraction_record.h) shows it unchanged by its
//   identity and stamps;
// - a file that holds what phase1 wrote, by the record's hash, is written
//   again when its old sound changed;
// - any other file is the user's and is kept: one that a patch line names
//   (`users_files`) silently, the others reported in one block;
//   so is an entry that is no plain file.
// The record is written anew at the end. Every problem of a slot goes to
// the run log and the next slot is tried. False when anything failed or a
// request to stop came: `failure` then holds what kept phase1 from
// starting (`what`), or the first problem of a slot (in `problems`), and
// whether the disk was full.
[[nodiscard]] bool extract_wavs(OldSoundFile& old, const RunPaths& paths, SlotTable& slots,
                                const UsersFiles& users_files, Journal& journal, Report& report,
                                ExtractSummary& summary, Failure& failure);
