// The words of the tool's own text files in the new directory (the
// extraction record, the journal): one blank between two words, none at
// either end, and names and titles written so that any bytes fit one word.
// Every reader takes a word only as exactly its writer writes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A name or title as one word: ":" and the bytes, every blank, control
// byte, DEL and "%" as %XX. The ":" lets an empty text be a word.
std::string escape_word(const std::string& text);
// The same, added to the end of `out`, as are the other append_ functions:
// a long text is written without a string for each word.
void append_escaped_word(std::string& out, const std::string& text);
// The text of a word written by escape_word(); false for any other word.
[[nodiscard]] bool unescape_word(std::string_view word, std::string& text);

// Decimal digits only, no leading zero, at most `max`.
[[nodiscard]] bool unsigned_word(std::string_view word, uint64_t max, uint64_t& value);
// The same with a leading "-" where negative.
[[nodiscard]] bool signed_word(std::string_view word, int64_t& value);
// Exactly 16 lower-case hexadecimal digits.
std::string hex_word_of(uint64_t value);
void append_hex_word(std::string& out, uint64_t value);
// The words that unsigned_word() and signed_word() read.
void append_unsigned_word(std::string& out, uint64_t value);
void append_signed_word(std::string& out, int64_t value);
[[nodiscard]] bool hex_word(std::string_view word, uint64_t& value);

// The words of a line; none where the line is not written as words are
// (an empty word: two blanks, or a blank at either end).
std::vector<std::string> words_of(const std::string& line);
// The same as views into `line`, into `words`, whose room is reused, so
// that a long text is read line by line without copying a word; false,
// and none, where words_of() gives none. The views are good while `line`'s
// bytes are.
[[nodiscard]] bool split_words(std::string_view line, std::vector<std::string_view>& words);
