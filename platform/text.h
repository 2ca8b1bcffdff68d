// Conversion between the tool's names, byte strings in UTF-8, and the
// UTF-16 of the Windows wide-character calls. Platform-neutral, so that it
// is tested everywhere; only the Windows side calls it.
#pragma once

#include <string>
#include <string_view>

// The code point of a UTF-8 sequence at text[at] (no longer form than
// needed; an encoded surrogate is taken, as utf16_to_utf8 writes one) and
// its length; 0 where the bytes there are no such sequence.
size_t decode_utf8(std::string_view text, size_t at, char32_t& code);

// UTF-8 to UTF-16. A byte that does not start a valid UTF-8 sequence is
// taken as a Windows-1252 character (0xE9 is "é"), so that a title from an
// old archive in a Western code page gives a readable name, and the same
// bytes always give the same name. Encoded surrogates (as from
// utf16_to_utf8) come back as they were.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8; a surrogate without its partner is encoded on its own
// (three bytes), so that every Windows name survives the round trip.
std::string utf16_to_utf8(std::u16string_view text);
