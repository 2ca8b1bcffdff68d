#include "ownfiles/pair.h"

#include <ctime>
#include <utility>

namespace {

// ---- The renames (invariants 3, 4 and 5)

class Replacement {
public:
    Replacement(const PairNames& written, const PairNames& target, const EarlierPair& earlier,
                const PairOperations& operations)
        : written_(written), target_(target), earlier_(earlier), op_(operations) {}

    PairReplacement run() {
        if (earlier_.had_sound && !step(target_.sound, earlier_.aside.sound, target_.sound)) return back_out();
        sound_aside_ = earlier_.had_sound;
        if (earlier_.had_index && !step(target_.index, earlier_.aside.index, target_.index)) return back_out();
        index_aside_ = earlier_.had_index;
        if (!step(written_.sound, target_.sound, target_.sound)) return back_out();
        sound_in_ = true;
        if (!step(written_.index, target_.index, target_.index)) return back_out();
        result_.replaced = true;
        // The new pair is in place: the run has done its work. A file of
        // the last build that cannot go is said, with what to do.
        for (const auto& [remove, name] :
             {std::pair<bool, const std::string*>{sound_aside_ && earlier_.remove_sound, &earlier_.aside.sound},
              {index_aside_ && earlier_.remove_index, &earlier_.aside.index}}) {
            std::string why;
            if (remove && !op_.remove(*name, &why)) {
                result_.left.push_back("the earlier " + file_of(*name) + " stays as " + *name +
                                       " (it could not be removed: " + why + "); delete it");
            }
        }
        return result_;
    }

private:
    static std::string file_of(const std::string& path) {
        return path.find("soundidx.mul") != std::string::npos ? "soundidx.mul" : "sound.mul";
    }

    bool step(const std::string& from, const std::string& to, const std::string& about) {
        std::string why;
        if (op_.rename(from, to, &why)) return true;
        result_.failed_path = about;
        result_.reason = why;
        return false;
    }

    // Back to the earlier pair: the new files go, the earlier ones come
    // back. Where that fails, no file of the earlier pair is put back beside
    // a file of the new one.
    PairReplacement back_out() {
        std::string why;
        // 1. The new sound.mul leaves its place, and the new files go (or,
        //    where they are the only copies, go back where they came from).
        if (sound_in_ &&
            !(earlier_.move_back ? op_.rename(target_.sound, written_.sound, &why) : op_.remove(target_.sound, &why))) {
            // It stays: then the earlier pair stays aside as well, and the
            // new index is kept to finish the new pair by hand.
            result_.left.push_back("sound.mul is the new one (" + target_.sound + " could not be removed: " + why +
                                   "), but the new soundidx.mul "
                                   "could not be put beside it: it is " +
                                   written_.index);
            result_.left.push_back("to finish the new archive, rename " + written_.index + " to " + target_.index);
            say_where_the_earlier_pair_is();
            return result_;
        }
        if (!earlier_.move_back) {
            if (!sound_in_) remove_new(written_.sound);
            remove_new(written_.index);
        }
        // 2. The earlier files come back, sound.mul first; where it cannot,
        //    the earlier index stays aside too.
        if (sound_aside_ && !op_.rename(earlier_.aside.sound, target_.sound, &why)) {
            result_.left.push_back("the earlier sound.mul could not be put back (" + why + ")");
            say_where_the_earlier_pair_is();
            return result_;
        }
        if (index_aside_ && !op_.rename(earlier_.aside.index, target_.index, &why)) {
            // The earlier sound.mul is back alone: it goes aside again, so
            // that the directory holds no pair rather than half of one.
            result_.left.push_back("the earlier soundidx.mul could not be put back (" + why + ")");
            if (sound_aside_ && !op_.rename(target_.sound, earlier_.aside.sound, nullptr)) {
                result_.left.push_back("the earlier sound.mul is back in place as " + target_.sound +
                                       ", but the earlier soundidx.mul is " + earlier_.aside.index + ": rename it to " +
                                       target_.index);
                return result_;
            }
            say_where_the_earlier_pair_is();
        }
        return result_;
    }

    void remove_new(const std::string& path) {
        std::string why;
        if (!op_.remove(path, &why)) {
            result_.left.push_back("the unfinished new file " + path + " could not be removed (" + why +
                                   "); delete it");
        }
    }

    void say_where_the_earlier_pair_is() {
        if (!sound_aside_ && !index_aside_) return;
        std::string files;
        if (sound_aside_) files += earlier_.aside.sound + " to " + target_.sound;
        if (sound_aside_ && index_aside_) files += " and ";
        if (index_aside_) files += earlier_.aside.index + " to " + target_.index;
        result_.left.push_back(
            "the earlier pair is kept as it was under other names: to get it back, "
            "rename " +
            files);
    }

    const PairNames& written_;
    const PairNames& target_;
    const EarlierPair& earlier_;
    const PairOperations& op_;
    bool sound_aside_ = false;
    bool index_aside_ = false;
    bool sound_in_ = false;
    PairReplacement result_;
};

std::string in(const std::string& dir, const std::string& name) { return dir + kPathSeparator + name; }

// "sound.mul.yours-20261213-171204": an earlier file that the tool did
// not build, kept under a name that says whose it is and since when, and
// that no tidying takes for the tool's.
std::string kept_name(const std::string& dir, const std::string& name) {
    char date[32] = "earlier";
    const auto now = static_cast<time_t>(clock_now() / 1000000000);
    if (const tm* local = localtime(&now)) strftime(date, sizeof date, "%Y%m%d-%H%M%S", local);
    const std::string base = name + ".yours-" + date;
    std::string kept = base;
    FileStamp stamp;
    for (int n = 2; path_stamp(in(dir, kept), stamp); ++n) kept = base + "-" + std::to_string(n);
    return kept;
}

// ---- Recovery (invariants 4 to 7)

class PairRecovery {
public:
    PairRecovery(const std::string& dir, const PairInJournal& pair, std::vector<std::string>& done)
        : dir_(dir), pair_(pair), done_(done) {}

    // True when the directory holds a whole pair, or none, and of the
    // replacement's files only those kept.
    bool run(bool& finished) {
        const Holds sound = holds_now("sound.mul", pair_.new_sound, pair_.earlier_sound);
        const Holds index = holds_now("soundidx.mul", pair_.new_index, pair_.earlier_index);
        finished = sound.is_new && index.is_new;
        if (finished) {
            // The new pair got in whole; its run died before the files of
            // the last build went.
            bool all_gone = remove_if(pair_.earlier_sound, "the earlier pair's ");
            all_gone = remove_if(pair_.earlier_index, "the earlier pair's ") && all_gone;
            say_kept();
            return all_gone;
        }
        if (sound.other() || index.other()) {
            // A file that is neither pair's stands in place: the user's,
            // put there since. Nothing is moved beside it.
            done_.push_back("left the pair in " + dir_ +
                            " as it is: " + (sound.other() ? "sound.mul" : "soundidx.mul") +
                            " is neither the new file nor the earlier one" + where_the_earlier_pair_is());
            return false;
        }
        // The new pair did not get in whole: it goes, sound.mul first, and
        // the earlier pair comes back, sound.mul first. A file that holds
        // the earlier file's bytes as well (a build that made the same
        // file again) stays. The earlier index comes back only beside the
        // earlier sound.mul (or where there was none), never beside another.
        bool whole = !sound.is_new || sound.is_earlier || take_out_new("sound.mul", pair_.sound_new, pair_.new_sound);
        whole = (!index.is_new || index.is_earlier || take_out_new("soundidx.mul", pair_.index_new, pair_.new_index)) &&
                whole;
        const bool sound_back = whole && put_back(pair_.earlier_sound, "sound.mul");
        const bool index_back = sound_back && put_back(pair_.earlier_index, "soundidx.mul");
        return whole && sound_back && index_back;
    }

private:
    // What a name of the pair holds: nothing, the new file, the earlier
    // one (both, where their bytes are the same), or another.
    struct Holds {
        bool missing = false;
        bool is_new = false;
        bool is_earlier = false;
        bool other() const { return !missing && !is_new && !is_earlier; }
    };

    std::string path(const std::string& name) const { return in(dir_, name); }
    bool missing(const std::string& name) const {
        FileStamp stamp;
        return !path_stamp(path(name), stamp);
    }

    Holds holds_now(const std::string& name, const Proof& new_proof, const EarlierFile& earlier) const {
        Holds now;
        now.missing = missing(name);
        if (now.missing) return now;
        now.is_new = holds(path(name), new_proof);
        now.is_earlier = earlier.fate != EarlierFile::Fate::kNone &&
                         (earlier.proof == new_proof ? now.is_new : holds(path(name), earlier.proof));
        return now;
    }

    std::string where_the_earlier_pair_is() const {
        std::string where;
        for (const auto& [earlier, target] :
             {std::pair<const EarlierFile&, const char*>{pair_.earlier_sound, "sound.mul"},
              {pair_.earlier_index, "soundidx.mul"}}) {
            if (earlier.fate != EarlierFile::Fate::kNone && holds(path(earlier.aside), earlier.proof)) {
                where += "; the earlier " + std::string(target) + " is " + path(earlier.aside);
            }
        }
        return where;
    }

    void say_kept() {
        for (const EarlierFile* earlier : {&pair_.earlier_sound, &pair_.earlier_index}) {
            if (earlier->fate == EarlierFile::Fate::kKeep && !missing(earlier->aside)) {
                done_.push_back("kept " + path(earlier->aside) +
                                ", which brevalt did not build, where the new pair took its place");
            }
        }
    }

    // Removes `name` where it holds the file of this proof; false when
    // that file stays.
    bool remove_proved(const std::string& name, const Proof& proof, const std::string& what) {
        if (!holds(path(name), proof)) return missing(name);
        std::string why;
        if (remove_file(path(name), &why)) {
            done_.push_back("removed " + what + path(name));
            return true;
        }
        done_.push_back("could not remove " + what + path(name) + ": " + why);
        return false;
    }

    // A new file that got in where the pair did not: removed, or where it
    // is the only copy of what it holds, moved back where it came from.
    bool take_out_new(const std::string& name, const std::string& from, const Proof& proof) {
        if (!pair_.move_back) return remove_proved(name, proof, "the new ");
        std::string why;
        if (holds(path(name), proof) && missing(from) && rename_no_replace(path(name), path(from), &why)) {
            done_.push_back("moved " + path(name) + " back to " + path(from));
            return true;
        }
        done_.push_back("could not move " + path(name) + " back to " + path(from) + (why.empty() ? "" : ": " + why));
        return false;
    }

    // A file of the last build, moved aside: removed where it is still
    // there and still that file.
    bool remove_if(const EarlierFile& earlier, const std::string& what) {
        if (earlier.fate != EarlierFile::Fate::kRemove) return true;
        return missing(earlier.aside) || remove_proved(earlier.aside, earlier.proof, what);
    }

    // Puts the earlier file back from where it was moved; true when its
    // name then holds it (or, where there was none, holds nothing).
    bool put_back(const EarlierFile& earlier, const std::string& target) {
        if (earlier.fate == EarlierFile::Fate::kNone) return missing(target);
        if (holds(path(target), earlier.proof)) {
            // Its name holds it already (a new file of the same bytes that
            // stays): a copy of the last build moved aside goes.
            return remove_if(earlier, "the earlier pair's ");
        }
        if (!holds(path(earlier.aside), earlier.proof)) return false;
        std::string why;
        if (missing(target) && rename_no_replace(path(earlier.aside), path(target), &why)) {
            done_.push_back("put back the earlier " + target + " from " + path(earlier.aside));
            return true;
        }
        std::string line = "could not put back the earlier " + target + " from " + path(earlier.aside);
        if (!why.empty()) line += ": " + why;
        line += "; rename it to " + target + " by hand";
        done_.push_back(line);
        return false;
    }

    const std::string& dir_;
    const PairInJournal& pair_;
    std::vector<std::string>& done_;
};

// Keeps the proofs of the pair now in place. Where the entry cannot be
// written, the next run proves the files' bytes to be its build's only by
// the build's own entry, and keeps a pair it cannot tell as the user's.
void note_pair_in_place(Journal& journal, const Proof& sound, const Proof& index) {
    Failure ignored;
    std::vector<std::string> words;
    for (const Proof* proof : {&sound, &index}) {
        const std::string text = proof_words(*proof);
        words.push_back(text.substr(0, text.find(' ')));
        words.push_back(text.substr(text.find(' ') + 1));
    }
    (void)journal.record(kPairEntry, words, ignored);
}

}  // namespace

std::string PairReplacement::left_lines() const {
    std::string lines;
    for (const std::string& line : left) lines += "  " + line + "\n";
    return lines;
}

bool PairReplacement::failed(const std::string& heading, const Failure& journal_failure, Failure& failure) const {
    if (!journal_failure.empty()) return failure.set(heading + journal_failure.text());
    failure.set(heading, failed_path, reason);
    if (!left.empty()) failure.problems.push_back(left_lines());
    return false;
}

bool pair_in_place(const Journal& journal, Proof& sound, Proof& index) {
    const std::vector<std::string> words = journal.latest(kPairEntry);
    return words.size() == 4 && parse_proof(words, 0, sound) && parse_proof(words, 2, index);
}

PairReplacement replace_pair(const PairNames& written, const PairNames& target, const EarlierPair& earlier,
                             const PairOperations& operations) {
    return Replacement(written, target, earlier, operations).run();
}

EarlierFile earlier_file(const std::string& dir, const std::string& name, const LastBuild& built) {
    EarlierFile earlier;
    const std::string path = in(dir, name);
    FileStamp now;
    if (!path_stamp(path, now)) return earlier;
    // The last build's file, where its stamp is still the one recorded
    // and was settled then; else where its bytes are that build's.
    if (built.known && now.kind == FileStamp::Kind::kFile && now.size == built.proof.size &&
        ((same_version(now, built.stamp) && !too_recent(built.stamp, built.taken_at)) || holds(path, built.proof))) {
        earlier.fate = EarlierFile::Fate::kRemove;
        earlier.proof = built.proof;
        earlier.aside = free_temporary_name(dir, name + ".", ".old");
        return earlier;
    }
    earlier.fate = EarlierFile::Fate::kKeep;
    // What recovery needs to put it back; a file that cannot be read stays
    // where a kill leaves it, and is named.
    if (!prove(path, earlier.proof)) earlier.proof = Proof{UINT64_MAX, 0};
    earlier.aside = kept_name(dir, name);
    return earlier;
}

namespace {

PairReplacement replace_journaled(Journal& journal, const std::string& dir, const PairInJournal& pair,
                                  Failure& failure) {
    PairReplacement result;
    // A replacement that recovery could not end (a file of the user's
    // stood in its place): once this one is in place, the files of the
    // last build that it moved aside go.
    std::vector<EarlierFile> before;
    if (const PairInJournal* open = journal.open_replacement()) before = {open->earlier_sound, open->earlier_index};
    // What the replacement is about to do reaches the disk first, so that
    // whatever stops it, the next run knows what is whose.
    if (!journal.replacing(pair, failure)) {
        result.failed_path = journal.path();
        return result;
    }
    result.journaled = true;
    const PairNames target{in(dir, "sound.mul"), in(dir, "soundidx.mul")};
    EarlierPair earlier;
    earlier.had_sound = pair.earlier_sound.fate != EarlierFile::Fate::kNone;
    earlier.had_index = pair.earlier_index.fate != EarlierFile::Fate::kNone;
    earlier.aside = {in(dir, pair.earlier_sound.aside), in(dir, pair.earlier_index.aside)};
    earlier.remove_sound = pair.earlier_sound.fate == EarlierFile::Fate::kRemove;
    earlier.remove_index = pair.earlier_index.fate == EarlierFile::Fate::kRemove;
    earlier.move_back = pair.move_back;
    result = replace_pair({in(dir, pair.sound_new), in(dir, pair.index_new)}, target, earlier);
    result.journaled = true;
    if (result.replaced) {
        note_pair_in_place(journal, pair.new_sound, pair.new_index);
        for (const EarlierFile& old : before) {
            const std::string aside = in(dir, old.aside);
            if (old.fate == EarlierFile::Fate::kRemove && holds(aside, old.proof)) {
                std::string why;
                if (!remove_file(aside, &why)) {
                    result.left.push_back("the earlier " + old.aside + " could not be removed: " + why + "; delete it");
                }
            }
        }
        for (const auto& [kept, name] : {std::pair<const EarlierFile*, const char*>{&pair.earlier_sound, "sound.mul"},
                                         {&pair.earlier_index, "soundidx.mul"}}) {
            if (kept->fate == EarlierFile::Fate::kKeep) result.kept.emplace_back(name, kept->aside);
        }
    }
    // The journal closes the replacement where the directory holds a
    // whole pair (or the earlier one) and nothing left over; else the
    // next run finishes it. Where these entries cannot be written, the
    // next run finds the replacement ended and closes it.
    if (result.left.empty()) {
        Failure ignored;
        (void)((pair.move_back || (journal.gone(pair.sound_new, ignored) && journal.gone(pair.index_new, ignored))) &&
               journal.replaced(ignored));
    }
    return result;
}

}  // namespace

PairReplacement put_pair_in_place(Journal& journal, const std::string& dir, OwnFile& sound, OwnFile& index,
                                  const EarlierFile& earlier_sound, const EarlierFile& earlier_index,
                                  Failure& failure) {
    PairInJournal pair;
    pair.sound_new = sound.name();
    pair.index_new = index.name();
    pair.new_sound = sound.proof();
    pair.new_index = index.proof();
    pair.earlier_sound = earlier_sound;
    pair.earlier_index = earlier_index;
    PairReplacement result = replace_journaled(journal, dir, pair, failure);
    // From the journal's entry on, the replacement removes the temporary
    // files, or says where they are.
    if (result.journaled) {
        sound.release();
        index.release();
    }
    return result;
}

PairReplacement move_pair_in_place(Journal& journal, const std::string& dir, const PairNames& names, const Proof& sound,
                                   const Proof& index, const EarlierFile& earlier_sound,
                                   const EarlierFile& earlier_index, Failure& failure) {
    PairInJournal pair;
    pair.sound_new = names.sound;
    pair.index_new = names.index;
    pair.new_sound = sound;
    pair.new_index = index;
    pair.move_back = true;
    pair.earlier_sound = earlier_sound;
    pair.earlier_index = earlier_index;
    return replace_journaled(journal, dir, pair, failure);
}

std::vector<std::string> recover_pair(Journal& journal, bool& whole) {
    std::vector<std::string> done;
    whole = true;
    const PairInJournal* open = journal.open_replacement();
    if (open == nullptr) return done;
    const PairInJournal pair = *open;
    bool finished = false;
    whole = PairRecovery(journal.dir(), pair, done).run(finished);
    if (finished) note_pair_in_place(journal, pair.new_sound, pair.new_index);
    Failure ignored;
    if (whole) {
        // Where this entry cannot be written, the next run finds the
        // replacement ended and closes it.
        (void)journal.replaced(ignored);
    }
    return done;
}
