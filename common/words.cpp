#include "common/words.h"

#include <cinttypes>
#include <cstdio>

namespace {

bool needs_escape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

int upper_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string escape_word(const std::string& text) {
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

bool unescape_word(const std::string& word, std::string& text) {
    if (word.empty() || word[0] != ':') return false;
    std::string out;
    for (size_t i = 1; i < word.size(); ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte != '%') {
            if (needs_escape(byte)) return false;
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size() || upper_hex_digit(word[i + 1]) < 0 || upper_hex_digit(word[i + 2]) < 0) {
            return false;
        }
        const auto escaped =
            static_cast<unsigned char>(upper_hex_digit(word[i + 1]) * 16 + upper_hex_digit(word[i + 2]));
        if (!needs_escape(escaped)) return false;
        out += static_cast<char>(escaped);
        i += 2;
    }
    text = std::move(out);
    return true;
}

bool unsigned_word(const std::string& word, uint64_t max, uint64_t& value) {
    if (word.empty() || word.size() > 20 || (word[0] == '0' && word.size() > 1)) return false;
    uint64_t v = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (v > (max - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

bool signed_word(const std::string& word, int64_t& value) {
    const bool negative = !word.empty() && word[0] == '-';
    uint64_t magnitude = 0;
    if (!unsigned_word(negative ? word.substr(1) : word, negative ? uint64_t{INT64_MAX} + 1 : INT64_MAX, magnitude) ||
        (negative && magnitude == 0)) {
        return false;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string hex_word_of(uint64_t value) {
    char text[17];
    snprintf(text, sizeof text, "%016" PRIx64, value);
    return text;
}

bool hex_word(const std::string& word, uint64_t& value) {
    if (word.size() != 16) return false;
    uint64_t v = 0;
    for (const char c : word) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && (c < 'a' || c > 'f')) return false;
        v = (v << 4) | static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
    }
    value = v;
    return true;
}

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
