#include "main/new_dir.h"

#include <algorithm>

bool prepare_new_dir(const std::string& new_sound_dir, const std::string& new_dir_prefix,
                     PatchList& list, Report& report) {
    const PathKind kind = path_kind(new_sound_dir);
    if (kind == PathKind::kMissing) {
        std::string why;
        if (!make_directory(new_sound_dir, &why)) {
            report.say("error: new_sound_dir %s does not exist and cannot be created (a missing "
                       "directory is created only where its parent directory exists)\n%s",
                       new_sound_dir.c_str(), reason_line(new_sound_dir, why).c_str());
            return false;
        }
        report.say("created new_sound_dir: %s\n", new_sound_dir.c_str());
    } else if (kind != PathKind::kDirectory) {
        report.say("error: new_sound_dir %s is not a directory\n", new_sound_dir.c_str());
        return false;
    }
    list = read_patch_list(new_dir_prefix);
    if (list.form == PatchListForm::kMissing &&
        path_kind(new_dir_prefix + "soundidx.mul") != PathKind::kMissing &&
        path_kind(new_dir_prefix + "sound.mul") != PathKind::kMissing) {
        report.say("error: new_sound_dir %s holds a soundidx.mul and a sound.mul but no patch_list.txt:\n"
                   "  it looks like the game's own directory, or the two directories are swapped;\n"
                   "  the order is: brevalt old_sound_dir new_sound_dir\n",
                   new_sound_dir.c_str());
        return false;
    }
    if (list.form == PatchListForm::kUtf16) {
        report.say("%s", kUtf16PatchListMessage);
        return false;
    }
    return true;
}

std::vector<FileId> users_files(const std::string& new_dir_prefix, const PatchList& list) {
    std::vector<FileId> ids;
    for (const PatchLine& line : list.lines) {
        FileId id;
        if (!line.name.empty() && file_id(new_dir_prefix + line.name, id)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}
