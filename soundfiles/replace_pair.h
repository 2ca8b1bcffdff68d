// Putting a new pair, written under temporary names, in place of
// "sound.mul" and "soundidx.mul".
#pragma once

#include <string>

#include "platform/platform.h"

struct PairNames {
    std::string sound;
    std::string index;
};

// The directory ends with the complete new pair, or, when any step fails,
// with exactly the pair it had before (or none), and in either case without
// the temporary files. The earlier pair waits under the backup names until
// the new pair is in place. On failure `failed_path` and `reason` tell
// which step failed and why. `rename` is rename_file but in tests.
using RenameCall = bool (*)(const std::string& from, const std::string& to, std::string* why);
[[nodiscard]] bool replace_pair(const PairNames& written, const PairNames& target,
                                const PairNames& backup, std::string& failed_path,
                                std::string& reason, RenameCall rename = rename_file);
