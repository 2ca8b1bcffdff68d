#include "main/run.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "main/new_dir.h"
#include "main/platform.h"
#include "main/slot_table.h"
#include "patch/patch.h"
#include "soundfiles/soundfiles.h"

#ifndef BREVALT_VERSION
#define BREVALT_VERSION "0"
#endif

namespace {

constexpr int kFailure = -1;
constexpr const char* kUsage = "usage: brevalt.exe old_sound_dir new_sound_dir\n";

void say_banner() {
    say("brevalt %s - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n",
        BREVALT_VERSION);
}

void say_help() {
    say_banner();
    say("%s", kUsage);
    say("\n"
        "Extracts every sound of the archive in old_sound_dir (soundidx.mul and sound.mul,\n"
        "which are only read) as a WAV file into new_sound_dir, then writes a new\n"
        "soundidx.mul and sound.mul into new_sound_dir, each slot's sound taken from the\n"
        "WAV file that new_sound_dir/patch_list.txt names for it, or else the old sound.\n"
        "\n"
        "patch_list.txt: one line slot#file per sound, for example 12#my_bell.wav;\n"
        "  the file no_name empties a slot, and lines without # are ignored.\n"
        "WAV files: 16-bit PCM, 2 channels, 11025 samples per second.\n"
        "\n"
        "The run log BRV_LOG.txt is written into the current directory.\n"
        "Exit status: 0 when the new archive was written completely, -1 (255) otherwise.\n");
}

// Every path after the slot table exists ends here.
int finish(SlotTable& table, int status) {
    release_slot_table(table);
    flush_console();
    end_if_interrupted();
    wait_for_key();
    end_if_interrupted();  // Ctrl-C during the wait
    return status;
}

// A failed phase's message; where the phase stopped because of a request
// to stop, the console says that instead.
void say_phase_failed(const char* message) {
    if (interrupted()) {
        say("\ninterrupted: the new archive was not put in place; new_sound_dir keeps the "
            "soundidx.mul and sound.mul it had\n");
    } else {
        say("%s", message);
    }
}

// The run log's full name, for messages.
std::string log_path() { return current_directory() + kPathSeparator + "BRV_LOG.txt"; }

bool any_holds_quote(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a.find('"') != std::string::npos; });
}

void report_summary(FILE* log, const NewArchiveSummary& summary) {
    say_and_note(log,
                 "new archive: %i sound%s; the patch list replaced %i, filled %i and emptied %i "
                 "slots; new sound.mul: %" PRIu64 " bytes\n",
                 summary.sounds, summary.sounds == 1 ? "" : "s", summary.replaced, summary.filled,
                 summary.emptied, summary.sound_file_size);
}

// The run once the slot table exists; returns the exit status.
int run_with_table(const std::vector<std::string>& args, SlotTable& table) {
    say_banner();
    if (args.size() != 2) {
        say("error: instead of 2 parameters you have given %i\n", static_cast<int>(args.size()));
        say("%s", kUsage);
        if (any_holds_quote(args)) {
            say("note: an argument holds a \": a quoted directory that ends in \\ swallows its "
                "closing quote (\\\" is a quote); leave out the last backslash: \"C:\\Game\" "
                "instead of \"C:\\Game\\\"\n");
        }
        return kFailure;
    }
    const std::string& old_sound_dir = args[0];
    const std::string& new_sound_dir = args[1];
    if (old_sound_dir.empty() || new_sound_dir.empty()) {
        say("error: %s is empty; give a directory (. for the current one)\n",
            old_sound_dir.empty() && new_sound_dir.empty() ? "old_sound_dir and new_sound_dir"
            : old_sound_dir.empty()                        ? "old_sound_dir"
                                                           : "new_sound_dir");
        return kFailure;
    }
    // Equal texts, or two names of one directory: phase3 would otherwise
    // write the new archive over the one it reads from.
    FileId old_id;
    FileId new_id;
    if (old_sound_dir == new_sound_dir ||
        (file_id(old_sound_dir, old_id) && file_id(new_sound_dir, new_id) && old_id == new_id)) {
        say("error: old_sound_dir & new_sound_dir have to differ\n");
        return kFailure;
    }
    const std::string old_index_path = old_sound_dir + kPathSeparator + "soundidx.mul";
    const std::string old_sound_path = old_sound_dir + kPathSeparator + "sound.mul";
    say("Old UO-sounds directory: %s\nNew UO-sounds directory: %s\n\n", old_sound_dir.c_str(),
        new_sound_dir.c_str());
    say("reading index file\n");

    const uint16_t sound_count = read_index_file(old_index_path, table.locations);
    if (sound_count == 0) {
        say("error reading index file\n");
        return kFailure;
    }
    say("done\n\nnumber of wav files in old sound files: %i\n", sound_count);

    uint32_t biggest = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Location& where = table.locations[slot];
        if (where.offset != kEmptyOffset && where.length > biggest) biggest = where.length;
    }
    say("biggest old sample: %i bytes\n", static_cast<int>(biggest));
    if (biggest >= kSampleBufferSize) {
        say("sample_buffer underlow\n");
        return kFailure;
    }

    const std::string new_dir_prefix = new_sound_dir + kPathSeparator;
    std::vector<std::string> patch_names;
    if (!prepare_new_dir(new_sound_dir, new_dir_prefix, patch_names)) return kFailure;
    // One run at a time in a directory: a second one waits.
    DirectoryLock lock;
    if (lock.take(new_sound_dir, false) == DirectoryLock::Result::kBusy) {
        say("waiting for another run of brevalt in %s to end\n", new_sound_dir.c_str());
        flush_console();
        lock.take(new_sound_dir, true);
        if (interrupted()) return kFailure;
    }

    say("\nphase1: extracting wav files from old sound-mul files\n");
    FILE* log = open_file("BRV_LOG.txt", "w").release();
    if (log == nullptr) {
        report_file_error(Report::kConsole, nullptr, "couldnt open logfile\n", log_path());
        return kFailure;
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (table.locations[slot].offset == kEmptyOffset) {
            set_name(table.file_names[slot], kNoName);
            set_name(table.titles[slot], kNoName);
        }
    }

    int status = 0;
    NewArchiveSummary summary;
    if (extract_wavs(old_sound_path, new_dir_prefix, log, table.sample_buffer, table.locations,
                     table.file_names, table.titles, users_files(new_dir_prefix, patch_names)) != 0) {
        say_phase_failed("error extracting wavs\n");
        status = kFailure;
    } else if (patch_sound_mul(new_dir_prefix, log, table.sample_buffer, table.file_names,
                               table.titles, &summary) != 0) {
        say_phase_failed("error patching sound mul file\n");
        status = kFailure;
    } else {
        say("\ndone\n");
        report_summary(log, summary);
    }
    // The archive does not depend on the log, so a log that could not be
    // written is only mentioned.
    if (fclose(log) != 0) {
        report_file_error(Report::kConsole, nullptr,
                          "warning: BRV_LOG.txt could not be written completely\n", log_path());
    }
    return status;
}

}  // namespace

int run_brevalt(int argc, char** argv) {
    catch_interrupts();
    const std::vector<std::string> args = command_line_arguments(argc, argv);
    // Asked for by themselves, help and version need nothing else: no
    // memory, no key wait.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        say_help();
        flush_console();
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        say("brevalt %s\n", BREVALT_VERSION);
        flush_console();
        return 0;
    }
    SlotTable table;
    if (!create_slot_table(table)) {
        say("memory allocation error\n");
        flush_console();
        wait_for_key();
        end_if_interrupted();
        return kFailure;
    }
    const int status = run_with_table(args, table);
    return finish(table, status);
}
