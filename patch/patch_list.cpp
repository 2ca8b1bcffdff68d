#include "patch/patch_list.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/hash.h"
#include "patch/named_files.h"
#include "platform/platform.h"

namespace {

constexpr const char* kUtf16Message =
    "error: patch_list.txt is saved as UTF-16, which brevalt cannot read; save it as UTF-8 "
    "instead (Notepad: File, Save as, Encoding UTF-8; PowerShell: Set-Content -Encoding utf8)\n";

// The standard library's white space, and Ctrl-Z (0x1A), which old
// editors put at the end of a text file.
bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

// UTF-16 without a byte order mark: text of ASCII letters has a zero byte
// in every other place. Told by the first characters, at least 2, up to 16.
bool looks_like_utf16(std::string_view bytes) {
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

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && is_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Takes one line, its line break included, if it holds a "#".
void take_line(std::vector<PatchLine>& lines, int number, const char* begin, const char* end) {
    const char* hash = std::find(begin, end, '#');
    if (hash == end) return;
    PatchLine line;
    line.number = number;
    // The line as the user wrote it, for messages: without its line break.
    const char* shown_end = end;
    while (shown_end > begin && (shown_end[-1] == '\n' || shown_end[-1] == '\r')) --shown_end;
    line.text.assign(begin, shown_end);
    line.slot_text.assign(begin, hash);
    line.name.reserve(static_cast<size_t>(end - hash));
    for (const char* at = hash + 1; at < end; ++at) {
        if (!is_white_space(static_cast<unsigned char>(*at))) line.name.push_back(*at);
    }
    line.use = line_use(line.slot_text, line.name, line.slot);
    lines.push_back(std::move(line));
}

void report_skipped(Report& report, const char* message, const PatchLine& line, PatchCounts& counts) {
    report.say_and_note("%s  line %i: %s\n", message, line.number, line.text.c_str());
    ++counts.skipped;
}

}  // namespace

LineUse line_use(const std::string& slot_text, const std::string& name, int& slot) {
    int32_t index = 0;
    if (!parse_slot_index(slot_text, index) || index < 0 || index >= kSlotCount) return LineUse::kBadSlot;
    slot = index;
    return name.size() >= kNameSize ? LineUse::kNameTooLong : LineUse::kApplies;
}

PatchList parse_patch_list(const uint8_t* data, size_t size) {
    PatchList list;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF") || looks_like_utf16(bytes)) {
        list.form = PatchListForm::kUtf16;
        list.failure.set(kUtf16Message);
        return list;
    }
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    if (starts_with(bytes, "\xEF\xBB\xBF")) at += 3;
    // At most one line per line break, and only those with a "#".
    list.lines.reserve(static_cast<size_t>(std::min(std::count(at, end, '\n') + 1, std::count(at, end, '#'))));
    int number = 0;
    while (at < end) {
        const char* line_end = std::find(at, end, '\n');
        if (line_end < end) ++line_end;
        take_line(list.lines, ++number, at, line_end);
        at = line_end;
    }
    return list;
}

PatchList read_patch_list(const std::string& new_dir_prefix) {
    const std::string path = new_dir_prefix + "patch_list.txt";
    std::string bytes;
    bool open_failed = false;
    std::string why;
    if (read_whole_file(path, bytes, open_failed, &why)) {
        PatchList list = parse_patch_list(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        list.content_hash = hash_text(bytes);
        return list;
    }
    PatchList list;
    if (open_failed) {
        list.form = path_kind(path) == PathKind::kMissing ? PatchListForm::kMissing : PatchListForm::kUnopened;
        list.failure.set("error opening patch file\n", path, why);
        list.failure.kind = Failure::Kind::kUnopened;
        return list;
    }
    // The lines read whole before the error count; the one that the error
    // cut does not.
    bytes.erase(bytes.find_last_of('\n') + 1);
    list = parse_patch_list(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (list.form == PatchListForm::kText) {
        list.form = PatchListForm::kUnreadable;
        list.failure.set("error reading patch file\n", path, why);
        list.failure.kind = Failure::Kind::kUnreadable;
    }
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
        return read_as + ": slots are decimal numbers, so write " + std::to_string(value) + " for " + core;
    }
    return read_as + ": a slot is written in decimal digits only";
}

bool apply_patch_list(const PatchList& list, SlotTable& slots, Report& report, PatchCounts& counts) {
    counts = PatchCounts{};
    // The first line of each message here is the tool's wording of old,
    // misspellings included: scripts and tests match these texts.
    if (list.form != PatchListForm::kText && list.form != PatchListForm::kUnreadable) return false;
    // The slots the lines name, each once, with whether it held a sound
    // before the first of them; and the line that named each last. Only
    // what the lines touch is looked at.
    std::vector<std::pair<int, bool>> named;
    std::array<int, kSlotCount> named_on_line{};
    for (const PatchLine& line : list.lines) {
        if (line.use == LineUse::kBadSlot) {
            report_skipped(report, "invalid index number, skipping patch line\n", line, counts);
            continue;
        }
        if (line.use == LineUse::kNameTooLong) {
            report_skipped(report, "file name longer than 127 characters, skipping patch line\n", line, counts);
            continue;
        }
        const int slot = line.slot;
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
        } else {
            named.emplace_back(slot, !slots.holds_no_sound(slot));
        }
        named_on = line.number;
        // One text for the console and one for the log per line: phase2
        // says no more than that, in the tool's wording of old.
        const char* name = line.name.c_str();
        const auto hex = static_cast<unsigned>(slot);
        if (slots.holds_no_sound(slot)) {
            report.say(
                "index: %i (0x%.4X) old wav file: currently empty slot replaced by %s\n"
                "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
                "    Note: I'm working on a solution for that :-) \n",
                slot, hex, name);
            report.note("index: %icurrently empty slot replaced by %s\n", slot, name);
        } else {
            report.say("index: %i (0x%.4X) old wav file:%s replaced with %s\n", slot, hex, slots.title(slot), name);
            report.note("index: %iold wav file:%s replaced with %s\n", slot, slots.title(slot), name);
        }
        slots.set_file_name(slot, line.name);
        // The title is made of the name as the table holds it (cut at a NUL byte).
        slots.set_title(slot, title_of_named_file(slots.file_name(slot)));
        slots.set_named(slot);
    }
    if (list.form == PatchListForm::kUnreadable) return false;
    for (const auto& [slot, held_sound] : named) {
        const bool has_sound = !slots.holds_no_sound(slot);
        counts.replaced += held_sound && has_sound ? 1 : 0;
        counts.filled += !held_sound && has_sound ? 1 : 0;
        counts.emptied += held_sound && !has_sound ? 1 : 0;
    }
    report.say("\n");
    return true;
}
