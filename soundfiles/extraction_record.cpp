#include "soundfiles/extraction_record.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <utility>

#include "common/hash.h"

namespace {

constexpr const char* kFirstLine = "brevalt extraction record 1";

uint64_t hash_text(const std::string& text) {
    Hasher hasher;
    hasher.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return hasher.digest();
}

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

std::string hex(uint64_t value) {
    char text[17];
    snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

bool needs_escape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

// A name or title as one word: ":" and the bytes, every blank, control
// byte, DEL and "%" as %XX. The ":" lets an empty title be a word.
std::string word(const std::string& text) {
    std::string out = ":";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

int upper_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text of a word, which must be written exactly as word() writes it.
bool unword(const std::string& in, std::string& text) {
    if (in.empty() || in[0] != ':') return false;
    text.clear();
    for (size_t i = 1; i < in.size(); ++i) {
        const auto byte = static_cast<unsigned char>(in[i]);
        if (byte != '%') {
            if (needs_escape(byte)) return false;
            text += in[i];
            continue;
        }
        if (i + 2 >= in.size() || upper_hex_digit(in[i + 1]) < 0 || upper_hex_digit(in[i + 2]) < 0) {
            return false;
        }
        const auto escaped = static_cast<unsigned char>(upper_hex_digit(in[i + 1]) * 16 + upper_hex_digit(in[i + 2]));
        if (!needs_escape(escaped)) return false;
        text += static_cast<char>(escaped);
        i += 2;
    }
    return true;
}

// Strict numbers: decimal digits only (a leading "-" where signed), no
// overflow; hexadecimal of exactly 16 digits.
bool unsigned_number(const std::string& in, uint64_t max, uint64_t& value) {
    if (in.empty() || in.size() > 20 || (in[0] == '0' && in.size() > 1)) return false;
    value = 0;
    for (const char c : in) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool signed_number(const std::string& in, int64_t& value) {
    const bool negative = !in.empty() && in[0] == '-';
    uint64_t magnitude = 0;
    if (!unsigned_number(negative ? in.substr(1) : in, INT64_MAX, magnitude) ||
        (negative && magnitude == 0)) {
        return false;
    }
    value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Exactly 16 lower-case hexadecimal digits, as format_record writes them.
bool hex_number(const std::string& in, uint64_t& value) {
    if (in.size() != 16) return false;
    value = 0;
    for (const char c : in) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && (c < 'a' || c > 'f')) return false;
        value = (value << 4) | static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
    }
    return true;
}

// The words of a line as the record writes them: one blank between two,
// none at either end. Anything else gives no words.
std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    size_t begin = 0;
    for (;;) {
        const size_t end = line.find(' ', begin);
        words.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (words.back().empty()) return {};
        if (end == std::string::npos) return words;
        begin = end + 1;
    }
}

bool parse_old(const std::vector<std::string>& w, FileStamp& stamp) {
    uint64_t size = 0;
    if (w.size() != 6 || w[0] != "old" || !unsigned_number(w[1], UINT64_MAX, size) ||
        !signed_number(w[2], stamp.modified) || !signed_number(w[3], stamp.changed) ||
        !unsigned_number(w[4], UINT64_MAX, stamp.id.volume) ||
        !unsigned_number(w[5], UINT64_MAX, stamp.id.index)) {
        return false;
    }
    stamp.kind = FileStamp::Kind::kFile;
    stamp.size = size;
    return true;
}

bool parse_file(const std::vector<std::string>& w, RecordedFile& file) {
    uint64_t slot = 0;
    uint64_t offset = 0;
    uint64_t length = 0;
    if (w.size() != 8 || w[0] != "file" || !unsigned_number(w[1], 4095, slot) ||
        !unsigned_number(w[2], UINT32_MAX, offset) || !unsigned_number(w[3], UINT32_MAX, length) ||
        !unsigned_number(w[4], UINT64_MAX, file.size) || !parse_state(w[5], file.state) ||
        !unword(w[6], file.title) || !unword(w[7], file.name) || file.name.empty()) {
        return false;
    }
    file.slot = static_cast<int>(slot);
    file.offset = static_cast<uint32_t>(offset);
    file.length = static_cast<uint32_t>(length);
    return true;
}

}  // namespace

std::string format_record(const ExtractionRecord& record) {
    std::string text = std::string(kFirstLine) + "\n";
    const FileStamp& old = record.old_sound;
    text += "old " + std::to_string(old.size) + " " + std::to_string(old.modified) + " " +
            std::to_string(old.changed) + " " + std::to_string(old.id.volume) + " " +
            std::to_string(old.id.index) + "\n";
    for (const RecordedFile& f : record.files) {
        text += "file " + std::to_string(f.slot) + " " + std::to_string(f.offset) + " " +
                std::to_string(f.length) + " " + std::to_string(f.size) + " " + state_word(f.state) + " " +
                word(f.title) + " " + word(f.name) + "\n";
    }
    return text + "end " + std::to_string(record.files.size()) + " " + hex(hash_text(text)) + "\n";
}

bool parse_record(const std::string& text, ExtractionRecord& record) {
    // The last line counts the files and hashes everything before it.
    if (text.size() < 2 || text.back() != '\n') return false;
    const size_t end_line = text.rfind('\n', text.size() - 2);
    if (end_line == std::string::npos) return false;
    const std::string body = text.substr(0, end_line + 1);
    const std::vector<std::string> end = words_of(text.substr(end_line + 1, text.size() - end_line - 2));
    uint64_t count = 0;
    uint64_t hash = 0;
    if (end.size() != 3 || end[0] != "end" || !unsigned_number(end[1], UINT32_MAX, count) ||
        !hex_number(end[2], hash) || hash != hash_text(body)) {
        return false;
    }
    std::istringstream lines(body);
    std::string line;
    ExtractionRecord read;
    if (!std::getline(lines, line) || line != kFirstLine) return false;
    if (!std::getline(lines, line) || !parse_old(words_of(line), read.old_sound)) return false;
    while (std::getline(lines, line)) {
        RecordedFile file;
        if (!parse_file(words_of(line), file)) return false;
        read.files.push_back(std::move(file));
    }
    if (read.files.size() != count) return false;
    record = std::move(read);
    return true;
}
