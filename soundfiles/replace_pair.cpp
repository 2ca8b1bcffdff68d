#include "soundfiles/replace_pair.h"

bool replace_pair(const PairNames& written, const PairNames& target, const PairNames& backup,
                  std::string& failed_path, std::string& reason, RenameCall rename) {
    const bool had_sound = path_kind(target.sound) != PathKind::kMissing;
    const bool had_index = path_kind(target.index) != PathKind::kMissing;
    bool sound_aside = false;
    bool index_aside = false;
    bool sound_in = false;
    const auto fail = [&](const std::string& path) {
        failed_path = path;
        // Back to the pair as it was: the new files go, the earlier ones
        // come back under their names.
        if (sound_in && !had_sound) (void)remove_file(target.sound, nullptr);
        if (sound_aside) (void)rename(backup.sound, target.sound, nullptr);
        if (index_aside) (void)rename(backup.index, target.index, nullptr);
        if (!sound_in) (void)remove_file(written.sound, nullptr);
        (void)remove_file(written.index, nullptr);
        return false;
    };
    if (had_sound) {
        if (!rename(target.sound, backup.sound, &reason)) return fail(target.sound);
        sound_aside = true;
    }
    if (had_index) {
        if (!rename(target.index, backup.index, &reason)) return fail(target.index);
        index_aside = true;
    }
    if (!rename(written.sound, target.sound, &reason)) return fail(target.sound);
    sound_in = true;
    if (!rename(written.index, target.index, &reason)) return fail(target.index);
    if (sound_aside) (void)remove_file(backup.sound, nullptr);
    if (index_aside) (void)remove_file(backup.index, nullptr);
    return true;
}
