#include "ownfiles/install.h"

#include <ctime>
#include <utility>

#include "common/words.h"
#include "ownfiles/leftovers.h"
#include "ownfiles/own_file.h"
#include "ownfiles/pair.h"
#include "platform/platform.h"

namespace {

constexpr const char* kInstalledEntry = "installed";
constexpr const char* kOriginalEntry = "original";
constexpr size_t kBuiltPairsKept = 16;
// Room kept free beside a copy of the new pair.
constexpr uint64_t kSpareBytes = uint64_t{1} << 20;

// "20261213-171204": the name of a folder that keeps a pair from then.
std::string date_name(int64_t seconds) {
    char date[32] = "kept";
    const auto when = static_cast<time_t>(seconds);
    if (const tm* local = localtime(&when)) strftime(date, sizeof date, "%Y%m%d-%H%M%S", local);
    return date;
}

std::string megabytes(uint64_t bytes) {
    char text[32];
    snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Copies `source` into `copy` (created already), hashing what it writes,
// and syncs it; false where the copy does not hold `expected`.
bool copy_into(OwnFile& copy, const std::string& source, const Proof& expected, Failure& failure) {
    File in;
    std::string why;
    if (!in.open_plain(source, "rb", &why)) return failure.set("", source, why);
    in.unbuffered();
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        size_t got = 0;
        if (!in.read(chunk.data(), chunk.size(), got, &why)) return failure.set("", source, why);
        if (got == 0) break;
        if (!copy.write(chunk.data(), got, failure)) return false;
    }
    if (!copy.finish(true, failure)) return false;
    if (copy.proof() != expected) {
        return failure.set("", copy.path(), "the copy does not hold what brevalt built (" + source + " changed?)");
    }
    return true;
}

// Whether the game's directory has room for a copy of the new pair beside
// the game's; where the system cannot tell, the copy is tried (and backed
// out where the disk fills).
bool room_for_copy(const std::string& dir, const PairProofs& pair, Failure& failure) {
    uint64_t free = 0;
    const uint64_t needed = pair.sound.size + pair.index.size + kSpareBytes;
    if (!free_space(dir, free) || free >= needed) return true;
    return failure.set("error: the game's directory " + dir + " has too little free space for the new pair: it needs " +
                       megabytes(needed) + ", " + megabytes(free) +
                       " are free; make room and run again; nothing was "
                       "changed\n");
}

std::string why_not_writable(const std::string& dir, const std::string& why) {
    std::string lines = "error: brevalt cannot write into the game's directory " + dir + "\n" + reason_line(dir, why);
    lines += kNameRules == NameRules::kWindows
                 ? "  run brevalt from a command prompt opened with \"Run as administrator\", or move the game to a "
                   "folder of your own; nothing was changed\n"
                 : "  give yourself the right to write there, or copy the game to a directory of your own; nothing "
                   "was changed\n";
    return lines;
}

}  // namespace

GameDir::GameDir(std::string dir) : dir_(std::move(dir)), home_(dir_ + kPathSeparator + kKeptFolder) {}

std::string GameDir::in_dir(const std::string& name) const { return dir_ + kPathSeparator + name; }

std::string GameDir::kept_path() const { return look_.original_kept ? in_dir(look_.kept_folder) : home_; }

std::vector<std::string> GameDir::tidy(bool& copied) {
    copied = false;
    if (path_kind(home_) != PathKind::kDirectory) return {};
    journal_ = std::make_unique<Journal>(dir_, kJournalName, home_);
    const Journal::Trust trust = journal_->read();
    if (trust == Journal::Trust::kCopied) {
        // What another directory's journal says is never applied here.
        copied_ = copied = true;
        return {};
    }
    if (trust != Journal::Trust::kTrusted) return {};
    return tidy_leftovers(*journal_, leftover_candidates(home_));
}

bool GameDir::read_state() {
    have_installed_ = false;
    have_original_ = false;
    if (!journal_ || journal_->trust() != Journal::Trust::kTrusted || copied_) return false;
    // The pair in place after the last replacement that ended here (an
    // install, a restore, or one that recovery finished), and the game's
    // own pair kept, as recorded before the install that kept it.
    Proof sound;
    Proof index;
    std::vector<std::string> w = journal_->latest(kOriginalEntry);
    size_t at = 2;
    int64_t date = 0;
    if (w.size() == 22 && unescape_word(w[0], original_folder_) && !original_folder_.empty() &&
        signed_word(w[1], date) && take_input_words(w, at, original_sound_) &&
        take_input_words(w, at, original_index_)) {
        have_original_ = true;
        look_.kept_on = date;
    }
    if (!pair_in_place(*journal_, sound, index)) return true;
    // The game's own pair put back is no install.
    if (have_original_ && sound == original_sound_.proof && index == original_index_.proof) return true;
    have_installed_ = true;
    installed_sound_ = BuildInput{};
    installed_sound_.proved = true;
    installed_sound_.proof = sound;
    installed_index_ = installed_sound_;
    installed_index_.proof = index;
    // Its stamps as the install took them, where they are of that pair.
    w = journal_->latest(kInstalledEntry);
    at = 1;
    BuildInput stamped_sound;
    BuildInput stamped_index;
    if (w.size() == 21 && signed_word(w[0], date) && take_input_words(w, at, stamped_sound) &&
        take_input_words(w, at, stamped_index) && stamped_sound.proof == sound && stamped_index.proof == index) {
        installed_sound_ = stamped_sound;
        installed_index_ = stamped_index;
        look_.installed_on = date;
    }
    return true;
}

const GameLook& GameDir::look() {
    if (looked_) return look_;
    looked_ = true;
    read_state();
    if (have_original_) {
        const std::string folder = in_dir(original_folder_);
        look_.kept_folder = original_folder_;
        look_.original_kept = still_the_file(original_sound_, folder + kPathSeparator + "sound.mul") &&
                              still_the_file(original_index_, folder + kPathSeparator + "soundidx.mul");
    }
    if (have_installed_) {
        look_.installed = still_the_file(installed_sound_, in_dir("sound.mul")) &&
                          still_the_file(installed_index_, in_dir("soundidx.mul"));
        look_.replaced_since_install = !look_.installed;
    }
    return look_;
}

bool GameDir::can_rename_pair(Failure& failure) const {
    for (const char* name : {"sound.mul", "soundidx.mul"}) {
        const std::string path = in_dir(name);
        if (path_kind(path) == PathKind::kMissing) continue;
        bool in_use = false;
        std::string why;
        if (could_rename(path, in_use, &why)) continue;
        if (in_use) {
            return failure.set("error: " + path +
                               " is in use: the game (or another program) holds it open; close the game and run "
                               "again; nothing was changed\n");
        }
        return failure.set(why_not_writable(dir_, why));
    }
    return true;
}

bool GameDir::can_install(Failure& failure) {
    const std::vector<std::string> shadows = virtualized_copies(dir_, {"sound.mul", "soundidx.mul"});
    if (!shadows.empty()) {
        std::string lines =
            "error: Windows shows the game, in place of its own files, the copies of your "
            "VirtualStore, so the game would not see the pair that brevalt installs:\n";
        for (const std::string& shadow : shadows) lines += "  " + shadow + "\n";
        lines +=
            "  move those files away (keep them if they are the game's own), or move the game out of Program "
            "Files, then run again; nothing was changed\n";
        return failure.set(lines);
    }
    return can_rename_pair(failure);
}

bool GameDir::prepare_journal(Failure& failure) {
    if (path_kind(home_) != PathKind::kDirectory) {
        std::string why;
        if (!make_directory(home_, &why)) return failure.set(why_not_writable(dir_, why));
    }
    if (!journal_) {
        journal_ = std::make_unique<Journal>(dir_, kJournalName, home_);
        (void)journal_->read();
    }
    if (copied_) journal_->start_afresh();
    return true;
}

bool GameDir::install(const std::string& new_dir, const PairProofs& pair, std::vector<std::string>& said,
                      Failure& failure) {
    look();
    if (!can_install(failure)) return false;
    // Where the pair is copied in any case (below), the room for the copy
    // is known before anything is made.
    if (kSharingHoldsEveryName && !room_for_copy(dir_, pair, failure)) return false;
    if (!prepare_journal(failure)) return false;
    const std::string error = "error: the new pair could not be installed into " + dir_ + "\n";
    // The new pair as temporary files beside the game's: second names of
    // the new directory's files where the volume allows, else copies,
    // synced and checked. Windows ties a file held open to every name of
    // it: while the game runs, holding its sound.mul, a second name would
    // keep the next build in the new directory from moving its earlier
    // pair aside. There the pair is always copied.
    const std::string sources[2] = {new_dir + kPathSeparator + "sound.mul", new_dir + kPathSeparator + "soundidx.mul"};
    const Proof* proofs[2] = {&pair.sound, &pair.index};
    std::unique_ptr<OwnFile> files[2];
    bool copying = kSharingHoldsEveryName;
    for (int k = 0; k < 2; ++k) {
        const char* base = k == 0 ? "sound.mul." : "soundidx.mul.";
        files[k] = std::make_unique<OwnFile>(*journal_, dir_, base, ".tmp");
        if (!copying) {
            bool other_volume = false;
            Failure linked;
            if (files[k]->link_from(sources[k], *proofs[k], other_volume, linked)) continue;
            if (!other_volume) {
                failure = linked;
                failure.what = error + failure.what;
                return false;
            }
            copying = true;
            if (!room_for_copy(dir_, pair, failure)) return false;
            files[k] = std::make_unique<OwnFile>(*journal_, dir_, base, ".tmp");
        }
        if (!files[k]->create(failure) || !copy_into(*files[k], sources[k], *proofs[k], failure)) {
            failure.what = error + failure.what;
            return false;
        }
    }
    // What stands in place now: the pair brevalt installed, which goes; or
    // the game's own pair, which is kept in a folder of its own date.
    EarlierFile earlier[2];
    const char* names[2] = {"sound.mul", "soundidx.mul"};
    std::string folder;
    if (look_.installed) {
        const BuildInput* installed[2] = {&installed_sound_, &installed_index_};
        for (int k = 0; k < 2; ++k) {
            earlier[k].fate = EarlierFile::Fate::kRemove;
            earlier[k].proof = installed[k]->proof;
            earlier[k].aside = free_temporary_name(dir_, std::string(names[k]) + ".", ".old");
        }
    } else {
        const int64_t now = clock_now() / 1000000000;
        folder = std::string(kKeptFolder) + kPathSeparator + date_name(now);
        std::string free_folder = folder;
        for (int n = 2; path_kind(in_dir(free_folder)) != PathKind::kMissing; ++n) {
            free_folder = folder + "-" + std::to_string(n);
        }
        folder = free_folder;
        std::string why;
        if (!make_directory(in_dir(folder), &why)) return failure.set(why_not_writable(dir_, why));
        for (int k = 0; k < 2; ++k) {
            const std::string path = in_dir(names[k]);
            if (path_kind(path) == PathKind::kMissing) continue;
            earlier[k].fate = EarlierFile::Fate::kKeep;
            earlier[k].aside = folder + kPathSeparator + names[k];
            if (!prove(path, earlier[k].proof)) {
                (void)remove_empty_directory(in_dir(folder), nullptr);
                return failure.set(error, path, "it cannot be read");
            }
        }
    }
    Failure journal_failure;
    const int64_t now = clock_now() / 1000000000;
    if (!folder.empty()) {
        // The kept pair is known before it moves, so that a run that
        // finishes this install after a kill knows it as the game's own.
        std::vector<std::string> kept = {escape_word(folder), std::to_string(now)};
        for (const EarlierFile& file : earlier) {
            BuildInput input;
            input.proved = true;
            input.proof = file.proof;
            add_input_words(kept, input);
        }
        if (!journal_->record(kOriginalEntry, kept, journal_failure)) {
            (void)remove_empty_directory(in_dir(folder), nullptr);
            return failure.set(error + journal_failure.text());
        }
    }
    const PairReplacement result =
        put_pair_in_place(*journal_, dir_, *files[0], *files[1], earlier[0], earlier[1], journal_failure);
    if (!result.replaced) {
        if (!folder.empty()) (void)remove_empty_directory(in_dir(folder), nullptr);
        return result.failed(error, journal_failure, failure);
    }
    std::string why;
    (void)sync_directory(dir_, &why);
    // What is installed, and what is kept, for every later run; where that
    // cannot be written, the next run takes the installed pair for the
    // game's own, and the hand copy's refusal tells the user.
    Failure ignored;
    std::vector<std::string> words = {std::to_string(now)};
    add_input_words(words, take_output(in_dir("sound.mul"), pair.sound));
    add_input_words(words, take_output(in_dir("soundidx.mul"), pair.index));
    (void)journal_->record(kInstalledEntry, words, ignored);
    if (!folder.empty()) {
        (void)sync_directory(in_dir(folder), &why);
        std::vector<std::string> kept = {escape_word(folder), std::to_string(now)};
        add_input_words(kept, take_output(in_dir(earlier[0].aside), earlier[0].proof));
        add_input_words(kept, take_output(in_dir(earlier[1].aside), earlier[1].proof));
        (void)journal_->record(kOriginalEntry, kept, ignored);
        if (look_.original_kept) {
            said.push_back("the game's earlier pair, kept in " + in_dir(look_.kept_folder) +
                           " before the game's update, stays there: delete that folder if you do not need it");
        }
        look_.kept_folder = folder;
        look_.original_kept = true;
    }
    for (const std::string& line : result.left) said.push_back(line);
    look_.installed = true;
    return true;
}

bool GameDir::holds_installed(const PairProofs& pair) {
    look();
    return look_.installed && installed_sound_.proof == pair.sound && installed_index_.proof == pair.index;
}

std::string GameDir::pair_state() const {
    std::string state;
    for (const char* name : {"sound.mul", "soundidx.mul"}) {
        FileStamp stamp;
        state += path_stamp(in_dir(name), stamp) ? stamp_words(stamp) + ";" : std::string("none;");
    }
    return state;
}

bool GameDir::restore(std::vector<std::string>& said, Failure& failure) {
    look();
    if (!look_.installed) {
        return failure.set("error: --restore: the game's directory " + dir_ +
                           " does not hold the pair that brevalt installed (the game's updater may have replaced "
                           "it, or a file of your own stands there), so brevalt puts nothing back; nothing was "
                           "changed\n");
    }
    if (!look_.original_kept) {
        return failure.set("error: --restore: the game's own pair is no longer in " + home_ +
                           " as brevalt kept it; nothing was changed\n");
    }
    if (!can_rename_pair(failure) || !prepare_journal(failure)) return false;
    EarlierFile earlier[2];
    const char* names[2] = {"sound.mul", "soundidx.mul"};
    const BuildInput* installed[2] = {&installed_sound_, &installed_index_};
    for (int k = 0; k < 2; ++k) {
        earlier[k].fate = EarlierFile::Fate::kRemove;
        earlier[k].proof = installed[k]->proof;
        earlier[k].aside = free_temporary_name(dir_, std::string(names[k]) + ".", ".old");
    }
    const std::string folder = look_.kept_folder;
    const PairNames kept{folder + kPathSeparator + "sound.mul", folder + kPathSeparator + "soundidx.mul"};
    Failure journal_failure;
    const PairReplacement result = move_pair_in_place(*journal_, dir_, kept, original_sound_.proof,
                                                      original_index_.proof, earlier[0], earlier[1], journal_failure);
    const std::string error = "error: the game's own pair could not be put back into " + dir_ + "\n";
    if (!result.replaced) return result.failed(error, journal_failure, failure);
    std::string why;
    (void)sync_directory(dir_, &why);
    // The pair in place is now the kept one's (the journal's pair entry
    // says so): nothing is installed. The kept pair's entry stays, for
    // that comparison; its folder, empty now, goes.
    (void)remove_empty_directory(in_dir(folder), nullptr);
    said.push_back("put the game's own soundidx.mul and sound.mul back into " + dir_ + " from " + in_dir(folder));
    for (const std::string& line : result.left) said.push_back(line);
    look_ = GameLook{};
    return true;
}

std::vector<BuiltPair> built_pairs(const Journal& journal) {
    std::vector<BuiltPair> pairs;
    const std::vector<std::string> w = journal.latest(kBuiltPairsEntry);
    for (size_t at = 0; at + 5 <= w.size(); at += 5) {
        BuiltPair pair;
        if (!signed_word(w[at], pair.date) || !parse_proof(w, at + 1, pair.proofs.sound) ||
            !parse_proof(w, at + 3, pair.proofs.index)) {
            break;
        }
        pairs.push_back(pair);
    }
    return pairs;
}

bool remember_built_pair(Journal& journal, const BuiltPair& pair, Failure& failure) {
    std::vector<BuiltPair> pairs = {pair};
    for (const BuiltPair& earlier : built_pairs(journal)) {
        if (pairs.size() >= kBuiltPairsKept) break;
        if (earlier.proofs.sound != pair.proofs.sound || earlier.proofs.index != pair.proofs.index) {
            pairs.push_back(earlier);
        }
    }
    std::vector<std::string> words;
    for (const BuiltPair& kept : pairs) {
        words.push_back(std::to_string(kept.date));
        for (const Proof* proof : {&kept.proofs.sound, &kept.proofs.index}) {
            for (std::string& word : words_of(proof_words(*proof))) words.push_back(std::move(word));
        }
    }
    return journal.record(kBuiltPairsEntry, words, failure);
}

bool holds_a_built_pair(const std::string& dir, const std::vector<BuiltPair>& pairs, BuiltPair& found) {
    FileStamp sound;
    if (!path_stamp(dir + kPathSeparator + "sound.mul", sound) || sound.kind != FileStamp::Kind::kFile) return false;
    for (const BuiltPair& pair : pairs) {
        if (pair.proofs.sound.size != sound.size) continue;
        if (holds(dir + kPathSeparator + "sound.mul", pair.proofs.sound) &&
            holds(dir + kPathSeparator + "soundidx.mul", pair.proofs.index)) {
            found = pair;
            return true;
        }
    }
    return false;
}
