// A pair "sound.mul" and "soundidx.mul" replaced by a new one, and the
// recovery of a replacement that a run began and did not end: both here,
// side by side, as one protocol.
//
// The invariants, and the function that keeps each:
//
//  1. No file of the pair is renamed before the journal holds, synced to
//     the disk, the replacement: the temporary names of the new pair, the
//     size and hash of each new file, and for each earlier file what it
//     is, where it goes and its size and hash. (put_pair_in_place)
//  2. The new pair's files are on the disk before the first rename.
//     (the caller: OwnFile::finish(true), checked by put_pair_in_place)
//  3. The renames go in one order: the earlier sound.mul aside, the
//     earlier soundidx.mul aside, the new sound.mul in, the new
//     soundidx.mul in. So sound.mul and soundidx.mul never stand as one
//     file of each pair, but for the moment between two renames that a
//     kill may fall into; the next run ends that before anything else.
//     (replace_pair)
//  4. A replacement that cannot go on is backed out in the reverse order,
//     and an earlier soundidx.mul comes back only beside the earlier
//     sound.mul (or where there was none). (replace_pair, recover_pair)
//  5. A file of the tool's last build is removed once the new pair is in
//     place; an earlier file that the tool did not build is never
//     removed: it stays under a name of its own, which no tidying takes
//     for the tool's, and it is named. (replace_pair, recover_pair)
//  6. Recovery removes, renames over or puts back a file only where it
//     holds the size and hash that the journal gives for it; a file at one
//     of the pair's names that is neither pair's is the user's, and
//     nothing is moved beside it. No number that a file system reuses
//     (inode, device) decides. (recover_pair)
//  7. The journal closes the replacement only where the directory holds a
//     whole pair or none, and of the replacement's files only those kept.
//     (put_pair_in_place, recover_pair)
//  8. Recovery comes before anything of the run reads or writes the
//     directory. (the caller: the run's tidying step, right after it
//     takes the directory's lock)
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "ownfiles/journal.h"
#include "ownfiles/own_file.h"
#include "ownfiles/stamp.h"

struct PairNames {
    std::string sound;
    std::string index;
};

// The file operations the replacement uses: the system's, but in tests.
// Every rename goes to a name that must be free: a file of that name is
// never replaced.
struct PairOperations {
    bool (*rename)(const std::string& from, const std::string& to, std::string* why) = rename_no_replace;
    bool (*remove)(const std::string& path, std::string* why) = remove_file;
};

// How a replacement ended.
struct PairReplacement {
    bool replaced = false;    // the new pair is in place, complete
    std::string failed_path;  // else: the file of the step that failed,
    std::string reason;       // and why
    // Lines that say where files were left and what to do, when the
    // directory does not hold just the earlier pair as it was (empty then),
    // or when the new pair is in place but a file of the last build could
    // not be removed.
    std::vector<std::string> left;
    // Earlier files that the tool did not build, kept under other names
    // once the new pair is in place: the name each had, and its name now.
    std::vector<std::pair<std::string, std::string>> kept;
    // The journal took the replacement: from there, the replacement's
    // files are its to remove or keep.
    bool journaled = false;

    // The lines of `left`, each indented on a line of its own.
    std::string left_lines() const;
    // Fills `failure` for a replacement that did not get the pair in:
    // `heading`, then the journal's failure where the journal failed it,
    // else the step that failed, with the lines of `left`; false.
    bool failed(const std::string& heading, const Failure& journal_failure, Failure& failure) const;
};

// The renames of invariant 3 and the backing out of invariant 4: the
// earlier files move aside to `aside` (where `had`), the new pair comes in
// from `written`, and the earlier files whose `remove` is set go. The
// directory ends with the complete new pair or with exactly the earlier
// one (or none, where there was none), and without the temporary files.
// Where a step fails and then a step that puts things back fails too, the
// directory holds no pair at all rather than one file of each pair, and
// `left` tells where each file is.
struct EarlierPair {
    bool had_sound = false;
    bool had_index = false;
    PairNames aside;
    bool remove_sound = false;
    bool remove_index = false;
    // The new files are the only copies of what they hold: backing out
    // moves them back to `written` instead of removing them.
    bool move_back = false;
};
PairReplacement replace_pair(const PairNames& written, const PairNames& target, const EarlierPair& earlier,
                             const PairOperations& operations = PairOperations{});

// What stands under `name` in `dir` now, for a replacement: nothing; a
// file of the tool's last build (`built`, where it is that build: its
// stamp is the one recorded, settled, or its bytes hold that proof),
// removed after; or a file the tool did not build, whose bytes are proved
// now so that recovery can put it back, kept after under a name of its
// own.
struct LastBuild {
    bool known = false;
    FileStamp stamp;  // as recorded once the pair was in place
    int64_t taken_at = 0;
    Proof proof;
};
EarlierFile earlier_file(const std::string& dir, const std::string& name, const LastBuild& built);

// The journal's entry of the pair that the last replacement put in place
// (or that recovery found in place whole): the proofs of its two files.
constexpr const char* kPairEntry = "pair";
// That pair's proofs, from the journal; false where it names none.
[[nodiscard]] bool pair_in_place(const Journal& journal, Proof& sound, Proof& index);

// Puts the finished new pair (two OwnFiles of the journal's, written and
// synced) in place of sound.mul and soundidx.mul in `dir`, whose earlier
// files are as `earlier_*` say: journals the replacement, renames, and
// closes it in the journal. A failure names the file and the reason; the
// directory then holds the earlier pair as it was, or `left` says where
// its files are.
PairReplacement put_pair_in_place(Journal& journal, const std::string& dir, OwnFile& sound, OwnFile& index,
                                  const EarlierFile& earlier_sound, const EarlierFile& earlier_index, Failure& failure);
// The same for a new pair that is no temporary: two files under these
// names in `dir` (a kept pair, in a folder below it), which the renames
// move and which backing out moves back.
PairReplacement move_pair_in_place(Journal& journal, const std::string& dir, const PairNames& names, const Proof& sound,
                                   const Proof& index, const EarlierFile& earlier_sound,
                                   const EarlierFile& earlier_index, Failure& failure);

// Ends the replacement that the journal shows begun and not ended: the new
// pair stays where both its files got in, else the earlier pair comes
// back. Every file is told by its size and hash, whatever name it has now.
// Returns what it did, a line each; `whole` tells whether the directory
// now holds a whole pair or none.
std::vector<std::string> recover_pair(Journal& journal, bool& whole);
