// The game's directory: where --install puts the new pair, keeping the
// game's own pair once, and where --restore puts the game's own pair back.
//
// In the game's directory, brevalt keeps one folder of its own,
// "brevalt-original", on the game's own volume:
//   brevalt-original/DATE/sound.mul, soundidx.mul
//       the game's own pair as it stood when brevalt first installed one
//       (moved there by a rename, not copied); after a game update, the
//       update's pair goes into a folder of its own date beside it, and
//       the older one stays where it is, for the user to delete;
//   brevalt-original/BRV_JOURNAL.txt
//       the journal of the game's directory: the pair that is installed
//       and the one that is kept (the size and hash of each file), and an
//       install or restore under way. It is known to every run whatever
//       its new_sound_dir, and never applied from a copy of the directory.
// A run takes the game directory's lock before the new directory's, and
// makes a pair that a killed install or restore left there whole before
// it reads anything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.h"
#include "ownfiles/build_record.h"
#include "ownfiles/journal.h"
#include "ownfiles/stamp.h"

constexpr const char* kKeptFolder = "brevalt-original";

// What the game's directory holds, as a run finds it.
struct GameLook {
    bool installed = false;  // its pair is the one brevalt installed
    int64_t installed_on = 0;
    // An install is recorded, but the pair there is another now: the
    // game's updater replaced it. That pair is the game's own.
    bool replaced_since_install = false;
    bool original_kept = false;  // the game's own pair is kept, and proves so
    std::string kept_folder;     // below the game's directory: "brevalt-original/DATE"
    int64_t kept_on = 0;
};

// A pair found somewhere: the proofs of its two files.
struct PairProofs {
    Proof sound;
    Proof index;
};

class GameDir {
public:
    explicit GameDir(std::string dir);
    GameDir(const GameDir&) = delete;
    GameDir& operator=(const GameDir&) = delete;

    const std::string& dir() const { return dir_; }
    // The folder that keeps the game's own pair, as a path.
    std::string kept_path() const;

    // Holding the game directory's lock: reads its journal, where there is
    // one, and ends an install or restore that a kill interrupted. Returns
    // what it did, a line each. `copied` tells a journal written in
    // another directory (the game's directory copied), which is not
    // applied.
    std::vector<std::string> tidy(bool& copied);
    // What the directory holds now. Reads a file's bytes only where its
    // stamp cannot tell.
    const GameLook& look();

    // Before a run that installs does any work: whether the directory can
    // take an install now (not held open by the game, writable, not
    // shadowed by Windows' VirtualStore). Changes nothing.
    [[nodiscard]] bool can_install(Failure& failure);
    // Puts the pair NEW_DIR/sound.mul and soundidx.mul, of these proofs, in
    // place of the game's pair: keeps the game's own pair first where it
    // is not kept yet (or the game's updater replaced the installed one).
    // A failure changes nothing in the game's directory.
    [[nodiscard]] bool install(const std::string& new_dir, const PairProofs& pair, std::vector<std::string>& said,
                               Failure& failure);
    // Whether the pair in place is the one brevalt installed, of these
    // proofs.
    bool holds_installed(const PairProofs& pair);
    // The stamps of the game's pair now, to tell afterwards whether a run
    // changed it.
    std::string pair_state() const;
    // Puts the kept game's own pair back in place of the installed one.
    // Refuses, changing nothing, where the directory does not hold the
    // pair that brevalt installed.
    [[nodiscard]] bool restore(std::vector<std::string>& said, Failure& failure);

private:
    std::string in_dir(const std::string& name) const;
    bool read_state();
    [[nodiscard]] bool prepare_journal(Failure& failure);
    [[nodiscard]] bool can_rename_pair(Failure& failure) const;

    std::string dir_;
    std::string home_;
    std::unique_ptr<Journal> journal_;
    bool copied_ = false;
    // What the journal says.
    bool have_installed_ = false;
    BuildInput installed_sound_;
    BuildInput installed_index_;
    bool have_original_ = false;
    std::string original_folder_;
    BuildInput original_sound_;
    BuildInput original_index_;
    GameLook look_;
    bool looked_ = false;
};

// The journal's entry of the pairs that brevalt built in a new directory
// (their proofs and dates), so that a pair of them copied into the game's
// directory by hand is known for what it is.
constexpr const char* kBuiltPairsEntry = "built-pairs";
struct BuiltPair {
    int64_t date = 0;
    PairProofs proofs;
};
std::vector<BuiltPair> built_pairs(const Journal& journal);
[[nodiscard]] bool remember_built_pair(Journal& journal, const BuiltPair& pair, Failure& failure);
// The built pair whose bytes the pair in `dir` holds, if any: only a pair
// whose sound.mul has that size is read.
bool holds_a_built_pair(const std::string& dir, const std::vector<BuiltPair>& pairs, BuiltPair& found);
