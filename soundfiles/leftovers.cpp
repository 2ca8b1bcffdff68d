#include "soundfiles/leftovers.h"

#include <algorithm>

#include "platform/platform.h"
#include "soundfiles/extract.h"
#include "soundfiles/extraction_record.h"

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `name` is `base`, ".", a process number and `suffix`.
bool is_numbered(const std::string& name, const std::string& base, const std::string& suffix) {
    if (name.size() <= base.size() + 1 + suffix.size() || name.compare(0, base.size() + 1, base + ".") != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return all_digits(name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size()));
}

struct Backup {
    std::string name;
    int64_t modified = 0;
};

}  // namespace

bool is_leftover_name(const std::string& name, bool& backup) {
    backup = false;
    for (const char* base : {"sound.mul", "soundidx.mul"}) {
        if (is_numbered(name, base, ".old")) {
            backup = true;
            return true;
        }
        if (is_numbered(name, base, ".tmp")) return true;
    }
    if (is_numbered(name, kRecordName, ".tmp")) return true;
    // "~brevalt.PID.NAME": a WAV file's new version.
    const std::string prefix = kTemporaryPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t dot = name.find('.', prefix.size());
    return dot != std::string::npos && dot + 1 < name.size() &&
           all_digits(name.substr(prefix.size(), dot - prefix.size()));
}

std::vector<std::string> tidy_leftovers(const std::string& new_sound_dir) {
    std::vector<std::string> done;
    // Names and kinds tell; only the few backups are asked their times.
    Listing listing;
    if (!list_directory(new_sound_dir, listing, nullptr, false)) return done;
    const std::string prefix = new_sound_dir + kPathSeparator;
    const auto path = [&](const std::string& name) { return prefix + name; };
    const auto remove = [&](const std::string& name, const std::string& what) {
        std::string why;
        if (remove_file(path(name), &why)) {
            done.push_back("removed " + what + path(name));
        } else {
            done.push_back("could not remove " + what + path(name) + ": " + why);
        }
    };
    // The newest backup of each file of the pair.
    Backup sound_backup;
    Backup index_backup;
    std::vector<std::string> backups;
    for (const auto& [key, entry] : listing) {
        bool backup = false;
        if (entry.stamp.kind != FileStamp::Kind::kFile || !is_leftover_name(entry.name, backup)) continue;
        if (!backup) {
            remove(entry.name, "the unfinished ");
            continue;
        }
        backups.push_back(entry.name);
        Backup& newest = entry.name.rfind("sound.mul.", 0) == 0 ? sound_backup : index_backup;
        File file;
        FileStamp stamp;
        const int64_t modified =
            file.open(path(entry.name), "rb", nullptr) && file_stamp(file, stamp) ? stamp.modified : 0;
        if (newest.name.empty() || modified > newest.modified) newest = {entry.name, modified};
    }
    if (backups.empty()) return done;
    const bool has_sound = path_kind(path("sound.mul")) != PathKind::kMissing;
    const bool has_index = path_kind(path("soundidx.mul")) != PathKind::kMissing;
    if (has_sound && has_index) {
        // The new pair got in whole; its run died before the backups went.
        for (const std::string& name : backups) remove(name, "the earlier pair's backup ");
        return done;
    }
    // The new pair did not get in whole. The earlier pair moves aside
    // sound.mul first, and the new pair comes in sound.mul first: so a
    // sound.mul in place beside a backup is the new one, which goes, and a
    // soundidx.mul in place is the earlier one, which stays.
    // Never one file of each pair: the earlier index comes back only where
    // sound.mul is gone or is the earlier one again.
    if (has_sound) remove("sound.mul", "the new ");
    bool sound_earlier_or_none = path_kind(path("sound.mul")) == PathKind::kMissing;
    for (const Backup* backup : {&sound_backup, &index_backup}) {
        const bool sound = backup == &sound_backup;
        const std::string target = sound ? "sound.mul" : "soundidx.mul";
        if (backup->name.empty() || path_kind(path(target)) != PathKind::kMissing) continue;
        std::string why;
        if ((sound || sound_earlier_or_none) && rename_file(path(backup->name), path(target), &why)) {
            done.push_back("put back the earlier " + target + " from " + path(backup->name));
            continue;
        }
        if (sound) sound_earlier_or_none = false;
        std::string line = "could not put back the earlier " + target + " from " + path(backup->name);
        if (!why.empty()) line += ": " + why;
        line += "; rename it to " + target + " by hand";
        done.push_back(line);
    }
    return done;
}
