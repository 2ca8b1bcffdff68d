// What a pair was built from, kept in the journal of its directory, and
// the one comparison that tells a run whether the pair it would build is
// the one in place already, or the first reason to build it again.
//
// Every input (the game's two files, each file that a patch line names)
// and each file of the pair built is kept with its stamp, the moment the
// stamp was taken, and where that stamp was too recent to tell (a change
// within the file system's tick could hide in it) the size and XXH3 hash
// of its bytes, taken right then, before its bytes were used. Of the pair
// built the size and hash are always kept: they are what proves a file to
// be the tool's (stamp.h). So:
// - an input whose stamp is the one recorded, and was settled then, is
//   unchanged without being read;
// - an input whose stamp is the one recorded but was too recent to tell
//   then is read: the same hash means unchanged;
// - any other stamp means changed, and is the reason given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ownfiles/stamp.h"
#include "platform/platform.h"

// One file as a build took it.
struct BuildInput {
    std::string name;      // a named file as the patch line gives it; else empty
    std::string path;      // where it is read now; not kept
    FileStamp stamp;       // kind kOther where there was no stamp to take
    int64_t taken_at = 0;  // the moment the stamp was taken
    bool proved = false;   // `proof` holds the bytes' size and hash
    Proof proof;
};

// Takes a file's stamp now, following a symbolic link where `follow`
// (what reading the file reads); where the stamp is too recent to tell and
// the file is about to be read (`to_read`), its bytes are proved at once,
// before they are used.
BuildInput take_input(const std::string& path, bool follow, bool to_read = true);
// Takes the stamp of a file the tool has just put in place, whose bytes
// `proof` gives: where the stamp is too recent to tell and the file
// system's tick is short, it waits that tick out, so that the next run
// need not read the file to trust its stamp.
BuildInput take_output(const std::string& path, const Proof& proof);

// An input as ten words (its stamp, the moment it was taken, and its
// proof), and back.
void add_input_words(std::vector<std::string>& words, const BuildInput& input);
[[nodiscard]] bool take_input_words(const std::vector<std::string>& words, size_t& at, BuildInput& input);
// Whether the file at `path` is still the one recorded: its stamp is the
// one recorded, which was settled then, or else its bytes hold the proof.
bool still_the_file(const BuildInput& recorded, const std::string& path);

struct BuildRecord {
    int64_t date = 0;  // of the run that built, seconds since 1970
    std::string version;
    bool convert = false;
    std::string libraries;  // with --convert
    uint64_t patch_list_hash = 0;
    BuildInput game_index;
    BuildInput game_sound;
    std::vector<BuildInput> named;  // each file once, in the order slots first name it
    BuildInput new_sound;
    BuildInput new_index;
    // What the new archive holds, for the summary.
    int sounds = 0;
    uint64_t sound_file_size = 0;
    // Read from brevalt 1.3's journal: stamps only, no moments, no proofs.
    bool earlier_version = false;
};

// The kind of the journal's entry, and its words.
constexpr const char* kBuiltEntry = "built";
constexpr const char* kEarlierBuiltEntry = "built-1.3";
std::vector<std::string> build_record_words(const BuildRecord& record);
[[nodiscard]] bool parse_build_record(const std::vector<std::string>& words, BuildRecord& record);
// The "built" entry of brevalt 1.3.
[[nodiscard]] bool parse_earlier_build_record(const std::vector<std::string>& words, BuildRecord& record);

// The run's answer: up to date, or the first reason to build again, in
// words for the run log ("the game's sound.mul changed").
struct BuildVerdict {
    bool up_to_date = false;
    std::string reason;
    // Inputs whose recorded stamps were too recent to tell and whose bytes
    // proved unchanged now: the record is worth keeping anew.
    bool settled_by_hash = false;
};

// Compares what the last build was made from (`built`) with what this run
// would make the pair from (`now`: its inputs' stamps taken now, each with
// its path, and the pair in place). Reads only the files whose recorded
// stamps were too recent to tell.
BuildVerdict compare_builds(const BuildRecord& built, const BuildRecord& now);

// The date of a run, as the console and the log say it.
std::string run_date(int64_t seconds);
