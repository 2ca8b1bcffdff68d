#include "soundfiles/leftovers.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/platform.h"
#include "soundfiles/extraction_record.h"
#include "soundfiles/own_file.h"

namespace {

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process number, perhaps with "-N" after it.
bool is_run_number(const std::string& text) {
    const size_t dash = text.find('-');
    if (dash == std::string::npos) return all_digits(text);
    return all_digits(text.substr(0, dash)) && all_digits(text.substr(dash + 1));
}

// `name` is `base`, ".", a run number and `suffix`.
bool is_numbered(const std::string& name, const std::string& base, const std::string& suffix) {
    if (name.size() <= base.size() + 1 + suffix.size() || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.' || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return is_run_number(name.substr(base.size() + 1, name.size() - base.size() - 1 - suffix.size()));
}

// The files of one directory, asked one by one, without following a link.
class Names {
public:
    explicit Names(std::string dir) : prefix_(std::move(dir) + kPathSeparator) {}
    std::string path(const std::string& name) const { return prefix_ + name; }
    bool missing(const std::string& name) const {
        FileStamp stamp;
        return !path_stamp(path(name), stamp);
    }
    // The name holds the plain file of this identity.
    bool holds(const std::string& name, const FileId& id) const {
        FileStamp stamp;
        return !(id == FileId{}) && path_stamp(path(name), stamp) && stamp.kind == FileStamp::Kind::kFile &&
               stamp.id == id;
    }

private:
    std::string prefix_;
};

// Ends the replacement of the pair that the journal shows begun: the new
// pair stays where both its files got in, else the earlier pair comes back.
// Every file is told by its identity, whatever name it has now.
class PairRecovery {
public:
    PairRecovery(const Names& names, const PairInJournal& pair, std::vector<std::string>& done)
        : names_(names), pair_(pair), done_(done) {}

    // True when the directory holds a whole pair, or none, and no backup.
    bool run() {
        const Holds sound = holds("sound.mul", pair_.new_sound, pair_.earlier_sound);
        const Holds index = holds("soundidx.mul", pair_.new_index, pair_.earlier_index);
        if (sound == Holds::kNew && index == Holds::kNew) {
            // The new pair got in whole; its run died before the backups went.
            bool all_gone = true;
            if (pair_.had_sound) {
                all_gone = remove_if(pair_.sound_old, pair_.earlier_sound, "the earlier pair's backup ") && all_gone;
            }
            if (pair_.had_index) {
                all_gone = remove_if(pair_.index_old, pair_.earlier_index, "the earlier pair's backup ") && all_gone;
            }
            return all_gone;
        }
        if (sound == Holds::kOther || index == Holds::kOther) {
            // A file that is neither pair's stands in place: the user's,
            // put there since. Nothing is moved beside it.
            done_.push_back("left the pair in " + names_.path("") +
                            " as it is: " + (sound == Holds::kOther ? "sound.mul" : "soundidx.mul") +
                            " is neither the new file nor the earlier one" + where_the_earlier_pair_is());
            return false;
        }
        // The new pair did not get in whole: it goes, sound.mul first, and
        // the earlier pair comes back, sound.mul first. The earlier index
        // comes back only beside the earlier sound.mul (or where there was
        // none), never beside another.
        bool whole = sound != Holds::kNew || remove_if("sound.mul", pair_.new_sound, "the new ");
        whole = (index != Holds::kNew || remove_if("soundidx.mul", pair_.new_index, "the new ")) && whole;
        const bool sound_back = whole && put_back(pair_.had_sound, pair_.sound_old, "sound.mul", pair_.earlier_sound);
        const bool index_back =
            sound_back && put_back(pair_.had_index, pair_.index_old, "soundidx.mul", pair_.earlier_index);
        return whole && sound_back && index_back;
    }

private:
    enum class Holds { kNothing, kNew, kEarlier, kOther };

    Holds holds(const std::string& name, const FileId& new_id, const FileId& earlier_id) const {
        if (names_.missing(name)) return Holds::kNothing;
        if (names_.holds(name, new_id)) return Holds::kNew;
        if (names_.holds(name, earlier_id)) return Holds::kEarlier;
        return Holds::kOther;
    }

    std::string where_the_earlier_pair_is() const {
        std::string where;
        for (const auto& [backup, id, target] : {std::tuple<const std::string&, const FileId&, const char*>{
                                                     pair_.sound_old, pair_.earlier_sound, "sound.mul"},
                                                 {pair_.index_old, pair_.earlier_index, "soundidx.mul"}}) {
            if (names_.holds(backup, id)) {
                where += "; the earlier " + std::string(target) + " is " + names_.path(backup);
            }
        }
        return where;
    }

    // Removes `name` where it holds the file of this identity; false when
    // that file stays.
    bool remove_if(const std::string& name, const FileId& id, const std::string& what) {
        if (!names_.holds(name, id)) return true;
        std::string why;
        if (remove_file(names_.path(name), &why)) {
            done_.push_back("removed " + what + names_.path(name));
            return true;
        }
        done_.push_back("could not remove " + what + names_.path(name) + ": " + why);
        return false;
    }

    // Puts the earlier file back from its backup; true when `target` then
    // holds it (or, where there was none, holds nothing).
    bool put_back(bool had, const std::string& backup, const std::string& target, const FileId& id) {
        if (!had) return names_.missing(target);
        if (names_.holds(target, id)) return true;
        if (!names_.holds(backup, id)) return false;
        std::string why;
        if (names_.missing(target) && rename_no_replace(names_.path(backup), names_.path(target), &why)) {
            done_.push_back("put back the earlier " + target + " from " + names_.path(backup));
            return true;
        }
        std::string line = "could not put back the earlier " + target + " from " + names_.path(backup);
        if (!why.empty()) line += ": " + why;
        line += "; rename it to " + target + " by hand";
        done_.push_back(line);
        return false;
    }

    const Names& names_;
    const PairInJournal& pair_;
    std::vector<std::string>& done_;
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
    if (is_numbered(name, kRecordName, ".tmp") || is_numbered(name, kPageName, ".tmp")) return true;
    // "~brevalt.PID.NAME": a WAV file's new version.
    const std::string prefix = kTemporaryPrefix;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t dot = name.find('.', prefix.size());
    return dot != std::string::npos && dot + 1 < name.size() &&
           is_run_number(name.substr(prefix.size(), dot - prefix.size()));
}

std::string free_temporary_name(const std::string& dir, const std::string& before, const std::string& after) {
    const std::string number = std::to_string(process_number());
    const Names names(dir);
    std::string name = before + number + after;
    for (int n = 2; !names.missing(name); ++n) {
        name = before;
        name.append(number).append("-").append(std::to_string(n)).append(after);
    }
    return name;
}

std::vector<std::string> tidy_leftovers(const std::string& new_sound_dir, Journal& journal) {
    std::vector<std::string> done;
    if (journal.trust() != Journal::Trust::kTrusted) return done;
    const Names names(new_sound_dir);
    Failure failure;
    bool acted = false;
    if (const PairInJournal* pair = journal.open_replacement()) {
        const PairInJournal copy = *pair;
        if (PairRecovery(names, copy, done).run()) (void)journal.replaced(failure);
        acted = true;
    }
    // The temporary files the journal names: removed where they are the
    // files the tool made (or, where a kill came between making one and
    // journaling its identity, where it is still empty).
    const std::map<std::string, JournaledFile> files = journal.files();
    for (const auto& [name, file] : files) {
        FileStamp stamp;
        if (!path_stamp(names.path(name), stamp)) {
            (void)journal.gone(name, failure);
            continue;
        }
        const bool ours = stamp.kind == FileStamp::Kind::kFile && (file.made ? stamp.id == file.id : stamp.size == 0);
        std::string why;
        if (ours && remove_file(names.path(name), &why)) {
            done.push_back("removed the unfinished " + names.path(name));
            (void)journal.gone(name, failure);
            acted = true;
        } else if (ours) {
            done.push_back("could not remove the unfinished " + names.path(name) + ": " + why);
        } else {
            done.push_back("left " + names.path(name) + " alone: it is not the file brevalt made under that name");
            (void)journal.gone(name, failure);
        }
    }
    std::string why;
    if (acted) (void)sync_directory(new_sound_dir, &why);
    return done;
}

std::vector<std::string> lookalikes_to_tell(const std::string& new_sound_dir, Journal& journal) {
    std::vector<std::string> lines;
    Listing listing;
    if (!list_directory(new_sound_dir, listing, nullptr, false)) return lines;
    const Names names(new_sound_dir);
    Failure failure;
    for (const auto& [key, entry] : listing) {
        bool backup = false;
        if (!is_leftover_name(entry.name, backup) || journal.files().count(entry.name) > 0) continue;
        const PairInJournal* pair = journal.open_replacement();
        if (pair != nullptr && (entry.name == pair->sound_old || entry.name == pair->index_old)) continue;
        FileStamp stamp;
        if (!path_stamp(names.path(entry.name), stamp) || journal.told(entry.name, stamp.id)) continue;
        const bool sound = entry.name.rfind("sound.mul.", 0) == 0;
        std::string line = entry.name;
        if (backup && names.missing(sound ? "sound.mul" : "soundidx.mul")) {
            line += ": if it is your earlier " + std::string(sound ? "sound.mul" : "soundidx.mul") +
                    ", rename it to that; else delete it";
        } else {
            line += ": delete it if you do not need it";
        }
        lines.push_back(line);
        (void)journal.tell(entry.name, stamp.id, failure);
    }
    return lines;
}
