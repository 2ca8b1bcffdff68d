/*
 * Keeps one directory's journal as an append-only text file of sealed lines: each line is its
 * words followed by a hex hash of those words, so a line that was cut short or altered is rejected
 * when read. read() replays the lines into memory and sets a Trust that says whether that state
 * counts here. The state covers files made and finished, one pending pair replacement, told names,
 * the extracting flag and the latest words of each kind. Writers go through append(), which opens
 * the file once per run, writes the line and then applies it, so memory follows the file.
 * compact() rewrites the file from what_counts() through a temporary and a rename, and settle()
 * does this at the end of a run once the file has grown well past that state.
 */
#include "ownfiles/journal.h"

#include <utility>

#include "common/hash.h"
#include "common/words.h"

namespace {

// The header line is these three words followed by the directory's volume, index and birth time,
// so read() requires exactly six words in it.
constexpr const char* kHeaderWords = "brevalt journal 2";
// What brevalt 1.3 wrote: identities, and no proofs.
constexpr const char* kEarlierHeaderWords = "brevalt journal 1";
// A journal is compacted once it holds this many lines more than what
// counts, and twice as many.
constexpr size_t kSlack = 64;

// The identity words of a file or directory: volume, index and birth time.
std::string identity_words(const FileStamp& stamp) {
    // The same three words are written by the header, by made lines and by told lines, and told()
    // compares them as text.
    return std::to_string(stamp.id.volume) + " " + std::to_string(stamp.id.index) + " " + std::to_string(stamp.born);
}

// False when fewer than three words remain from `at` or any of them does not parse; `stamp` may
// then be partly set.
bool parse_identity(const std::vector<std::string>& w, size_t at, FileStamp& stamp) {
    return w.size() >= at + 3 && unsigned_word(w[at], UINT64_MAX, stamp.id.volume) &&
           unsigned_word(w[at + 1], UINT64_MAX, stamp.id.index) && signed_word(w[at + 2], stamp.born);
}

const char* fate_word(EarlierFile::Fate fate) {
    switch (fate) {
        case EarlierFile::Fate::kRemove: return "remove";
        case EarlierFile::Fate::kKeep: return "keep";
        default: return "none";
    }
}

// This is the inverse of fate_word: only the three words it produces are accepted, and any other
// word fails the parse.
bool parse_fate(const std::string& word, EarlierFile::Fate& fate) {
    for (const auto candidate : {EarlierFile::Fate::kNone, EarlierFile::Fate::kRemove, EarlierFile::Fate::kKeep}) {
        if (word == fate_word(candidate)) {
            fate = candidate;
            return true;
        }
    }
    return false;
}

// The layout is replace, the two new names and their two proofs, then for each earlier file its
// fate, aside name and proof. Each proof takes two words, as parse_replace reads them at positions
// 3 and 5 and then at at+2, so the line has 15 words, or 16 with move-back.
std::vector<std::string> replace_words(const PairInJournal& pair) {
    std::vector<std::string> w = {"replace", escape_word(pair.sound_new), escape_word(pair.index_new)};
    for (const Proof* proof : {&pair.new_sound, &pair.new_index}) {
        for (std::string& word : words_of(proof_words(*proof))) w.push_back(std::move(word));
    }
    for (const EarlierFile* earlier : {&pair.earlier_sound, &pair.earlier_index}) {
        w.emplace_back(fate_word(earlier->fate));
        w.push_back(escape_word(earlier->aside));
        for (std::string& word : words_of(proof_words(earlier->proof))) w.push_back(std::move(word));
    }
    if (pair.move_back) w.emplace_back("move-back");
    return w;
}

bool parse_replace(const std::vector<std::string>& w, PairInJournal& pair) {
    // move_back holds only when the 16th word is exactly move-back; any other 16-word line fails
    // the size check below.
    pair.move_back = w.size() == 16 && w[15] == "move-back";
    if ((w.size() != 15 && !pair.move_back) || !unescape_word(w[1], pair.sound_new) ||
        !unescape_word(w[2], pair.index_new) || pair.sound_new.empty() || pair.index_new.empty() ||
        !parse_proof(w, 3, pair.new_sound) || !parse_proof(w, 5, pair.new_index)) {
        return false;
    }
    size_t at = 7;
    for (EarlierFile* earlier : {&pair.earlier_sound, &pair.earlier_index}) {
        // Each earlier file takes four words: fate, aside and a two-word proof. A fate other than
        // none needs an aside name to move the file to or from.
        if (!parse_fate(w[at], earlier->fate) || !unescape_word(w[at + 1], earlier->aside) ||
            !parse_proof(w, at + 2, earlier->proof) ||
            (earlier->fate != EarlierFile::Fate::kNone && earlier->aside.empty())) {
            return false;
        }
        at += 4;
    }
    return true;
}

std::string line_of(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return journal_line(text);
}

}  // namespace

// For example, the words "run 12" become "run 12 H" plus a line break, where H is the hex of
// hash_text("run 12"); journal_words splits at the last blank to check it.
std::string journal_line(const std::string& words) { return words + " " + hex_word_of(hash_text(words)) + "\n"; }

bool journal_words(const std::string& line, std::vector<std::string>& words) {
    const size_t blank = line.rfind(' ');
    uint64_t hash = 0;
    // Everything before the last blank is the hashed text. A line with no blank, a bad hex word or
    // a mismatched hash is rejected.
    if (blank == std::string::npos || !hex_word(line.substr(blank + 1), hash)) return false;
    const std::string text = line.substr(0, blank);
    if (hash != hash_text(text)) return false;
    words = words_of(text);
    // An empty text passes the hash check but yields no words, so read() counts that line as
    // damage.
    return !words.empty();
}

Journal::Journal(std::string dir, std::string name, std::string home)
    : dir_(std::move(dir)),
      home_(home.empty() ? dir_ : std::move(home)),
      name_(std::move(name)),
      path_(home_ + kPathSeparator + name_) {
    // The stamp is taken from the path or, failing that, from its target. Without either, no
    // header can match this directory, and read() treats every journal as copied.
    have_dir_stamp_ = path_stamp(dir_, dir_stamp_) || target_stamp(dir_, dir_stamp_);
}

std::string Journal::header() const {
    // Where the directory has no stamp, a default FileStamp's identity is written.
    return journal_line(std::string(kHeaderWords) + " " + identity_words(have_dir_stamp_ ? dir_stamp_ : FileStamp{}));
}

// Clears only the replayed state. trust_, whole_ and lines_ are set by read(), compact() and
// start_afresh() themselves.
void Journal::forget() {
    files_.clear();
    extracting_ = false;
    told_.clear();
    latest_.clear();
    replacing_ = false;
    replacement_ = PairInJournal{};
}

bool Journal::cannot_keep(Failure& failure, const std::string& why) const {
    return failure.set("error: brevalt cannot keep its journal of the files it makes in " + dir_ + "\n", path_, why);
}

Journal::Trust Journal::read() {
    forget();
    earlier_version_ = false;
    whole_ = true;
    lines_ = 0;
    std::string text;
    bool open_failed = false;
    if (!read_whole_file(path_, text, open_failed, nullptr)) {
        // A journal that cannot be opened and does not exist means no journal, which counts as
        // whole. Any other read failure is damage, marked not whole, so the next write rewrites
        // it.
        trust_ = open_failed && path_kind(path_) == PathKind::kMissing ? Trust::kNone : Trust::kDamaged;
        whole_ = trust_ == Trust::kNone;
        return trust_;
    }
    trust_ = Trust::kTrusted;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A last line without its line break was cut short by a kill.
        if (end == std::string::npos) {
            whole_ = false;
            break;
        }
        std::vector<std::string> words;
        if (!journal_words(text.substr(at, end - at), words)) {
            trust_ = Trust::kDamaged;
            break;
        }
        if (first) {
            FileStamp written_in;
            const std::string kind = words.size() >= 3 ? words[0] + " " + words[1] + " " + words[2] : "";
            // The kEarlierHeaderWords header carries only a volume and an index, with no birth
            // time, and sets earlier_version_.
            if (kind == kHeaderWords && words.size() == 6 && parse_identity(words, 3, written_in)) {
                written_in.kind = FileStamp::Kind::kDirectory;
            } else if (kind == kEarlierHeaderWords && words.size() == 5 &&
                       unsigned_word(words[3], UINT64_MAX, written_in.id.volume) &&
                       unsigned_word(words[4], UINT64_MAX, written_in.id.index)) {
                earlier_version_ = true;
            } else {
                trust_ = Trust::kDamaged;
                break;
            }
            // Even a matching header keeps earlier_version_, so such a journal stays trusted but
            // is replayed through apply_earlier_version.
            if (!have_dir_stamp_ || !same_identity(written_in, dir_stamp_)) trust_ = Trust::kCopied;
            first = false;
        } else if (!(earlier_version_ ? apply_earlier_version(words) : apply(words))) {
            trust_ = Trust::kDamaged;
            break;
        }
        // lines_ counts every whole line read, the header included; settle() compares it with
        // what_counts().
        ++lines_;
        at = end + 1;
    }
    if (trust_ == Trust::kDamaged) {
        // Nothing of an untrusted journal counts.
        forget();
        whole_ = false;
        return trust_;
    }
    if (trust_ == Trust::kCopied || earlier_version_) {
        // Identities of another directory, or of a version that kept no
        // proofs, prove nothing: files made and never finished are not the
        // tool's to remove here, and a replacement without proofs cannot
        // be finished.
        for (auto it = files_.begin(); it != files_.end();) {
            // Only finished files survive. Entries still new or made, without a done proof, are
            // dropped, so none of them is taken for this run's own temporary file.
            it = it->second.done ? std::next(it) : files_.erase(it);
        }
        // Marked not whole, the journal is compacted on its first write, and the rewrite bears
        // this directory's header.
        whole_ = false;
    }
    return trust_;
}

// Replays one line, returning false for an unknown kind or a wrong word count, which read() treats
// as damage. append() also calls it after writing and ignores the result.
bool Journal::apply(const std::vector<std::string>& w) {
    const std::string& kind = w[0];
    std::string name;
    if (kind == "run" && w.size() == 2) return true;
    if ((kind == "new" || kind == "gone") && w.size() == 2) {
        if (!unescape_word(w[1], name) || name.empty()) return false;
        // A new line resets the entry, so a name reused later starts unmade and not done.
        if (kind == "new") files_[name] = JournaledFile{};
        if (kind == "gone") files_.erase(name);
        return true;
    }
    if (kind == "made" && w.size() == 5) {
        FileStamp identity;
        if (!unescape_word(w[1], name) || name.empty() || !parse_identity(w, 2, identity)) return false;
        // made and done create the entry even when no new line preceded them.
        JournaledFile& file = files_[name];
        file.made = true;
        file.identity = identity;
        file.identity.kind = FileStamp::Kind::kFile;
        return true;
    }
    if (kind == "done" && w.size() == 4) {
        if (!unescape_word(w[1], name) || name.empty()) return false;
        JournaledFile& file = files_[name];
        if (!parse_proof(w, 2, file.proof)) return false;
        file.done = true;
        return true;
    }
    if (kind == "told" && w.size() == 5) {
        FileStamp stamp;
        if (!unescape_word(w[1], name) || name.empty() || !parse_identity(w, 2, stamp)) return false;
        // The name is kept together with its identity text, so the same name told for another file
        // is a separate entry.
        told_.insert({name, identity_words(stamp)});
        return true;
    }
    if ((kind == "extracting" || kind == "extracted") && w.size() == 1) {
        extracting_ = kind == "extracting";
        return true;
    }
    // replaced ends the pending replacement, and a later replace overwrites any earlier one, so at
    // most one is ever pending.
    if (kind == "replaced" && w.size() == 1) {
        replacing_ = false;
        replacement_ = PairInJournal{};
        return true;
    }
    if (kind == "replace") {
        PairInJournal pair;
        if (!parse_replace(w, pair)) return false;
        replacement_ = pair;
        replacing_ = true;
        return true;
    }
    if (kind == "latest" && w.size() >= 2) {
        // Only the last words of each kind count: recording installed twice leaves just the second
        // record's words.
        latest_[w[1]] = std::vector<std::string>(w.begin() + 2, w.end());
        return true;
    }
    return false;
}

bool Journal::apply_earlier_version(const std::vector<std::string>& w) {
    const std::string& kind = w[0];
    std::string name;
    // File and told lines are accepted but ignored, so no temporary file is claimed from such a
    // journal; only the extracting flag carries over.
    if (kind == "run" || kind == "told" || kind == "extracting" || kind == "extracted" || kind == "new" ||
        kind == "gone" || kind == "made") {
        // Temporary files of 1.3 were known by identity alone: they are
        // left to the user (named as files that look like the tool's).
        if (kind == "extracting" || kind == "extracted") extracting_ = kind == "extracting";
        return true;
    }
    if (kind == "replace" || kind == "replaced") {
        // A replacement of 1.3 that did not end cannot be told by proofs:
        // its files are left as they are, and named.
        replacing_ = false;
        return true;
    }
    if (kind == "built") {
        // The built words become the latest entry built-1.3, which what_counts keeps until a built
        // entry exists.
        latest_["built-1.3"] = std::vector<std::string>(w.begin() + 1, w.end());
        return true;
    }
    return false;
}

bool Journal::told(const std::string& name, const FileStamp& stamp) const {
    return told_.count({name, identity_words(stamp)}) > 0;
}

std::vector<std::string> Journal::latest(const std::string& kind) const {
    const auto found = latest_.find(kind);
    // Returns a copy, empty when the kind was never recorded; callers check the word count
    // themselves.
    return found == latest_.end() ? std::vector<std::string>() : found->second;
}

std::string Journal::what_counts() const {
    // Builds the least text that replays to the present state: the header, then new, made and done
    // lines for each file, the pending replace, the told pairs, extracting and the latest entries.
    std::string text = header();
    for (const auto& [name, file] : files_) {
        text += line_of({"new", escape_word(name)});
        if (file.made) text += journal_line("made " + escape_word(name) + " " + identity_words(file.identity));
        if (file.done) text += journal_line("done " + escape_word(name) + " " + proof_words(file.proof));
    }
    if (replacing_) text += line_of(replace_words(replacement_));
    for (const auto& [name, identity] : told_) text += journal_line("told " + escape_word(name) + " " + identity);
    if (extracting_) text += journal_line("extracting");
    for (const auto& [kind, words] : latest_) {
        // What 1.3 built is kept only until this version builds.
        if (kind == "built-1.3" && latest_.count("built") > 0) continue;
        std::vector<std::string> line = {"latest", kind};
        line.insert(line.end(), words.begin(), words.end());
        text += line_of(line);
    }
    return text;
}

bool Journal::compact(Failure& failure) {
    file_.discard();
    std::string why;
    // The temporary name carries the process number, so two processes do not write the same
    // temporary.
    const std::string temporary = name_ + "." + std::to_string(process_number()) + ".tmp";
    const std::string temporary_path = home_ + kPathSeparator + temporary;
    // What counts, as a journal of this directory: a copied journal's
    // state becomes this directory's from here on.
    const std::string text = what_counts();
    File out;
    // The open append handle was dropped above. The new text goes to the temporary and is synced
    // and closed, then renamed over the journal, so a kill leaves either the old journal or the
    // new one whole.
    if (!out.create_new(temporary_path, &why)) return cannot_keep(failure, why);
    if (!out.write(text.data(), text.size(), &why) || !out.sync(&why) || !out.close(&why) ||
        !rename_file(temporary_path, path_, &why)) {
        out.discard();
        (void)remove_file(temporary_path, nullptr);
        return cannot_keep(failure, why);
    }
    // After the rename the file is this directory's, in the current format, and whole, and lines_
    // restarts from the lines just written.
    trust_ = Trust::kTrusted;
    earlier_version_ = false;
    whole_ = true;
    lines_ = 0;
    for (const char c : text) lines_ += c == '\n';
    if (!file_.open_append(path_, &why)) return cannot_keep(failure, why);
    return true;
}

bool Journal::open_for_writing(Failure& failure) {
    // Opens at most once per run, and each run's writes begin with a run line carrying the process
    // number.
    if (file_.is_open()) return true;
    // A journal that is not as this run writes it (none, cut short by a
    // kill, damaged, of another directory or version) is first written
    // anew with what counts, so that every entry after it is read again.
    if (trust_ == Trust::kNone) {
        // No journal yet: it is made where it stands.
        std::string why;
        const std::string first = header();
        if (!file_.open_append(path_, &why) || !file_.write(first.data(), first.size(), &why)) {
            file_.discard();
            return cannot_keep(failure, why);
        }
        trust_ = Trust::kTrusted;
        lines_ = 1;
    } else if (!whole_ || trust_ != Trust::kTrusted) {
        // A damaged journal's state is dropped first, so the rewrite holds only a header. A
        // copied, cut-short or older-format journal is rewritten with what it still counts.
        if (trust_ == Trust::kDamaged) forget();
        if (!compact(failure)) return false;
    } else {
        std::string why;
        if (!file_.open_append(path_, &why)) return cannot_keep(failure, why);
    }
    // written_ lets settle() compact at the end of the run.
    written_ = true;
    const std::string run = journal_line("run " + std::to_string(process_number()));
    std::string why;
    if (!file_.write(run.data(), run.size(), &why)) return cannot_keep(failure, why);
    ++lines_;
    return true;
}

bool Journal::append(const std::vector<std::string>& words, Failure& failure) {
    if (!open_for_writing(failure)) return false;
    const std::string line = line_of(words);
    std::string why;
    if (!file_.write(line.data(), line.size(), &why)) {
        // A write cut short leaves a line without its end: no later entry
        // goes after it in this run.
        file_.discard();
        whole_ = false;
        return cannot_keep(failure, why);
    }
    ++lines_;
    // The line is applied only after it was written, so a failed write leaves the state as it was.
    apply(words);
    return true;
}

bool Journal::about_to_create(const std::string& name, Failure& failure) {
    return append({"new", escape_word(name)}, failure);
}

bool Journal::made(const std::string& name, const FileStamp& stamp, Failure& failure) {
    return append(words_of("made " + escape_word(name) + " " + identity_words(stamp)), failure);
}

bool Journal::done(const std::string& name, const Proof& proof, Failure& failure) {
    return append(words_of("done " + escape_word(name) + " " + proof_words(proof)), failure);
}

bool Journal::gone(const std::string& name, Failure& failure) { return append({"gone", escape_word(name)}, failure); }

bool Journal::about_to_extract(Failure& failure) {
    // Only the first call in a run writes extracting; later calls return at once, even after
    // extracted.
    if (said_extracting_) return true;
    said_extracting_ = true;
    return append({"extracting"}, failure);
}

bool Journal::extracted(Failure& failure) {
    // Nothing is written when extraction was never marked, so a run that did not extract adds no
    // line.
    if (!extracting_) return true;
    return append({"extracted"}, failure);
}

bool Journal::replacing(const PairInJournal& pair, Failure& failure) {
    // The replace line is synced before this returns, so the planned replacement is on disk before
    // the caller goes on.
    return append(replace_words(pair), failure) && sync(failure);
}

bool Journal::replaced(Failure& failure) { return append({"replaced"}, failure); }

bool Journal::tell(const std::string& name, const FileStamp& stamp, Failure& failure) {
    return append(words_of("told " + escape_word(name) + " " + identity_words(stamp)), failure);
}

bool Journal::record(const std::string& kind, const std::vector<std::string>& words, Failure& failure) {
    std::vector<std::string> line = {"latest", kind};
    line.insert(line.end(), words.begin(), words.end());
    return append(line, failure);
}

bool Journal::sync(Failure& failure) {
    // With no open file there is nothing unsynced, which counts as success.
    if (!file_.is_open()) return true;
    std::string why;
    if (file_.sync(&why)) return true;
    return cannot_keep(failure, why);
}

void Journal::start_afresh() {
    // Drops the replayed state and marks the journal damaged and not whole, so the next write
    // compacts it into a journal that holds only this directory's header.
    forget();
    file_.discard();
    trust_ = Trust::kDamaged;
    whole_ = false;
}

void Journal::settle() {
    // Without a write this run, the file is just closed.
    if (!written_ || !file_.is_open()) {
        file_.discard();
        return;
    }
    size_t counted = 0;
    for (const char c : what_counts()) counted += c == '\n';
    Failure ignored;
    // Compacting only saves room and reading: a journal that cannot be
    // compacted still says all it did.
    if (lines_ > 2 * counted + kSlack) (void)compact(ignored);
    file_.discard();
}
