#include "patch/patch_list.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "platform/platform.h"

const char* const kUtf16PatchListMessage =
    "error: patch_list.txt is saved as UTF-16, which brevalt cannot read; save it as UTF-8 "
    "instead (Notepad: File, Save as, Encoding UTF-8; PowerShell: Set-Content -Encoding utf8)\n";

namespace {

// The standard library's white space, and Ctrl-Z (0x1A), which old
// editors put at the end of a text file.
bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(const std::string& bytes, const char* mark) {
    return bytes.compare(0, strlen(mark), mark) == 0;
}

// UTF-16 without a byte order mark: text of ASCII letters has a zero byte
// in every other place. Told by the first characters, at least 2, up to 16.
bool looks_like_utf16(const std::string& bytes) {
    const size_t units = std::min<size_t>(bytes.size() / 2, 16);
    if (units < 2) return false;
    bool low_zero = true;   // big-endian: the first byte of each pair
    bool high_zero = true;  // little-endian: the second
    for (size_t k = 0; k < units; ++k) {
        const bool first = bytes[2 * k] == '\0';
        const bool second = bytes[2 * k + 1] == '\0';
        low_zero = low_zero && first && !second;
        high_zero = high_zero && second && !first;
    }
    return low_zero || high_zero;
}

// The line as the user wrote it, for messages: without its line break.
std::string shown(const std::string& line) {
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
    return line.substr(0, end);
}

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Takes one line, its line break included, if it holds a "#".
void take_line(PatchList& list, int number, const std::string& line) {
    const size_t hash = line.find('#');
    if (hash == std::string::npos) return;
    PatchLine patch;
    patch.number = number;
    patch.text = shown(line);
    patch.slot_text = line.substr(0, hash);
    for (size_t i = hash + 1; i < line.size(); ++i) {
        if (!is_white_space(static_cast<unsigned char>(line[i]))) patch.name.push_back(line[i]);
    }
    list.lines.push_back(std::move(patch));
}

void report_skipped(Report& report, const char* message, const PatchLine& line, PatchCounts& counts) {
    report.say_and_note("%s", message);
    report.say_and_note("  line %i: %s\n", line.number, line.text.c_str());
    ++counts.skipped;
}

}  // namespace

PatchList read_patch_list(const std::string& new_dir_prefix) {
    PatchList list;
    list.path = new_dir_prefix + "patch_list.txt";
    File file;
    if (!file.open(list.path, "rb", &list.reason)) {
        list.open_failed = true;
        list.form = path_kind(list.path) == PathKind::kMissing ? PatchListForm::kMissing
                                                                : PatchListForm::kUnreadable;
        return list;
    }
    // Read in blocks; a line may run over from one block into the next.
    std::string pending;
    std::string block(65536, '\0');
    int number = 0;
    bool first = true;
    for (;;) {
        size_t got = 0;
        if (!file.read(block.data(), block.size(), got, &list.reason)) {
            // The lines read whole before the error count; the one that the
            // error cut does not.
            list.form = PatchListForm::kUnreadable;
            return list;
        }
        pending.append(block, 0, got);
        if (first) {  // the first block holds the start of the file, whole
            first = false;
            if (starts_with(pending, "\xFF\xFE") || starts_with(pending, "\xFE\xFF") ||
                looks_like_utf16(pending)) {
                list.form = PatchListForm::kUtf16;
                return list;
            }
            if (starts_with(pending, "\xEF\xBB\xBF")) pending.erase(0, 3);
        }
        size_t begin = 0;
        for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
            take_line(list, ++number, pending.substr(begin, end + 1 - begin));
        }
        pending.erase(0, begin);
        if (got < block.size()) break;
    }
    if (!pending.empty()) take_line(list, ++number, pending);
    list.form = PatchListForm::kText;
    return list;
}

bool parse_slot_index(const std::string& text, int32_t& slot_index) {
    size_t i = 0;
    while (i < text.size() && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    slot_index = static_cast<int32_t>(value);
    return true;
}

std::string odd_slot_warning(const std::string& text, int32_t slot_index) {
    const std::string core = trimmed(text);
    if (core.empty()) {
        return "nothing before the # is read as slot 0 (a # starts no comment here)";
    }
    size_t digits_from = core[0] == '+' || core[0] == '-' ? 1 : 0;
    size_t i = digits_from;
    while (i < core.size() && is_digit(core[i])) ++i;
    if (i == core.size() && i > digits_from) return std::string();  // a plain decimal number
    const std::string read_as = "\"" + core + "\" is read as slot " + std::to_string(slot_index);
    if (core.size() > 2 && core[0] == '0' && (core[1] == 'x' || core[1] == 'X') &&
        core.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos && core.size() <= 10) {
        const unsigned long value = std::stoul(core.substr(2), nullptr, 16);
        return read_as + ": slots are decimal numbers, so write " + std::to_string(value) +
               " for " + core;
    }
    return read_as + ": a slot is written in decimal digits only";
}

bool apply_patch_list(const PatchList& list, SlotTable& slots, Report& report, PatchCounts& counts) {
    counts = PatchCounts{};
    // The first line of each message here is the tool's wording of old,
    // misspellings included: scripts and tests match these texts.
    if (list.form == PatchListForm::kUtf16) {
        report.say_and_note("%s", kUtf16PatchListMessage);
        return false;
    }
    if (list.open_failed) {
        report.say("error opening patch file\n%s", reason_line(list.path, list.reason).c_str());
        return false;
    }
    std::bitset<kSlotCount> held_sound;
    std::bitset<kSlotCount> named;
    std::vector<int> named_on_line(kSlotCount, 0);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        held_sound[static_cast<size_t>(slot)] = !slots.holds_no_sound(slot);
    }
    for (const PatchLine& line : list.lines) {
        int32_t slot = 0;
        if (!parse_slot_index(line.slot_text, slot) || slot < 0 || slot >= kSlotCount) {
            report_skipped(report, "invalid index number, skipping patch line\n", line, counts);
            continue;
        }
        if (line.name.size() >= kNameSize) {
            report_skipped(report, "file name longer than 127 characters, skipping patch line\n", line,
                           counts);
            continue;
        }
        const std::string warning = odd_slot_warning(line.slot_text, slot);
        if (!warning.empty()) {
            report.say_and_note("warning: line %i: %s\n", line.number, warning.c_str());
            ++counts.warnings;
        }
        int& named_on = named_on_line[static_cast<size_t>(slot)];
        if (named_on != 0) {
            report.say_and_note("warning: line %i names slot %i, which line %i named already; line %i wins\n",
                                line.number, slot, named_on, line.number);
            ++counts.warnings;
        }
        named_on = line.number;
        const char* name = line.name.c_str();
        report.say("index: %i (0x%.4X)", slot, static_cast<unsigned>(slot));
        report.note("index: %i", slot);
        if (slots.holds_no_sound(slot)) {
            report.say(" old wav file: currently empty slot replaced by %s\n", name);
            report.say("\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n");
            report.say("    Note: I'm working on a solution for that :-) \n");
            report.note("currently empty slot replaced by %s\n", name);
        } else {
            report.say(" old wav file:%s replaced with %s\n", slots.title(slot), name);
            report.note("old wav file:%s replaced with %s\n", slots.title(slot), name);
        }
        slots.set_file_name(slot, line.name);
        slots.set_title(slot, line.name);
        slots.set_named(slot);
        named.set(static_cast<size_t>(slot));
    }
    if (list.form == PatchListForm::kUnreadable) {
        report.say("error reading patch file\n");
        report.note("error redaing patch file\n");
        report.say_and_note("%s", reason_line(list.path, list.reason).c_str());
        return false;
    }
    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!named[slot]) continue;
        const bool has_sound = !slots.holds_no_sound(static_cast<int>(slot));
        counts.replaced += held_sound[slot] && has_sound ? 1 : 0;
        counts.filled += !held_sound[slot] && has_sound ? 1 : 0;
        counts.emptied += held_sound[slot] && !has_sound ? 1 : 0;
    }
    report.say("\n");
    return true;
}
