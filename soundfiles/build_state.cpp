/*
 * Turns a BuildState into the flat words of one journal entry, parses such words back, and
 * compares two states. The words come in a fixed order: date, escaped version, convert flag,
 * escaped libraries, the game's pair's stamps, racy flag, patch list hash in hex, the new pair's
 * stamps, sound count, sound file size, then a count of named files, each with name, stamp and
 * hash. Parsing walks an index `at` through that same order and succeeds only if every word is
 * used.
 */
#include "soundfiles/build_state.h"

#include <utility>

#include "common/words.h"
#include "soundfiles/extraction_record.h"

namespace {

// Splits the stamp's text into words and appends them; take_stamp reads back exactly five of them.
void add_stamp(std::vector<std::string>& words, const FileStamp& stamp) {
    for (std::string& word : words_of(stamp_words(stamp))) words.push_back(std::move(word));
}

// The stamp's five words from `at` on; `at` moves past them.
bool take_stamp(const std::vector<std::string>& w, size_t& at, FileStamp& stamp) {
    if (!parse_stamp(w, at, stamp)) return false;
    at += 5;
    return true;
}

bool take_flag(const std::vector<std::string>& w, size_t& at, bool& flag) {
    if (w.size() <= at || (w[at] != "0" && w[at] != "1")) return false;
    flag = w[at++] == "1";
    return true;
}

// `at` moves on even when the word fails, but the parse is then abandoned anyway.
bool take_number(const std::vector<std::string>& w, size_t& at, uint64_t max, uint64_t& n) {
    return w.size() > at && unsigned_word(w[at++], max, n);
}

}  // namespace

std::vector<std::string> build_state_words(const BuildState& s) {
    std::vector<std::string> w = {std::to_string(s.date), escape_word(s.version), s.convert ? "1" : "0",
                                  escape_word(s.libraries)};
    add_stamp(w, s.old_sound);
    add_stamp(w, s.old_index);
    w.push_back(s.old_racy ? "1" : "0");
    w.push_back(hex_word_of(s.patch_list_hash));
    add_stamp(w, s.new_sound);
    add_stamp(w, s.new_index);
    w.push_back(std::to_string(s.sounds));
    w.push_back(std::to_string(s.sound_file_size));
    w.push_back(std::to_string(s.named.size()));
    for (const NamedStamp& n : s.named) {
        w.push_back(escape_word(n.name));
        add_stamp(w, n.stamp);
        // "-" marks a named file without a hash; parsing turns it back into hashed = false.
        w.push_back(n.hashed ? hex_word_of(n.hash) : "-");
    }
    return w;
}

// Fills a local state and moves it into `state` only on success, so `state` is left untouched on
// any failure. With no named files, a valid entry has exactly 4+5+5+1+1+5+5+3 = 29 words.
bool parse_build_state(const std::vector<std::string>& w, BuildState& state) {
    BuildState s;
    size_t at = 0;
    uint64_t sounds = 0;
    uint64_t count = 0;
    if (w.size() < 4 || !signed_word(w[0], s.date) || !unescape_word(w[1], s.version) || (w[2] != "0" && w[2] != "1") ||
        !unescape_word(w[3], s.libraries)) {
        return false;
    }
    s.convert = w[2] == "1";
    at = 4;
    if (!take_stamp(w, at, s.old_sound) || !take_stamp(w, at, s.old_index) || !take_flag(w, at, s.old_racy) ||
        w.size() <= at || !hex_word(w[at++], s.patch_list_hash) || !take_stamp(w, at, s.new_sound) ||
        !take_stamp(w, at, s.new_index) || !take_number(w, at, 4096, sounds) ||
        !take_number(w, at, UINT64_MAX, s.sound_file_size) || !take_number(w, at, 4096, count)) {
        return false;
    }
    s.sounds = static_cast<int>(sounds);
    for (uint64_t k = 0; k < count; ++k) {
        NamedStamp n;
        // The last size check guards the hash word read just below.
        if (w.size() <= at || !unescape_word(w[at++], n.name) || !take_stamp(w, at, n.stamp) || w.size() <= at) {
            return false;
        }
        const std::string& hash = w[at++];
        n.hashed = hash != "-";
        if (n.hashed && !hex_word(hash, n.hash)) return false;
        s.named.push_back(std::move(n));
    }
    // Leftover words make the whole entry invalid.
    if (at != w.size()) return false;
    state = std::move(s);
    return true;
}

// Date, sounds and sound_file_size are not compared. A racy `built` never matches, and named files
// must match pairwise in the same order.
bool same_inputs(const BuildState& built, const BuildState& now) {
    if (built.version != now.version || built.convert != now.convert || built.libraries != now.libraries ||
        built.old_racy || !same_file_version(built.old_sound, now.old_sound) ||
        !same_file_version(built.old_index, now.old_index) || built.patch_list_hash != now.patch_list_hash ||
        !same_file_version(built.new_sound, now.new_sound) || !same_file_version(built.new_index, now.new_index) ||
        built.named.size() != now.named.size()) {
        return false;
    }
    for (size_t k = 0; k < built.named.size(); ++k) {
        if (built.named[k].name != now.named[k].name || !same_file_version(built.named[k].stamp, now.named[k].stamp)) {
            return false;
        }
    }
    return true;
}
