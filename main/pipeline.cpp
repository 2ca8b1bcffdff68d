/*
 * Carries one run through its steps as methods of Pipeline that share its state: the paths, the
 * game's directory, the journal, the slots read from the old index, the patch list, and what
 * extraction and building produced. Steps report a refusal through failure_ and return false.
 * Later steps read what earlier ones set: journal_ from tidy_new_dir, slots_ from read_old_index,
 * up_to_date_ and last_build_ from check_up_to_date, archive_ from write_new_pair. pair_state
 * strings, taken before and after, tell whether the new pair changed; game_before_ does the same
 * for the game's pair.
 */
#include "main/pipeline.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>

#include "common/hash.h"
#include "common/plural.h"
#include "ownfiles/leftovers.h"
#include "ownfiles/names.h"
#include "ownfiles/own_file.h"
#include "ownfiles/pair.h"
#include "soundfiles/archive.h"
#include "wav/convert.h"

#ifndef BREVALT_VERSION
// A build that defines no version keeps "0" as the version in its build records.
#define BREVALT_VERSION "0"
#endif

namespace {

// The directory that holds `path`: "." for a name without a directory.
std::string parent_of(std::string path) {
    // Both separators count, and trailing ones are dropped first: "a/b/" gives "a", "/x" gives
    // "/", and "x" gives ".".
    const auto is_separator = [](char c) { return c == '/' || c == kPathSeparator[0]; };
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    const size_t last = path.find_last_of(std::string("/") + kPathSeparator);
    if (last == std::string::npos) return ".";
    return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

// The refusal of a game's directory that lacks `name` and holds several
// names that differ from it in letter case alone.
std::string names_in_other_case_line(const std::string& dir, const std::string& name,
                                     const std::vector<std::string>& others) {
    // Joins the names with ", " and states their count, so for sound.mul and others {Sound.mul,
    // SOUND.MUL} the line reads "... but 2 files ...: Sound.mul, SOUND.MUL; ...".
    std::string names;
    for (const std::string& other : others) {
        if (!names.empty()) names += ", ";
        names += other;
    }
    return "error: " + dir + " has no " + name + ", but " + std::to_string(others.size()) +
           " files whose names differ from it in letter case alone: " + names +
           "; brevalt cannot tell which is the game's: rename that one to " + name + "\n";
}

// Used only to decide whether the usage error adds the note about a trailing backslash that
// swallowed its closing quote.
bool any_holds_quote(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find('"') != std::string::npos; });
}

}  // namespace

// Checks the count, then emptiness, then sameness, then conversion support. Paths, options and the
// old archive's names are stored, and have_directories_ set, only once all of these pass, so a
// refusal leaves the pipeline without directories.
bool Pipeline::take_directories(const std::vector<std::string>& args, const RunOptions& options) {
    // A swallowed quote changes the count: "C:\Game\" new arrives as one argument holding a quote,
    // so the count is 1 and the note is added.
    if (args.size() != 2) {
        std::string lines = "error: instead of 2 parameters you have given " + std::to_string(args.size()) +
                            "\nusage: brevalt.exe old_sound_dir new_sound_dir\n";
        if (any_holds_quote(args)) {
            lines +=
                "note: an argument holds a \": a quoted directory that ends in \\ swallows its closing quote "
                "(\\\" is a quote); leave out the last backslash: \"C:\\Game\" instead of \"C:\\Game\\\"\n";
        }
        return failure_.set(lines);
    }
    const std::string& old_dir = args[0];
    const std::string& new_dir = args[1];
    // Names the empty one, or both when both are empty.
    if (old_dir.empty() || new_dir.empty()) {
        return failure_.set(std::string("error: ") +
                            (old_dir.empty() && new_dir.empty() ? "old_sound_dir and new_sound_dir"
                             : old_dir.empty()                  ? "old_sound_dir"
                                                                : "new_sound_dir") +
                            " is empty; give a directory (. for the current one)\n");
    }
    // Equal texts, or two names of one directory: phase3 would otherwise
    // write the new archive over the one it reads from.
    if (old_dir == new_dir || same_directory(old_dir, new_dir)) {
        return failure_.set("error: old_sound_dir & new_sound_dir have to differ\n" +
                            (old_dir == new_dir ? "  both are " + old_dir
                                                : "  " + old_dir + " and " + new_dir + " are the same directory") +
                            "\n");
    }
    // A build without the libraries is refused before any loading is tried.
    if (options.convert && !conversion_available()) {
        return failure_.set(
            "error: this build of brevalt cannot convert (--convert): it was built without "
            "libsndfile and libsoxr; build it where they are installed (Debian: libsndfile1-dev "
            "libsoxr-dev), or convert the files with sox\n");
    }
    // Loaded here, before anything is written, and only for --convert: a
    // run that does not convert never loads them.
    Failure unloaded;
    // The library's path goes into the message text, and its reason is passed as the failure's
    // reason.
    if (options.convert && !load_conversion(unloaded)) {
        return failure_.set("error: this run of brevalt cannot convert (--convert): " + unloaded.path +
                                " could not be loaded; install libsndfile and libsoxr (Debian: libsndfile1 "
                                "libsoxr0; on Windows the DLLs of brevalt's zip go beside brevalt.exe), or "
                                "convert the files with sox\n",
                            std::string(), unloaded.reason);
    }
    options_ = options;
    paths_ = RunPaths{old_dir, new_dir};
    // game_dir_ keeps the argument as given; paths_.old_dir may later be moved to where brevalt
    // kept the game's own pair.
    game_dir_ = old_dir;
    // These paths are defaults; find_old_files sets them again from paths_.old_dir once
    // take_game_dir has settled it.
    old_index_path_ = paths_.in_old("soundidx.mul");
    old_sound_.path = paths_.in_old("sound.mul");
    report_.say("Old UO-sounds directory: %s\nNew UO-sounds directory: %s\n\n", old_dir.c_str(), new_dir.c_str());
    // A first state only: lock_new_dir and tidy_new_dir take it again once the directory is locked
    // and tidied.
    pair_before_ = pair_state();
    have_directories_ = true;
    return true;
}

// Gives sound.mul then soundidx.mul as "size modified id;" each, or "none;" where the path is not
// a regular file. Before a first build it reads "none;none;", and two calls differ where either
// file's size, modification time or identity index changed.
std::string Pipeline::pair_state() const {
    std::string state;
    for (const char* name : {"sound.mul", "soundidx.mul"}) {
        FileStamp stamp;
        if (path_stamp(paths_.in_new(name), stamp) && stamp.kind == FileStamp::Kind::kFile) {
            state += std::to_string(stamp.size) + " " + std::to_string(stamp.modified) + " " +
                     std::to_string(stamp.id.index) + ";";
        } else {
            state += "none;";
        }
    }
    return state;
}

PairAfter Pipeline::pair_after() const {
    if (pair_state() != pair_before_) return PairAfter::kChanged;
    // A change wins; otherwise "none;none;" tells whether there was any pair at all.
    return pair_before_ != "none;none;" ? PairAfter::kAsItWasWithPair : PairAfter::kAsItWasWithoutPair;
}

bool Pipeline::take_game_dir() {
    const std::string dir = game_dir_;
    // game_ is made even where dir is no directory, but the lock is taken only for a directory.
    game_ = std::make_unique<GameDir>(dir);
    // The game's directory first, then the new one: every run takes the
    // two locks in that order.
    if (path_kind(dir) == PathKind::kDirectory && game_lock_.take(dir, false) == DirectoryLock::Result::kBusy) {
        report_.say("waiting for another run of brevalt in %s to end\n", dir.c_str());
        report_.flush();
        (void)game_lock_.take(dir, true);
    }
    // An interruption during the wait ends the step with false and sets no failure.
    if (interrupted()) return false;
    bool copied = false;
    // tidy sets copied for a journal written in another folder, which it does not apply; its lines
    // name what a stopped earlier run left.
    const std::vector<std::string> tidied = game_->tidy(copied);
    if (copied) {
        report_.say(
            "note: %s was written in another folder (the game's folder was copied or moved): brevalt does not apply "
            "it here\n",
            (game_->kept_path() + kPathSeparator + kJournalName).c_str());
    }
    if (!tidied.empty()) {
        report_.say("found what an earlier run of brevalt left in %s when it was stopped:\n", dir.c_str());
        for (const std::string& line : tidied) report_.say("  %s\n", line.c_str());
    }
    const GameLook& look = game_->look();
    // Where the game's directory holds brevalt's own pair, the game's sounds can only come from
    // where brevalt kept them, so without them the run stops.
    if (look.installed) {
        if (!look.original_kept) {
            return failure_.set("error: the game's directory " + dir +
                                " holds the pair that brevalt installed, but the game's own pair is no longer where "
                                "brevalt kept it, in " +
                                game_->kept_path() +
                                "\n  get the game's own soundidx.mul and sound.mul back (the game's updater or its "
                                "repair, or a backup), then run brevalt again\n");
        }
        // find_old_files() takes the names from there.
        paths_.old_dir = game_->kept_path();
        report_.say(
            "the game's directory holds the pair that brevalt installed; the game's own sounds are read "
            "from %s\n",
            paths_.old_dir.c_str());
    } else if (look.replaced_since_install) {
        report_.say(
            "the pair in %s is no longer the one that brevalt installed (the game's update?): brevalt takes "
            "it as the game's own%s\n",
            dir.c_str(),
            look.original_kept
                ? ("; the game's earlier pair, which brevalt kept in " + game_->kept_path() + ", may be deleted")
                      .c_str()
                : "");
    }
    // Taken after tidying, so game_changed compares against what this run found rather than what a
    // stopped run left.
    game_before_ = game_->pair_state();
    if (options_.install && !game_->can_install(failure_)) return false;
    return true;
}

bool Pipeline::restore_game_pair() {
    std::vector<std::string> said;
    if (!game_->restore(said, failure_)) return false;
    game_said_ = said;
    return true;
}

bool Pipeline::check_game_pair() {
    // Passes without checking where there is no game object, where the game's directory holds
    // brevalt's installed pair (read from the kept place instead), or before tidy_new_dir has made
    // the journal.
    if (!game_ || game_->look().installed || !journal_) return true;
    // The game's sound.mul that the last build read, still as it was: the
    // check passed then, and nothing need be read now.
    BuildRecord built;
    FileStamp now;
    // The read is skipped only where a build is recorded, the current sound.mul's stamp has the
    // recorded kind and version, and too_recent does not hold for the recorded stamp and the
    // moment it was taken.
    if (last_build(built) && path_stamp(old_sound_.path, now) && built.game_sound.stamp.kind == now.kind &&
        same_version(built.game_sound.stamp, now) && !too_recent(built.game_sound.stamp, built.game_sound.taken_at)) {
        return true;
    }
    BuiltPair found;
    // Otherwise the game's directory is compared with the pairs the journal remembers building; a
    // match refuses the run, dated by found.date.
    if (!holds_a_built_pair(paths_.old_dir, built_pairs(*journal_), found)) return true;
    return failure_.set(
        "error: the game's directory " + paths_.old_dir + " holds the archive that brevalt built in " + paths_.new_dir +
        " on " + run_date(found.date) +
        ", not the game's own: brevalt does not take the game's sounds from it\n"
        "  get the game's own soundidx.mul and sound.mul back (the game's updater or its repair, or a backup), "
        "then run brevalt again\n"
        "  (brevalt --restore puts back only a pair that brevalt kept itself, when it installed the new one with "
        "--install)\n");
}

// False without a game object; otherwise any difference from the state take_game_dir kept.
bool Pipeline::game_changed() const { return game_ && game_->pair_state() != game_before_; }

// Tries the exact names first. Where the system reports one missing, a single variant in other
// letter case is taken instead and told in one note; several variants refuse the run; none leaves
// the exact path for reading to fail on.
bool Pipeline::find_old_files() {
    std::string missing;
    std::string found;
    for (std::string* path : {&old_index_path_, &old_sound_.path}) {
        const std::string name = path == &old_index_path_ ? "soundidx.mul" : "sound.mul";
        *path = paths_.in_old(name);
        // Where the system finds the name in any letter case, it is there.
        if (path_kind(*path) != PathKind::kMissing) continue;
        const std::vector<std::string> others = names_in_other_case(paths_.old_dir, name);
        if (others.size() > 1) return failure_.set(names_in_other_case_line(paths_.old_dir, name, others));
        if (others.empty()) continue;
        *path = paths_.in_old(others[0]);
        if (!missing.empty()) {
            missing += " and ";
            found += " and ";
        }
        missing += name;
        found += others[0];
    }
    if (!missing.empty()) {
        const bool both = missing.find(" and ") != std::string::npos;
        report_.say("note: %s has no %s; brevalt reads %s, the same name%s in other letter case\n",
                    paths_.old_dir.c_str(), missing.c_str(), found.c_str(), both ? "s" : "");
    }
    return true;
}

bool Pipeline::read_old_index() {
    report_.say("reading index file\n");
    // Its stamp before its bytes are read; its bytes' proof as they are
    // read.
    old_index_input_ = take_input(old_index_path_, true, false);
    // On failure the input stays unproved; the proof is set only from the size and hash that
    // read_index_file found.
    if (!read_index_file(old_index_path_, slots_, old_index_, failure_)) return false;
    old_index_input_.proved = true;
    old_index_input_.proof = Proof{old_index_.file_size, old_index_.file_hash};
    report_.say("done\n\nnumber of wav files in old sound files: %i\n", old_index_.sound_count);
    report_.say("%s", index_end_warning(old_index_.end).c_str());
    return true;
}

bool Pipeline::check_biggest_sound() {
    uint32_t biggest = 0;
    // Only slots whose offset is not kEmptyOffset count. The step fails where the longest length
    // is kSampleBufferSize or more, so a length equal to it already fails.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Location& where = slots_.location(slot);
        if (where.offset != kEmptyOffset) biggest = std::max(biggest, where.length);
    }
    report_.say("biggest old sample: %i bytes\n", static_cast<int>(biggest));
    return biggest < kSampleBufferSize;
}

bool Pipeline::make_new_dir() {
    const std::string& dir = paths_.new_dir;
    const PathKind kind = path_kind(dir);
    // An existing directory passes untouched; only a missing one is made.
    if (kind == PathKind::kDirectory) return true;
    if (kind != PathKind::kMissing) return failure_.set("error: new_sound_dir " + dir + " is not a directory\n");
    std::string why;
    if (!make_directory(dir, &why)) {
        // Where the parent is a directory, the system's reason says why.
        return failure_.set("error: new_sound_dir " + dir + " does not exist and cannot be created" +
                                (path_kind(parent_of(dir)) == PathKind::kDirectory
                                     ? ""
                                     : " (a missing directory is created only where its parent directory exists)") +
                                "\n",
                            dir, why);
    }
    report_.say("created new_sound_dir: %s\n", dir.c_str());
    return true;
}

bool Pipeline::read_patch_list() {
    // Read from the new directory's prefix, in_new(""), which is the form the free function takes.
    patch_list_ = ::read_patch_list(paths_.in_new(""));
    // As in prepare_new_dir: a missing list passes unless both archive files sit beside it.
    if (patch_list_.form == PatchListForm::kMissing && path_kind(paths_.in_new("soundidx.mul")) != PathKind::kMissing &&
        path_kind(paths_.in_new("sound.mul")) != PathKind::kMissing) {
        return failure_.set("error: new_sound_dir " + paths_.new_dir +
                            " holds a soundidx.mul and a sound.mul but no patch_list.txt:\n"
                            "  it looks like the game's own directory, or the two directories are swapped;\n"
                            "  the order is: brevalt old_sound_dir new_sound_dir\n");
    }
    // A list that cannot be read as text, or that holds lines whose slot
    // reads as another than it looks, stops the run before it writes
    // anything.
    if (patch_list_.form == PatchListForm::kUndecodable || patch_list_.form == PatchListForm::kRefusedLines) {
        // The list's own failure is taken whole rather than set anew.
        failure_ = patch_list_.failure;
        return false;
    }
    return true;
}

bool Pipeline::lock_new_dir() {
    // The same wait as in take_game_dir. The pair state taken after it counts, since another run
    // may have changed the pair while this one waited.
    if (lock_.take(paths_.new_dir, false) == DirectoryLock::Result::kBusy) {
        report_.say("waiting for another run of brevalt in %s to end\n", paths_.new_dir.c_str());
        report_.flush();
        (void)lock_.take(paths_.new_dir, true);
    }
    // What this run may change begins here.
    pair_before_ = pair_state();
    // An interruption during the wait makes the step fail.
    return !interrupted();
}

bool Pipeline::tidy_new_dir() {
    journal_ = std::make_unique<Journal>(paths_.new_dir);
    // read() decides which entries the journal trusts; a damaged or copied journal is only told
    // here, and the tidying below works with what it kept.
    const Journal::Trust trust = journal_->read();
    if (trust == Journal::Trust::kDamaged) {
        report_.say(
            "note: %s in %s is damaged and is not used: brevalt touches none of the files it names, and starts a "
            "new one\n",
            kJournalName, paths_.new_dir.c_str());
    } else if (trust == Journal::Trust::kCopied) {
        report_.say(
            "note: the folder %s was copied or moved since brevalt last worked in it; brevalt starts its records "
            "afresh there and touches only files that prove, byte for byte, to be ones it made\n",
            paths_.new_dir.c_str());
    }
    // One listing for both: the tidying only removes what it finds, or
    // puts back what the journal names.
    const Listing candidates = leftover_candidates(paths_.new_dir);
    // tidied_ and lookalikes_ are kept for open_log, which notes them once the log is open.
    tidied_ = tidy_leftovers(*journal_, candidates);
    if (!tidied_.empty()) {
        report_.say("found what an earlier run of brevalt left in %s when it was stopped:\n", paths_.new_dir.c_str());
        for (const std::string& line : tidied_) report_.say("  %s\n", line.c_str());
    }
    lookalikes_ = lookalikes_to_tell(*journal_, candidates);
    if (!lookalikes_.empty()) {
        report_.say(
            "%s holds files named like brevalt's temporary files that brevalt did not make (or made in an "
            "earlier version, which kept no journal); it leaves them alone:\n",
            paths_.new_dir.c_str());
        for (const std::string& line : lookalikes_) report_.say("  %s\n", line.c_str());
    }
    // The state of the pair once the tidying made it whole.
    pair_before_ = pair_state();
    return true;
}

bool Pipeline::open_log() {
    std::string why;
    // log_path_ holds the full path for messages, while the first open uses the bare name in the
    // current directory.
    log_path_ = current_directory() + kPathSeparator + kLogName;
    bool opened = report_.open_log(kLogName, &why);
    if (!opened && !interrupted()) {
        report_.say("couldnt open logfile\n%s", reason_line(log_path_, why).c_str());
        // Falls back to the new directory; log_name_ changes only when that open succeeds, so
        // messages naming the log point to where it is.
        log_path_ = paths_.in_new(kLogName);
        opened = report_.open_log(log_path_, &why);
        if (opened) {
            log_name_ = log_path_;
            report_.say("the run log goes to %s instead\n", log_path_.c_str());
        } else if (!interrupted()) {
            report_.say("%sthe run goes on without a run log\n", reason_line(log_path_, why).c_str());
        }
    }
    // An interruption ends the step even where a log did open.
    if (interrupted()) return false;
    // What the run found before its log was open.
    report_.note("%s", index_end_warning(old_index_.end).c_str());
    for (const std::string& line : tidied_) report_.note("tidied: %s\n", line.c_str());
    for (const std::string& line : lookalikes_) report_.note("left alone: %s\n", line.c_str());
    return true;
}

bool Pipeline::open_old_sound() {
    // Opened once; write_new_pair calls it again and finds it open.
    if (old_sound_.file.is_open()) return true;
    std::string why;
    if (old_sound_.open(&why)) return true;
    // log_too is cleared on this failure before it is set.
    failure_.log_too = false;
    return failure_.set("cant find UO sound file\n", old_sound_.path, why);
}

bool Pipeline::extract_old_sounds() {
    if (!open_old_sound()) return false;
    // users_files names, from the patch list, which files in the new directory are the user's own.
    // extracted_ gathers strays, edited and not_files, which next_page_row and own_files read
    // later.
    if (!extract_wavs(old_sound_, paths_, slots_, users_files(paths_.in_new(""), patch_list_), *journal_, report_,
                      extracted_, failure_)) {
        return false;
    }
    if (extracted_.strays > 0) {
        // One stray gives "belongs" and "it"; any other count gives "belong" and "them".
        report_.say("note: %s in %s belong%s to no sound of the game's archive now (listed in %s); brevalt keeps %s\n",
                    plural(extracted_.strays, "WAV file").c_str(), paths_.new_dir.c_str(),
                    extracted_.strays == 1 ? "s" : "", log_name_.c_str(), extracted_.strays == 1 ? "it" : "them");
    }
    return true;
}

bool Pipeline::apply_patch_list() {
    // Kept before applying, since applying may change slots' titles and file names, and the page
    // shows the game's.
    keep_game_names();
    const bool applied = ::apply_patch_list(patch_list_, slots_, report_, patch_counts_);
    // A list read in part says nothing sure of what the slots get: the page
    // stays as it was.
    if (applied || patch_list_.form == PatchListForm::kMissing || patch_list_.form == PatchListForm::kUnopened) {
        write_page(applied);
    }
    if (applied) return true;
    failure_ = patch_list_.failure;
    return false;
}

// Only applying lines whose slot holds a game sound are kept, each mapping the slot to its title
// and file name from before the list.
void Pipeline::keep_game_names() {
    game_names_.clear();
    for (const PatchLine& line : patch_list_.lines) {
        if (line.use == LineUse::kApplies && slots_.location(line.slot).offset != kEmptyOffset) {
            game_names_.emplace(line.slot, std::make_pair(slots_.title(line.slot), slots_.file_name(line.slot)));
        }
    }
}

// Advances slot from its last value to the next slot worth a row, fills row and returns true. It
// returns false once past kSlotCount - 1, so a caller starting at -1 visits each qualifying slot
// once.
bool Pipeline::next_page_row(int& slot, bool applied, PageRow& row) const {
    while (++slot < kSlotCount) {
        const Location& where = slots_.location(slot);
        const bool game_sound = where.offset != kEmptyOffset;
        const bool named = applied && slots_.named(slot);
        // A slot shows where it holds a game sound or the applied list names it.
        if (!game_sound && !named) continue;
        const bool gets_sound = !slots_.holds_no_sound(slot);
        // A named slot with no game sound that gets no sound would empty an empty slot, so it has
        // no row.
        if (!game_sound && !gets_sound) continue;
        // Every field is reset because the same row is reused from call to call.
        row.slot = slot;
        row.title.clear();
        row.sample_bytes = 0;
        row.wav_name.clear();
        row.wav = WavHolds::kNone;
        row.gets = SlotGets::kGameSound;
        row.other_name.clear();
        if (game_sound) {
            const auto game = game_names_.find(slot);
            if (game != game_names_.end()) {
                row.title = game->second.first;
                row.wav_name = game->second.second;
            } else {
                row.title.assign(slots_.title(slot));
                row.wav_name.assign(slots_.file_name(slot));
            }
            // The length less the title part: a length of kTitleSize + 100 gives 100, and shorter
            // lengths give 0 rather than wrapping.
            row.sample_bytes = where.length >= kTitleSize ? where.length - static_cast<uint32_t>(kTitleSize) : 0;
            // not_files wins over edited; neither means the WAV holds the game's sound.
            row.wav = extracted_.not_files.count(slot) > 0 ? WavHolds::kNoFile
                      : extracted_.edited.count(slot) > 0  ? WavHolds::kEdit
                                                           : WavHolds::kGameSound;
        }
        // Named with a sound gives kReplaced over a game sound and kFilled in an empty slot; named
        // without one gives kEmptied.
        if (named && gets_sound) {
            row.gets = game_sound ? SlotGets::kReplaced : SlotGets::kFilled;
            row.other_name = slots_.file_name(slot);
        } else if (named) {
            row.gets = SlotGets::kEmptied;
        }
        return true;
    }
    return false;
}

void Pipeline::write_page(bool applied) {
    // Each call of rows() makes a fresh generator starting at slot -1, so the facts and the page
    // each walk every row from the start.
    const auto rows = [this, applied] {
        return [this, applied, slot = -1](PageRow& row) mutable { return next_page_row(slot, applied, row); };
    };
    // Written only where the page there is not the one these facts make,
    // so that a run with nothing to do writes nothing.
    if (page_is_made_of([&] { return sound_page_facts(rows()); })) {
        page_after_ = PageAfter::kUnchanged;
        return;
    }
    // Made under a temporary name and renamed over the page: the page is
    // never half written, and a killed run's temporary file is tidied
    // through the journal.
    const std::string page = sound_page(rows());
    OwnFile file(*journal_, paths_.new_dir, std::string(kPageName) + ".", ".tmp");
    // page_failure_ is reset so an earlier failure does not carry over; the && chain stops at the
    // first step that fails, giving kFailed.
    page_failure_ = Failure();
    page_after_ = file.create(page_failure_) && file.write(page.data(), page.size(), page_failure_) &&
                          file.finish(false, page_failure_) && file.put_in_place(kPageName, page_failure_)
                      ? PageAfter::kWritten
                      : PageAfter::kFailed;
}

// Hashes everything before the last kPageEndSize bytes and hands the end, the facts and that hash
// to page_end_matches. A missing page, one shorter than its end, or any short read counts as not
// made of them, and facts is called only after a whole page was read.
bool Pipeline::page_is_made_of(const std::function<uint64_t()>& facts) const {
    File page;
    FileStamp stamp;
    if (!page.open(paths_.in_new(kPageName), "rb", nullptr) || !file_stamp(page, stamp) || stamp.size < kPageEndSize) {
        return false;
    }
    page.unbuffered();
    // Read through a small buffer: the page is never whole in memory.
    Hasher before_end;
    std::array<char, 16384> buffer{};
    size_t got = 0;
    // With 20000 bytes to hash, the loop reads 16384 and then 3616.
    for (uint64_t left = stamp.size - kPageEndSize; left > 0; left -= got) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!page.read(buffer.data(), want, got, nullptr) || got != want) return false;
        before_end.update(buffer.data(), got);
    }
    std::string end(kPageEndSize, '\0');
    if (!page.read(&end[0], end.size(), got, nullptr) || got != end.size()) return false;
    return page_end_matches(end, facts(), before_end.digest());
}

// What a build depends on, without outputs or date; libraries are recorded only when converting.
// check_up_to_date and remember_build both start from it, so compare_builds sees the same fields
// on both sides.
BuildRecord Pipeline::inputs() const {
    BuildRecord now;
    now.version = BREVALT_VERSION;
    now.convert = options_.convert;
    if (options_.convert) now.libraries = conversion_libraries();
    now.patch_list_hash = patch_list_.content_hash;
    now.game_index = old_index_input_;
    now.game_sound = old_sound_.input;
    return now;
}

bool Pipeline::last_build(BuildRecord& built) const {
    if (!journal_) return false;
    const std::vector<std::string> words = journal_->latest(kBuiltEntry);
    // The current entry wins; the earlier form is read only where no current one is kept.
    if (!words.empty()) return parse_build_record(words, built);
    const std::vector<std::string> earlier = journal_->latest(kEarlierBuiltEntry);
    return !earlier.empty() && parse_earlier_build_record(earlier, built);
}

LastPair Pipeline::last_pair() const {
    LastPair last;
    // The pair that the last replacement put in place, where no build was
    // recorded after it (a run killed in between): known by its bytes.
    Proof sound;
    Proof index;
    // A pair proved in place that differs from the recorded build's outputs was put there by a run
    // killed before it recorded its build, so its proofs are taken as known.
    if (journal_ && pair_in_place(*journal_, sound, index) &&
        !(have_last_build_ && last_build_.new_sound.proved && last_build_.new_sound.proof == sound &&
          last_build_.new_index.proof == index)) {
        last.sound.known = true;
        last.sound.proof = sound;
        last.index.known = true;
        last.index.proof = index;
        return last;
    }
    if (!have_last_build_) return last;
    const auto known = [&](const BuildInput& output, const char* name) {
        LastBuild built;
        // An output that was no regular file gives a LastBuild with known false.
        if (output.stamp.kind != FileStamp::Kind::kFile) return built;
        built.stamp = output.stamp;
        built.taken_at = output.taken_at;
        built.proof = output.proof;
        built.known = output.proved;
        // 1.3 kept the pair's stamps only, taken as it put the pair in
        // place, which it trusted as its own last write: where they are
        // still those of the files in place (identity, size, both times),
        // the files are its build, and their bytes are proved now.
        FileStamp now;
        const std::string path = paths_.in_new(name);
        if (!built.known && last_build_.earlier_version && path_stamp(path, now) && same_version(now, output.stamp)) {
            built.known = prove(path, built.proof);
        }
        return built;
    };
    last.sound = known(last_build_.new_sound, "sound.mul");
    last.index = known(last_build_.new_index, "soundidx.mul");
    return last;
}

bool Pipeline::check_up_to_date() {
    up_to_date_ = false;
    have_last_build_ = last_build(last_build_);
    // A first build needs no reason.
    if (!have_last_build_) return true;
    BuildRecord now = inputs();
    // Each named file's input is taken along with its name; below, settled.named is matched to
    // these by position.
    for (const std::string& name : named_file_names(slots_)) {
        BuildInput named = take_input(named_file_path(paths_.in_new(""), name), true, false);
        named.name = name;
        now.named.push_back(named);
    }
    // The new pair's stamps are taken as well, for compare_builds to set against the recorded
    // outputs.
    now.new_sound = take_input(paths_.in_new("sound.mul"), false, false);
    now.new_index = take_input(paths_.in_new("soundidx.mul"), false, false);
    const BuildVerdict verdict = compare_builds(last_build_, now);
    // A rebuild is noted with its reason in the log only, and up_to_date_ stays false.
    if (!verdict.up_to_date) {
        report_.note("rebuilt: %s\n", verdict.reason.c_str());
        return true;
    }
    up_to_date_ = true;
    if (verdict.settled_by_hash) {
        // Stamps that were too recent to tell proved unchanged by their
        // bytes: kept anew with the moment they were taken now, so that
        // the next run need not read them again.
        BuildRecord settled = last_build_;
        const auto take_moment = [](BuildInput& kept, const BuildInput& taken) {
            kept.stamp = taken.stamp;
            kept.taken_at = taken.taken_at;
        };
        take_moment(settled.game_index, now.game_index);
        take_moment(settled.game_sound, now.game_sound);
        take_moment(settled.new_sound, now.new_sound);
        take_moment(settled.new_index, now.new_index);
        for (size_t k = 0; k < settled.named.size(); ++k) take_moment(settled.named[k], now.named[k]);
        Failure ignored;
        // Where it cannot be kept, the next run reads those files again.
        (void)journal_->record(kBuiltEntry, build_record_words(settled), ignored);
    }
    return true;
}

bool Pipeline::write_new_pair() {
    if (up_to_date_) {
        report_.say_and_note("the new archive is up to date: nothing changed since the run of %s\n",
                             run_date(last_build_.date).c_str());
        // Nothing is written; the counts come from the record so later reports read the same
        // fields as after a build.
        archive_.sounds = last_build_.sounds;
        archive_.sound_file_size = last_build_.sound_file_size;
        return true;
    }
    if (!open_old_sound()) return false;
    NamedFiles named;
    named.options.convert = options_.convert;
    named.extracted = own_files(extracted_);
    // last_pair tells write_new_archive which pair is in place now, and which parts of it are
    // known by their bytes.
    if (!write_new_archive(old_sound_, paths_, slots_, named, last_pair(), *journal_, report_, archive_, failure_)) {
        return false;
    }
    remember_build();
    return true;
}

bool Pipeline::install_new_pair() {
    if (!options_.install) return true;
    PairProofs pair{archive_.sound_proof, archive_.index_proof};
    // An up-to-date run built no proofs of its own, so it needs the journal to prove the pair in
    // place; pair_in_place puts those proofs into pair.
    if (up_to_date_ && !pair_in_place(*journal_, pair.sound, pair.index)) {
        return failure_.set("error: brevalt does not know the pair in " + paths_.new_dir +
                            " by its bytes; run it again without --install, then with it\n");
    }
    // A game's directory that already holds this pair is left as it is, and only told.
    if (game_->holds_installed(pair)) {
        game_said_ = {"the game's directory " + game_->dir() + " holds this new pair already"};
        return true;
    }
    std::vector<std::string> said;
    if (!game_->install(paths_.new_dir, pair, said, failure_)) return false;
    game_said_ = said;
    return true;
}

// What the pair in place was built from goes to the journal, for the next
// run to compare; where that cannot be written, the next run builds again.
void Pipeline::remember_build() {
    // Starts from inputs() and adds the outputs, the named files and the counts that an up-to-date
    // run later reuses.
    BuildRecord built = inputs();
    built.date = clock_now() / 1000000000;
    built.named = archive_.named;
    built.sounds = archive_.sounds;
    built.sound_file_size = archive_.sound_file_size;
    built.new_sound = take_output(paths_.in_new("sound.mul"), archive_.sound_proof);
    built.new_index = take_output(paths_.in_new("soundidx.mul"), archive_.index_proof);
    Failure ignored;
    (void)journal_->record(kBuiltEntry, build_record_words(built), ignored);
    // A pair that a hand copies into the game's directory is known for
    // brevalt's then; not one that holds just the game's own bytes.
    FileStamp game;
    // The size is compared first, so holds reads the files only where the sizes agree.
    const bool same_as_game = path_stamp(old_sound_.path, game) && game.size == archive_.sound_proof.size &&
                              holds(old_sound_.path, archive_.sound_proof) &&
                              holds(old_index_path_, archive_.index_proof);
    if (!same_as_game) {
        (void)remember_built_pair(*journal_, BuiltPair{built.date, {archive_.sound_proof, archive_.index_proof}},
                                  ignored);
    }
}

void Pipeline::finish() {
    // Settled only where tidy_new_dir made a journal.
    if (journal_) journal_->settle();
    std::string why;
    // The archive does not depend on the log, so a log that could not be
    // written is only mentioned.
    if (!report_.close_log(&why)) {
        report_.say("warning: BRV_LOG.txt could not be written completely\n%s", reason_line(log_path_, why).c_str());
    }
}
