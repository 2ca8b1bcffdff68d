// Run control: the run as a list of steps, each of which says why it
// failed, in the order the run takes them.
//
// Texts in the messages of the tool's first versions ("sample_buffer
// underlow", "couldnt open logfile", "patch_file.txt", the UO-sounds
// directory lines) are kept word for word, misspellings included: scripts
// and tests match them. What later versions add comes after them.
#include "main/run.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <string>
#include <vector>

#include "common/report.h"
#include "main/new_dir.h"
#include "patch/patch_list.h"
#include "platform/platform.h"
#include "slots/slot_table.h"
#include "soundfiles/extract.h"
#include "soundfiles/index_reader.h"
#include "soundfiles/new_archive.h"

#ifndef BREVALT_VERSION
#define BREVALT_VERSION "0"
#endif

namespace {

constexpr int kFailure = -1;
constexpr const char* kUsage = "usage: brevalt.exe old_sound_dir new_sound_dir\n";
constexpr const char* kLogName = "BRV_LOG.txt";

void say_banner(Report& report) {
    report.say("brevalt %s - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n",
               BREVALT_VERSION);
}

void say_help(Report& report) {
    say_banner(report);
    report.say("%s", kUsage);
    report.say(
        "\n"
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

bool any_holds_quote(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a.find('"') != std::string::npos; });
}

// One run, once the slot table exists. Each step reports its own failure.
class Run {
public:
    Run(Report& report, SlotTable& slots) : report_(report), slots_(slots) {}

    [[nodiscard]] bool all(const std::vector<std::string>& args) {
        say_banner(report_);
        if (!check_arguments(args) || !read_old_index() || !check_biggest_sound() ||
            !prepare_new_dir(new_sound_dir_, new_dir_prefix_, patch_list_, report_) ||
            !lock_new_dir() || !open_log()) {
            return false;
        }
        const bool done = phase1() && phase2() && phase3();
        if (done) {
            report_.say("\ndone\n");
            say_summary();
        }
        close_log();
        return done;
    }

private:
    [[nodiscard]] bool check_arguments(const std::vector<std::string>& args) {
        if (args.size() != 2) {
            report_.say("error: instead of 2 parameters you have given %i\n", static_cast<int>(args.size()));
            report_.say("%s", kUsage);
            if (any_holds_quote(args)) {
                report_.say("note: an argument holds a \": a quoted directory that ends in \\ swallows "
                            "its closing quote (\\\" is a quote); leave out the last backslash: "
                            "\"C:\\Game\" instead of \"C:\\Game\\\"\n");
            }
            return false;
        }
        const std::string& old_dir = args[0];
        const std::string& new_dir = args[1];
        if (old_dir.empty() || new_dir.empty()) {
            report_.say("error: %s is empty; give a directory (. for the current one)\n",
                        old_dir.empty() && new_dir.empty() ? "old_sound_dir and new_sound_dir"
                        : old_dir.empty()                  ? "old_sound_dir"
                                                           : "new_sound_dir");
            return false;
        }
        // Equal texts, or two names of one directory: phase3 would otherwise
        // write the new archive over the one it reads from.
        FileId old_id;
        FileId new_id;
        if (old_dir == new_dir ||
            (file_id(old_dir, old_id) && file_id(new_dir, new_id) && old_id == new_id)) {
            report_.say("error: old_sound_dir & new_sound_dir have to differ\n");
            return false;
        }
        new_sound_dir_ = new_dir;
        new_dir_prefix_ = new_dir + kPathSeparator;
        old_index_path_ = old_dir + kPathSeparator + "soundidx.mul";
        old_sound_path_ = old_dir + kPathSeparator + "sound.mul";
        report_.say("Old UO-sounds directory: %s\nNew UO-sounds directory: %s\n\n", old_dir.c_str(),
                    new_dir.c_str());
        return true;
    }

    [[nodiscard]] bool read_old_index() {
        report_.say("reading index file\n");
        int sound_count = 0;
        std::string problem;
        if (!read_index_file(old_index_path_, slots_, sound_count, problem)) {
            report_.say("%serror reading index file\n", problem.c_str());
            return false;
        }
        report_.say("done\n\nnumber of wav files in old sound files: %i\n", sound_count);
        return true;
    }

    // Every old sound must fit the sample buffer.
    [[nodiscard]] bool check_biggest_sound() {
        uint32_t biggest = 0;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const Location& where = slots_.location(slot);
            if (where.offset != kEmptyOffset) biggest = std::max(biggest, where.length);
        }
        report_.say("biggest old sample: %i bytes\n", static_cast<int>(biggest));
        if (biggest < kSampleBufferSize) return true;
        report_.say("sample_buffer underlow\n");
        return false;
    }

    // One run at a time in a directory: a second one waits.
    [[nodiscard]] bool lock_new_dir() {
        if (lock_.take(new_sound_dir_, false) != DirectoryLock::Result::kBusy) return true;
        report_.say("waiting for another run of brevalt in %s to end\n", new_sound_dir_.c_str());
        report_.flush();
        (void)lock_.take(new_sound_dir_, true);
        return !interrupted();
    }

    // The run log's full name, for messages.
    static std::string log_path() { return current_directory() + kPathSeparator + kLogName; }

    [[nodiscard]] bool open_log() {
        report_.say("\nphase1: extracting wav files from old sound-mul files\n");
        std::string why;
        if (report_.open_log(kLogName, &why)) return true;
        report_.say("couldnt open logfile\n%s", reason_line(log_path(), why).c_str());
        return false;
    }

    // The archive does not depend on the log, so a log that could not be
    // written is only mentioned.
    void close_log() {
        std::string why;
        if (!report_.close_log(&why)) {
            report_.say("warning: BRV_LOG.txt could not be written completely\n%s",
                        reason_line(log_path(), why).c_str());
        }
    }

    // A failed phase's message; where the phase stopped because of a
    // request to stop, the console says that instead.
    bool phase_failed(const char* message) {
        if (interrupted()) {
            report_.say("\ninterrupted: the new archive was not put in place; new_sound_dir keeps the "
                        "soundidx.mul and sound.mul it had\n");
        } else {
            report_.say("%s", message);
        }
        return false;
    }

    [[nodiscard]] bool phase1() {
        if (extract_wavs(old_sound_path_, new_dir_prefix_, slots_,
                         users_files(new_dir_prefix_, patch_list_), report_)) {
            return true;
        }
        return phase_failed("error extracting wavs\n");
    }

    [[nodiscard]] bool phase2() {
        report_.say("\nphase2: reading & parsing patch_file.txt\n\n");
        if (!apply_patch_list(patch_list_, slots_, report_, patch_counts_)) {
            report_.say_and_note("error opening patch file\n");
            return phase_failed("error patching sound mul file\n");
        }
        report_.say("done\n");
        return true;
    }

    [[nodiscard]] bool phase3() {
        report_.say("\nphase3: creating new sound files\n");
        if (write_new_archive(new_dir_prefix_, slots_, report_, archive_)) return true;
        return phase_failed("error patching sound mul file\n");
    }

    void say_summary() {
        report_.say_and_note(
            "new archive: %i sound%s; the patch list replaced %i, filled %i and emptied %i "
            "slots; new sound.mul: %" PRIu64 " bytes\n",
            archive_.sounds, archive_.sounds == 1 ? "" : "s", patch_counts_.replaced,
            patch_counts_.filled, patch_counts_.emptied, archive_.sound_file_size);
    }

    Report& report_;
    SlotTable& slots_;
    std::string new_sound_dir_;
    std::string new_dir_prefix_;
    std::string old_index_path_;
    std::string old_sound_path_;
    PatchList patch_list_;
    DirectoryLock lock_;
    PatchCounts patch_counts_;
    NewArchiveSummary archive_;
};

// The end of every run that got as far as a slot table: the final key
// wait, unless a request to stop ends the process first.
int finish(Report& report, int status) {
    report.flush();
    end_if_interrupted();
    wait_for_key([&report] { report.say("press a key to close\n"); });
    end_if_interrupted();  // Ctrl-C during the wait
    return status;
}

}  // namespace

int run_brevalt(int argc, char** argv) {
    catch_interrupts();
    Report report;
    const std::vector<std::string> args = command_line_arguments(argc, argv);
    // Asked for by themselves, help and version need nothing else: no
    // memory, no key wait.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        say_help(report);
        report.flush();
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        report.say("brevalt %s\n", BREVALT_VERSION);
        report.flush();
        return 0;
    }
    std::unique_ptr<SlotTable> slots = SlotTable::create();
    if (!slots) {
        report.say("memory allocation error\n");
        return finish(report, kFailure);
    }
    const bool done = Run(report, *slots).all(args);
    slots.reset();
    return finish(report, done ? 0 : kFailure);
}
