#include <cstring>
#include <string>

#include "common/file.h"
#include "main/slot_table.h"
#include "patch/patch.h"

namespace {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

void report_both(FILE* log, const char* text) {
    fputs(text, stdout);
    fputs(text, log);
}

}  // namespace

bool parse_slot_index(const std::string& text, int32_t& slot_index) {
    size_t i = 0;
    while (i < text.size() && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) return false;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    slot_index = static_cast<int32_t>(value);
    return true;
}

int32_t read_patch_list(FILE* log, const std::string& new_dir_prefix, char** file_names,
                        char** titles) {
    FileHandle file = open_file(new_dir_prefix + "patch_list.txt", "r");
    if (!file) {
        printf("error opening patch file\n");
        return 0;
    }
    std::string line;
    while (read_line(file.get(), line)) {
        if (ferror(file.get()) != 0) {
            printf("error reading patch file\n");
            fprintf(log, "error redaing patch file\n");
            return 0;
        }
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;

        std::string new_name;
        for (size_t i = hash + 1; i < line.size(); ++i) {
            if (!is_white_space(static_cast<unsigned char>(line[i]))) new_name.push_back(line[i]);
        }
        int32_t slot = 0;
        if (!parse_slot_index(line.substr(0, hash), slot) || slot < 0 || slot >= kSlotCount) {
            report_both(log, "invalid index number, skipping patch line\n");
            continue;
        }
        if (new_name.size() >= kNameSize) {
            report_both(log, "file name longer than 127 characters, skipping patch line\n");
            continue;
        }
        printf("index: %i (0x%.4X)", slot, static_cast<unsigned>(slot));
        fprintf(log, "index: %i", slot);
        if (is_no_name(file_names[slot])) {
            printf(" old wav file: currently empty slot replaced by %s\n", new_name.c_str());
            printf("\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n");
            printf("    Note: I'm working on a solution for that :-) \n");
            fprintf(log, "currently empty slot replaced by %s\n", new_name.c_str());
        } else {
            printf(" old wav file:%s replaced with %s\n", titles[slot], new_name.c_str());
            fprintf(log, "old wav file:%s replaced with %s\n", titles[slot], new_name.c_str());
        }
        set_name(file_names[slot], new_name.c_str());
        set_name(titles[slot], new_name.c_str());
    }
    if (ferror(file.get()) != 0) {
        printf("error reading patch file\n");
        fprintf(log, "error redaing patch file\n");
        return 0;
    }
    printf("\n");
    return 1;
}
