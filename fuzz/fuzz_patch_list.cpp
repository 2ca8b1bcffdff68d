// Fuzzes parsing and applying a patch list with the input as its bytes,
// and parse_slot_index with every line's text before its "#". A list that
// starts with a UTF-16 byte order mark must be refused, as may one that
// looks like UTF-16 without it, and change nothing; a UTF-8 one is passed
// over. The lines and the name tables must end as a model of the list says:
// each line with a "#" is a line, numbered over all lines; it applies where
// its slot index is 0 to 4095 and its name (the text after the "#" less
// every white-space character and Ctrl-Z) is shorter than 128 bytes, and
// then renames its slot; a later line for the same slot wins; a name that
// starts with "/" titles its slot with its base name. parse_slot_index
// must agree with strtoll (Ctrl-Z counted as a space) wherever the value
// fits 32 signed bits and refuse it elsewhere.
//
// Only the slots that an input touches are set back and compared: those
// the model names, those the parsed lines name, and a few fixed ones.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "patch/patch_list.h"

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

// Checks the parsed lines against the model's reading of the list, and
// puts the names of the slots that lines rename into g_expected, per the
// rules above, adding each slot to g_touched.
void model(std::string_view list, const std::vector<PatchLine>& lines) {
    size_t start = 0;
    size_t parsed = 0;
    int number = 0;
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
        Names& names = g_expected[static_cast<size_t>(slot)];
        names.file_name = name.c_str();
        names.title =
            names.file_name[0] == '/' ? names.file_name.substr(names.file_name.rfind('/') + 1) : names.file_name;
        g_touched.push_back(static_cast<int>(slot));
    }
    FUZZ_CHECK(parsed == lines.size());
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
    // A list in UTF-16 is refused whole: surely one with its byte order
    // mark, and one that looks like UTF-16 without it. A UTF-8 byte order
    // mark is passed over.
    const PatchList read = parse_patch_list(data, size);
    const bool utf16 = read.form == PatchListForm::kUtf16;
    FUZZ_CHECK(utf16 || read.form == PatchListForm::kText);
    FUZZ_CHECK(utf16 != read.failure.empty());
    FUZZ_CHECK(utf16 || (list.substr(0, 2) != "\xFF\xFE" && list.substr(0, 2) != "\xFE\xFF"));
    if (list.substr(0, 3) == "\xEF\xBB\xBF") list.remove_prefix(3);
    // The console, which goes to /dev/null, and no run log: a captured
    // text would only grow, and what is said is not checked here.
    Report report;
    PatchCounts counts;
    FUZZ_CHECK(apply_patch_list(read, *g_slots, report, counts) == !utf16);

    model(utf16 ? std::string_view() : list, read.lines);
    for (const PatchLine& line : read.lines) {
        if (line.use != LineUse::kBadSlot) g_touched.push_back(line.slot);
    }
    for (const int slot : g_touched) {
        const Names& expected = g_expected[static_cast<size_t>(slot)];
        FUZZ_CHECK(expected.file_name == g_slots->file_name(slot));
        FUZZ_CHECK(expected.title == g_slots->title(slot));
    }
    return 0;
}
