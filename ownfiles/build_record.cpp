/*
 * Turns what a pair of files was built from into words for the journal and reads such words back,
 * both in the current layout and in brevalt 1.3's, then decides whether a recorded build still
 * matches what a run would build now. take_input and take_output capture each file's stamp, the
 * moment it was taken and, where needed, a proof of its bytes. build_record_words and
 * parse_build_record write and read a BuildRecord in one fixed order. compare_builds walks the
 * inputs in a fixed order and returns the first difference as its reason.
 */
#include "ownfiles/build_record.h"

#include <ctime>
#include <thread>
#include <utility>

#include "common/words.h"

namespace {

// parse_build_record rejects any record whose first word differs from this.
constexpr const char* kFormat = "2";

void add_words(std::vector<std::string>& w, const std::string& text) {
    for (std::string& word : words_of(text)) w.push_back(std::move(word));
}

}  // namespace

// Ten words: the stamp's six, the moment, the proved flag as 0 or 1, then the proof's two;
// take_input_words reads them back at these same offsets.
void add_input_words(std::vector<std::string>& w, const BuildInput& input) {
    add_words(w, stamp_words(input.stamp));
    w.push_back(std::to_string(input.taken_at));
    w.emplace_back(input.proved ? "1" : "0");
    add_words(w, proof_words(input.proof));
}

// A stamp is kept with kind kFile; one that was not a plain file's (none
// taken, or a FIFO's) with all its words 0, which no plain file matches.
bool take_input_words(const std::vector<std::string>& w, size_t& at, BuildInput& input) {
    // All ten words are checked to be present before any is indexed, and on failure `at` is left
    // where it was.
    if (!parse_stamp(w, at, input.stamp) || w.size() < at + 10 || !signed_word(w[at + 6], input.taken_at) ||
        (w[at + 7] != "0" && w[at + 7] != "1") || !parse_proof(w, at + 8, input.proof)) {
        return false;
    }
    if (input.stamp.id.index == 0 && input.stamp.size == 0 && input.stamp.modified == 0) {
        input.stamp.kind = FileStamp::Kind::kOther;
    }
    input.proved = w[at + 7] == "1";
    at += 10;
    return true;
}

// A matching stamp is trusted only if it was of a plain file and already settled when recorded;
// otherwise the file is hashed against the recorded proof, which can only succeed when a proof was
// recorded.
bool still_the_file(const BuildInput& recorded, const std::string& path) {
    FileStamp now;
    if (path_stamp(path, now) && recorded.stamp.kind == FileStamp::Kind::kFile && same_version(now, recorded.stamp) &&
        !too_recent(recorded.stamp, recorded.taken_at)) {
        return true;
    }
    return recorded.proved && holds(path, recorded.proof);
}

namespace {

// Advances `at` past the word even when it fails to parse; the callers stop at the first failure.
bool take_number(const std::vector<std::string>& w, size_t& at, uint64_t max, uint64_t& n) {
    return w.size() > at && unsigned_word(w[at++], max, n);
}

// Whether a file is as it was recorded; `what` is how the reason names it.
bool unchanged(const BuildInput& recorded, const BuildInput& now, bool& by_hash) {
    // A matching stamp that was settled when taken is enough. Otherwise the bytes decide: the
    // proof already taken now is reused, else it is computed here, and it must equal the recorded
    // one. by_hash is only ever set, never cleared, so across calls it tells whether any file
    // needed hashing.
    if (recorded.stamp.kind != FileStamp::Kind::kFile || !same_version(recorded.stamp, now.stamp)) return false;
    if (!too_recent(recorded.stamp, recorded.taken_at)) return true;
    // Its stamp could hide a change: its bytes tell.
    Proof proof = now.proof;
    if (!recorded.proved || !(now.proved || prove(now.path, proof)) || proof != recorded.proof) return false;
    by_hash = true;
    return true;
}

}  // namespace

BuildInput take_input(const std::string& path, bool follow, bool to_read) {
    BuildInput input;
    input.path = path;
    input.taken_at = clock_now();
    // A failed stamp leaves the default, which is no plain file's, so compare_builds later counts
    // this file as changed.
    if (!(follow ? target_stamp(path, input.stamp) : path_stamp(path, input.stamp))) input.stamp = FileStamp{};
    // Bytes are proved only for a plain file about to be read whose stamp is still too recent, so
    // that a change later within the same tick shows up as a different hash.
    if (to_read && input.stamp.kind == FileStamp::Kind::kFile && too_recent(input.stamp, input.taken_at)) {
        input.proved = prove(path, input.proof);
    }
    return input;
}

BuildInput take_output(const std::string& path, const Proof& proof) {
    BuildInput output;
    output.path = path;
    output.proved = true;
    output.proof = proof;
    output.taken_at = clock_now();
    if (!path_stamp(path, output.stamp)) {
        output.stamp = FileStamp{};
        return output;
    }
    // With newest at 500, window 100 and taken_at 550, wait is 51, and the sleep ends one unit
    // past the tick's end at 600. With taken_at 300 the file's time is ahead of the clock, and
    // wait 301 exceeds the window, so there is no sleep.
    const int64_t window = racy_window(output.stamp);
    if (too_recent(output.stamp, output.taken_at) && window <= kLongestSettle) {
        const int64_t newest = std::max(output.stamp.modified, output.stamp.changed);
        const int64_t wait = newest + window + 1 - output.taken_at;
        // A time further ahead of the clock (another machine's) is not
        // waited for.
        if (wait > 0 && wait <= window) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        FileStamp again;
        const int64_t later = clock_now();
        // Unchanged meanwhile: the stamp is settled as of now.
        if (path_stamp(path, again) && same_version(again, output.stamp)) output.taken_at = later;
    }
    return output;
}

std::vector<std::string> build_record_words(const BuildRecord& r) {
    // parse_build_record reads the words in exactly this order, including the four files: game
    // index, game sound, new sound, new index.
    std::vector<std::string> w = {kFormat,
                                  std::to_string(r.date),
                                  escape_word(r.version),
                                  r.convert ? "1" : "0",
                                  escape_word(r.libraries),
                                  hex_word_of(r.patch_list_hash)};
    add_input_words(w, r.game_index);
    add_input_words(w, r.game_sound);
    add_input_words(w, r.new_sound);
    add_input_words(w, r.new_index);
    w.push_back(std::to_string(r.sounds));
    w.push_back(std::to_string(r.sound_file_size));
    w.push_back(std::to_string(r.named.size()));
    for (const BuildInput& named : r.named) {
        w.push_back(escape_word(named.name));
        add_input_words(w, named);
    }
    return w;
}

// Parses into a local record and assigns `record` only once every word is consumed, so a rejected
// record leaves it untouched. The sound count and the named count are capped at 4096, and any
// leftover word rejects the record.
bool parse_build_record(const std::vector<std::string>& w, BuildRecord& record) {
    BuildRecord r;
    uint64_t sounds = 0;
    uint64_t count = 0;
    if (w.size() < 6 || w[0] != kFormat || !signed_word(w[1], r.date) || !unescape_word(w[2], r.version) ||
        (w[3] != "0" && w[3] != "1") || !unescape_word(w[4], r.libraries) || !hex_word(w[5], r.patch_list_hash)) {
        return false;
    }
    r.convert = w[3] == "1";
    size_t at = 6;
    if (!take_input_words(w, at, r.game_index) || !take_input_words(w, at, r.game_sound) ||
        !take_input_words(w, at, r.new_sound) || !take_input_words(w, at, r.new_index) ||
        !take_number(w, at, 4096, sounds) || !take_number(w, at, UINT64_MAX, r.sound_file_size) ||
        !take_number(w, at, 4096, count)) {
        return false;
    }
    r.sounds = static_cast<int>(sounds);
    for (uint64_t k = 0; k < count; ++k) {
        BuildInput named;
        if (w.size() <= at || !unescape_word(w[at++], named.name) || !take_input_words(w, at, named)) return false;
        r.named.push_back(std::move(named));
    }
    if (at != w.size()) return false;
    record = std::move(r);
    return true;
}

bool parse_earlier_build_record(const std::vector<std::string>& w, BuildRecord& record) {
    // 1.3: date, version, convert, libraries, the game's two stamps, a
    // racy flag, the patch list's hash, the new pair's two stamps, sounds,
    // size, and the named files (name, stamp, hash or "-").
    BuildRecord r;
    // Only the date, version, convert flag, libraries, patch list hash and the four stamps are
    // read. earlier_version alone makes compare_builds build anew.
    r.earlier_version = true;
    if (w.size() < 4 || !signed_word(w[0], r.date) || !unescape_word(w[1], r.version) || (w[2] != "0" && w[2] != "1") ||
        !unescape_word(w[3], r.libraries)) {
        return false;
    }
    r.convert = w[2] == "1";
    size_t at = 4;
    // In this layout the game's sound stamp comes before its index stamp, five words each.
    for (BuildInput* input : {&r.game_sound, &r.game_index}) {
        if (!parse_stamp_without_birth(w, at, input->stamp)) return false;
        at += 5;
    }
    // Skips the racy flag at `at` and reads the hash that follows it.
    if (w.size() <= at + 1 || !hex_word(w[at + 1], r.patch_list_hash)) return false;
    at += 2;
    for (BuildInput* output : {&r.new_sound, &r.new_index}) {
        if (!parse_stamp_without_birth(w, at, output->stamp)) return false;
        output->taken_at = r.date * 1000000000;
        at += 5;
    }
    record = std::move(r);
    return true;
}

BuildVerdict compare_builds(const BuildRecord& built, const BuildRecord& now) {
    BuildVerdict verdict;
    const std::string since = " since the run of " + run_date(built.date);
    const auto changed = [&](const std::string& what) {
        verdict.reason = what + " changed" + since;
        return verdict;
    };
    // The first difference found is the reason given, checked in this order: version, convert,
    // libraries, the game's two files, the patch list and its named files, then the pair in place.
    if (built.earlier_version || built.version != now.version) {
        verdict.reason = "brevalt " + now.version + " builds anew what " +
                         (built.version.empty() ? std::string("an earlier version") : "brevalt " + built.version) +
                         " built in the run of " + run_date(built.date);
        return verdict;
    }
    if (built.convert != now.convert) {
        verdict.reason = std::string("this run ") + (now.convert ? "converts (--convert)" : "does not convert") +
                         ", the run of " + run_date(built.date) + (built.convert ? " did" : " did not");
        return verdict;
    }
    if (built.libraries != now.libraries) return changed("the conversion's libraries");
    bool by_hash = false;
    if (!unchanged(built.game_index, now.game_index, by_hash)) return changed("the game's soundidx.mul");
    if (!unchanged(built.game_sound, now.game_sound, by_hash)) return changed("the game's sound.mul");
    if (built.patch_list_hash != now.patch_list_hash) return changed("patch_list.txt");
    if (built.named.size() != now.named.size()) return changed("the list of files that patch_list.txt names");
    // Names are compared position by position, so the same files in another order count as a
    // changed list.
    for (size_t k = 0; k < built.named.size(); ++k) {
        if (built.named[k].name != now.named[k].name) {
            return changed("the list of files that patch_list.txt names");
        }
        if (!unchanged(built.named[k], now.named[k], by_hash)) return changed(built.named[k].name);
    }
    if (!unchanged(built.new_sound, now.new_sound, by_hash)) {
        verdict.reason = "the new sound.mul is not the one that the run of " + run_date(built.date) + " built";
        return verdict;
    }
    if (!unchanged(built.new_index, now.new_index, by_hash)) {
        verdict.reason = "the new soundidx.mul is not the one that the run of " + run_date(built.date) + " built";
        return verdict;
    }
    verdict.up_to_date = true;
    // Reached only when everything matched; every earlier return leaves this false.
    verdict.settled_by_hash = by_hash;
    return verdict;
}

std::string run_date(int64_t seconds) {
    // This text stays when localtime fails.
    char date[64] = "an earlier run";
    const auto when = static_cast<time_t>(seconds);
    if (const tm* local = localtime(&when)) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", local);
    return date;
}
