/*
 * Makes and compares the proofs and stamps of files. A Proof is the size and hash of a file's
 * bytes, and holds() reads those bytes only after the stamp shows a plain file of the proof's
 * size. racy_window() and too_recent() decide whether a stamp is old enough for its times to show
 * a later change. The word writers and the parse templates keep the same field order.
 */
#include "ownfiles/stamp.h"

#include <vector>

#include "common/hash.h"
#include "common/words.h"

namespace {

// Stamp times count nanoseconds, so dividing by this value, or taking it as a modulus, tests for
// whole seconds.
constexpr int64_t kSecond = 1000000000;

}  // namespace

bool prove(const std::string& path, Proof& proof) { return hash_file(path, proof.hash, proof.size); }

bool holds(const std::string& path, const Proof& proof) {
    FileStamp stamp;
    Proof now;
    return path_stamp(path, stamp) && stamp.kind == FileStamp::Kind::kFile && stamp.size == proof.size &&
           prove(path, now) && now == proof;
}

int64_t racy_window(const FileStamp& stamp) {
    int64_t granularity = 0;
    // For example, modified 4 s and changed 6 s (whole and even) give 2 s, while 3 s and 6 s give
    // 1 s. A time of 3.5 s gives 0 and leaves only the ticks.
    if (stamp.modified % kSecond == 0 && stamp.changed % kSecond == 0) {
        // Whole seconds: a file system that keeps no finer times. Where
        // both are even, it may be one that keeps only every other second.
        const bool even = (stamp.modified / kSecond) % 2 == 0 && (stamp.changed / kSecond) % 2 == 0;
        granularity = even ? 2 * kSecond : kSecond;
    }
    return granularity + 2 * clock_tick();
}

bool too_recent(const FileStamp& stamp, int64_t moment) {
    // Suppose moment is 10 s and the window is 1 s plus the ticks. A time of 9.5 s is then too
    // recent, and so is any time after the moment.
    const int64_t since = moment - racy_window(stamp);
    return stamp.modified > since || stamp.changed > since;
}

bool same_identity(const FileStamp& a, const FileStamp& b) {
    if (a.id.index != b.id.index) return false;
    if (kVolumeSurvivesRemount && a.id.volume != b.id.volume) return false;
    // A birth time of 0 counts as unknown and matches anything, so only two known, differing
    // births part the stamps.
    return a.born == 0 || b.born == 0 || a.born == b.born;
}

bool same_version(const FileStamp& a, const FileStamp& b) {
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified && a.changed == b.changed &&
           same_identity(a, b);
}

std::string stamp_words(const FileStamp& stamp) {
    std::string out;
    append_stamp_words(out, stamp);
    return out;
}

// The fields are written in the order the parse templates read them, with the three times as
// signed words.
void append_stamp_words(std::string& out, const FileStamp& stamp) {
    append_unsigned_word(out, stamp.id.volume);
    out += ' ';
    append_unsigned_word(out, stamp.id.index);
    out += ' ';
    append_unsigned_word(out, stamp.size);
    out += ' ';
    append_signed_word(out, stamp.modified);
    out += ' ';
    append_signed_word(out, stamp.changed);
    out += ' ';
    append_signed_word(out, stamp.born);
}

template <typename Word>
bool parse_stamp_without_birth(const std::vector<Word>& w, size_t at, FileStamp& stamp) {
    // The words are read into a copy, so a failed parse leaves `stamp` as it was. The length test
    // runs first, so no word past the end is read.
    FileStamp read;
    if (w.size() < at + 5 || !unsigned_word(w[at], UINT64_MAX, read.id.volume) ||
        !unsigned_word(w[at + 1], UINT64_MAX, read.id.index) || !unsigned_word(w[at + 2], UINT64_MAX, read.size) ||
        !signed_word(w[at + 3], read.modified) || !signed_word(w[at + 4], read.changed)) {
        return false;
    }
    // The words keep no kind, so a parsed stamp is always a plain file.
    read.kind = FileStamp::Kind::kFile;
    stamp = read;
    return true;
}

template <typename Word>
bool parse_stamp(const std::vector<Word>& w, size_t at, FileStamp& stamp) {
    FileStamp read;
    // This reuses the five-word reader and then demands a sixth word, so a five-word record fails
    // here.
    if (!parse_stamp_without_birth(w, at, read) || w.size() < at + 6 || !signed_word(w[at + 5], read.born)) {
        return false;
    }
    stamp = read;
    return true;
}

std::string proof_words(const Proof& proof) { return std::to_string(proof.size) + " " + hex_word_of(proof.hash); }

template <typename Word>
bool parse_proof(const std::vector<Word>& w, size_t at, Proof& proof) {
    return w.size() >= at + 2 && unsigned_word(w[at], UINT64_MAX, proof.size) && hex_word(w[at + 1], proof.hash);
}

// The tool's text files are read as words held (std::string) or as views
// into their text.
template bool parse_stamp(const std::vector<std::string>&, size_t, FileStamp&);
template bool parse_stamp(const std::vector<std::string_view>&, size_t, FileStamp&);
template bool parse_stamp_without_birth(const std::vector<std::string>&, size_t, FileStamp&);
template bool parse_stamp_without_birth(const std::vector<std::string_view>&, size_t, FileStamp&);
template bool parse_proof(const std::vector<std::string>&, size_t, Proof&);
template bool parse_proof(const std::vector<std::string_view>&, size_t, Proof&);
