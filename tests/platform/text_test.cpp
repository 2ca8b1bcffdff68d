/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions. Valid UTF-8 of every
 * sequence length must decode to the matching units. Any byte that starts no complete valid
 * sequence is read alone as Windows-1252. UTF-16 holding lone surrogates must encode to three-byte
 * forms that decode back to the same units. Results are compared as hex unit strings, so a failure
 * shows which unit differs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/text.h"

namespace {

// UTF-16 text as hexadecimal code units, for readable failure messages.
std::string units(const std::u16string& text) {
    std::string shown;
    for (const char16_t unit : text) {
        char hex[8];
        snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(unit));
        shown += hex;
    }
    return shown;
}

// One pair of equivalent texts, named by what in failure messages; the tests check it in one
// direction or in both.
struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

}  // namespace

TEST(Utf8ToUtf16, DecodesValidUtf8OfEveryLength) {
    const Case cases[] = {
        {"ASCII", "bell_01.wav", u"bell_01.wav"},
        {"NUL byte inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"2 bytes: Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", u"\u041F\u0440\u0438"},
        {"2 bytes: e acute", "caf\xC3\xA9", u"caf\u00E9"},
        {"3 bytes: CJK", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
        {"4 bytes: emoji as surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"lowest of each length", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", u"\u007F\u0080\u0800\xD800\xDC00"},
        {"encoded surrogate comes back as it was", "\xED\xA0\x80", u"\xD800"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(units(utf8_to_utf16(c.utf8)), units(c.utf16)) << c.what;
    }
}

TEST(Utf8ToUtf16, TakesBytesThatAreNoUtf8AsWindows1252) {
    // In "\xE0\x80\xAF" the lead E0 needs a second byte of A0 or above, so E0 alone becomes
    // U+00E0. Then 80 is read afresh as the euro sign U+20AC, and AF as U+00AF.
    const Case cases[] = {
        {"Latin-1 letter", "caf\xE9", u"caf\u00E9"},
        {"0x80 is the euro sign", "\x80", u"\u20AC"},
        {"0x81 is undefined: the C1 control", "\x81", u"\u0081"},
        {"0x9F", "\x9F", u"\u0178"},
        {"0xFF", "\xFF", u"\u00FF"},
        {"lone continuation byte",
         "a\xBF"
         "b",
         u"a\u00BFb"},
        {"truncated 2-byte sequence at the end", "x\xC3", u"x\u00C3"},
        {"truncated 3-byte sequence at the end", "ab\xE4\xB8", u"ab\u00E4\u00B8"},
        {"truncated 4-byte sequence at the end", "\xF0\x9F\x98", u"\u00F0\u0178\u02DC"},
        // A lead byte whose sequence breaks off takes only itself; the bytes
        // after it are read afresh.
        {"lead byte followed by ASCII",
         "\xE4"
         "AB",
         u"\u00E4"
         "AB"},
        {"lead byte followed by a valid sequence", "\xC3\xC3\xA9", u"\u00C3\u00E9"},
        {"overlong 2 bytes C0 AF", "\xC0\xAF", u"\u00C0\u00AF"},
        {"overlong 2 bytes C1 BF", "\xC1\xBF", u"\u00C1\u00BF"},
        {"overlong 3 bytes E0 80 AF", "\xE0\x80\xAF", u"\u00E0\u20AC\u00AF"},
        {"overlong 4 bytes F0 80 80 AF", "\xF0\x80\x80\xAF", u"\u00F0\u20AC\u20AC\u00AF"},
        {"above U+10FFFF: F4 90 80 80", "\xF4\x90\x80\x80", u"\u00F4\u0090\u20AC\u20AC"},
        {"lead byte F5", "\xF5\x80\x80\x80", u"\u00F5\u20AC\u20AC\u20AC"},
        {"lead byte F8", "\xF8\x88\x80\x80\x80", u"\u00F8\u02C6\u20AC\u20AC\u20AC"},
        {"mixed valid and invalid", "\xD0\x96 caf\xE9 \xE4\xB8\xAD\x80!", u"\u0416 caf\u00E9 \u4E2D\u20AC!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(units(utf8_to_utf16(c.utf8)), units(c.utf16)) << c.what;
    }
}

TEST(Utf16ToUtf8, EncodesEveryUnitAndKeepsLoneSurrogates) {
    const Case cases[] = {
        {"ASCII", "bell.wav", u"bell.wav"},
        {"2 bytes", "\xD0\x9F\xC3\xA9", u"\u041F\u00E9"},
        {"3 bytes", "\xE4\xB8\xAD\xEF\xBF\xBF", u"\u4E2D\uFFFF"},
        {"surrogate pair: 4 bytes", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"lone high surrogate",
         "a\xED\xA0\x80"
         "b",
         u"a\xD800"
         "b"},
        {"lone high surrogate at the end", "x\xED\xA0\xBD", u"x\xD83D"},
        {"lone low surrogate", "\xED\xB0\x80", u"\xDC00"},
        {"pair in the wrong order", "\xED\xB8\x80\xED\xA0\xBD", u"\xDE00\xD83D"},
        {"high surrogate before a pair", "\xED\xA0\xBD\xF0\x9F\x98\x80", u"\xD83D\xD83D\xDE00"},
    };
    // Besides the direct encoding, the second check makes sure an encoded lone surrogate such as
    // ED A0 80 decodes back to D800 and is not taken as three Windows-1252 bytes.
    for (const Case& c : cases) {
        EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8) << c.what;
        // Every Windows name, lone surrogates included, comes back.
        EXPECT_EQ(units(utf8_to_utf16(utf16_to_utf8(c.utf16))), units(c.utf16)) << c.what;
    }
}

TEST(Utf8RoundTrip, ValidUtf8ComesBackUnchanged) {
    const std::string texts[] = {
        "",
        "i_12_bell.wav",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.wav",
        "\xE9\x9F\xB3\xE5\xA3\xB0 \xF0\x9F\x94\x94 caf\xC3\xA9",
        "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
    };
    // Each text is valid UTF-8, down to the lowest and highest code point of each length, so
    // decoding and then encoding must give back its exact bytes.
    for (const std::string& text : texts) {
        EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
    }
}
