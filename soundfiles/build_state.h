// What the last successful run built the new pair from, kept in the
// journal, so that a run with nothing to do can tell without writing
// anything: the tool's version, its options (with --convert, the versions
// of the conversion's libraries), the game's pair, the patch list's bytes,
// each file a patch line names, and the new pair as that run left it. All
// by stamps (identity, size, modification and change time), as a build
// tool decides. A named file whose stamp lay within the file system's
// coarsest tick of the moment it was read carries the hash of its bytes
// then; a stamp of the game's pair that was that close makes the next run
// build again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// A file that a patch line named, as the run that read it found it.
struct NamedStamp {
    std::string name;  // as the patch line gives it
    FileStamp stamp;   // taken before its bytes were read
    bool hashed = false;
    uint64_t hash = 0;  // of its bytes then, where `hashed`
};

struct BuildState {
    int64_t date = 0;  // of the run, seconds since 1970
    std::string version;
    bool convert = false;
    std::string libraries;  // with --convert
    FileStamp old_sound;
    FileStamp old_index;
    bool old_racy = false;  // a stamp of the game's pair too close to tell
    uint64_t patch_list_hash = 0;
    std::vector<NamedStamp> named;  // each file once, in the order slots first name them
    FileStamp new_sound;
    FileStamp new_index;
    // What the new archive holds, for the summary.
    int sounds = 0;
    uint64_t sound_file_size = 0;
};

// The state as the words of one journal entry (after its keyword), and back.
std::vector<std::string> build_state_words(const BuildState& state);
[[nodiscard]] bool parse_build_state(const std::vector<std::string>& words, BuildState& state);

// True when a run whose inputs are `now` would build what `built` says was
// built: the same version, options and libraries, the same game's pair
// (not racy), the same patch list, the same named files (those that carry
// a hash are checked by the caller) and the new pair as it was left.
bool same_inputs(const BuildState& built, const BuildState& now);
