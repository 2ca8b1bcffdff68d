#include "common/report.h"
#include "soundfiles/soundfiles.h"

bool replace_pair(const PairNames& written, const PairNames& target, const PairNames& backup,
                  std::string& failed_path, std::string& reason,
                  bool (*rename)(const std::string&, const std::string&)) {
    const bool had_sound = path_kind(target.sound) != PathKind::kMissing;
    const bool had_index = path_kind(target.index) != PathKind::kMissing;
    bool sound_aside = false;
    bool index_aside = false;
    bool sound_in = false;
    const auto fail = [&](const std::string& path) {
        failed_path = path;
        reason = system_reason();
        // Back to the pair as it was: the new files go, the earlier ones
        // come back under their names.
        if (sound_in && !had_sound) remove_file(target.sound);
        if (sound_aside) rename(backup.sound, target.sound);
        if (index_aside) rename(backup.index, target.index);
        if (!sound_in) remove_file(written.sound);
        remove_file(written.index);
        return false;
    };
    if (had_sound) {
        if (!rename(target.sound, backup.sound)) return fail(target.sound);
        sound_aside = true;
    }
    if (had_index) {
        if (!rename(target.index, backup.index)) return fail(target.index);
        index_aside = true;
    }
    if (!rename(written.sound, target.sound)) return fail(target.sound);
    sound_in = true;
    if (!rename(written.index, target.index)) return fail(target.index);
    if (sound_aside) remove_file(backup.sound);
    if (index_aside) remove_file(backup.index);
    return true;
}
