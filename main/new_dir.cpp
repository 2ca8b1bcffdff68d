#include "main/new_dir.h"

#include <algorithm>

#include "common/report.h"
#include "patch/patch.h"

bool prepare_new_dir(const std::string& new_sound_dir, const std::string& new_dir_prefix,
                     std::vector<std::string>& patch_names) {
    patch_names.clear();
    const PathKind kind = path_kind(new_sound_dir);
    if (kind == PathKind::kMissing) {
        if (!make_directory(new_sound_dir)) {
            const std::string why = system_reason();
            say("error: new_sound_dir %s does not exist and cannot be created (a missing "
                "directory is created only where its parent directory exists)\n",
                new_sound_dir.c_str());
            say("%s", reason_line(new_sound_dir, why).c_str());
            return false;
        }
        say("created new_sound_dir: %s\n", new_sound_dir.c_str());
        return true;
    }
    if (kind != PathKind::kDirectory) {
        say("error: new_sound_dir %s is not a directory\n", new_sound_dir.c_str());
        return false;
    }
    const PatchListForm form = look_at_patch_list(new_dir_prefix, patch_names);
    if (form == PatchListForm::kMissing &&
        path_kind(new_dir_prefix + "soundidx.mul") != PathKind::kMissing &&
        path_kind(new_dir_prefix + "sound.mul") != PathKind::kMissing) {
        say("error: new_sound_dir %s holds a soundidx.mul and a sound.mul but no patch_list.txt:\n"
            "  it looks like the game's own directory, or the two directories are swapped;\n"
            "  the order is: brevalt old_sound_dir new_sound_dir\n",
            new_sound_dir.c_str());
        return false;
    }
    if (form == PatchListForm::kUtf16) {
        say("%s", kUtf16PatchListMessage);
        return false;
    }
    return true;
}

std::vector<FileId> users_files(const std::string& new_dir_prefix,
                                const std::vector<std::string>& patch_names) {
    std::vector<FileId> ids;
    for (const std::string& name : patch_names) {
        FileId id;
        if (!name.empty() && file_id(new_dir_prefix + name, id)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}
