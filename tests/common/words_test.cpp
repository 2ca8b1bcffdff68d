#include "common/words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A number is read only as exactly its writer writes it, up to the bound
// and not one past it.
TEST(Words, NumbersAreReadOnlyAsWrittenAndWithinTheirBounds) {
    struct Case {
        const char* word;
        uint64_t max;
        bool read;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", 9, true, 0},
        {"9", 9, true, 9},
        {"10", 9, false, 0},
        {"4095", 4095, true, 4095},
        {"4096", 4095, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
        {"99999999999999999999", UINT64_MAX, false, 0},
        {"4294967295", UINT32_MAX, true, UINT32_MAX},
        {"4294967296", UINT32_MAX, false, 0},
        {"", UINT64_MAX, false, 0},
        {"01", UINT64_MAX, false, 0},
        {"+1", UINT64_MAX, false, 0},
        {"1 ", UINT64_MAX, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 12345;
        EXPECT_EQ(unsigned_word(c.word, c.max, value), c.read) << c.word;
        EXPECT_EQ(value, c.read ? c.value : 12345) << c.word;
    }
    for (const uint64_t value : {uint64_t{0}, uint64_t{7}, uint64_t{4096}, UINT64_MAX}) {
        std::string word;
        append_unsigned_word(word, value);
        EXPECT_EQ(word, std::to_string(value));
    }

    for (const int64_t value : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1}, INT64_MAX}) {
        std::string word;
        append_signed_word(word, value);
        EXPECT_EQ(word, std::to_string(value));
        int64_t read = 3;
        EXPECT_TRUE(signed_word(word, read)) << word;
        EXPECT_EQ(read, value);
    }
    for (const char* bad : {"9223372036854775808", "-9223372036854775809", "-0", "-", "--1", "-01"}) {
        int64_t read = 3;
        EXPECT_FALSE(signed_word(bad, read)) << bad;
        EXPECT_EQ(read, 3) << bad;
    }
}

// A line is split into the same vector as the line before it; a line that
// is not written as words gives none.
TEST(Words, LinesSplitIntoOneVectorGiveEachLinesOwnWords) {
    std::vector<std::string_view> words;
    const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {
        {"file 12 0123456789abcdef0123 :a%20long%20title", {"file", "12", "0123456789abcdef0123", ":a%20long%20title"}},
        {"moment 5", {"moment", "5"}},
        {"one", {"one"}},
        {"", {}},
        {"a  b", {}},
        {" a", {}},
        {"a b ", {}},
        {"old 1 2 3 4 5 6 7 8 9 10", {"old", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const auto& [line, expected] : lines) {
        EXPECT_EQ(split_words(line, words), !expected.empty()) << line;
        EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), expected) << line;
        EXPECT_EQ(words_of(line), expected) << line;
    }
}

// A name or title is read back only from exactly the word its writer
// writes: every byte round trips, and a word escaped in any other way is
// refused, the text then left as it was.
TEST(Words, ANameIsReadOnlyFromTheWordItsWriterWrites) {
    std::string every_byte;
    for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
    for (const std::string& text : {std::string(), std::string("i_12_door_open.wav"), every_byte}) {
        std::string read = "before";
        EXPECT_TRUE(unescape_word(escape_word(text), read));
        EXPECT_EQ(read, text);
    }
    const std::pair<const char*, const char*> cases[] = {
        {":plain_name.wav", "plain_name.wav"},
        {":a%20b%25c", "a b%c"},
        {":", ""},
        {"plain", nullptr},  // no leading ":"
        {"", nullptr},       //
        {":a%41", nullptr},  // "A" needs no escape
        {":a%2", nullptr},   // cut short
        {":a%2g", nullptr},  //
        {":a%0a", nullptr},  // lower-case hexadecimal digits are not written
        {":a\tb", nullptr},  // a control byte unescaped
        {":a%20\x7f", nullptr},
    };
    for (const auto& [word, text] : cases) {
        std::string read = "before";
        EXPECT_EQ(unescape_word(word, read), text != nullptr) << word;
        EXPECT_EQ(read, text != nullptr ? text : "before") << word;
    }
}
