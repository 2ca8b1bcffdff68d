/*
 * Turns the names that patch lines give into paths and titles, and gathers the files phase1 must
 * keep. Separators and absolute names follow a NameRules value, so either system's rules run on
 * any host. missing_file_hint() lists the missing file's directory, and did_you_mean() compares
 * those names with the name's last part, with blanks dropped and ASCII letters lowered.
 */
#include "patch/named_files.h"

#include <algorithm>
#include <cstring>

namespace {

// A backslash separates only under Windows rules; under POSIX it is part of a name.
bool is_separator(char c, NameRules rules) { return c == '/' || (rules == NameRules::kWindows && c == '\\'); }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the last part of a name or path starts.
size_t last_part(const std::string& name, NameRules rules) {
    // Scans back to the last separator and returns the index just after it. Under Windows rules,
    // C:\snd\b.wav gives 7, which is b.wav. A name with no separator gives 0, the whole name.
    for (size_t at = name.size(); at > 0; --at) {
        if (is_separator(name[at - 1], rules)) return at;
    }
    return 0;
}

// The bytes a patch line drops from a name (white space and Ctrl-Z).
bool is_blank(char c) { return c != '\0' && strchr(" \t\n\v\f\r\x1A", c) != nullptr; }

// is_blank() excludes NUL because strchr() would match the string's own terminator.
std::string without_blanks(const std::string& name) {
    std::string kept;
    for (const char c : name) {
        if (!is_blank(c)) kept.push_back(c);
    }
    return kept;
}

// ASCII letters in lower case.
std::string folded(std::string name) {
    // Only ASCII letters change, so names that differ in case outside ASCII stay different.
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

}  // namespace

bool is_absolute_name(const std::string& name, NameRules rules) {
    if (rules == NameRules::kPosix) return !name.empty() && name[0] == '/';
    const bool unc = name.size() >= 2 && is_separator(name[0], rules) && is_separator(name[1], rules);
    const bool drive = name.size() >= 3 && is_letter(name[0]) && name[1] == ':' && is_separator(name[2], rules);
    return unc || drive;
}

std::string named_file_path(const std::string& new_dir_prefix, const std::string& name, NameRules rules) {
    return is_absolute_name(name, rules) ? name : new_dir_prefix + name;
}

std::string title_of_named_file(const std::string& name, NameRules rules) {
    // C:\snd\boom.wav gives boom.wav, while a relative sub/boom.wav keeps its directory part.
    return is_absolute_name(name, rules) ? name.substr(last_part(name, rules)) : name;
}

std::string did_you_mean(const std::string& name, const std::vector<std::string>& names, NameRules rules) {
    const std::string wanted = name.substr(last_part(name, rules));
    const bool case_counts = rules == NameRules::kPosix;
    const std::string key = folded(without_blanks(wanted));
    for (const std::string& other : names) {
        // Take a missing Boom.wav and a file named boom.wav: the case message appears only under
        // POSIX rules. A file named big boom.wav, sought as bigboom.wav, gets the blanks message.
        // The name itself is passed over.
        if (other == wanted || folded(without_blanks(other)) != key) continue;
        const bool blanks = without_blanks(other) != other;
        // Where case does not count, a name that differs only in it would
        // have been found.
        if (!blanks && !case_counts) continue;
        std::string line = "  did you mean \"" + other + "\"? ";
        if (blanks) {
            line +=
                "blanks in a patch line are dropped, so it cannot name a file whose name holds one: "
                "rename the file to ";
            line += wanted;
            line += "\n";
        } else {
            line += "letter case counts in file names here: write the name in patch_list.txt as the file has it\n";
        }
        return line;
    }
    return std::string();
}

std::string missing_file_hint(const std::string& path, const std::string& name) {
    if (path_kind(path) != PathKind::kMissing) return std::string();
    // The directory keeps its separator where it is a root ("/", "C:\").
    const size_t part = last_part(path, kNameRules);
    // A path with no separator has no directory to list.
    if (part == 0) return std::string();
    std::string dir = path.substr(0, part - 1);
    if (dir.empty() || dir.back() == ':') dir = path.substr(0, part);
    Listing listing;
    if (!list_directory(dir, listing, nullptr, false)) return std::string();
    std::vector<std::string> names;
    names.reserve(listing.size());
    for (const DirEntry& entry : listing) names.push_back(entry.name);
    return did_you_mean(name, names);
}

std::string unnamed_file_problem(const std::string& name, int slot) {
    if (!name.empty()) return std::string();
    return "error: the line for slot " + std::to_string(slot) +
           " in patch_list.txt names no file: write the "
           "file's name after the #, or no_name to empty the slot\n";
}

UsersFiles users_files(const std::string& new_dir_prefix, const PatchList& list) {
    UsersFiles users;
    for (const PatchLine& line : list.lines) {
        // Every applying line records its name, empty or no_name included, so a later line for a
        // slot replaces an earlier one.
        if (line.use == LineUse::kApplies) users.slot_names[line.slot] = line.name;
        if (line.use != LineUse::kApplies || line.name.empty() || line.name == kNoName) continue;
        FileId id;
        // An identity is added only where file_id() succeeds, so a missing file adds none.
        if (file_id(named_file_path(new_dir_prefix, line.name), id)) users.ids.push_back(id);
        // A file named by an absolute path is known by its identity alone.
        if (is_absolute_name(line.name)) continue;
        std::string name = line.name;
        // Each leading ./ is stripped (or a dot and the system's separator), so ././a.wav keys as
        // a.wav. The size test keeps at least one byte after the prefix.
        while (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == kPathSeparator[0])) {
            name.erase(0, 2);
        }
        users.name_keys.push_back(name_key(name));
    }
    std::sort(users.ids.begin(), users.ids.end());
    return users;
}
