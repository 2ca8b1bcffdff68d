#include "soundfiles/extraction_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "common/hash.h"
#include "common/words.h"

namespace {

constexpr const char* kFirstLine = "brevalt extraction record 2";
// What the tool wrote before files were recorded with their identities.
constexpr const char* kEarlierFirstLine = "brevalt extraction record 1";

const char* state_word(FileState state) {
    switch (state) {
        case FileState::kOwn: return "own";
        case FileState::kEdited: return "edited";
        default: return "other";
    }
}

bool parse_state(const std::string& word, FileState& state) {
    for (const FileState candidate : {FileState::kOwn, FileState::kEdited, FileState::kOther}) {
        if (word == state_word(candidate)) {
            state = candidate;
            return true;
        }
    }
    return false;
}

bool parse_old(const std::vector<std::string>& w, FileStamp& stamp) {
    return w.size() == 6 && w[0] == "old" && parse_stamp(w, 1, stamp);
}

bool parse_file(const std::vector<std::string>& w, RecordedFile& file) {
    uint64_t slot = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    if (w.size() != 13 || w[0] != "file" || !unsigned_word(w[1], 4095, slot) ||
        !unsigned_word(w[2], UINT32_MAX, offset) || !unsigned_word(w[3], UINT32_MAX, length) ||
        !parse_state(w[4], file.state) || !parse_stamp(w, 5, file.stamp) || !hex_word(w[10], file.hash) ||
        !unescape_word(w[11], file.title) || !unescape_word(w[12], file.name) || file.name.empty()) {
        return false;
    }
    file.slot = static_cast<int>(slot);
    file.offset = static_cast<uint32_t>(offset);
    file.length = static_cast<uint32_t>(length);
    return true;
}

}  // namespace

std::string stamp_words(const FileStamp& stamp) {
    return std::to_string(stamp.id.volume) + " " + std::to_string(stamp.id.index) + " " + std::to_string(stamp.size) +
           " " + std::to_string(stamp.modified) + " " + std::to_string(stamp.changed);
}

bool parse_stamp(const std::vector<std::string>& w, size_t at, FileStamp& stamp) {
    if (w.size() < at + 5 || !unsigned_word(w[at], UINT64_MAX, stamp.id.volume) ||
        !unsigned_word(w[at + 1], UINT64_MAX, stamp.id.index) || !unsigned_word(w[at + 2], UINT64_MAX, stamp.size) ||
        !signed_word(w[at + 3], stamp.modified) || !signed_word(w[at + 4], stamp.changed)) {
        return false;
    }
    stamp.kind = FileStamp::Kind::kFile;
    return true;
}

std::string format_record_body(const ExtractionRecord& record) {
    std::string text = std::string(kFirstLine) + "\n";
    text += "old " + stamp_words(record.old_sound) + "\n";
    for (const RecordedFile& f : record.files) {
        text += "file " + std::to_string(f.slot) + " " + std::to_string(f.offset) + " " + std::to_string(f.length) +
                " " + state_word(f.state) + " " + stamp_words(f.stamp) + " " + hex_word_of(f.hash) + " " +
                escape_word(f.title) + " " + escape_word(f.name) + "\n";
    }
    return text;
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
    const std::string body = text.substr(0, end_line + 1);
    const std::vector<std::string> end = words_of(text.substr(end_line + 1, text.size() - end_line - 2));
    uint64_t count = 0;
    uint64_t hash = 0;
    if (end.size() != 3 || end[0] != "end" || !unsigned_word(end[1], UINT32_MAX, count) || !hex_word(end[2], hash) ||
        hash != hash_text(body)) {
        return RecordRead::kDamaged;
    }
    std::istringstream lines(body);
    std::string line;
    ExtractionRecord read;
    if (!std::getline(lines, line) || line != kFirstLine) return RecordRead::kDamaged;
    if (!std::getline(lines, line) || !parse_old(words_of(line), read.old_sound)) return RecordRead::kDamaged;
    bool have_moment = false;
    while (std::getline(lines, line)) {
        const std::vector<std::string> w = words_of(line);
        if (have_moment) return RecordRead::kDamaged;  // the moment is the last line before the end
        if (w.size() == 2 && w[0] == "moment") {
            if (!signed_word(w[1], read.moment)) return RecordRead::kDamaged;
            have_moment = true;
            continue;
        }
        RecordedFile file;
        if (!parse_file(w, file)) return RecordRead::kDamaged;
        read.files.push_back(std::move(file));
    }
    if (!have_moment || read.files.size() != count) return RecordRead::kDamaged;
    record = std::move(read);
    return RecordRead::kWhole;
}

bool stamp_is_racy(const FileStamp& recorded, int64_t moment) {
    const int64_t from = moment - kRacyNanoseconds;
    return recorded.modified >= from || recorded.changed >= from;
}

bool same_file_version(const FileStamp& a, const FileStamp& b) {
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.id == b.id;
}
