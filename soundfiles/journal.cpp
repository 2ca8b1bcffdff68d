/*
 * Keeps the journal as lines of words, each sealed by a hash of its words: journal_line writes a
 * line and journal_words checks one. read() replays the lines through apply() into files_, told_,
 * the open replacement and the last build. It stops at the first bad line and drops everything
 * unless the whole journal is trusted. Every writing method goes through append(), which opens the
 * file on first use via open_for_writing(), writes the line, then applies it so memory matches
 * what read() would rebuild. settle() either leaves the appended lines or rewrites the file to the
 * compact what_counts() form.
 */
#include "soundfiles/journal.h"

#include <utility>

#include "common/hash.h"
#include "common/words.h"

namespace {

// read() joins the first three words of the first line with blanks and compares them to this, so
// it must stay exactly three words.
constexpr const char* kHeaderWords = "brevalt journal 1";

// This gives two decimal words, volume then index, which parse_id reads back in the same order.
std::string id_words(const FileId& id) { return std::to_string(id.volume) + " " + std::to_string(id.index); }

bool parse_id(const std::string& volume, const std::string& index, FileId& id) {
    return unsigned_word(volume, UINT64_MAX, id.volume) && unsigned_word(index, UINT64_MAX, id.index);
}

// A "built" entry of these words.
std::string built_entry(const std::vector<std::string>& words) {
    std::string entry = "built";
    for (const std::string& word : words) entry += " " + word;
    return entry;
}

// Only "0" and "1" are accepted.
bool parse_flag(const std::string& word, bool& flag) {
    if (word != "0" && word != "1") return false;
    flag = word == "1";
    return true;
}

}  // namespace

// The hash covers the words only, not the blank before it or the line break.
std::string journal_line(const std::string& words) { return words + " " + hex_word_of(hash_text(words)) + "\n"; }

bool journal_words(const std::string& line, std::vector<std::string>& words) {
    // The hash is the text after the last blank. For "gone x H" the words are "gone x" and H must
    // equal their hash. A line with no blank, a bad hash or no words is rejected.
    const size_t blank = line.rfind(' ');
    uint64_t hash = 0;
    if (blank == std::string::npos || !hex_word(line.substr(blank + 1), hash)) return false;
    const std::string text = line.substr(0, blank);
    if (hash != hash_text(text)) return false;
    words = words_of(text);
    return !words.empty();
}

Journal::Journal(std::string new_sound_dir)
    : dir_(std::move(new_sound_dir)), path_(dir_ + kPathSeparator + kJournalName) {
    // The identity is taken once. Without it, header() writes an all-zero identity and read()
    // reports kOtherDirectory for any journal.
    have_dir_id_ = file_id(dir_, dir_id_);
}

std::string Journal::header() const {
    return journal_line(std::string(kHeaderWords) + " " + id_words(have_dir_id_ ? dir_id_ : FileId{}));
}

// This leaves said_extracting_, written_, trust_, valid_size_ and replacement_ alone. With
// replacing_ false, replacement_ can no longer be reached.
void Journal::forget() {
    files_.clear();
    extracting_ = false;
    told_.clear();
    last_build_.clear();
    replacing_ = false;
}

bool Journal::cannot_keep(Failure& failure, const std::string& why) const {
    return failure.set("error: brevalt cannot keep its journal of the files it makes in " + dir_ + "\n", path_, why);
}

Journal::Trust Journal::read() {
    forget();
    valid_size_ = 0;
    std::string text;
    bool open_failed = false;
    if (!read_whole_file(path_, text, open_failed, nullptr)) {
        // kNone is returned only when opening failed because the path is missing. Any other read
        // failure counts as damage.
        trust_ = open_failed && path_kind(path_) == PathKind::kMissing ? Trust::kNone : Trust::kDamaged;
        return trust_;
    }
    trust_ = Trust::kTrusted;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // A last line without its line break was cut short by a kill.
        if (end == std::string::npos) break;
        std::vector<std::string> words;
        if (!journal_words(text.substr(at, end - at), words)) {
            trust_ = Trust::kDamaged;
            break;
        }
        // The first whole line must be the header: five words, the three header words and this
        // directory's identity.
        if (first) {
            FileId written_in;
            if (words.size() != 5 || words[0] + " " + words[1] + " " + words[2] != kHeaderWords ||
                !parse_id(words[3], words[4], written_in)) {
                trust_ = Trust::kDamaged;
                break;
            }
            if (!have_dir_id_ || !(written_in == dir_id_)) {
                trust_ = Trust::kOtherDirectory;
                break;
            }
            first = false;
        } else if (!apply(words)) {
            trust_ = Trust::kDamaged;
            break;
        }
        at = end + 1;
    }
    // This is the end of the last accepted line. For example, a 40-byte header, one 20-byte entry
    // and a cut-short last line give 60. open_for_writing() uses it only while the journal is
    // trusted.
    valid_size_ = at;
    // Nothing of an untrusted journal counts.
    if (trust_ != Trust::kTrusted) forget();
    return trust_;
}

bool Journal::apply(const std::vector<std::string>& w) {
    // w is never empty here, because journal_words rejects empty lines and every entry append()
    // writes starts with its kind.
    const std::string& kind = w[0];
    std::string name;
    if (kind == "run" && w.size() == 2) return true;
    if ((kind == "new" || kind == "gone") && w.size() == 2) {
        if (!unescape_word(w[1], name) || name.empty()) return false;
        // "new" resets any existing entry for the name to not made, dropping a known identity.
        if (kind == "new") files_[name] = JournaledFile{};
        if (kind == "gone") files_.erase(name);
        return true;
    }
    if ((kind == "made" || kind == "told") && w.size() == 4) {
        FileId id;
        if (!unescape_word(w[1], name) || name.empty() || !parse_id(w[2], w[3], id)) return false;
        if (kind == "made") files_[name] = JournaledFile{true, id};
        if (kind == "told") told_.insert({name, id});
        return true;
    }
    // The words are kept only if they parse as a build state, and last_build() parses them again
    // on demand.
    if (kind == "built" && w.size() > 1) {
        BuildState state;
        const std::vector<std::string> words(w.begin() + 1, w.end());
        if (!parse_build_state(words, state)) return false;
        last_build_ = words;
        return true;
    }
    if ((kind == "extracting" || kind == "extracted") && w.size() == 1) {
        extracting_ = kind == "extracting";
        return true;
    }
    if (kind == "replaced" && w.size() == 1) {
        // replacement_ keeps its old values, but open_replacement() stops returning it.
        replacing_ = false;
        return true;
    }
    // The 15 words are the kind, four names, two identities of two words each, then a flag and an
    // identity twice (1 + 4 + 4 + 3 + 3). They must come in the order that replacing() writes
    // them.
    if (kind == "replace" && w.size() == 15) {
        PairInJournal pair;
        if (!unescape_word(w[1], pair.sound_new) || !unescape_word(w[2], pair.index_new) ||
            !unescape_word(w[3], pair.sound_old) || !unescape_word(w[4], pair.index_old) ||
            !parse_id(w[5], w[6], pair.new_sound) || !parse_id(w[7], w[8], pair.new_index) ||
            !parse_flag(w[9], pair.had_sound) || !parse_id(w[10], w[11], pair.earlier_sound) ||
            !parse_flag(w[12], pair.had_index) || !parse_id(w[13], w[14], pair.earlier_index)) {
            return false;
        }
        replacement_ = pair;
        replacing_ = true;
        return true;
    }
    return false;
}

bool Journal::told(const std::string& name, const FileId& id) const { return told_.count({name, id}) > 0; }

bool Journal::last_build(BuildState& state) const {
    return !last_build_.empty() && parse_build_state(last_build_, state);
}

bool Journal::built(const BuildState& state, Failure& failure) {
    return append(built_entry(build_state_words(state)), failure);
}

bool Journal::open_for_writing(Failure& failure) {
    // The file is opened once per Journal, and later appends reuse it.
    if (file_.is_open()) return true;
    std::string why;
    if (!file_.open_append(path_, &why)) {
        return cannot_keep(failure, why);
    }
    FileStamp stamp;
    // A journal that is not trusted, or none, starts anew; a trusted one
    // loses the last line that a kill cut short, so that the next entry
    // starts a line of its own.
    const uint64_t keep = trust_ == Trust::kTrusted ? valid_size_ : 0;
    if (!file_stamp(file_, stamp) || stamp.size != keep) {
        if (!file_.truncate(keep, &why)) {
            file_.discard();
            return cannot_keep(failure, why);
        }
    }
    if (keep == 0) {
        const std::string first = header();
        if (!file_.write(first.data(), first.size(), &why)) {
            file_.discard();
            return cannot_keep(failure, why);
        }
    }
    trust_ = Trust::kTrusted;
    // From here on, settle() may rewrite the file, even if the "run" line below fails.
    written_ = true;
    // Each run's first write adds a "run" line with its process number. apply() accepts that line
    // and ignores it.
    const std::string run = journal_line("run " + std::to_string(process_number()));
    if (!file_.write(run.data(), run.size(), &why)) {
        return cannot_keep(failure, why);
    }
    return true;
}

bool Journal::append(const std::string& entry, Failure& failure) {
    if (!open_for_writing(failure)) return false;
    std::vector<std::string> words = words_of(entry);
    const std::string line = journal_line(entry);
    std::string why;
    if (!file_.write(line.data(), line.size(), &why)) {
        return cannot_keep(failure, why);
    }
    // The entry is applied only after its line is written, so memory never holds an entry the file
    // lacks. apply()'s result is ignored for entries built here.
    apply(words);
    return true;
}

bool Journal::about_to_create(const std::string& name, Failure& failure) {
    return append("new " + escape_word(name), failure);
}

bool Journal::made(const std::string& name, const FileId& id, Failure& failure) {
    return append("made " + escape_word(name) + " " + id_words(id), failure);
}

bool Journal::gone(const std::string& name, Failure& failure) { return append("gone " + escape_word(name), failure); }

bool Journal::about_to_extract(Failure& failure) {
    // This holds once per Journal object, whatever an earlier run's journal said.
    if (said_extracting_) return true;
    said_extracting_ = true;
    return append("extracting", failure);
}

bool Journal::extracted(Failure& failure) {
    // "extracted" is written only when an "extracting" line, read or appended, is still open.
    if (!extracting_) return true;
    return append("extracted", failure);
}

bool Journal::replacing(const PairInJournal& pair, Failure& failure) {
    // If the sync fails, the result is false even though the line was already written.
    return append("replace " + escape_word(pair.sound_new) + " " + escape_word(pair.index_new) + " " +
                      escape_word(pair.sound_old) + " " + escape_word(pair.index_old) + " " + id_words(pair.new_sound) +
                      " " + id_words(pair.new_index) + " " + (pair.had_sound ? "1 " : "0 ") +
                      id_words(pair.earlier_sound) + " " + (pair.had_index ? "1 " : "0 ") +
                      id_words(pair.earlier_index),
                  failure) &&
           sync(failure);
}

bool Journal::replaced(Failure& failure) { return append("replaced", failure); }

bool Journal::tell(const std::string& name, const FileId& id, Failure& failure) {
    return append("told " + escape_word(name) + " " + id_words(id), failure);
}

bool Journal::sync(Failure& failure) {
    // With no file open, nothing was appended, so there is nothing to sync.
    if (!file_.is_open()) return true;
    std::string why;
    if (file_.sync(&why)) return true;
    return cannot_keep(failure, why);
}

std::string Journal::what_counts() const {
    // Only told files, an open extraction and the last build survive a rewrite. settle() calls
    // this only when no files remain and no replacement is open.
    std::string text = header();
    for (const auto& [name, id] : told_) text += journal_line("told " + escape_word(name) + " " + id_words(id));
    if (extracting_) text += journal_line("extracting");
    if (!last_build_.empty()) text += journal_line(built_entry(last_build_));
    return text;
}

void Journal::settle() {
    // Without all four conditions, the file keeps every appended line and is only let go.
    if (!written_ || !file_.is_open() || !files_.empty() || replacing_) {
        file_.discard();
        return;
    }
    // A kill in between leaves a journal cut short: what it loses is only
    // what no file depends on.
    const std::string text = what_counts();
    std::string why;
    // Text is written only after truncation succeeds, and write failures are ignored here.
    if (file_.truncate(0, &why)) (void)file_.write(text.data(), text.size(), &why);
    file_.discard();
}
