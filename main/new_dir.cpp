/*
 * Checks the new directory before phase1 and reads its patch list. prepare_new_dir makes a missing
 * new_sound_dir and refuses a path that exists but is no directory. It then reads the list from
 * new_dir_prefix, and refuses a directory that looks like the game's own and a list saved as
 * UTF-16. parent_of serves only the message of a failed creation, telling whether the parent is a
 * directory.
 */
#include "main/new_dir.h"

namespace {

// The directory that holds `path`: "." for a name without a directory.
std::string parent_of(std::string path) {
    // Both '/' and the platform's separator split the path. Trailing separators go first, but
    // never the last character: "a/b/" gives "a", "/x" gives "/", "/" stays "/", and "x" gives
    // ".".
    const auto is_separator = [](char c) { return c == '/' || c == kPathSeparator[0]; };
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    const size_t last = path.find_last_of(std::string("/") + kPathSeparator);
    if (last == std::string::npos) return ".";
    return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

}  // namespace

bool prepare_new_dir(const std::string& new_sound_dir, const std::string& new_dir_prefix,
                     PatchList& list, Report& report) {
    const PathKind kind = path_kind(new_sound_dir);
    // A missing directory is made here and an existing non-directory is refused, so the list read
    // below always comes from a directory that exists.
    if (kind == PathKind::kMissing) {
        std::string why;
        if (!make_directory(new_sound_dir, &why)) {
            // Where the parent is a directory, the system's reason says why.
            report.say("error: new_sound_dir %s does not exist and cannot be created%s\n%s",
                       new_sound_dir.c_str(),
                       path_kind(parent_of(new_sound_dir)) == PathKind::kDirectory
                           ? ""
                           : " (a missing directory is created only where its parent directory exists)",
                       reason_line(new_sound_dir, why).c_str());
            return false;
        }
        report.say("created new_sound_dir: %s\n", new_sound_dir.c_str());
    } else if (kind != PathKind::kDirectory) {
        report.say("error: new_sound_dir %s is not a directory\n", new_sound_dir.c_str());
        return false;
    }
    list = read_patch_list(new_dir_prefix);
    // A missing list alone passes, as on a first run; only with both archive files beside it is
    // the directory taken for the game's or for swapped arguments.
    if (list.form == PatchListForm::kMissing &&
        path_kind(new_dir_prefix + "soundidx.mul") != PathKind::kMissing &&
        path_kind(new_dir_prefix + "sound.mul") != PathKind::kMissing) {
        report.say("error: new_sound_dir %s holds a soundidx.mul and a sound.mul but no patch_list.txt:\n"
                   "  it looks like the game's own directory, or the two directories are swapped;\n"
                   "  the order is: brevalt old_sound_dir new_sound_dir\n",
                   new_sound_dir.c_str());
        return false;
    }
    // Of the list's forms, only kUtf16 is refused here, with the list's own failure text; every
    // other form returns true.
    if (list.form == PatchListForm::kUtf16) {
        report.say("%s", list.failure.text().c_str());
        return false;
    }
    return true;
}
