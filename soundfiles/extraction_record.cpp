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
    return same_stamp_words(a.stamp, b.stamp) && a.taken_at == b.taken_at && a.proved == b.proved &&
           a.proof == b.proof;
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

RecordRead parse_record(const std::string& text, ExtractionRecord& record) {
    if (text.compare(0, std::strlen(kEarlierFirstLine), kEarlierFirstLine) == 0 &&
        text.size() > std::strlen(kEarlierFirstLine) && text[std::strlen(kEarlierFirstLine)] == '\n') {
        return RecordRead::kEarlierVersion;
    }
    // The last line counts the files and hashes everything before it.
    if (text.size() < 2 || text.back() != '\n') return RecordRead::kDamaged;
    const size_t end_line = text.rfind('\n', text.size() - 2);
    if (end_line == std::string::npos) return RecordRead::kDamaged;
    const size_t body_size = end_line + 1;
    const std::string_view all = text;
    Words w;
    uint64_t count = 0;
    uint64_t hash = 0;
    if (!split_words(all.substr(body_size, text.size() - body_size - 1), w) || w.size() != 3 || w[0] != "end" ||
        !unsigned_word(w[1], UINT32_MAX, count) || !hex_word(w[2], hash) ||
        hash != hash_bytes(text.data(), body_size)) {
        return RecordRead::kDamaged;
    }
    // The body's lines, each without its newline.
    size_t at = 0;
    std::string_view line;
    const auto next_line = [&]() {
        if (at >= body_size) return false;
        const size_t newline = all.find('\n', at);
        line = all.substr(at, newline - at);
        at = newline + 1;
        return true;
    };
    ExtractionRecord read;
    if (!next_line() || (line != kFirstLine && line != kFormerFirstLine)) return RecordRead::kDamaged;
    const bool former = line == kFormerFirstLine;
    if (!next_line() || !split_words(line, w) || !parse_old(w, former, read.old_sound)) return RecordRead::kDamaged;
    read.old_sound.stamp.kind = FileStamp::Kind::kFile;
    // The count is checked below; as a hint it need not be trusted
    // further than a file for each slot, twice over.
    read.files.reserve(static_cast<size_t>(std::min<uint64_t>(count, uint64_t{2} * kSlotCount)));
    bool have_moment = false;
    while (next_line()) {
        if (!split_words(line, w)) return RecordRead::kDamaged;
        if (have_moment) return RecordRead::kDamaged;  // the moment is the last line before the end
        if (w.size() == 2 && w[0] == "moment") {
            if (!signed_word(w[1], read.moment)) return RecordRead::kDamaged;
            have_moment = true;
            continue;
        }
        read.files.emplace_back();
        if (!parse_file(w, former, read.files.back())) return RecordRead::kDamaged;
    }
    if (!have_moment || read.files.size() != count) return RecordRead::kDamaged;
    // 1.3 took the old file's stamp as it opened it, and did not say when.
    if (former) read.old_sound.taken_at = read.moment;
    record = std::move(read);
    return former ? RecordRead::kEarlierFormat : RecordRead::kWhole;
}
