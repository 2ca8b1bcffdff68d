#include "patch/patch_list.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/hash.h"
#include "common/plural.h"
#include "patch/named_files.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

// The standard library's white space, and Ctrl-Z (0x1A), which old
// editors put at the end of a text file.
bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hexadecimal digit; -1 for any other byte.
int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

// Where the first byte of `text` at or after `from` that is no white space
// stands; the text's size where there is none.
size_t first_non_blank(const std::string& text, size_t from = 0) {
    while (from < text.size() && is_white_space(static_cast<unsigned char>(text[from]))) ++from;
    return from;
}

std::string trimmed(const std::string& text) {
    const size_t begin = first_non_blank(text);
    size_t end = text.size();
    while (end > begin && is_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A comment, told by the line's own text (see judge_line()).
bool is_comment(const std::string& text) {
    const size_t first = first_non_blank(text);
    if (first == text.size()) return false;
    if (text[first] == ';' || text.compare(first, 2, "//") == 0) return true;
    if (text[first] != '#') return false;
    const bool blank_follows = first + 1 < text.size() && is_white_space(static_cast<unsigned char>(text[first + 1]));
    return blank_follows || text.find('#', first + 1) != std::string::npos;
}

// ---- UTF-16

// A list saved as UTF-16 without a byte order mark. A patch list's text is
// mostly ASCII (digits, "#", ".wav", line breaks), and in UTF-16 each ASCII
// character is a zero byte and a non-zero one, in an order that tells the
// byte order; UTF-8 and ANSI text hold no zero byte. Told where at least a
// quarter of the two-byte units in the first 64 KiB, and at least two,
// are ASCII in one byte order, and fewer in the other: a first line of
// other letters (Cyrillic, Chinese) is outweighed by the rest.
TextEncoding encoding_without_mark(std::string_view bytes) {
    const size_t units = std::min<size_t>(bytes.size(), size_t{1} << 16) / 2;
    size_t little = 0;
    size_t big = 0;
    for (size_t k = 0; k < units; ++k) {
        const auto first = static_cast<unsigned char>(bytes[2 * k]);
        const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
        little += second == 0 && first != 0 && first < 0x80 ? 1 : 0;
        big += first == 0 && second != 0 && second < 0x80 ? 1 : 0;
    }
    const size_t needed = std::max<size_t>(2, (units + 3) / 4);
    if (little >= needed && little > big) return TextEncoding::kUtf16LittleEndian;
    if (big >= needed && big > little) return TextEncoding::kUtf16BigEndian;
    return TextEncoding::kUtf8;
}

// Why UTF-16 bytes are no text, at which line.
enum class Utf16Fault { kNone, kNul, kHalfPair, kHalfUnit };

// UTF-16 bytes (without their byte order mark) as UTF-8 text. A NUL
// character, half of a surrogate pair, or a last byte without its partner
// is no text: `fault` says which, `line` where (counted from 1).
std::string utf8_of_utf16(std::string_view bytes, bool big_endian, Utf16Fault& fault, int& line) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        units.push_back(static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first));
    }
    const auto is_high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
    const auto is_low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
    fault = Utf16Fault::kNone;
    line = 1;
    for (size_t k = 0; k < units.size(); ++k) {
        const char16_t unit = units[k];
        if (unit == 0) {
            fault = Utf16Fault::kNul;
        } else if (is_high(unit) && k + 1 < units.size() && is_low(units[k + 1])) {
            ++k;
        } else if (is_high(unit) || is_low(unit)) {
            fault = Utf16Fault::kHalfPair;
        }
        if (fault != Utf16Fault::kNone) return std::string();
        if (unit == '\n') ++line;
    }
    if (bytes.size() % 2 != 0) {
        fault = Utf16Fault::kHalfUnit;
        return std::string();
    }
    return utf16_to_utf8(units);
}

std::string utf16_fault_message(const std::string& shown_path, Utf16Fault fault, int line) {
    const std::string at_line = "line " + std::to_string(line);
    std::string what;
    switch (fault) {
        case Utf16Fault::kNul: what = "its " + at_line + " holds a NUL character, which no text holds"; break;
        case Utf16Fault::kHalfPair:
            what = "its " + at_line + " holds half of a character (a UTF-16 surrogate without its partner)";
            break;
        default: what = "it ends in half of a character, on " + at_line + ": it was cut short"; break;
    }
    return "error: " + shown_path + " is saved as UTF-16, and " + what +
           "; brevalt reads no line of it: save the list again (as UTF-8 or UTF-16)\n";
}

// ---- Lines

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
    judge_line(line);
    lines.push_back(std::move(line));
}

// The lines of text (UTF-8, or bytes as they are), from `number` 1 on.
void take_lines(std::vector<PatchLine>& lines, std::string_view text) {
    const char* at = text.data();
    const char* const end = at + text.size();
    // At most one line per line break, and only those with a "#".
    lines.reserve(static_cast<size_t>(std::min(std::count(at, end, '\n') + 1, std::count(at, end, '#'))));
    int number = 0;
    while (at < end) {
        const char* line_end = std::find(at, end, '\n');
        if (line_end < end) ++line_end;
        take_line(lines, ++number, at, line_end);
        at = line_end;
    }
}

// Why a slot text of a refused line is refused, and what to write
// instead; empty where it is not refused. `after_hash` is what follows the
// line's first "#", as written.
std::string refusal_of(const std::string& text, const std::string& slot_text, const std::string& after_hash) {
    const size_t first = first_non_blank(slot_text);
    // Nothing before the "#": slot 0, as it always was.
    if (first == slot_text.size()) return std::string();
    size_t at = first;
    const bool negative = slot_text[at] == '-';
    if (slot_text[at] == '+' || negative) ++at;
    const bool hexadecimal = slot_text.compare(at, 2, "0x") == 0 || slot_text.compare(at, 2, "0X") == 0;
    if (hexadecimal && at + 2 < slot_text.size() && hex_digit(slot_text[at + 2]) >= 0) {
        size_t end = at + 2;
        uint64_t value = 0;
        for (; end < slot_text.size() && hex_digit(slot_text[end]) >= 0; ++end) {
            // Beyond 4095 is all that counts of a bigger value.
            value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(hex_digit(slot_text[end])), 0x10000);
        }
        if (value == 0) return std::string();
        const std::string written = slot_text.substr(first, end - first);
        if (!negative && value < kSlotCount) {
            return "    " + written + " is a hexadecimal number, and slots are decimal ones: write " +
                   std::to_string(value) + "#" + after_hash + "\n";
        }
        return "    " + written +
               " is a hexadecimal number, and slots are decimal numbers from 0 to 4095, of which it names none: "
               "write the slot's number in decimal\n";
    }
    if (at < slot_text.size() && is_digit(slot_text[at])) return std::string();
    return "    \"" + trimmed(slot_text) +
           "\" is no slot number: write the slot's number from 0 to 4095 before the #, or put ; at the start of "
           "the line to make it a comment: ;" +
           text + "\n";
}

// The failure of a list with refused lines: each of them, with what to
// write instead.
void refuse_lines(PatchList& list, const std::string& shown_path) {
    int refused = 0;
    for (const PatchLine& line : list.lines) {
        if (line.use != LineUse::kRefused) continue;
        ++refused;
        list.failure.problems.push_back("  line " + std::to_string(line.number) + ": " + line.text + "\n" +
                                        line.refusal);
    }
    if (refused == 0) return;
    list.form = PatchListForm::kRefusedLines;
    const bool one = refused == 1;
    list.failure.what =
        "error: " + plural(static_cast<uint64_t>(refused), "line") + " of " + shown_path + (one ? " names" : " name") +
        " a slot in a form that does not read as it looks (earlier versions of brevalt took " + (one ? "it" : "each") +
        " as slot 0); correct " + (one ? "it" : "them") + " and run brevalt again:\n";
}

void report_skipped(Report& report, const char* message, const PatchLine& line, PatchCounts& counts) {
    report.say_and_note("%s  line %i: %s\n", message, line.number, line.text.c_str());
    ++counts.skipped;
}

}  // namespace

void judge_line(PatchLine& line) {
    line.refusal.clear();
    if (is_comment(line.text)) {
        line.use = LineUse::kComment;
        return;
    }
    line.refusal = refusal_of(line.text, line.slot_text, line.text.substr(line.slot_text.size() + 1));
    if (!line.refusal.empty()) {
        line.use = LineUse::kRefused;
        return;
    }
    int32_t index = 0;
    if (!parse_slot_index(line.slot_text, index) || index < 0 || index >= kSlotCount) {
        line.use = LineUse::kBadSlot;
        return;
    }
    line.slot = index;
    line.use = line.name.size() >= kNameSize ? LineUse::kNameTooLong : LineUse::kApplies;
}

PatchList parse_patch_list(const uint8_t* data, size_t size, const std::string& shown_path) {
    PatchList list;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TextEncoding encoding = TextEncoding::kUtf8;
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
        encoding = bytes[0] == '\xFF' ? TextEncoding::kUtf16LittleEndian : TextEncoding::kUtf16BigEndian;
        bytes.remove_prefix(2);
    } else {
        encoding = encoding_without_mark(bytes);
    }
    list.encoding = encoding;
    if (encoding == TextEncoding::kUtf8) {
        take_lines(list.lines, bytes);
    } else {
        Utf16Fault fault = Utf16Fault::kNone;
        int line = 0;
        const std::string text = utf8_of_utf16(bytes, encoding == TextEncoding::kUtf16BigEndian, fault, line);
        if (fault != Utf16Fault::kNone) {
            list.form = PatchListForm::kUndecodable;
            list.failure.set(utf16_fault_message(shown_path, fault, line));
            return list;
        }
        take_lines(list.lines, text);
    }
    refuse_lines(list, shown_path);
    return list;
}

PatchList read_patch_list(const std::string& new_dir_prefix) {
    const std::string path = new_dir_prefix + "patch_list.txt";
    std::string bytes;
    bool open_failed = false;
    std::string why;
    if (read_whole_file(path, bytes, open_failed, &why)) {
        PatchList list = parse_patch_list(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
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
    list = parse_patch_list(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), path);
    // UTF-16 cut at a line feed byte may end in half a character: the
    // read error is what went wrong.
    if (list.form == PatchListForm::kText || list.form == PatchListForm::kUndecodable) {
        list.form = PatchListForm::kUnreadable;
        list.failure = Failure{};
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
    // A list with refused lines never gets here in a run: it stops the run
    // before phase1.
    if (list.form != PatchListForm::kText && list.form != PatchListForm::kUnreadable) return false;
    // The slots the lines name, each once, with whether it held a sound
    // before the first of them; and the line that named each last. Only
    // what the lines touch is looked at.
    std::vector<std::pair<int, bool>> named;
    std::array<int, kSlotCount> named_on_line{};
    for (const PatchLine& line : list.lines) {
        if (line.use == LineUse::kComment) {
            report.note("line %i is a comment, passed over (earlier versions of brevalt read it as slot 0): %s\n",
                        line.number, line.text.c_str());
            ++counts.comments;
            continue;
        }
        if (line.use == LineUse::kRefused) continue;
        if (line.use == LineUse::kBadSlot) {
            report_skipped(report, "invalid index number, skipping patch line\n", line, counts);
            report.say_and_note("  slots are numbered from 0 to 4095\n");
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
