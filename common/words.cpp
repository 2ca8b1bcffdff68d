/*
 * Reads and writes the blank-separated words of the tool's text files: escaped texts, decimal and
 * hexadecimal numbers, and the split of a line into words. Writers append to a caller's string,
 * and each reader accepts only the exact form its writer produces, so any word that reads writes
 * back as the same bytes. unsigned_digits() does the digit checks for both unsigned_word() and
 * signed_word().
 */
#include "common/words.h"

#include <charconv>

namespace {

// The bytes escaped are the blank and every control byte below it, DEL and "%". Bytes from 0x80 up
// pass as they are, so UTF-8 text stays readable.
bool needs_escape(unsigned char byte) { return byte <= 0x20 || byte == 0x7F || byte == '%'; }

// Only upper case, as append_escaped_word() writes it, so "%4a" is refused and each text has one
// spelling.
int upper_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decimal digits only, no leading zero, at most `max`.
bool unsigned_digits(const char* digits, size_t size, uint64_t max, uint64_t& value) {
    // Twenty digits is the length of UINT64_MAX (18446744073709551615), so a longer word cannot
    // fit. A leading zero is refused ("007"), but "0" alone passes.
    if (size == 0 || size > 20 || (digits[0] == '0' && size > 1)) return false;
    if (size < 20) {
        // Below 10^19, which a uint64_t holds: no step can overflow.
        uint64_t v = 0;
        for (size_t i = 0; i < size; ++i) {
            // A byte below '0' wraps to a large unsigned value, so the one test below refuses
            // bytes on either side of the digits.
            const auto digit = static_cast<unsigned>(digits[i] - '0');
            if (digit > 9) return false;
            v = v * 10 + digit;
        }
        if (v > max) return false;
        value = v;
        return true;
    }
    // For twenty digits, each step is checked before it multiplies: v * 10 + digit stays within
    // max only if v is below max / 10, or equal to it with digit at most max % 10. For UINT64_MAX
    // these are 1844674407370955161 and 5.
    const uint64_t max_tenth = max / 10;
    const uint64_t max_last = max % 10;
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        const auto digit = static_cast<uint64_t>(digits[i] - '0');
        if (v > max_tenth || (v == max_tenth && digit > max_last)) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

}  // namespace

std::string escape_word(const std::string& text) {
    std::string out;
    append_escaped_word(out, text);
    return out;
}

void append_escaped_word(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    out += ':';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (needs_escape(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
}

bool unescape_word(std::string_view word, std::string& text) {
    if (word.empty() || word[0] != ':') return false;
    // Most names and titles escape nothing: one copy.
    size_t plain = 1;
    while (plain < word.size() && word[plain] != '%' && !needs_escape(static_cast<unsigned char>(word[plain]))) {
        ++plain;
    }
    if (plain == word.size()) {
        text.assign(word.data() + 1, word.size() - 1);
        return true;
    }
    // The plain prefix, without its ":", is copied once, and the scan goes on from the first byte
    // that needs a closer look.
    std::string out(word.data() + 1, plain - 1);
    for (size_t i = plain; i < word.size(); ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte != '%') {
            // A bare byte that should have been written as %XX makes the word invalid.
            if (needs_escape(byte)) return false;
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size() || upper_hex_digit(word[i + 1]) < 0 || upper_hex_digit(word[i + 2]) < 0) {
            return false;
        }
        const auto escaped =
            static_cast<unsigned char>(upper_hex_digit(word[i + 1]) * 16 + upper_hex_digit(word[i + 2]));
        // An escape of a byte that needs none, such as "%41" for "A", is refused, so each text has
        // exactly one word.
        if (!needs_escape(escaped)) return false;
        out += static_cast<char>(escaped);
        i += 2;
    }
    text = std::move(out);
    return true;
}

bool unsigned_word(std::string_view word, uint64_t max, uint64_t& value) {
    return unsigned_digits(word.data(), word.size(), max, value);
}

bool signed_word(std::string_view word, int64_t& value) {
    const bool negative = !word.empty() && word[0] == '-';
    const size_t skip = negative ? 1 : 0;
    uint64_t magnitude = 0;
    // The negative bound is 9223372036854775808, so INT64_MIN reads. "-0" is refused because the
    // writer writes "0", and a lone "-" fails as an empty digit string.
    if (!unsigned_digits(word.data() + skip, word.size() - skip, negative ? uint64_t{INT64_MAX} + 1 : INT64_MAX,
                         magnitude) ||
        (negative && magnitude == 0)) {
        return false;
    }
    // The unsigned negation wraps: a magnitude of 5 becomes 2^64 - 5, which converts to -5.
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

std::string hex_word_of(uint64_t value) {
    std::string out;
    append_hex_word(out, value);
    return out;
}

void append_hex_word(std::string& out, uint64_t value) {
    static const char kHex[] = "0123456789abcdef";
    char text[16];
    // The width is fixed and leading zeros are kept, most significant digit first, so 255 gives
    // "00000000000000ff".
    for (int i = 15; i >= 0; --i) {
        text[i] = kHex[value & 0xF];
        value >>= 4;
    }
    out.append(text, sizeof text);
}

void append_unsigned_word(std::string& out, uint64_t value) {
    // Twenty-four bytes hold the 20 digits of UINT64_MAX, or a "-" and 19 digits in the signed
    // case, so to_chars always has room.
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    out.append(text, end.ptr);
}

void append_signed_word(std::string& out, int64_t value) {
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    out.append(text, end.ptr);
}

bool hex_word(std::string_view word, uint64_t& value) {
    // The reader takes exactly the 16 lower-case digits that append_hex_word() writes, and nothing
    // else.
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
    std::vector<std::string_view> views;
    if (!split_words(line, views)) return {};
    return std::vector<std::string>(views.begin(), views.end());
}

bool split_words(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    size_t begin = 0;
    for (;;) {
        const size_t end = line.find(' ', begin);
        const size_t size = (end == std::string_view::npos ? line.size() : end) - begin;
        // An empty word comes from an empty line, a leading or trailing blank, or two blanks in a
        // row. For example, in "a  b" the second word starts at offset 2, where find() returns 2.
        // The words already found are dropped so that the caller sees none.
        if (size == 0) {
            words.clear();
            return false;
        }
        words.push_back(line.substr(begin, size));
        if (end == std::string_view::npos) break;
        begin = end + 1;
    }
    return true;
}
