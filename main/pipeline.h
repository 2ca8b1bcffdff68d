// One run of the tool as a pipeline of steps over the objects it owns: the
// two directories, the options, the old archive's files, the slot table
// (lent by the caller), the patch list, the directory's lock, the journal
// and the run log. Each step does what its name says, prints the lines
// that are part of its work (progress, per-slot lines, what it found), and
// returns false after filling one Failure, which the caller alone prints.
// The steps are taken in the order they are declared; run control
// (run.cpp) takes them and words their failures.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/report.h"
#include "common/run_paths.h"
#include "ownfiles/build_record.h"
#include "ownfiles/install.h"
#include "ownfiles/journal.h"
#include "page/sound_page.h"
#include "patch/named_files.h"
#include "patch/patch_list.h"
#include "platform/platform.h"
#include "slots/slot_table.h"
#include "soundfiles/extract.h"
#include "soundfiles/index_reader.h"
#include "soundfiles/new_archive.h"
#include "soundfiles/old_sound_file.h"

constexpr const char* kLogName = "BRV_LOG.txt";

struct RunOptions {
    bool convert = false;
    bool install = false;  // put the new pair into the game's directory
    bool restore = false;  // put the game's own pair back, and nothing else
};

// What a failed run left of the new directory's pair, for its last line.
enum class PairAfter { kChanged, kAsItWasWithPair, kAsItWasWithoutPair };

// The page of every sound after the run: not made (phase1 or phase2 did
// not get that far), written, as it was already, or not written.
enum class PageAfter { kNone, kWritten, kUnchanged, kFailed };

class Pipeline {
public:
    Pipeline(Report& report, SlotTable& slots) : report_(report), slots_(slots) {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The two directories of the command line; says them. Refuses an empty
    // one, one directory twice, and --convert where this build cannot.
    [[nodiscard]] bool take_directories(const std::vector<std::string>& directories, const RunOptions& options);
    // Before anything of the game's directory is read: takes its lock,
    // makes a pair that a killed install or restore left there whole, and
    // looks at what it holds. Where it holds the pair that brevalt
    // installed, the game's own sounds are read from the pair it keeps.
    // With --install, refuses a directory that cannot take the install.
    [[nodiscard]] bool take_game_dir();
    // --restore: the game's own pair back in place of the installed one.
    [[nodiscard]] bool restore_game_pair();
    // The names of the game's soundidx.mul and sound.mul: where either is
    // missing, the one file whose name differs from it in letter case alone
    // (a copy from a Windows disc), which is said; several are refused.
    [[nodiscard]] bool find_old_files();
    // The old soundidx.mul into the slot table.
    [[nodiscard]] bool read_old_index();
    // An old sound of 8,400,000 bytes or more (the sample buffer's size) is
    // refused, as the tool always did: the archives it reads and writes
    // hold no larger entry.
    [[nodiscard]] bool check_biggest_sound();
    // Creates a missing new_sound_dir whose parent exists; refuses one that
    // is no directory.
    [[nodiscard]] bool make_new_dir();
    // Reads patch_list.txt. Refuses a list that is no text (UTF-16 with a
    // NUL character or half a surrogate pair), one with lines whose slot
    // reads as another than it looks, and a new_sound_dir that looks like
    // the game's own (a pair and no list).
    // A list that is missing or cannot be read fails only phase2.
    [[nodiscard]] bool read_patch_list();
    // One run at a time in a directory: a second one waits for the lock.
    // What the new directory's pair is before the run is taken once the
    // lock is held, so that another run's work is not this run's.
    [[nodiscard]] bool lock_new_dir();
    // Holding the lock: reads the journal, and ends what a run that did not
    // end left there; names files that only look like the tool's.
    [[nodiscard]] bool tidy_new_dir();
    // Refuses a game's directory that holds a pair that brevalt built
    // (copied there by hand), which is not the game's own to extract.
    [[nodiscard]] bool check_game_pair();
    // The run log, in the current directory or else in new_sound_dir; the
    // run does not depend on it.
    [[nodiscard]] bool open_log();
    // phase1: opens the old sound.mul and extracts its sounds.
    [[nodiscard]] bool extract_old_sounds();
    // phase2: applies the patch list to the slot table. Then the page of
    // every sound tells what the run gives each slot; where there is no
    // list, or it cannot be opened, every slot keeps the game's sound. A
    // page that cannot be written fails nothing.
    [[nodiscard]] bool apply_patch_list();
    // Whether the new directory already holds the pair that this run would
    // write: what the journal says the last build was made from is
    // compared with what this run would build it from (build_record.h).
    // Any doubt means writing it anew, and the run log says why. Never
    // fails.
    [[nodiscard]] bool check_up_to_date();
    // phase3: writes the new pair and puts it in place, and keeps in the
    // journal what it was built from; where it is up to date, says so and
    // writes nothing.
    [[nodiscard]] bool write_new_pair();
    // --install: the new pair into the game's directory.
    [[nodiscard]] bool install_new_pair();
    // At the end of every run that took its directories: the journal is
    // settled, the log closed.
    void finish();

    const Failure& failure() const { return failure_; }
    // What run control's last lines say.
    PairAfter pair_after() const;
    const std::string& log_name() const { return log_name_; }
    const RunPaths& paths() const { return paths_; }
    const ExtractSummary& extracted() const { return extracted_; }
    const PatchCounts& patch_counts() const { return patch_counts_; }
    const NewArchiveSummary& archive() const { return archive_; }
    // What the game's directory steps said, for the run's last lines.
    const std::vector<std::string>& game_said() const { return game_said_; }
    const RunOptions& options() const { return options_; }
    // The game's pair is not as it was when the run took the directory.
    bool game_changed() const;
    // The game's directory as the command line gives it.
    const std::string& game_dir() const { return game_dir_; }
    // Where the game's own pair is kept.
    std::string kept_dir() const { return game_ ? game_->kept_path() : std::string(); }
    bool has_directories() const { return have_directories_; }
    PageAfter page_after() const { return page_after_; }
    // Why the page could not be written.
    const Failure& page_failure() const { return page_failure_; }
    // There is no patch list: a first run, which extracts and stops there.
    bool patch_list_missing() const { return patch_list_.form == PatchListForm::kMissing; }

private:
    // The new directory's pair: its two files' stamps, or nothing.
    std::string pair_state() const;
    [[nodiscard]] bool open_old_sound();
    // What this run builds the new pair from, as far as it knows before
    // writing: all but the named files and the new pair.
    BuildRecord inputs() const;
    // The last build that the journal records; false where there is none.
    bool last_build(BuildRecord& built) const;
    // The pair that the last build left, as far as the files in place
    // still prove to be it.
    LastPair last_pair() const;
    void remember_build();
    // The game's titles and WAV files' names of the slots that patch lines
    // name, which phase2 replaces in the slot table.
    void keep_game_names();
    // The page's row of the next slot after `slot` that holds a sound, in
    // the game's archive or from the patch list (where phase2 `applied`
    // it); false after the last.
    bool next_page_row(int& slot, bool applied, PageRow& row) const;
    // Writes the page where the page there is not the one these facts make.
    void write_page(bool applied);
    // The page in the new directory is made of the facts that `facts`
    // hashes (only asked for where there is a page), and its bytes are as
    // it was made: read through once, never whole in memory.
    bool page_is_made_of(const std::function<uint64_t()>& facts) const;

    Report& report_;
    SlotTable& slots_;
    RunPaths paths_;
    RunOptions options_;
    bool have_directories_ = false;
    std::string pair_before_;
    std::string old_index_path_;
    OldIndex old_index_;
    BuildInput old_index_input_;  // its stamp taken before the index was read
    OldSoundFile old_sound_;
    bool up_to_date_ = false;
    bool have_last_build_ = false;
    BuildRecord last_build_;
    PatchList patch_list_;
    DirectoryLock lock_;
    DirectoryLock game_lock_;
    std::unique_ptr<GameDir> game_;
    std::vector<std::string> game_said_;
    std::string game_before_;
    std::string game_dir_;
    std::unique_ptr<Journal> journal_;
    std::vector<std::string> tidied_;
    std::vector<std::string> lookalikes_;
    std::string log_path_;
    std::string log_name_ = kLogName;
    ExtractSummary extracted_;
    PatchCounts patch_counts_;
    NewArchiveSummary archive_;
    std::map<int, std::pair<std::string, std::string>> game_names_;  // slot: title, WAV file's name
    PageAfter page_after_ = PageAfter::kNone;
    Failure page_failure_;
    Failure failure_;
};
