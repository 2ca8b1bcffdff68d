#include "soundfiles/extraction_record.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/hash.h"
#include "common/words.h"
#include "slots/slot_table.h"

namespace {

constexpr const char* kFirstLine = "brevalt extraction record 3";
// brevalt 1.3: stamps without birth times, no entry hashes, the old
// sound.mul's stamp alone.
constexpr const char* kFormerFirstLine = "brevalt extraction record 2";
// What the tool wrote before files were recorded with their identities.
constexpr const char* kEarlierFirstLine = "brevalt extraction record 1";

const char* state_word(FileState state) {
    switch (state) {
        case FileState::kOwn: return "own";
        case FileState::kEdited: return "edited";
        default: return "other";
    }
}

bool parse_state(std::string_view word, FileState& state) {
    for (const FileState candidate : {FileState::kOwn, FileState::kEdited, FileState::kOther}) {
        if (word == state_word(candidate)) {
            state = candidate;
            return true;
        }
    }
    return false;
}

std::string old_words(const BuildInput& old) {
    return "old " + stamp_words(old.stamp) + " " + std::to_string(old.taken_at) + " " + (old.proved ? "1 " : "0 ") +
           proof_words(old.proof);
}

// The words of a line: views into the record's text.
using Words = std::vector<std::string_view>;

bool parse_old(const Words& w, bool former, BuildInput& old) {
    if (former) return w.size() == 6 && w[0] == "old" && parse_stamp_without_birth(w, 1, old.stamp);
    if (w.size() != 11 || w[0] != "old" || !parse_stamp(w, 1, old.stamp) || !signed_word(w[7], old.taken_at) ||
        (w[8] != "0" && w[8] != "1") || !parse_proof(w, 9, old.proof)) {
        return false;
    }
    old.proved = w[8] == "1";
    return true;
}

bool parse_file(const Words& w, bool former, RecordedFile& file) {
    uint64_t slot = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    const size_t stamp_size = former ? 5 : 6;
    const size_t hash_at = 5 + stamp_size;
    if (w.size() != hash_at + (former ? 3 : 4) || w[0] != "file" || !unsigned_word(w[1], kSlotCount - 1, slot) ||
        !unsigned_word(w[2], UINT32_MAX, offset) || !unsigned_word(w[3], UINT32_MAX, length) ||
        !parse_state(w[4], file.state) ||
        !(former ? parse_stamp_without_birth(w, 5, file.stamp) : parse_stamp(w, 5, file.stamp)) ||
        !hex_word(w[hash_at], file.hash)) {
        return false;
    }
    size_t at = hash_at + 1;
    if (former) {
        // A file that held phase1's bytes held its entry's.
        file.entry_known = file.state == FileState::kOwn;
        file.entry_hash = file.entry_known ? file.hash : 0;
    } else {
        file.entry_known = w[at] != "-";
        if (file.entry_known && !hex_word(w[at], file.entry_hash)) return false;
        ++at;
    }
    if (!unescape_word(w[at], file.title) || !unescape_word(w[at + 1], file.name) || file.name.empty()) return false;
    file.slot = static_cast<int>(slot);
    file.offset = static_cast<uint32_t>(offset);
    file.length = static_cast<uint32_t>(length);
    return true;
}

}  // namespace

std::string format_record_body(const ExtractionRecord& record) {
    std::string text = std::string(kFirstLine) + "\n";
    text += old_words(record.old_sound) + "\n";
    // Under 256 bytes a line for most names: one allocation for a record
    // of every slot.
    text.reserve(text.size() + record.files.size() * 256);
    for (const RecordedFile& f : record.files) {
        text += "file ";
        append_unsigned_word(text, static_cast<uint64_t>(f.slot));
        text += ' ';
        append_unsigned_word(text, f.offset);
        text += ' ';
        append_unsigned_word(text, f.length);
        text += ' ';
        text += state_word(f.state);
        text += ' ';
        append_stamp_words(text, f.stamp);
        text += ' ';
        append_hex_word(text, f.hash);
        text += ' ';
        if (f.entry_known) {
            append_hex_word(text, f.entry_hash);
        } else {
            text += '-';
        }
        text += ' ';
        append_escaped_word(text, f.title);
        text += ' ';
        append_escaped_word(text, f.name);
        text += '\n';
    }
    return text;
}

namespace {

// What append_stamp_words() writes of a stamp.
bool same_stamp_words(const FileStamp& a, const FileStamp& b) {
    return a.id == b.id && a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.born == b.born;
}

}  // namespace

bool same_old_sound(const ExtractionRecord& before, const ExtractionRecord& now) {
    const BuildInput& a = before.old_sound;
    const BuildInput& b = now.old_sound;
    return same_stamp_words(a.stamp, b.stamp) && a.taken_at == b.taken_at && a.proved == b.proved && a.proof == b.proof;
}

bool same_recorded_file(const RecordedFile& x, const RecordedFile& y) {
    return x.slot == y.slot && x.offset == y.offset && x.length == y.length && x.state == y.state &&
           same_stamp_words(x.stamp, y.stamp) && x.hash == y.hash && x.entry_known == y.entry_known &&
           (!x.entry_known || x.entry_hash == y.entry_hash) && x.title == y.title && x.name == y.name;
}

bool same_record_body(const ExtractionRecord& before, const ExtractionRecord& now) {
    if (!same_old_sound(before, now) || before.files.size() != now.files.size()) return false;
    for (size_t i = 0; i < now.files.size(); ++i) {
        if (!same_recorded_file(before.files[i], now.files[i])) return false;
    }
    return true;
}

std::string format_record_end(const std::string& body, size_t files, int64_t moment) {
    const std::string text = body + "moment " + std::to_string(moment) + "\n";
    return text.substr(body.size()) + "end " + std::to_string(files) + " " + hex_word_of(hash_text(text)) + "\n";
}

std::string format_record(const ExtractionRecord& record) {
    const std::string body = format_record_body(record);
    return body + format_record_end(body, record.files.size(), record.moment);
}

namespace {

// Reads a record's text a piece at a time, however it is cut, line by
// line, so that a long record is never held whole: each line is taken as
// it comes, and the hash of the lines before the last one is taken on the
// way. The last line, "end COUNT HASH", is the only one that begins with
// "end ": no other line of a record does.
class RecordParser {
public:
    // `size_hint`: about how many bytes the text has, for room for its
    // files.
    explicit RecordParser(uint64_t size_hint) {
        // A file's line has more than 50 bytes; room that no file takes is
        // never touched.
        read_.files.reserve(static_cast<size_t>(std::min<uint64_t>(size_hint / 50 + 1, uint64_t{2} * kSlotCount)));
    }

    // Takes the next bytes of the text.
    void take(std::string_view bytes) {
        if (state_ == State::kDamaged || state_ == State::kEarlier) return;
        size_t at = 0;
        if (!partial_.empty()) {
            // The end of a line begun in an earlier piece.
            const size_t newline = bytes.find('\n');
            if (newline == std::string_view::npos) {
                partial_.append(bytes);
                return;
            }
            partial_.append(bytes.substr(0, newline + 1));
            whole_line(partial_);
            partial_.clear();
            at = newline + 1;
        }
        // Whole lines straight from the piece; their bytes are hashed
        // together where they belong to the body.
        size_t unhashed = at;
        for (;;) {
            const size_t newline = bytes.find('\n', at);
            if (newline == std::string_view::npos) break;
            const std::string_view line = bytes.substr(at, newline + 1 - at);
            if (is_end_line(line)) {
                hasher_.update(bytes.data() + unhashed, at - unhashed);
                unhashed = newline + 1;
            }
            line_of_piece(line);
            if (state_ == State::kDamaged || state_ == State::kEarlier) return;
            at = newline + 1;
            if (state_ == State::kEnded) unhashed = at;
        }
        if (state_ != State::kEnded) hasher_.update(bytes.data() + unhashed, at - unhashed);
        partial_.assign(bytes.substr(at));
    }

    // What the text taken was; `record` is changed only where it is a
    // whole record of this version or of 1.3.
    RecordRead finish(ExtractionRecord& record) {
        if (state_ == State::kEarlier) return RecordRead::kEarlierVersion;
        // A text that does not end with its last line's newline is cut.
        if (state_ != State::kEnded || !partial_.empty()) return RecordRead::kDamaged;
        if (!have_moment_ || read_.files.size() != count_ || hash_ != hasher_.digest()) return RecordRead::kDamaged;
        // 1.3 took the old file's stamp as it opened it, and did not say
        // when.
        if (former_) read_.old_sound.taken_at = read_.moment;
        record = std::move(read_);
        return former_ ? RecordRead::kEarlierFormat : RecordRead::kWhole;
    }

private:
    enum class State { kFirst, kOld, kFiles, kEnded, kEarlier, kDamaged };

    static bool is_end_line(std::string_view line) { return line.substr(0, 4) == "end "; }

    // A whole line assembled from two pieces or more: hashed here where it
    // belongs to the body.
    void whole_line(const std::string& text) {
        const std::string_view line = text;
        if (!is_end_line(line) && state_ != State::kEnded) hasher_.update(line.data(), line.size());
        line_of_piece(line);
    }

    // One line, its newline included.
    void line_of_piece(std::string_view with_newline) {
        const std::string_view line = with_newline.substr(0, with_newline.size() - 1);
        switch (state_) {
            case State::kFirst:
                if (line == kEarlierFirstLine) {
                    state_ = State::kEarlier;
                } else if (line == kFirstLine || line == kFormerFirstLine) {
                    former_ = line == kFormerFirstLine;
                    state_ = State::kOld;
                } else {
                    state_ = State::kDamaged;
                }
                return;
            case State::kOld:
                state_ =
                    split_words(line, w_) && parse_old(w_, former_, read_.old_sound) ? State::kFiles : State::kDamaged;
                read_.old_sound.stamp.kind = FileStamp::Kind::kFile;
                return;
            case State::kFiles: break;
            case State::kEnded: state_ = State::kDamaged; return;  // a line after the last
            case State::kEarlier:
            case State::kDamaged: return;
        }
        // The moment is the last line before the end.
        if (!split_words(line, w_) || (have_moment_ && w_[0] != "end")) {
            state_ = State::kDamaged;
        } else if (w_[0] == "end") {
            state_ = w_.size() == 3 && unsigned_word(w_[1], UINT32_MAX, count_) && hex_word(w_[2], hash_)
                         ? State::kEnded
                         : State::kDamaged;
        } else if (w_.size() == 2 && w_[0] == "moment") {
            have_moment_ = signed_word(w_[1], read_.moment);
            if (!have_moment_) state_ = State::kDamaged;
        } else {
            read_.files.emplace_back();
            if (!parse_file(w_, former_, read_.files.back())) state_ = State::kDamaged;
        }
    }

    State state_ = State::kFirst;
    bool former_ = false;
    bool have_moment_ = false;
    uint64_t count_ = 0;
    uint64_t hash_ = 0;
    Hasher hasher_;        // of the lines before the last
    std::string partial_;  // a line not yet ended
    Words w_;              // the words of the line at hand
    ExtractionRecord read_;
};

}  // namespace

RecordRead parse_record(const std::string& text, ExtractionRecord& record, size_t piece) {
    RecordParser parser(text.size());
    const std::string_view all = text;
    for (size_t at = 0; at < all.size(); at += piece) parser.take(all.substr(at, piece));
    return parser.finish(record);
}

RecordRead read_record(const std::string& path, ExtractionRecord& record) {
    File file;
    if (!file.open_plain(path, "rb", nullptr)) return RecordRead::kDamaged;
    file.unbuffered();
    FileStamp stamp;
    RecordParser parser(file_stamp(file, stamp) ? stamp.size : 0);
    // A piece at a time through a small buffer: a record of thousands of
    // files is never held whole.
    std::vector<char> piece(32768);
    for (;;) {
        size_t got = 0;
        if (!file.read(piece.data(), piece.size(), got, nullptr)) return RecordRead::kDamaged;
        if (got == 0) break;
        parser.take(std::string_view(piece.data(), got));
    }
    return parser.finish(record);
}
