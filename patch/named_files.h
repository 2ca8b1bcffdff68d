// The files that patch lines name: where each one is, the title its slot
// takes, which files phase1 must leave alone, and help for a name that
// finds no file. The rules for names are pure functions of the name and a
// system's NameRules, so that both systems' rules are tested everywhere.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "patch/patch_list.h"
#include "platform/platform.h"

// True for a name that is a whole path by itself: under POSIX one that
// starts with "/"; under Windows "X:\..." or "X:/..." and "\\server\..."
// (any two separators), but not "\..." (rooted on the current drive) nor
// "X:name" (relative to that drive's current directory).
bool is_absolute_name(const std::string& name, NameRules rules = kNameRules);

// Where the file that a line names is: an absolute name as it stands, any
// other in the new directory (`new_dir_prefix`: the directory and a
// separator).
std::string named_file_path(const std::string& new_dir_prefix, const std::string& name, NameRules rules = kNameRules);

// The title that a slot takes from the name its line gives: the base name
// of an absolute name, any other name as it is (the slot table and the
// title field cut it as any title).
std::string title_of_named_file(const std::string& name, NameRules rules = kNameRules);

// For a line whose file is missing: a line that offers the first of
// `names` (the names in the file's directory) that differs from the name's
// last part only in blanks or, where the rules tell letter case apart, in
// letter case, and says how to mend it. Empty where there is none.
std::string did_you_mean(const std::string& name, const std::vector<std::string>& names, NameRules rules = kNameRules);

// did_you_mean() for a named file at `path` that is missing, with the
// names in its directory; empty where the file is there or nothing is like
// it.
std::string missing_file_hint(const std::string& path, const std::string& name);

// The problem of a line that names no file (nothing after its "#"): phase3
// cannot take the sound of its slot from anywhere. Empty for any other name.
std::string unnamed_file_problem(const std::string& name, int slot);

// The files in the new directory that lines name: phase1 never overwrites
// them. Known by their identity where the file system gives one, else by
// their names (name_key() of each, without a leading "./").
struct UsersFiles {
    std::vector<FileId> ids;  // sorted
    std::vector<std::string> name_keys;
    // What the lines that apply give each slot they name (the last line
    // for a slot named twice): a file's name, or no_name.
    std::map<int, std::string> slot_names;
};

// The files that the lines that apply name (none for an empty name or
// no_name), those named by an absolute path included.
UsersFiles users_files(const std::string& new_dir_prefix, const PatchList& list);
