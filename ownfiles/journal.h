// The journal of the files the tool makes in a directory of its work, so
// that what a run left behind (killed, or its power gone) is known, not
// guessed, and only what the tool made is ever touched.
//
// Before the tool creates a file other than the final pair and the WAV
// files it extracts (a temporary file that becomes the new pair, the
// extraction record, a WAV file's new version, the page of sounds, the
// journal's own compacted copy), it appends the file's name ("new");
// once the file exists, its identity ("made"); once it is written whole,
// its size and hash ("done"); once it is removed or in its final place,
// "gone". Before phase1 first creates a WAV file under its final name, a
// mark that it does so ("extracting"): a file that a killed run left half
// written there holds a strict beginning of what phase1 makes of its
// entry, which the next run finishes. Before a new pair takes the earlier
// pair's place, what each of the four files is and where it goes
// ("replace", synced to the disk). What the last build was made from
// ("built"), and other entries of which the last one counts, are kept for
// the next run.
//
// The journal is a text file of lines, each ending with a hash of the line
// before it. A last line cut short by a kill is normal and ignored; a
// journal damaged in any other way is not trusted, and nothing it names is
// touched. A journal whose directory is another (the folder was copied or
// moved) is kept, but acts only on files that prove by their size and
// hash to be the ones it names. The journal is compacted by writing what
// counts to a temporary file and renaming it over the journal, never by
// cutting it in place.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "ownfiles/stamp.h"
#include "platform/platform.h"

constexpr const char* kJournalName = "BRV_JOURNAL.txt";

// A file the tool was about to make, or made, and has not removed or put
// in its final place since.
struct JournaledFile {
    bool made = false;  // created: `identity` holds its identity then
    FileStamp identity;
    bool done = false;  // written whole: `proof` holds its bytes' size and hash
    Proof proof;
};

// What stood under one name of the pair before a replacement, and what
// becomes of it.
struct EarlierFile {
    enum class Fate {
        kNone,    // there was no file of that name
        kRemove,  // a file of the tool's last build: removed once the new pair is in place
        kKeep,    // a file that the tool did not build: kept under `aside` and named
    };
    Fate fate = Fate::kNone;
    std::string aside;  // its name while the new pair goes in, and after where kept
    Proof proof;
};

// The replacement of a pair: the names of the new pair's temporary files
// and the proofs of their bytes, and the earlier pair's files.
struct PairInJournal {
    std::string sound_new;
    std::string index_new;
    Proof new_sound;
    Proof new_index;
    // The new files are the only copies of what they hold (a kept pair
    // put back), not temporary files: going back moves them to where they
    // came from instead of removing them.
    bool move_back = false;
    EarlierFile earlier_sound;
    EarlierFile earlier_index;
};

class Journal {
public:
    // The journal `name` of the directory `dir`, in that directory or, for
    // a directory whose own names must stay as they are (the game's), in
    // `home`, a folder of the tool's beside them.
    explicit Journal(std::string dir, std::string name = kJournalName, std::string home = std::string());
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    enum class Trust {
        kNone,     // there is no journal
        kTrusted,  // read whole (but perhaps for a last line cut short)
        kCopied,   // written in another directory: acts only on files proved by their bytes
        kDamaged,  // not written as the tool writes it: nothing of it counts
    };
    // Reads the journal of the directory. What it knows is below.
    Trust read();
    Trust trust() const { return trust_; }
    // Written by brevalt 1.3, which kept identities and no proofs.
    bool earlier_version() const { return earlier_version_; }

    // Files made and not yet removed or put in place, by name.
    const std::map<std::string, JournaledFile>& files() const { return files_; }
    // A phase1 that did not end was creating WAV files under their final
    // names.
    bool extracting() const { return extracting_; }
    // The replacement of the pair that a run began and did not end.
    const PairInJournal* open_replacement() const { return replacing_ ? &replacement_ : nullptr; }
    // Files that look like the tool's but are not in the journal, and that
    // a run has named already.
    bool told(const std::string& name, const FileStamp& stamp) const;
    // The words of the last entry of this kind ("built" and the like), or
    // none.
    std::vector<std::string> latest(const std::string& kind) const;

    // Each appends one entry; false when the journal could not be written,
    // with why in `failure`: the caller then does not do what the entry
    // announces, or says why it may go on without it.
    [[nodiscard]] bool about_to_create(const std::string& name, Failure& failure);
    [[nodiscard]] bool made(const std::string& name, const FileStamp& stamp, Failure& failure);
    [[nodiscard]] bool done(const std::string& name, const Proof& proof, Failure& failure);
    // The file is removed, or renamed to its final name.
    [[nodiscard]] bool gone(const std::string& name, Failure& failure);
    // phase1 is about to create WAV files under their final names; once
    // per run, before the first.
    [[nodiscard]] bool about_to_extract(Failure& failure);
    // phase1 ended and its record is in place.
    [[nodiscard]] bool extracted(Failure& failure);
    // Appended and synced to the disk before the first rename of a
    // replacement.
    [[nodiscard]] bool replacing(const PairInJournal& pair, Failure& failure);
    // The directory holds a whole pair (or none) and no file of the
    // replacement but those kept.
    [[nodiscard]] bool replaced(Failure& failure);
    [[nodiscard]] bool tell(const std::string& name, const FileStamp& stamp, Failure& failure);
    // An entry of which the last one counts: `words` after the kind.
    [[nodiscard]] bool record(const std::string& kind, const std::vector<std::string>& words, Failure& failure);
    // Everything appended so far reaches the disk.
    [[nodiscard]] bool sync(Failure& failure);
    // Nothing that read() took counts any more: the next entry starts the
    // journal anew (one copied from another directory that must not be
    // applied here).
    void start_afresh();

    // At the end of a run that wrote to the journal: where it has grown
    // well beyond what counts, it is compacted (written anew to a temporary
    // file that replaces it). A journal that cannot be compacted stays as
    // it is: it still says the same.
    void settle();

    const std::string& path() const { return path_; }
    // The directory whose files the journal names; their names are in it.
    const std::string& dir() const { return dir_; }
    // The folder that holds the journal, and the journal's file name.
    const std::string& home() const { return home_; }
    const std::string& name() const { return name_; }
    // Whether `text` begins as this directory's journal does: what a run
    // that compacted it wrote to its temporary file.
    bool is_own_text(const std::string& text) const { return text.rfind(header(), 0) == 0; }

private:
    [[nodiscard]] bool append(const std::vector<std::string>& words, Failure& failure);
    [[nodiscard]] bool open_for_writing(Failure& failure);
    // Writes what counts to a temporary file and renames it over the
    // journal; the journal is then open for appending.
    [[nodiscard]] bool compact(Failure& failure);
    // Applies one entry's words to what the journal knows; false when they
    // are no entry.
    bool apply(const std::vector<std::string>& words);
    bool apply_earlier_version(const std::vector<std::string>& words);
    std::string header() const;
    // Every line that the journal's state needs, header first.
    std::string what_counts() const;
    // Drops all that read() took from the journal.
    void forget();
    // Fills `failure` for a journal that cannot be written; false.
    [[nodiscard]] bool cannot_keep(Failure& failure, const std::string& why) const;

    std::string dir_;
    std::string home_;  // where the journal itself is
    std::string name_;
    std::string path_;
    FileStamp dir_stamp_;
    bool have_dir_stamp_ = false;
    Trust trust_ = Trust::kNone;
    bool earlier_version_ = false;
    bool whole_ = true;  // the file holds only whole lines of this version
    size_t lines_ = 0;   // in the file, read and appended
    File file_;
    bool written_ = false;

    std::map<std::string, JournaledFile> files_;
    bool extracting_ = false;
    bool said_extracting_ = false;  // this run said so already
    bool replacing_ = false;
    PairInJournal replacement_;
    std::set<std::pair<std::string, std::string>> told_;  // name, identity words
    std::map<std::string, std::vector<std::string>> latest_;
};

// One journal line: the words, a blank and the hash of the words.
std::string journal_line(const std::string& words);
// The words of a whole journal line; false when its hash does not match.
[[nodiscard]] bool journal_words(const std::string& line, std::vector<std::string>& words);
