#include <cstring>
#include <string>

#include "common/file.h"
#include "common/report.h"
#include "main/slot_table.h"
#include "patch/patch.h"

const char* const kUtf16PatchListMessage =
    "error: patch_list.txt is saved as UTF-16, which brevalt cannot read; save it as UTF-8 "
    "instead (Notepad: File, Save as, Encoding UTF-8; PowerShell: Set-Content -Encoding utf8)\n";

namespace {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How a list begins: a UTF-8 byte order mark is passed over; one of UTF-16
// means a list the tool cannot read.
enum class Start { kPlain, kUtf8Mark, kUtf16Mark };

Start read_start(FILE* f) {
    unsigned char bytes[3] = {0, 0, 0};
    const size_t got = fread(bytes, 1, sizeof bytes, f);
    if (got >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return Start::kUtf16Mark;
    }
    if (got == 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return Start::kUtf8Mark;
    rewind(f);
    return Start::kPlain;
}

// Reads one whole line, its line break included, however long it is.
// Returns false at the end of the file when nothing was read.
bool read_line(FILE* f, std::string& line) {
    line.clear();
    int c = 0;
    while ((c = getc(f)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !line.empty();
}

// The name after a line's first "#", without any white space.
std::string name_after(const std::string& line, size_t hash) {
    std::string name;
    for (size_t i = hash + 1; i < line.size(); ++i) {
        if (!is_white_space(static_cast<unsigned char>(line[i]))) name.push_back(line[i]);
    }
    return name;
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

void report_skipped(FILE* log, const char* message, int line_number, const std::string& line) {
    say_and_note(log, "%s", message);
    say_and_note(log, "  line %i: %s\n", line_number, shown(line).c_str());
}

}  // namespace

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

PatchListForm look_at_patch_list(const std::string& new_dir_prefix,
                                 std::vector<std::string>& names) {
    names.clear();
    FileHandle file = open_file(new_dir_prefix + "patch_list.txt", "rb");
    if (!file) {
        return path_kind(new_dir_prefix + "patch_list.txt") == PathKind::kMissing
                   ? PatchListForm::kMissing
                   : PatchListForm::kUnreadable;
    }
    if (read_start(file.get()) == Start::kUtf16Mark) return PatchListForm::kUtf16;
    std::string line;
    while (read_line(file.get(), line)) {
        const size_t hash = line.find('#');
        if (hash != std::string::npos) names.push_back(name_after(line, hash));
    }
    return ferror(file.get()) != 0 ? PatchListForm::kUnreadable : PatchListForm::kText;
}

int32_t read_patch_list(FILE* log, const std::string& new_dir_prefix, char** file_names,
                        char** titles, std::bitset<kSlotCount>* named_slots) {
    const std::string path = new_dir_prefix + "patch_list.txt";
    // Binary: a Ctrl-Z byte does not end the list on Windows, and a carriage
    // return is white space like any other.
    FileHandle file = open_file(path, "rb");
    if (!file) {
        report_file_error(Report::kConsole, log, "error opening patch file\n", path);
        return 0;
    }
    if (read_start(file.get()) == Start::kUtf16Mark) {
        say_and_note(log, "%s", kUtf16PatchListMessage);
        return 0;
    }
    std::string line;
    int line_number = 0;
    while (read_line(file.get(), line)) {
        ++line_number;
        if (ferror(file.get()) != 0) break;
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;

        const std::string new_name = name_after(line, hash);
        const std::string slot_text = line.substr(0, hash);
        int32_t slot = 0;
        if (!parse_slot_index(slot_text, slot) || slot < 0 || slot >= kSlotCount) {
            report_skipped(log, "invalid index number, skipping patch line\n", line_number, line);
            continue;
        }
        if (new_name.size() >= kNameSize) {
            report_skipped(log, "file name longer than 127 characters, skipping patch line\n",
                           line_number, line);
            continue;
        }
        const std::string warning = odd_slot_warning(slot_text, slot);
        if (!warning.empty()) say_and_note(log, "warning: line %i: %s\n", line_number, warning.c_str());
        say("index: %i (0x%.4X)", slot, static_cast<unsigned>(slot));
        note(log, "index: %i", slot);
        if (is_no_name(file_names[slot])) {
            say(" old wav file: currently empty slot replaced by %s\n", new_name.c_str());
            say("\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n");
            say("    Note: I'm working on a solution for that :-) \n");
            note(log, "currently empty slot replaced by %s\n", new_name.c_str());
        } else {
            say(" old wav file:%s replaced with %s\n", titles[slot], new_name.c_str());
            note(log, "old wav file:%s replaced with %s\n", titles[slot], new_name.c_str());
        }
        set_name(file_names[slot], new_name.c_str());
        set_name(titles[slot], new_name.c_str());
        if (named_slots != nullptr) named_slots->set(static_cast<size_t>(slot));
    }
    if (ferror(file.get()) != 0) {
        const std::string why = system_reason();
        say("error reading patch file\n");
        note(log, "error redaing patch file\n");
        say_and_note(log, "%s", reason_line(path, why).c_str());
        return 0;
    }
    say("\n");
    return 1;
}
