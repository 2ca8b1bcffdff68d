// Putting a new pair, written under temporary names, in place of
// "sound.mul" and "soundidx.mul".
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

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
    // or when the new pair is in place but a backup could not be removed.
    std::vector<std::string> left;
};

// The earlier pair moves aside under the backup names, the new pair comes
// in, and the backups go. The directory ends with the complete new pair or
// with exactly the earlier one (or none, where there was none), and without
// the temporary files. Where a step fails and then a step that puts things
// back fails too, the directory holds no pair at all rather than one file
// of each pair, and `left` tells where each file is.
PairReplacement replace_pair(const PairNames& written, const PairNames& target, const PairNames& backup,
                             const PairOperations& operations = PairOperations{});
