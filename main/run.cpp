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
#include "patch/named_files.h"
#include "patch/patch_list.h"
#include "platform/platform.h"
#include "slots/slot_table.h"
#include "soundfiles/extract.h"
#include "soundfiles/index_reader.h"
#include "soundfiles/journal.h"
#include "soundfiles/leftovers.h"
#include "soundfiles/new_archive.h"
#include "wav/convert.h"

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
        "An extracted WAV file that you edit is never overwritten; delete it to get the\n"
        "game's sound back.\n"
        "\n"
        "Options, before the two directories (-- ends them):\n"
        "  --convert   convert every named file of another form (other rates, mono,\n"
        "              8, 24 or 32 bits, float, FLAC, Ogg Vorbis, Opus, MP3, ...)\n"
        "              to the archive's form instead of refusing it\n"
        "\n"
        "The run log BRV_LOG.txt is written into the current directory.\n"
        "Exit status: 0 when the new archive was written completely, -1 (255) otherwise.\n"
        "On Windows, in a console window, brevalt waits for a key at the end; elsewhere\n"
        "it never waits.\n");
}

// The command line: options first, then the two directories.
struct Arguments {
    bool convert = false;
    std::vector<std::string> directories;
};

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    size_t at = 0;
    for (; at < args.size(); ++at) {
        if (args[at] == "--convert") {
            parsed.convert = true;
        } else {
            if (args[at] == "--") ++at;
            break;
        }
    }
    parsed.directories.assign(args.begin() + static_cast<long>(at), args.end());
    return parsed;
}

std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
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
        if (!check_arguments(parse_arguments(args))) return false;
        if (!read_old_index() || !check_biggest_sound() ||
            !prepare_new_dir(new_sound_dir_, new_dir_prefix_, patch_list_, report_) || !lock_new_dir() ||
            !open_log()) {
            say_closing_line();
            return false;
        }
        const bool done = phase1() && phase2() && phase3();
        if (done) {
            report_.say("\ndone\n");
            say_summary();
            // Once the new pair is in place the run has done its work,
            // whatever request to stop comes after.
            if (interrupted()) {
                report_.say_and_note("note: the request to stop came when the new archive was already in "
                                     "place; it is complete\n");
            }
        } else {
            say_warnings();
            say_closing_line();
        }
        if (journal_) journal_->settle();
        close_log();
        return done;
    }

private:
    [[nodiscard]] bool check_arguments(const Arguments& arguments) {
        const std::vector<std::string>& args = arguments.directories;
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
        if (old_dir == new_dir || same_directory(old_dir, new_dir)) {
            report_.say("error: old_sound_dir & new_sound_dir have to differ\n");
            return false;
        }
        if (arguments.convert && !conversion_available()) {
            report_.say("error: this build of brevalt cannot convert (--convert): it was built without "
                        "libsndfile and libsoxr; build it where they are installed (Debian: libsndfile1-dev "
                        "libsoxr-dev), or convert the files with sox\n");
            return false;
        }
        options_.convert = arguments.convert;
        new_sound_dir_ = new_dir;
        new_dir_prefix_ = new_dir + kPathSeparator;
        old_index_path_ = old_dir + kPathSeparator + "soundidx.mul";
        old_sound_.path = old_dir + kPathSeparator + "sound.mul";
        report_.say("Old UO-sounds directory: %s\nNew UO-sounds directory: %s\n\n", old_dir.c_str(),
                    new_dir.c_str());
        pair_before_ = pair_state();
        directories_known_ = true;
        return true;
    }

    // What the new directory's pair is: its two files' stamps, or nothing.
    std::string pair_state() const {
        std::string state;
        for (const char* name : {"sound.mul", "soundidx.mul"}) {
            File file;
            FileStamp stamp;
            if (file.open(new_dir_prefix_ + name, "rb", nullptr) && file_stamp(file, stamp)) {
                state += std::to_string(stamp.size) + " " + std::to_string(stamp.modified) + " " +
                         std::to_string(stamp.id.index) + ";";
            } else {
                state += "none;";
            }
        }
        return state;
    }

    // After a failure: what the run left as it was.
    void say_closing_line() {
        if (!directories_known_ || interrupted()) return;
        const bool had_pair = pair_before_ != "none;none;";
        if (pair_state() != pair_before_) {
            report_.say_and_note("the game's directory is as it was; the soundidx.mul and sound.mul in "
                                 "new_sound_dir are not as they were: see above\n");
        } else if (had_pair) {
            report_.say_and_note("the game's directory, and the soundidx.mul and sound.mul in new_sound_dir, "
                                 "are as they were before this run\n");
        } else {
            report_.say_and_note("the game's directory is as it was, and new_sound_dir has no soundidx.mul "
                                 "and sound.mul, as before this run\n");
        }
    }

    // The warnings and skipped patch lines, counted at the end, where they
    // do not scroll away.
    void say_warnings() {
        const int warnings = patch_counts_.warnings + archive_.warnings;
        const int skipped = patch_counts_.skipped;
        if (warnings == 0 && skipped == 0) return;
        std::string counted = warnings > 0 ? plural(warnings, "warning") : std::string();
        if (warnings > 0 && skipped > 0) counted += " and ";
        if (skipped > 0) counted += plural(skipped, "skipped patch line");
        report_.say_and_note("%s: see above and %s\n", counted.c_str(), log_name_.c_str());
    }

    [[nodiscard]] bool read_old_index() {
        report_.say("reading index file\n");
        Failure failure;
        if (!read_index_file(old_index_path_, slots_, old_index_, failure)) {
            report_.say("%serror reading index file\n", failure.text().c_str());
            return false;
        }
        report_.say("done\n\nnumber of wav files in old sound files: %i\n", old_index_.sound_count);
        report_.say("%s", index_end_warning(old_index_.end).c_str());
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

    // One run at a time in a directory: a second one waits. Holding the
    // lock, the run tidies what a run that did not end left there.
    [[nodiscard]] bool lock_new_dir() {
        if (lock_.take(new_sound_dir_, false) == DirectoryLock::Result::kBusy) {
            report_.say("waiting for another run of brevalt in %s to end\n", new_sound_dir_.c_str());
            report_.flush();
            (void)lock_.take(new_sound_dir_, true);
            if (interrupted()) return phase_failed("");
        }
        journal_ = std::make_unique<Journal>(new_sound_dir_);
        const Journal::Trust trust = journal_->read();
        if (trust == Journal::Trust::kDamaged || trust == Journal::Trust::kOtherDirectory) {
            report_.say("note: %s in new_sound_dir %s and is not used: brevalt touches none of the files it "
                        "names, and starts a new one\n",
                        kJournalName,
                        trust == Journal::Trust::kDamaged ? "is damaged" : "was written in another directory");
        }
        tidied_ = tidy_leftovers(new_sound_dir_, *journal_);
        if (!tidied_.empty()) {
            report_.say("found what an earlier run of brevalt left in new_sound_dir when it was stopped:\n");
            for (const std::string& line : tidied_) report_.say("  %s\n", line.c_str());
        }
        lookalikes_ = lookalikes_to_tell(new_sound_dir_, *journal_);
        if (!lookalikes_.empty()) {
            report_.say("new_sound_dir holds files named like brevalt's temporary files that brevalt did not make "
                        "(or made in an earlier version, which kept no journal); it leaves them alone:\n");
            for (const std::string& line : lookalikes_) report_.say("  %s\n", line.c_str());
        }
        return true;
    }

    // The run log goes into the current directory; where it cannot, into
    // new_sound_dir. The run does not depend on it.
    [[nodiscard]] bool open_log() {
        report_.say("\nphase1: extracting wav files from old sound-mul files\n");
        std::string why;
        log_path_ = current_directory() + kPathSeparator + kLogName;
        bool opened = report_.open_log(kLogName, &why);
        if (!opened && !interrupted()) {
            report_.say("couldnt open logfile\n%s", reason_line(log_path_, why).c_str());
            log_path_ = new_dir_prefix_ + kLogName;
            opened = report_.open_log(log_path_, &why);
            if (opened) {
                log_name_ = log_path_;
                report_.say("the run log goes to %s instead\n", log_path_.c_str());
            } else if (!interrupted()) {
                report_.say("%sthe run goes on without a run log\n", reason_line(log_path_, why).c_str());
            }
        }
        if (interrupted()) return phase_failed("");
        report_.note("%s", index_end_warning(old_index_.end).c_str());
        for (const std::string& line : tidied_) report_.note("tidied: %s\n", line.c_str());
        for (const std::string& line : lookalikes_) report_.note("left alone: %s\n", line.c_str());
        return true;
    }

    // The archive does not depend on the log, so a log that could not be
    // written is only mentioned.
    void close_log() {
        std::string why;
        if (!report_.close_log(&why)) {
            report_.say("warning: BRV_LOG.txt could not be written completely\n%s",
                        reason_line(log_path_, why).c_str());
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
        if (extract_wavs(old_sound_, new_sound_dir_, slots_, users_files(new_dir_prefix_, patch_list_),
                         *journal_, report_, extracted_)) {
            if (extracted_.strays > 0) {
                report_.say("note: %s in new_sound_dir belong%s to no sound of the game's archive now (listed "
                            "in %s); brevalt keeps %s\n",
                            plural(extracted_.strays, "WAV file").c_str(), extracted_.strays == 1 ? "s" : "",
                            log_name_.c_str(), extracted_.strays == 1 ? "it" : "them");
            }
            return true;
        }
        phase_failed("error extracting wavs\n");
        if (!interrupted() && !extracted_.first_problem.empty()) {
            report_.say("the first problem of phase1 (the run log has them all):\n%s",
                        extracted_.first_problem.c_str());
        }
        if (extracted_.out_of_space) {
            report_.say_and_note("phase1 stopped there: new_sound_dir has no room for more (a full disk, a "
                                 "quota or a limit on a file's size); make room and run brevalt again\n");
        }
        return false;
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
        if (write_new_archive(old_sound_, new_dir_prefix_, slots_, options_, *journal_, report_, archive_)) {
            return true;
        }
        phase_failed("error patching sound mul file\n");
        if (archive_.unfit_files > 0 && !interrupted()) {
            report_.say_and_note("%s that patch_list.txt names cannot be used as %s: see above; nothing of "
                                 "the new archive was written\n",
                                 plural(archive_.unfit_files, "file").c_str(),
                                 archive_.unfit_files == 1 ? "it is" : "they are");
        }
        return false;
    }

    void say_summary() {
        report_.say_and_note(
            "new archive: %i sound%s; the patch list replaced %i, filled %i and emptied %i "
            "slots; new sound.mul: %" PRIu64 " bytes\n",
            archive_.sounds, archive_.sounds == 1 ? "" : "s", patch_counts_.replaced,
            patch_counts_.filled, patch_counts_.emptied, archive_.sound_file_size);
        if (archive_.converted > 0) {
            report_.say_and_note("converted %s to the archive's form\n",
                                 plural(archive_.converted, "file").c_str());
        }
        if (extracted_.kept > 0) {
            report_.say_and_note("kept %i WAV file%s that differ%s from the game's sound (see above); "
                                 "%s keep%s the game's sound\n",
                                 extracted_.kept, extracted_.kept == 1 ? "" : "s",
                                 extracted_.kept == 1 ? "s" : "",
                                 extracted_.kept == 1 ? "its slot" : "their slots",
                                 extracted_.kept == 1 ? "s" : "");
        }
        say_warnings();
    }

    Report& report_;
    SlotTable& slots_;
    SoundFileOptions options_;
    bool directories_known_ = false;
    std::string pair_before_;
    std::string log_name_ = kLogName;
    std::string new_sound_dir_;
    std::string new_dir_prefix_;
    std::string old_index_path_;
    OldIndex old_index_;
    OldSoundFile old_sound_;
    PatchList patch_list_;
    DirectoryLock lock_;
    std::unique_ptr<Journal> journal_;
    std::vector<std::string> tidied_;
    std::vector<std::string> lookalikes_;
    std::string log_path_;
    ExtractSummary extracted_;
    PatchCounts patch_counts_;
    NewArchiveSummary archive_;
};

// The end of every run that got as far as a slot table: the final key
// wait. A run that failed ends as a request to stop asks, if one came; a
// run that succeeded ends with status 0 whatever comes.
int finish(Report& report, bool done) {
    report.flush();
    if (!done) end_if_interrupted();
    wait_for_key([&report] { report.say("press a key to close\n"); });
    if (!done) end_if_interrupted();  // Ctrl-C during the wait
    return done ? 0 : kFailure;
}

}  // namespace

int run_brevalt(int argc, char** argv) {
    catch_interrupts();
    // The same file converts to the same bytes whatever the environment.
    for (const char* name : conversion_environment_overrides()) unset_environment(name);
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
        return finish(report, false);
    }
    const bool done = Run(report, *slots).all(args);
    slots.reset();
    return finish(report, done);
}
