// Fuzzes reading and applying a patch list with the input as
// "patch_list.txt", and parse_slot_index with every line's text before its
// "#". A list that starts with a UTF-16 byte order mark must be refused, as
// may one that looks like UTF-16 without it, and change nothing; a UTF-8
// one is passed over. The name tables must end as a model of the list says:
// each line with a "#" whose slot index is 0 to 4095 and whose name (the
// text after the "#" less every white-space character and Ctrl-Z) is
// shorter than 128 bytes renames its slot; a later line for the same slot
// wins. parse_slot_index must agree with strtoll (Ctrl-Z counted as a space)
// wherever the value fits 32 signed bits and refuse it elsewhere.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <memory>

#include "fuzz/fuzz_support.h"
#include "patch/patch_list.h"

namespace {

std::unique_ptr<SlotTable> g_slots;
std::string g_prefix;
std::vector<std::string> g_expected;  // one name per slot

// White space, and Ctrl-Z, which editors of old end a text with.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

std::string initial_name(int slot) {
    return slot < 8 ? "i_" + std::to_string(slot) + "_title" : kNoName;
}

void check_parse(const std::string& text) {
    int32_t parsed = 0;
    const bool fits = parse_slot_index(text, parsed);
    // strtoll stops at the first NUL byte, like the parser at any non-digit.
    errno = 0;
    const long long reference = strtoll(text.c_str(), nullptr, 10);
    const bool reference_fits = errno != ERANGE && reference >= INT32_MIN && reference <= INT32_MAX;
    FUZZ_CHECK(fits == reference_fits);
    if (fits) FUZZ_CHECK(parsed == reference);
}

// The name tables after the list, per the rules above.
void model(const std::string& list) {
    for (int slot = 0; slot < kSlotCount; ++slot) g_expected[slot] = initial_name(slot);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        end = end == std::string::npos ? list.size() : end + 1;
        const std::string line = list.substr(start, end - start);
        start = end;
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        // For strtoll, Ctrl-Z is a space, as it is for the tool.
        std::string slot_text = line.substr(0, hash);
        std::replace(slot_text.begin(), slot_text.end(), '\x1A', ' ');
        check_parse(slot_text);
        std::string name;
        for (size_t i = hash + 1; i < line.size(); ++i) {
            if (!is_white_space(line[i])) name.push_back(line[i]);
        }
        errno = 0;
        const long long slot = strtoll(slot_text.c_str(), nullptr, 10);
        if (errno == ERANGE || slot < 0 || slot >= kSlotCount) continue;
        if (name.size() >= kNameSize) continue;
        // The tables hold zero-terminated text: a NUL byte ends the name.
        g_expected[static_cast<size_t>(slot)] = std::string(name.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    g_slots = SlotTable::create();
    if (!g_slots) abort();
    g_prefix = scratch_dir() + "/";
    g_expected.resize(kSlotCount);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        g_slots->set_file_name(slot, initial_name(slot));
        g_slots->set_title(slot, initial_name(slot));
    }
    put_bytes(g_prefix + "patch_list.txt", data, size);
    std::string list(reinterpret_cast<const char*>(data), size);
    // A list in UTF-16 is refused whole: surely one with its byte order
    // mark, and one that looks like UTF-16 without it. A UTF-8 byte order
    // mark is passed over.
    const PatchList read = read_patch_list(g_prefix);
    const bool utf16 = read.form == PatchListForm::kUtf16;
    FUZZ_CHECK(utf16 || (list.rfind("\xFF\xFE", 0) != 0 && list.rfind("\xFE\xFF", 0) != 0));
    if (list.rfind("\xEF\xBB\xBF", 0) == 0) list.erase(0, 3);
    Report report{Report::Captured{}};
    PatchCounts counts;
    FUZZ_CHECK(apply_patch_list(read, *g_slots, report, counts) == !utf16);

    model(utf16 ? std::string() : list);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        FUZZ_CHECK(g_expected[slot] == g_slots->file_name(slot));
        FUZZ_CHECK(g_expected[slot] == g_slots->title(slot));
    }
    return 0;
}
