/*
 * Converts between UTF-8 byte strings and UTF-16 text. decode_utf8 reads one sequence at a time,
 * and utf8_to_utf16 relies on it: where decoding fails, it maps that single byte through cp1252,
 * and it splits code points above 0xFFFF into surrogate pairs. utf16_to_utf8 joins valid pairs and
 * encodes every code point with append_utf8. decode_utf8 accepts encoded surrogates and
 * utf16_to_utf8 writes unpaired ones, so a lone surrogate survives the trip from UTF-16 and back.
 */
#include "platform/text.h"

#include <array>
#include <cstdint>

namespace {

// Windows-1252 for 0x80 to 0x9F; the five bytes it leaves undefined map to
// the C1 control of the same number, as Windows itself maps them.
constexpr std::array<char16_t, 32> kCp1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 0x80 to 0x9F go through the table; every other byte becomes the code point of the same
// number.
char16_t cp1252(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    return byte;
}

// A continuation byte has the bit pattern 10xxxxxx.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The form is chosen by the code point's size. For example, 0xE9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6) = 0xC3 followed by 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// Callers must pass at < text.size(), because the lead byte is read without a check.
size_t decode_utf8(std::string_view text, size_t at, char32_t& code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // Leads 0xC0 and 0xC1 could only start over-long two-byte forms, and leads above 0xF4 only
    // values past 0x10FFFF, so both count as invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if (!is_continuation(byte(k))) return 0;
        code = (code << 6) | (byte(k) & 0x3F);
    }
    // The bounds reject over-long forms, such as E0 80 80 giving 0 below 0x800, and F4 90 80 80,
    // which gives 0x110000.
    if (code < min || code > 0x10FFFF) return 0;
    return length;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        const size_t length = decode_utf8(text, at, code);
        // Only the bad byte is consumed, so the bytes after it are decoded afresh.
        if (length == 0) {
            out += cp1252(static_cast<unsigned char>(text[at]));
            ++at;
        } else if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
            at += length;
        } else {
            out += static_cast<char16_t>(code);
            at += length;
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t at = 0; at < text.size(); ++at) {
        char32_t code = text[at];
        const bool high = code >= 0xD800 && code <= 0xDBFF;
        // A high surrogate is joined only with a low surrogate directly after it, so D83D DE00
        // gives 0x10000+(0x3D<<10)+0x200 = 0x1F600. Any other surrogate is encoded alone as three
        // bytes.
        if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[at + 1] - 0xDC00);
            ++at;
        }
        append_utf8(out, code);
    }
    return out;
}
