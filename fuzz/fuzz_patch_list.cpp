// Fuzzes parsing and applying a patch list with the input as its bytes,
// and parse_slot_index with every line's text before its "#". A list that
// starts with a UTF-16 byte order mark is read as UTF-16, as may one that
// looks like UTF-16 without it: its text must come out as the model's own
// decoding gives it, and one that is no text (a NUL character, half a
// surrogate pair, a last byte alone) is refused and changes nothing. A
// UTF-8 byte order mark is passed over, and a list read as UTF-8 that is
// valid UTF-8 must give the same lines when saved as UTF-16 in either byte
// order. The lines and the name tables must end as a model of the list
// says: each line with a "#" is a line, numbered over all lines; a comment
// (";" or "//" first, or a "#" first that white space or a second "#"
// follows) is passed over; a slot in hexadecimal other than 0, or a slot
// text with no decimal digit at its start after white space and one sign
// (but for one of white space alone), refuses the whole list, which then
// changes nothing; any other line applies where its slot index is 0 to
// 4095 and its name (the text after the "#" less every white-space
// character and Ctrl-Z) is shorter than 128 bytes, and then renames its
// slot; a later line for the same slot wins; a name that starts with "/"
// titles its slot with its base name. parse_slot_index must agree with
// strtoll (Ctrl-Z counted as a space) wherever the value fits 32 signed
// bits and refuse it elsewhere.
//
// Only the slots that an input touches are set back and compared: those
// the model names, those the parsed lines name, and a few fixed ones.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "patch/patch_list.h"
#include "platform/text.h"

namespace {

// What a slot's two entries hold.
struct Names {
    std::string file_name;
    std::string title;
};

std::unique_ptr<SlotTable> g_slots;
std::vector<std::string> g_initial;  // each slot's name before a list is applied
std::vector<Names> g_expected;       // each slot's names as the model says
std::vector<int> g_touched;          // the slots the last input may have changed

// White space, and Ctrl-Z, which editors of old end a text with.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

size_t skip_white_space(std::string_view text, size_t at) {
    while (at < text.size() && is_white_space(text[at])) ++at;
    return at;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks parse_slot_index against strtoll; gives strtoll's value, or -1
// where it does not fit.
long long check_parse(const std::string& text) {
    int32_t parsed = 0;
    const bool fits = parse_slot_index(text, parsed);
    // strtoll stops at the first NUL byte, like the parser at any non-digit.
    errno = 0;
    const long long reference = strtoll(text.c_str(), nullptr, 10);
    const bool reference_fits = errno != ERANGE && reference >= INT32_MIN && reference <= INT32_MAX;
    FUZZ_CHECK(fits == reference_fits);
    if (fits) FUZZ_CHECK(parsed == reference);
    return reference_fits ? reference : -1;
}

// The line as written, without its line break.
std::string_view shown(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

bool comment(std::string_view text) {
    const size_t first = skip_white_space(text, 0);
    if (first == text.size()) return false;
    if (text[first] == ';' || text.substr(first, 2) == "//") return true;
    if (text[first] != '#') return false;
    return (first + 1 < text.size() && is_white_space(text[first + 1])) ||
           text.find('#', first + 1) != std::string_view::npos;
}

bool refused(std::string_view slot_text) {
    size_t at = skip_white_space(slot_text, 0);
    if (at == slot_text.size()) return false;
    if (slot_text[at] == '+' || slot_text[at] == '-') ++at;
    if (at + 2 < slot_text.size() && slot_text[at] == '0' && (slot_text[at + 1] == 'x' || slot_text[at + 1] == 'X') &&
        isxdigit(static_cast<unsigned char>(slot_text[at + 2]))) {
        // Any hex digit but 0 makes the value other than 0.
        for (size_t k = at + 2; k < slot_text.size() && isxdigit(static_cast<unsigned char>(slot_text[k])); ++k) {
            if (slot_text[k] != '0') return true;
        }
        return false;
    }
    return at == slot_text.size() || !is_digit(slot_text[at]);
}

// Checks the parsed lines against the model's reading of the text, and
// gives the names that lines give slots, in order, where the list is not
// refused; says whether it is.
bool model(std::string_view list, const std::vector<PatchLine>& lines, std::vector<std::pair<int, Names>>& renamed) {
    size_t start = 0;
    size_t parsed = 0;
    int number = 0;
    bool any_refused = false;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        end = end == std::string_view::npos ? list.size() : end + 1;
        const std::string_view line = list.substr(start, end - start);
        start = end;
        ++number;
        const size_t hash = line.find('#');
        if (hash == std::string_view::npos) continue;
        FUZZ_CHECK(parsed < lines.size());
        const PatchLine& got = lines[parsed++];
        FUZZ_CHECK(got.number == number);
        FUZZ_CHECK(got.text == shown(line));
        FUZZ_CHECK(got.slot_text == line.substr(0, hash));
        // For strtoll, Ctrl-Z is a space, as it is for the tool.
        std::string slot_text(line.substr(0, hash));
        std::replace(slot_text.begin(), slot_text.end(), '\x1A', ' ');
        const long long slot = check_parse(slot_text);
        std::string name;
        for (size_t i = hash + 1; i < line.size(); ++i) {
            if (!is_white_space(line[i])) name.push_back(line[i]);
        }
        FUZZ_CHECK(got.name == name);
        if (comment(shown(line))) {
            FUZZ_CHECK(got.use == LineUse::kComment);
            continue;
        }
        if (refused(line.substr(0, hash))) {
            FUZZ_CHECK(got.use == LineUse::kRefused);
            FUZZ_CHECK(!got.refusal.empty());
            any_refused = true;
            continue;
        }
        if (slot < 0 || slot >= kSlotCount) {
            FUZZ_CHECK(got.use == LineUse::kBadSlot);
            continue;
        }
        FUZZ_CHECK(got.slot == slot);
        if (name.size() >= kNameSize) {
            FUZZ_CHECK(got.use == LineUse::kNameTooLong);
            continue;
        }
        FUZZ_CHECK(got.use == LineUse::kApplies);
        // The tables hold zero-terminated text: a NUL byte ends the name.
        Names names;
        names.file_name = name.c_str();
        names.title =
            names.file_name[0] == '/' ? names.file_name.substr(names.file_name.rfind('/') + 1) : names.file_name;
        renamed.emplace_back(static_cast<int>(slot), names);
    }
    FUZZ_CHECK(parsed == lines.size());
    return any_refused;
}

// The text of UTF-16 bytes without their byte order mark, as the model
// decodes it; false where it is no text.
bool decode_utf16(std::string_view bytes, bool big_endian, std::string& text) {
    if (bytes.size() % 2 != 0) return false;
    std::u16string units;
    for (size_t at = 0; at < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? first * 256 + second : second * 256 + first));
    }
    for (size_t k = 0; k < units.size(); ++k) {
        const bool high = units[k] >= 0xD800 && units[k] < 0xDC00;
        const bool low = units[k] >= 0xDC00 && units[k] < 0xE000;
        if (units[k] == 0 || low) return false;
        if (high) {
            if (k + 1 == units.size() || units[k + 1] < 0xDC00 || units[k + 1] >= 0xE000) return false;
            ++k;
        }
    }
    text = utf16_to_utf8(units);
    return true;
}

// The text saved as UTF-16 with its byte order mark.
std::string utf16_of(const std::string& text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : utf8_to_utf16(text)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

bool same_lines(const std::vector<PatchLine>& a, const std::vector<PatchLine>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].number != b[k].number || a[k].text != b[k].text || a[k].name != b[k].name || a[k].use != b[k].use ||
            a[k].refusal != b[k].refusal || (a[k].use == LineUse::kApplies && a[k].slot != b[k].slot)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    g_slots = SlotTable::create();
    if (!g_slots) abort();
    for (int slot = 0; slot < kSlotCount; ++slot) {
        g_initial.push_back(slot < 8 ? "i_" + std::to_string(slot) + "_title" : kNoName);
        g_expected.push_back({g_initial.back(), g_initial.back()});
        g_slots->set_file_name(slot, g_initial.back());
        g_slots->set_title(slot, g_initial.back());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const int slot : g_touched) {
        const std::string& initial = g_initial[static_cast<size_t>(slot)];
        g_slots->set_file_name(slot, initial);
        g_slots->set_title(slot, initial);
        g_expected[static_cast<size_t>(slot)] = {initial, initial};
    }
    g_touched = {0, 1, 7, 8, 4095};
    std::string_view list(reinterpret_cast<const char*>(data), size);
    const PatchList read = parse_patch_list(data, size);
    const bool utf16 = read.encoding != TextEncoding::kUtf8;
    // A UTF-16 byte order mark always means UTF-16; a UTF-8 one is passed
    // over.
    const bool utf16_mark = list.substr(0, 2) == "\xFF\xFE" || list.substr(0, 2) == "\xFE\xFF";
    FUZZ_CHECK(!utf16_mark || utf16);
    if (utf16_mark) list.remove_prefix(2);
    if (!utf16 && list.substr(0, 3) == "\xEF\xBB\xBF") list.remove_prefix(3);
    std::string text(list);
    bool undecodable = false;
    if (utf16) undecodable = !decode_utf16(list, read.encoding == TextEncoding::kUtf16BigEndian, text);
    FUZZ_CHECK(undecodable == (read.form == PatchListForm::kUndecodable));

    std::vector<std::pair<int, Names>> renamed;
    const bool refused = !undecodable && model(text, read.lines, renamed);
    FUZZ_CHECK(refused == (read.form == PatchListForm::kRefusedLines));
    FUZZ_CHECK((read.form == PatchListForm::kText) == read.failure.empty());
    if (!refused) {
        for (const auto& [slot, names] : renamed) {
            g_expected[static_cast<size_t>(slot)] = names;
            g_touched.push_back(slot);
        }
    }

    // The same text saved as UTF-16 reads as the same lines, where it is
    // UTF-8 that UTF-16 can hold (no encoded surrogate) and holds no NUL.
    std::string decoded;
    if (!utf16 && utf16_to_utf8(utf8_to_utf16(text)) == text &&
        decode_utf16(utf16_of(text, false).substr(2), false, decoded)) {
        for (const bool big_endian : {false, true}) {
            const std::string saved = utf16_of(text, big_endian);
            const PatchList again = parse_patch_list(reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
            FUZZ_CHECK(again.form == read.form);
            FUZZ_CHECK(same_lines(again.lines, read.lines));
        }
    }

    // The console, which goes to /dev/null, and no run log: a captured
    // text would only grow, and what is said is not checked here.
    Report report;
    PatchCounts counts;
    FUZZ_CHECK(apply_patch_list(read, *g_slots, report, counts) == (read.form == PatchListForm::kText));
    for (const PatchLine& line : read.lines) {
        if (line.use == LineUse::kApplies || line.use == LineUse::kNameTooLong) g_touched.push_back(line.slot);
    }
    for (const int slot : g_touched) {
        const Names& expected = g_expected[static_cast<size_t>(slot)];
        FUZZ_CHECK(expected.file_name == g_slots->file_name(slot));
        FUZZ_CHECK(expected.title == g_slots->title(slot));
    }
    return 0;
}
