// phase3: the new archive, written from the slot table into the new
// directory.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/failure.h"
#include "common/report.h"
#include "common/run_paths.h"
#include "ownfiles/build_record.h"
#include "ownfiles/journal.h"
#include "ownfiles/pair.h"
#include "slots/slot_table.h"
#include "soundfiles/extract.h"
#include "wav/sound_file.h"

// What the new archive holds, for the summary at the end of a run.
struct NewArchiveSummary {
    int sounds = 0;  // slots with a sound
    uint64_t sound_file_size = 0;
    int unfit_files = 0;  // named files refused before anything was written
    int converted = 0;    // named files converted to the archive's form
    int warnings = 0;     // what the run could not tidy once the new pair was in place
    // Each named file as it was read, once, in the order slots first name
    // it: what the next run compares.
    std::vector<BuildInput> named;
    // The size and hash of the new pair's files as written.
    Proof sound_proof;
    Proof index_proof;
    // Earlier files that brevalt did not build, kept under other names:
    // the name each had, and the one it has now.
    std::vector<std::pair<std::string, std::string>> kept;
};

// The files that patch lines name, each once, in the order slots first
// name them: what phase3 reads and what the next run compares.
std::vector<std::string> named_file_names(const SlotTable& slots);

// How the files that patch lines name are taken: converted where the
// options say so; and which of them phase1 extracted from the game's
// archive (their name_key()s), which are taken as they are.
struct NamedFiles {
    SoundFileOptions options;
    std::set<std::string> extracted;
};

// The pair that the last build put into the new directory, as the journal
// keeps it: which of the files in place are the tool's to remove.
struct LastPair {
    LastBuild sound;
    LastBuild index;
};

// Writes every slot, in slot order: an empty record for a slot whose file
// name is no_name; else a record and an entry made of the slot's title and
// the samples of the file that it names, for a slot that a patch line
// named (converted, where the options say so), or of its entry in the old
// data file (open), for every other. Before anything is written, every
// named file is looked at: their problems are in `failure.problems`, and
// nothing is written. The new pair is written under temporary names of
// the journal's and put in place of "soundidx.mul" and "sound.mul" only
// once complete; on failure or a request to stop, an earlier pair in the
// new directory stays as it was and no temporary file remains. Per-slot
// lines and progress go to `report`; a failure is handed up.
[[nodiscard]] bool write_new_archive(OldSoundFile& old, const RunPaths& paths, SlotTable& slots,
                                     const NamedFiles& named, const LastPair& last, Journal& journal, Report& report,
                                     NewArchiveSummary& summary, Failure& failure);
