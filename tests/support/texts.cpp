/*
 * Builds the exact texts that the tests compare with the tool's console output and run log: the
 * banner and run head, the summary and closing lines, and reason lines for errors, which differ
 * under Wine. Directories go into most lines as the caller gives them; only page_line passes them
 * through tool_path() and sep(). without_pids() and without_dates() scan a text left to right,
 * copying each character and rewriting a matched process number or date in a file name to a fixed
 * word, so that outputs from different runs compare equal.
 */
#include "tests/support/texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tests/support/tool.h"

std::string version_line() { return std::string("brevalt ") + BREVALT_VERSION + "\n"; }

std::string banner() {
    // The banner ends in an empty line, so run_head() can follow it directly with the directory
    // lines.
    return std::string("brevalt ") + BREVALT_VERSION +
           " - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n";
}

std::string run_head(const std::string& old_dir, const std::string& new_dir, int sound_count, uint32_t biggest) {
    // The directories appear as given, without tool_path(), and each "\n\n" in the text stands for
    // an empty line in the tool's output.
    return banner() + "Old UO-sounds directory: " + old_dir + "\nNew UO-sounds directory: " + new_dir +
           "\n\nreading index file\ndone\n\nnumber of wav files in old sound files: " + std::to_string(sound_count) +
           "\nbiggest old sample: " + std::to_string(biggest) +
           " bytes\n\nphase1: extracting wav files from old sound-mul files\n";
}

std::string summary_line(int sounds, int replaced, int filled, int emptied, uint64_t sound_bytes) {
    return "new archive: " + std::to_string(sounds) + (sounds == 1 ? " sound" : " sounds") +
           "; the patch list replaced " + std::to_string(replaced) + ", filled " + std::to_string(filled) +
           " and emptied " + std::to_string(emptied) + " slots; new sound.mul: " + std::to_string(sound_bytes) +
           " bytes\n";
}

std::string page_line(const std::string& new_dir) {
    return "listen to every sound: " + tool_path(new_dir) + sep() + "BRV_SOUNDS.html\n";
}

std::string pair_line(const std::string& old_dir, const std::string& new_dir, uint64_t sound_bytes) {
    // The pair's size counts the index of 4096 records of 12 bytes each, 49152 bytes; with
    // sound_bytes 1000 that is 50152 bytes.
    const uint64_t pair_bytes = sound_bytes + uint64_t{4096} * 12;
    char size[32];
    // Below 1 MiB the size prints in KB with one decimal (50152 / 1024 = 48.98, "49.0 KB"); from 1
    // MiB up it prints in MB (2049152 bytes gives "2.0 MB").
    if (pair_bytes < uint64_t{1024} * 1024) {
        snprintf(size, sizeof size, "%.1f KB", static_cast<double>(pair_bytes) / 1024);
    } else {
        snprintf(size, sizeof size, "%.1f MB", static_cast<double>(pair_bytes) / (1024 * 1024));
    }
    return "the new pair is in " + new_dir + ": soundidx.mul and sound.mul (" + size +
           "); to put it into the game, close the game and run: brevalt --install " + old_dir + " " + new_dir + "\n";
}

std::string unchanged_with_pair(const std::string& old_dir, const std::string& new_dir) {
    return "the game's directory " + old_dir + ", and the soundidx.mul and sound.mul in " + new_dir +
           ", are as they were before this run\n";
}

std::string unchanged_without_pair(const std::string& old_dir, const std::string& new_dir) {
    return "the game's directory " + old_dir + " is as it was, and " + new_dir +
           " has no soundidx.mul and sound.mul, as before this run\n";
}

const std::string kUnchangedWithPair = unchanged_with_pair("old", "new");
const std::string kUnchangedWithoutPair = unchanged_without_pair("old", "new");

std::string kept_pair_line(const std::string& new_dir) {
    return "kept the earlier sound.mul and soundidx.mul in " + new_dir +
           ", which brevalt did not build, as sound.mul.yours-DATE and soundidx.mul.yours-DATE; delete them if you "
           "do not need them\n";
}

std::string missing_file_line(const std::string& path) {
    // The reason is indented by two spaces after the path; under Wine it is Windows' text rather
    // than this system's strerror(ENOENT).
    return "  " + path + ": " + (under_wine() ? "File not found." : std::string(strerror(ENOENT))) + "\n";
}

const char* const kWineAccessDenied = "Access denied.";
// Wine reports a write past the file-size limit, which stands for a full
// disk in the tests, as an invalid argument.
const char* const kWineFileTooLarge = "Invalid argument";
const char* const kWinePathNotFound = "Path not found.";

std::string without_pids(const std::string& text) {
    // Each ".DIGITS.tmp" and ".DIGITS.old" becomes ".PID.tmp", ".PID.old".
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t digits = at + 1;
        size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // A dot needs at least one digit after it and then ".tmp" or ".old": in
        // "sound.mul.1234.tmp" the digits become ".PID" and ".tmp" is copied on the next steps,
        // while "sound.mul.tmp" is copied unchanged.
        if (text[at] == '.' && end > digits &&
            (text.compare(end, 4, ".tmp") == 0 || text.compare(end, 4, ".old") == 0)) {
            out += ".PID";
            at = end;
        } else {
            out += text[at++];
        }
    }
    return out;
}

namespace {

// The length of the run of digits at `at` in `text`.
size_t digits_at(const std::string& text, size_t at) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Zero when `at` is at the end of the text or holds no digit.
    return end - at;
}

}  // namespace

std::string without_dates(const std::string& text) {
    // Each ".yours-" followed by 8 digits, "-", 6 digits and perhaps "-"
    // and digits becomes ".yours-DATE".
    static const std::string kYours = ".yours-";
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t date = at + kYours.size();
        // Each digit count must match exactly, because digits_at() measures the whole run: 9
        // digits in the date or 7 in the time leave the name unchanged. The checks run in order,
        // so none reads past the end.
        if (text.compare(at, kYours.size(), kYours) == 0 && digits_at(text, date) == 8 && date + 8 < text.size() &&
            text[date + 8] == '-' && digits_at(text, date + 9) == 6) {
            size_t end = date + 15;
            // An optional "-" and digits after the time belong to the date; a "-" with no digits
            // after it stays in the output.
            if (end < text.size() && text[end] == '-' && digits_at(text, end + 1) > 0) {
                end += 1 + digits_at(text, end + 1);
            }
            out += kYours + "DATE";
            at = end;
        } else {
            out += text[at++];
        }
    }
    return out;
}

bool ends_with(const std::string& text, const std::string& end) {
    // The length check comes first so that the subtraction cannot wrap around.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
