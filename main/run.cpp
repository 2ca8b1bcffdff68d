// Run control: the command line (banner, help, options), the steps of the
// pipeline in their order with the heading of each phase, the one table
// from each step's failure to what the tool prints, the closing lines, and
// the final key wait.
//
// Texts in the messages of the tool's first versions ("sample_buffer
// underlow", "couldnt open logfile", "patch_file.txt", "error redaing patch
// file", the UO-sounds directory lines) are kept word for word,
// misspellings included: scripts and tests match them. What later versions
// add comes after them.
#include "main/run.h"

#include <cinttypes>
#include <memory>
#include <string>
#include <vector>

#include "common/plural.h"
#include "common/report.h"
#include "main/pipeline.h"
#include "platform/platform.h"
#include "slots/slot_table.h"
#include "soundfiles/own_file.h"
#include "wav/convert.h"

#ifndef BREVALT_VERSION
#define BREVALT_VERSION "0"
#endif

namespace {

constexpr int kFailure = -1;
constexpr const char* kUsage = "usage: brevalt.exe old_sound_dir new_sound_dir\n";

void say_banner(Report& report) {
    report.say("brevalt %s - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n", BREVALT_VERSION);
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

// The steps of a run, in their order.
enum class Step {
    kDirectories,
    kOldIndex,
    kBiggestSound,
    kNewDir,
    kPatchList,
    kLock,
    kTidy,
    kLog,
    kPhase1,
    kPhase2,
    kUpToDate,
    kPhase3,
};

bool take(Step step, Pipeline& pipeline) {
    switch (step) {
        case Step::kOldIndex: return pipeline.read_old_index();
        case Step::kBiggestSound: return pipeline.check_biggest_sound();
        case Step::kNewDir: return pipeline.make_new_dir();
        case Step::kPatchList: return pipeline.read_patch_list();
        case Step::kLock: return pipeline.lock_new_dir();
        case Step::kTidy: return pipeline.tidy_new_dir();
        case Step::kLog: return pipeline.open_log();
        case Step::kPhase1: return pipeline.extract_old_sounds();
        case Step::kPhase2: return pipeline.apply_patch_list();
        case Step::kUpToDate: return pipeline.check_up_to_date();
        case Step::kPhase3: return pipeline.write_new_pair();
        default: return false;
    }
}

// The heading that the console shows before a step, and after it where it
// went well.
void say_before(Step step, Report& report) {
    switch (step) {
        // Before the log is opened, also when that fails.
        case Step::kLog: report.say("\nphase1: extracting wav files from old sound-mul files\n"); break;
        case Step::kPhase2: report.say("\nphase2: reading & parsing patch_file.txt\n\n"); break;
        case Step::kPhase3: report.say("\nphase3: creating new sound files\n"); break;
        default: break;
    }
}

void say_after(Step step, Report& report) {
    if (step == Step::kPhase2) report.say("done\n");
}

// A failed phase's message; where the phase stopped because of a request
// to stop, the console says that instead.
void say_phase_failed(Report& report, const char* message) {
    if (interrupted()) {
        report.say(
            "\ninterrupted: the new archive was not put in place; new_sound_dir keeps the soundidx.mul and "
            "sound.mul it had\n");
    } else {
        report.say("%s", message);
    }
}

void say_failure_lines(Report& report, const Failure& failure) {
    if (failure.log_too) {
        report.say_and_note("%s", failure.text().c_str());
    } else {
        report.say("%s", failure.text().c_str());
    }
}

// The one table from a step's failure to what the tool prints. The lines
// of the tool's first versions come first, in their places: the index
// reader's lines before "error reading index file"; phase1's "cant find UO
// sound file" before "error extracting wavs" and its first problem after
// it; a patch list that cannot be opened told twice on the console and
// once in the log, one that cannot be read as "error reading patch file"
// on the console and "error redaing patch file" in the log.
void say_failure(Step step, const Pipeline& pipeline, Report& report) {
    const Failure& failure = pipeline.failure();
    switch (step) {
        case Step::kDirectories:
        case Step::kNewDir:
        case Step::kPatchList: report.say("%s", failure.text().c_str()); break;
        case Step::kOldIndex: report.say("%serror reading index file\n", failure.text().c_str()); break;
        case Step::kBiggestSound: report.say("sample_buffer underlow\n"); break;
        case Step::kLock:
        case Step::kTidy:
        case Step::kLog:
        case Step::kUpToDate: say_phase_failed(report, ""); break;
        case Step::kPhase1:
            if (!failure.what.empty()) say_failure_lines(report, failure);
            say_phase_failed(report, "error extracting wavs\n");
            if (!interrupted() && !failure.problems.empty()) {
                report.say("the first problem of phase1 (the run log has them all):\n%s", failure.problems[0].c_str());
            }
            if (failure.out_of_space) {
                report.say_and_note(
                    "phase1 stopped there: new_sound_dir has no room for more (a full disk, a quota "
                    "or a limit on a file's size); make room and run brevalt again\n");
            }
            break;
        case Step::kPhase2:
            if (failure.kind == Failure::Kind::kUnreadable) {
                report.say("%s", failure.what.c_str());
                report.note("error redaing patch file\n");
                report.say_and_note("%s", reason_line(failure.path, failure.reason).c_str());
            } else {
                report.say("%s", failure.text().c_str());
            }
            report.say_and_note("error opening patch file\n");
            say_phase_failed(report, "error patching sound mul file\n");
            break;
        case Step::kPhase3: {
            const int unfit = pipeline.archive().unfit_files;
            if (!interrupted()) say_failure_lines(report, failure);
            say_phase_failed(report, "error patching sound mul file\n");
            if (unfit > 0 && !interrupted()) {
                report.say_and_note(
                    "%s that patch_list.txt names cannot be used as %s: see above; nothing of the new "
                    "archive was written\n",
                    plural(unfit, "file").c_str(), unfit == 1 ? "it is" : "they are");
            }
            break;
        }
    }
}

// The warnings and skipped patch lines, counted at the end, where they do
// not scroll away.
void say_warnings(const Pipeline& pipeline, Report& report) {
    const int warnings = pipeline.patch_counts().warnings + pipeline.archive().warnings;
    const int skipped = pipeline.patch_counts().skipped;
    if (warnings == 0 && skipped == 0) return;
    std::string counted = warnings > 0 ? plural(warnings, "warning") : std::string();
    if (warnings > 0 && skipped > 0) counted += " and ";
    if (skipped > 0) counted += plural(skipped, "skipped patch line");
    report.say_and_note("%s: see above and %s\n", counted.c_str(), pipeline.log_name().c_str());
}

// After a failure: what the run left as it was.
void say_closing_line(const Pipeline& pipeline, Report& report) {
    if (interrupted()) return;
    switch (pipeline.pair_after()) {
        case PairAfter::kChanged:
            report.say_and_note(
                "the game's directory is as it was; the soundidx.mul and sound.mul in new_sound_dir "
                "are not as they were: see above\n");
            break;
        case PairAfter::kAsItWasWithPair:
            report.say_and_note(
                "the game's directory, and the soundidx.mul and sound.mul in new_sound_dir, are as "
                "they were before this run\n");
            break;
        case PairAfter::kAsItWasWithoutPair:
            report.say_and_note(
                "the game's directory is as it was, and new_sound_dir has no soundidx.mul and "
                "sound.mul, as before this run\n");
            break;
    }
}

// The page of every sound, once per run that made it (also where it was
// up to date already), on a line of its own.
void say_page(const Pipeline& pipeline, Report& report) {
    const std::string path = pipeline.paths().in_new(kPageName);
    switch (pipeline.page_after()) {
        case PageAfter::kWritten:
        case PageAfter::kUnchanged: report.say("listen to every sound: %s\n", path.c_str()); break;
        case PageAfter::kFailed:
            report.say_and_note("warning: %s, the page of every sound, could not be written\n%s", kPageName,
                                reason_line(path, pipeline.page_failure()).c_str());
            break;
        case PageAfter::kNone: break;
    }
}

// After a first run, which stops for want of a patch list: what to do next,
// as the run's last line.
void say_next_step(const Pipeline& pipeline, Report& report) {
    const int files = pipeline.extracted().files;
    report.say_and_note(
        "next: %s %s in %s now; write %s with one line slot#file for each sound to replace (for "
        "example 12#my_bell.wav), then run brevalt again\n",
        plural(files, "WAV file").c_str(), files == 1 ? "is" : "are", pipeline.paths().new_dir.c_str(),
        pipeline.paths().in_new("patch_list.txt").c_str());
}

void say_summary(const Pipeline& pipeline, Report& report) {
    const NewArchiveSummary& archive = pipeline.archive();
    const PatchCounts& counts = pipeline.patch_counts();
    report.say_and_note(
        "new archive: %i sound%s; the patch list replaced %i, filled %i and emptied %i slots; new "
        "sound.mul: %" PRIu64 " bytes\n",
        archive.sounds, archive.sounds == 1 ? "" : "s", counts.replaced, counts.filled, counts.emptied,
        archive.sound_file_size);
    if (archive.converted > 0) {
        report.say_and_note("converted %s to the archive's form\n", plural(archive.converted, "file").c_str());
    }
    const int kept = pipeline.extracted().kept;
    if (kept > 0) {
        report.say_and_note(
            "kept %i WAV file%s that differ%s from the game's sound (see above); %s keep%s the "
            "game's sound\n",
            kept, kept == 1 ? "" : "s", kept == 1 ? "s" : "", kept == 1 ? "its slot" : "their slots",
            kept == 1 ? "s" : "");
    }
    const int kept_for_named = pipeline.extracted().kept_for_named;
    if (kept_for_named > 0) {
        report.say_and_note(
            "kept %s that differ%s from the game's sound (see above); patch_list.txt gives %s "
            "another sound\n",
            plural(kept_for_named, "WAV file").c_str(), kept_for_named == 1 ? "s" : "",
            kept_for_named == 1 ? "its slot" : "their slots");
    }
    say_warnings(pipeline, report);
}

// The steps from the directories on; true when the new pair is in place.
bool run_steps(Pipeline& pipeline, Report& report, const Arguments& arguments) {
    if (!pipeline.take_directories(arguments.directories, RunOptions{arguments.convert})) {
        say_failure(Step::kDirectories, pipeline, report);
        return false;
    }
    bool done = true;
    for (const Step step : {Step::kOldIndex, Step::kBiggestSound, Step::kNewDir, Step::kPatchList, Step::kLock,
                            Step::kTidy, Step::kLog, Step::kPhase1, Step::kPhase2, Step::kUpToDate, Step::kPhase3}) {
        say_before(step, report);
        if (!take(step, pipeline)) {
            say_failure(step, pipeline, report);
            // Once a phase ran, its warnings are counted.
            if (step == Step::kPhase1 || step == Step::kPhase2 || step == Step::kPhase3) say_warnings(pipeline, report);
            say_closing_line(pipeline, report);
            say_page(pipeline, report);
            if (step == Step::kPhase2 && pipeline.patch_list_missing()) say_next_step(pipeline, report);
            done = false;
            break;
        }
        say_after(step, report);
    }
    if (done) {
        report.say("\ndone\n");
        say_summary(pipeline, report);
        say_page(pipeline, report);
        // Once the new pair is in place the run has done its work, whatever
        // request to stop comes after.
        if (interrupted()) {
            report.say_and_note(
                "note: the request to stop came when the new archive was already in place; it is "
                "complete\n");
        }
    }
    pipeline.finish();
    return done;
}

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

bool run_once(Report& report, SlotTable& slots, const std::vector<std::string>& args) {
    say_banner(report);
    Pipeline pipeline(report, slots);
    return run_steps(pipeline, report, parse_arguments(args));
}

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
    const bool done = run_once(report, *slots, args);
    slots.reset();
    return finish(report, done);
}
