// The page of every slot's sound (BRV_SOUNDS.html in the new directory):
// one row per slot that holds a sound, in the game's archive or after the
// patch list, with its title, its length, its WAV file and what the slot
// gets from the run, to search and listen through in a browser that opens
// it from the disk, with no server and nothing fetched.
//
// The page is made of the run's facts alone, so the same facts give the
// same bytes. It is input-safe: the titles and names
// (bytes from an archive and a patch list that may come from anywhere) go
// into it only as JSON data that its one constant script reads and puts in
// the page as text, every non-ASCII character and every character that
// HTML gives a meaning (< > & ' ") written as a \u escape; every link is
// percent-encoded byte by byte. Its Content-Security-Policy allows nothing
// but that script and its style, by their hashes, and sounds from files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// What the slot's WAV file in the new directory holds.
enum class WavHolds {
    kGameSound,  // what phase1 makes of the game's sound
    kEdit,       // something else: an edit of the user's, which phase1 kept
    kNoFile,     // the name is no plain file (a directory, a link): nothing to play
    kNone,       // the slot has no WAV file: the game's archive holds no sound there
};

// What the slot gets from this run.
enum class SlotGets {
    kGameSound,  // the game's sound (a run without a patch list: every slot)
    kReplaced,   // the file that a patch line names, in place of the game's sound
    kFilled,     // the file that a patch line names, in a slot the game leaves empty
    kEmptied,    // nothing: a patch line empties the slot
};

struct PageRow {
    int slot = 0;
    std::string title;          // the game's title, as the archive holds it
    uint32_t sample_bytes = 0;  // of the game's sound: 44,100 bytes a second
    std::string wav_name;       // the slot's WAV file in the new directory
    WavHolds wav = WavHolds::kNone;
    SlotGets gets = SlotGets::kGameSound;
    // The file a patch line gives the slot, as the line names it: in the
    // new directory (where the page is), or by an absolute path.
    std::string other_name;
};

// The page's bytes, of the rows that `next` fills in, one a call, in slot
// order, until it returns false; `rules` say how the system shows names
// (and so the titles' bytes that are no UTF-8) and how a path becomes a
// link. Its last line (kPageEndSize bytes) holds the hash of the facts it
// is made of and that of its bytes before that line, so that a run can
// tell whether the page on the disk is the one its facts make by reading
// it through once, without making it.
std::string sound_page(const std::function<bool(PageRow&)>& next, NameRules rules = kNameRules);
std::string sound_page(const std::vector<PageRow>& rows, NameRules rules = kNameRules);
constexpr size_t kPageEndSize = 56;
// The hash of the facts that the page of these rows is made of: the rows,
// `rules`, and the page's own format, skeleton, script and style.
uint64_t sound_page_facts(const std::function<bool(PageRow&)>& next, NameRules rules = kNameRules);
// True when `end`, a page's last line, says that the page is made of these
// facts and that its bytes before that line hash to `bytes_before`.
bool page_end_matches(const std::string& end, uint64_t facts, uint64_t bytes_before);

// A title or name as a JSON string in ASCII, as the console shows it:
// Windows shows a byte that is no UTF-8 as its Windows-1252 character; a
// POSIX terminal that takes UTF-8 shows it as U+FFFD, the replacement
// character. Quotes, backslash, < > & ' and every character outside
// printable ASCII are \u escapes, so that no text can end the data or
// start markup.
std::string json_text(const std::string& bytes, NameRules rules);
// The link to a file that the page names: a name in the page's directory
// stays relative, an absolute path becomes a file: URL; every byte but
// ASCII letters, digits, "-._~" and the path's separators is
// percent-encoded (on Windows of the name as the system writes it, whose
// separators may be "\").
std::string file_link(const std::string& name, NameRules rules);
// The base64 of the bytes that a text of hexadecimal digits gives, as a
// Content-Security-Policy writes a SHA-256 hash: empty for an odd length
// or a character that is no hex digit.
std::string base64_of_hex(const std::string& hex);
