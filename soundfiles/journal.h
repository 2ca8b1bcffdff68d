// The journal of the files the tool makes in the new directory, so that
// what a run left behind (killed, or its power gone) is known, not guessed,
// and only what the tool made is ever touched.
//
// Before the tool creates a file other than the final pair and the WAV
// files it extracts (the new pair's temporary files, the record's
// temporary file, a WAV file's new version), it appends the file's name to
// the journal; once the file exists, its identity. Before phase1 first
// creates a WAV file under its final name, a mark that it does so: a file
// that a killed run left half written there holds a strict beginning of
// what phase1 makes of its entry, which the next run finishes. Before the
// new pair takes the earlier pair's place, the names and identities of all
// four files. Each entry goes to the system in one write, so that a killed
// run's entries are all there; where a power cut would leave the next run
// guessing (before the first rename of the replacement), the journal is
// synced to the disk first.
//
// The journal is a text file of lines, each ending with a hash of the line
// before it. A last line cut short by a kill is normal and ignored; a
// journal damaged in any other way, or one written in another directory
// (copied with it), is not trusted, and nothing it names is touched.
// Where nothing is left to tidy, a run's end rewrites it to what counts for
// the next run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "platform/platform.h"
#include "soundfiles/build_state.h"

constexpr const char* kJournalName = "BRV_JOURNAL.txt";

// A file the tool was about to make, or made, and has not removed or put
// in its final place since.
struct JournaledFile {
    bool made = false;  // the identity below is known
    FileId id;
};

// The replacement of the pair: the names of the new pair's temporary files
// and of the earlier pair's backups, the identities of the new pair's
// files, and those of the earlier pair's files (none where a file did not
// exist). Identities stay with a file whatever name it has.
struct PairInJournal {
    std::string sound_new;
    std::string index_new;
    std::string sound_old;
    std::string index_old;
    FileId new_sound;
    FileId new_index;
    bool had_sound = false;
    bool had_index = false;
    FileId earlier_sound;
    FileId earlier_index;
};

class Journal {
public:
    explicit Journal(std::string new_sound_dir);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    enum class Trust {
        kNone,            // there is no journal
        kTrusted,         // read whole (but perhaps for a last line cut short)
        kDamaged,         // not written as the tool writes it
        kOtherDirectory,  // written in another directory
    };
    // Reads the journal of the directory. What it knows is below.
    Trust read();
    Trust trust() const { return trust_; }

    // Files made and not yet removed or put in place, by name.
    const std::map<std::string, JournaledFile>& files() const { return files_; }
    // A phase1 that did not end was creating WAV files under their final
    // names: one it left half written holds a strict beginning of what
    // phase1 makes of its entry.
    bool extracting() const { return extracting_; }
    // The replacement of the pair that a run began and did not end.
    const PairInJournal* open_replacement() const { return replacing_ ? &replacement_ : nullptr; }
    // Files that look like the tool's temporary files but are not in the
    // journal, that a run has mentioned already.
    bool told(const std::string& name, const FileId& id) const;
    // What the last run that put a new pair in place built it from; false
    // where the journal does not say.
    [[nodiscard]] bool last_build(BuildState& state) const;

    // Each appends one entry; false when the journal could not be written,
    // with why in `failure`: the tool then does not do what the entry
    // announces.
    [[nodiscard]] bool about_to_create(const std::string& name, Failure& failure);
    [[nodiscard]] bool made(const std::string& name, const FileId& id, Failure& failure);
    // The file is removed, or renamed to a name that is not the tool's own.
    [[nodiscard]] bool gone(const std::string& name, Failure& failure);
    // phase1 is about to create WAV files under their final names; once
    // per run, before the first.
    [[nodiscard]] bool about_to_extract(Failure& failure);
    // phase1 ended and its record is in place.
    [[nodiscard]] bool extracted(Failure& failure);
    // Appended and synced before the first rename of the replacement.
    [[nodiscard]] bool replacing(const PairInJournal& pair, Failure& failure);
    // The directory holds a whole pair (or none) and no backup.
    [[nodiscard]] bool replaced(Failure& failure);
    [[nodiscard]] bool tell(const std::string& name, const FileId& id, Failure& failure);
    // The new pair is in place, built from this.
    [[nodiscard]] bool built(const BuildState& state, Failure& failure);
    // Everything appended so far reaches the disk.
    [[nodiscard]] bool sync(Failure& failure);

    // At the end of a run: where no file is left to tidy, the journal is
    // rewritten to what the next run needs. Nothing happens where the run
    // wrote nothing to it.
    void settle();

    const std::string& path() const { return path_; }

private:
    [[nodiscard]] bool append(const std::string& entry, Failure& failure);
    [[nodiscard]] bool open_for_writing(Failure& failure);
    // Applies one entry's words to what the journal knows; false when they
    // are no entry.
    bool apply(const std::vector<std::string>& words);
    std::string header() const;
    std::string what_counts() const;
    // Drops all that read() took from the journal.
    void forget();
    // Fills `failure` for a journal that cannot be written; false.
    [[nodiscard]] bool cannot_keep(Failure& failure, const std::string& why) const;

    std::string dir_;
    std::string path_;
    FileId dir_id_;
    bool have_dir_id_ = false;
    Trust trust_ = Trust::kNone;
    uint64_t valid_size_ = 0;  // the bytes of the whole lines that read() took
    File file_;
    bool written_ = false;

    std::map<std::string, JournaledFile> files_;
    bool extracting_ = false;
    bool said_extracting_ = false;  // this run said so already
    bool replacing_ = false;
    PairInJournal replacement_;
    std::set<std::pair<std::string, FileId>> told_;
    std::vector<std::string> last_build_;  // the words of the last "built" entry
};

// One journal line: the words, a blank and the hash of the words.
std::string journal_line(const std::string& words);
// The words of a whole journal line; false when its hash does not match.
[[nodiscard]] bool journal_words(const std::string& line, std::vector<std::string>& words);
