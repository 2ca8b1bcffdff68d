#include "ownfiles/leftovers.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ownfiles/names.h"
#include "ownfiles/pair.h"
#include "platform/platform.h"

namespace {

// Names are tested against every name of a large directory: no text is
// copied on the way.
bool all_digits(const std::string& text, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t at = from; at < to; ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
    }
    return true;
}

// The bytes of `text` from `from` to `to` are a process number, perhaps
// with "-N" after it.
bool is_run_number(const std::string& text, size_t from, size_t to) {
    const size_t dash = text.find('-', from);
    if (dash >= to) return all_digits(text, from, to);
    return all_digits(text, from, dash) && all_digits(text, dash + 1, to);
}

// `name` is `base`, ".", a run number and `suffix`.
bool is_numbered(const std::string& name, std::string_view base, std::string_view suffix) {
    const std::string_view whole = name;
    if (whole.size() <= base.size() + 1 + suffix.size() || whole.substr(0, base.size()) != base ||
        whole[base.size()] != '.' || whole.substr(whole.size() - suffix.size()) != suffix) {
        return false;
    }
    return is_run_number(name, base.size() + 1, name.size() - suffix.size());
}

std::string in(const std::string& dir, const std::string& name) { return dir + kPathSeparator + name; }

// Whether the file the journal names under `name` is still the one the
// tool made there: by its size and hash where it was written whole; else
// (a run killed while writing it) by its identity, where the journal was
// written in this directory; else (killed between making it and
// journaling its identity) where it is still empty.
bool is_the_one_made(const JournaledFile& file, const FileStamp& now, const std::string& path) {
    if (now.kind != FileStamp::Kind::kFile) return false;
    if (file.done) return holds(path, file.proof);
    if (file.made) return same_identity(now, file.identity);
    return now.size == 0;
}

}  // namespace

bool is_leftover_name(const std::string& name, bool& backup) {
    backup = false;
    const std::string_view whole = name;
    const auto ends_with = [&](std::string_view suffix) {
        return whole.size() >= suffix.size() && whole.substr(whole.size() - suffix.size()) == suffix;
    };
    // "BASE.PID.tmp" and "BASE.PID.old": the tool's own files while they
    // are made, and the last build's pair moved aside.
    if (ends_with(".old") && (is_numbered(name, "sound.mul", ".old") || is_numbered(name, "soundidx.mul", ".old"))) {
        backup = true;
        return true;
    }
    if (ends_with(".tmp")) {
        for (const char* base : {"sound.mul", "soundidx.mul", kRecordName, kJournalName, kPageName}) {
            if (is_numbered(name, base, ".tmp")) return true;
        }
    }
    // "~brevalt.PID.NAME": a WAV file's new version.
    const std::string_view prefix = kTemporaryPrefix;
    if (whole.substr(0, prefix.size()) != prefix) return false;
    const size_t dot = name.find('.', prefix.size());
    return dot != std::string::npos && dot + 1 < name.size() && is_run_number(name, prefix.size(), dot);
}

namespace {

// The names worth a look when a directory is searched for leftovers.
bool looks_left_over(const std::string& name) {
    bool backup = false;
    return is_leftover_name(name, backup);
}

// A run killed while it compacted the journal leaves the journal whole and
// its new text in a temporary file of the journal's name, which no entry
// names: such a file, of another run, that begins as this directory's
// journal is removed. Any other file under such a name is told as a
// lookalike.
bool remove_unfinished_rewrites(const Journal& journal, const Listing& listing, std::vector<std::string>& done) {
    constexpr uint64_t kLargestJournal = 64U << 20;
    const std::string own = journal.name() + "." + std::to_string(process_number()) + ".tmp";
    bool acted = false;
    for (const DirEntry& entry : listing) {
        if (entry.name == own || !is_numbered(entry.name, journal.name(), ".tmp")) continue;
        const std::string path = in(journal.home(), entry.name);
        FileStamp stamp;
        std::string text;
        bool open_failed = false;
        if (!path_stamp(path, stamp) || stamp.kind != FileStamp::Kind::kFile || stamp.size > kLargestJournal ||
            !read_whole_file(path, text, open_failed, nullptr) || !journal.is_own_text(text)) {
            continue;
        }
        std::string why;
        if (remove_file(path, &why)) {
            done.push_back("removed the unfinished " + path);
            acted = true;
        } else {
            done.push_back("could not remove the unfinished " + path + ": ");
            done.back() += why;
        }
    }
    return acted;
}

}  // namespace

Listing leftover_candidates(const std::string& dir) {
    Listing listing;
    if (!list_directory(dir, listing, nullptr, false, looks_left_over)) listing.clear();
    return listing;
}

std::vector<std::string> tidy_leftovers(Journal& journal, const Listing& in_home) {
    std::vector<std::string> done;
    if (journal.trust() == Journal::Trust::kDamaged || journal.trust() == Journal::Trust::kNone) return done;
    const std::string& dir = journal.dir();
    bool whole = true;
    done = recover_pair(journal, whole);
    bool acted = !done.empty();
    acted = remove_unfinished_rewrites(journal, in_home, done) || acted;
    // Where an entry of the tidying cannot be written, the next run finds
    // the name free, or the file not the tool's, and says so again.
    Failure ignored;
    const std::map<std::string, JournaledFile> files = journal.files();
    for (const auto& [name, file] : files) {
        FileStamp stamp;
        const std::string path = in(dir, name);
        if (!path_stamp(path, stamp)) {
            (void)journal.gone(name, ignored);
            continue;
        }
        std::string why;
        if (is_the_one_made(file, stamp, path) && remove_file(path, &why)) {
            done.push_back("removed the unfinished " + path);
            (void)journal.gone(name, ignored);
            acted = true;
        } else if (why.empty()) {
            done.push_back("left " + path + " alone: it is not the file brevalt made under that name");
            (void)journal.gone(name, ignored);
        } else {
            done.push_back("could not remove the unfinished " + path + ": ");
            done.back() += why;
        }
    }
    std::string why;
    if (acted) (void)sync_directory(dir, &why);
    return done;
}

std::vector<std::string> lookalikes_to_tell(Journal& journal, const Listing& in_dir) {
    std::vector<std::string> lines;
    const std::string& dir = journal.dir();
    Failure ignored;
    const PairInJournal* pair = journal.open_replacement();
    for (const DirEntry& entry : in_dir) {
        bool backup = false;
        if (!is_leftover_name(entry.name, backup) || journal.files().count(entry.name) > 0) continue;
        if (pair != nullptr && (entry.name == pair->earlier_sound.aside || entry.name == pair->earlier_index.aside)) {
            continue;
        }
        FileStamp stamp;
        if (!path_stamp(in(dir, entry.name), stamp) || journal.told(entry.name, stamp)) continue;
        const bool sound = entry.name.rfind("sound.mul.", 0) == 0;
        std::string line = entry.name;
        FileStamp target;
        if (backup && !path_stamp(in(dir, sound ? "sound.mul" : "soundidx.mul"), target)) {
            line += ": if it is your earlier " + std::string(sound ? "sound.mul" : "soundidx.mul") +
                    ", rename it to that; else delete it";
        } else {
            line += ": delete it if you do not need it";
        }
        lines.push_back(line);
        // Where this entry cannot be written, the next run names the file
        // again.
        (void)journal.tell(entry.name, stamp, ignored);
    }
    return lines;
}
