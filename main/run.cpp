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
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/plural.h"
#include "common/report.h"
#include "main/pipeline.h"
#include "ownfiles/names.h"
#include "platform/platform.h"
#include "slots/slot_table.h"
#include "soundfiles/archive.h"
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
        "  A line that starts with ; or // or \"# \" is a comment; a slot is a decimal\n"
        "  number from 0 to 4095 (a hexadecimal one or a word stops the run).\n"
        "WAV files: 16-bit PCM, 2 channels, 11025 samples per second.\n"
        "An extracted WAV file that you edit is never overwritten; delete it to get the\n"
        "game's sound back.\n"
        "\n"
        "Options, before the two directories (-- ends them):\n"
        "  --convert   convert every named file of another form (other rates, mono,\n"
        "              8, 24 or 32 bits, float, FLAC, Ogg Vorbis, Opus, MP3, ...)\n"
        "              to the archive's form instead of refusing it\n"
        "  --install   then put the new pair into old_sound_dir, the game's directory;\n"
        "              the game's own pair is kept first, in\n"
        "              old_sound_dir/brevalt-original, and later runs read the\n"
        "              game's sounds from there\n"
        "  --restore   put the game's own pair that --install kept back into\n"
        "              old_sound_dir, and do nothing else\n"
        "\n"
        "The run log BRV_LOG.txt is written into the current directory.\n"
        "Exit status: 0 when the new archive was written completely, -1 (255) otherwise.\n"
        "On Windows, in a console window, brevalt waits for a key at the end; elsewhere\n"
        "it never waits.\n");
}

// The command line: options first, then the two directories.
struct Arguments {
    bool convert = false;
    bool install = false;
    bool restore = false;
    std::vector<std::string> directories;
};

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments parsed;
    size_t at = 0;
    for (; at < args.size(); ++at) {
        if (args[at] == "--convert") {
            parsed.convert = true;
        } else if (args[at] == "--install") {
            parsed.install = true;
        } else if (args[at] == "--restore") {
            parsed.restore = true;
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
    kGameDir,
    kRestore,
    kOldNames,
    kOldIndex,
    kBiggestSound,
    kNewDir,
    kPatchList,
    kLock,
    kTidy,
    kGamePair,
    kLog,
    kPhase1,
    kPhase2,
    kUpToDate,
    kPhase3,
    kInstall,
};

bool take(Step step, Pipeline& pipeline) {
    switch (step) {
        case Step::kGameDir: return pipeline.take_game_dir();
        case Step::kRestore: return pipeline.restore_game_pair();
        case Step::kOldNames: return pipeline.find_old_files();
        case Step::kOldIndex: return pipeline.read_old_index();
        case Step::kBiggestSound: return pipeline.check_biggest_sound();
        case Step::kNewDir: return pipeline.make_new_dir();
        case Step::kPatchList: return pipeline.read_patch_list();
        case Step::kLock: return pipeline.lock_new_dir();
        case Step::kTidy: return pipeline.tidy_new_dir();
        case Step::kGamePair: return pipeline.check_game_pair();
        case Step::kLog: return pipeline.open_log();
        case Step::kPhase1: return pipeline.extract_old_sounds();
        case Step::kPhase2: return pipeline.apply_patch_list();
        case Step::kUpToDate: return pipeline.check_up_to_date();
        case Step::kPhase3: return pipeline.write_new_pair();
        case Step::kInstall: return pipeline.install_new_pair();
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
// to stop, the console says that instead, with what the new directory
// holds.
void say_phase_failed(const Pipeline& pipeline, Report& report, const char* message) {
    if (!interrupted()) {
        report.say("%s", message);
        return;
    }
    const char* new_dir = pipeline.paths().new_dir.c_str();
    switch (pipeline.pair_after()) {
        case PairAfter::kAsItWasWithPair:
            report.say(
                "\ninterrupted: the new archive was not put in place; %s keeps the soundidx.mul and sound.mul it "
                "had\n",
                new_dir);
            break;
        case PairAfter::kAsItWasWithoutPair:
            report.say(
                "\ninterrupted: the new archive was not put in place; %s has no soundidx.mul and sound.mul, as "
                "before this run\n",
                new_dir);
            break;
        case PairAfter::kChanged:
            report.say(
                "\ninterrupted: the new archive was not put in place; the soundidx.mul and sound.mul in %s are "
                "not as they were before this run: see above\n",
                new_dir);
            break;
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
        case Step::kGameDir:
        case Step::kRestore:
        case Step::kGamePair:
        case Step::kOldNames:
        case Step::kNewDir:
        case Step::kPatchList: report.say("%s", failure.text().c_str()); break;
        case Step::kInstall: say_failure_lines(report, failure); break;
        case Step::kOldIndex: report.say("%serror reading index file\n", failure.text().c_str()); break;
        case Step::kBiggestSound: report.say("sample_buffer underlow\n"); break;
        case Step::kLock:
        case Step::kTidy:
        case Step::kLog:
        case Step::kUpToDate: say_phase_failed(pipeline, report, ""); break;
        case Step::kPhase1:
            if (!failure.what.empty()) say_failure_lines(report, failure);
            say_phase_failed(pipeline, report, "error extracting wavs\n");
            if (!interrupted() && !failure.problems.empty()) {
                report.say("the first problem of phase1 (the run log has them all):\n%s", failure.problems[0].c_str());
            }
            if (failure.out_of_space) {
                report.say_and_note(
                    "phase1 stopped there: %s has no room for more (a full disk, a quota or a limit on a file's "
                    "size); make room and run brevalt again\n",
                    pipeline.paths().new_dir.c_str());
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
            say_phase_failed(pipeline, report, "error patching sound mul file\n");
            break;
        case Step::kPhase3: {
            const int unfit = pipeline.archive().unfit_files;
            if (!interrupted()) say_failure_lines(report, failure);
            say_phase_failed(pipeline, report, "error patching sound mul file\n");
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
// not scroll away; and the comment lines that earlier versions read as
// slot 0, which the log names.
void say_warnings(const Pipeline& pipeline, Report& report) {
    const int warnings = pipeline.patch_counts().warnings + pipeline.archive().warnings;
    const int skipped = pipeline.patch_counts().skipped;
    if (warnings > 0 || skipped > 0) {
        std::string counted = warnings > 0 ? plural(warnings, "warning") : std::string();
        if (warnings > 0 && skipped > 0) counted += " and ";
        if (skipped > 0) counted += plural(skipped, "skipped patch line");
        report.say_and_note("%s: see above and %s\n", counted.c_str(), pipeline.log_name().c_str());
    }
    const int comments = pipeline.patch_counts().comments;
    if (comments > 0) {
        const bool one = comments == 1;
        report.say_and_note(
            "note: %s that hold%s a # %s passed over (earlier versions of brevalt read %s as slot 0): see %s\n",
            plural(comments, "comment line").c_str(), one ? "s" : "", one ? "was" : "were", one ? "it" : "each",
            pipeline.log_name().c_str());
    }
}

// After a failure: what the run left as it was, in the directories as the
// user gave them.
void say_closing_line(const Pipeline& pipeline, Report& report) {
    if (interrupted()) return;
    const char* game_dir = pipeline.game_dir().c_str();
    const char* new_dir = pipeline.paths().new_dir.c_str();
    if (pipeline.game_changed()) {
        // Only an install that could not be undone whole changes it.
        report.say_and_note("the game's directory %s is not as it was: see above\n", game_dir);
    }
    const bool game_same = !pipeline.game_changed();
    switch (pipeline.pair_after()) {
        case PairAfter::kChanged:
            if (game_same) {
                report.say_and_note(
                    "the game's directory %s is as it was; the soundidx.mul and sound.mul in %s are not as they "
                    "were: see above\n",
                    game_dir, new_dir);
            } else {
                report.say_and_note("the soundidx.mul and sound.mul in %s are not as they were: see above\n", new_dir);
            }
            break;
        case PairAfter::kAsItWasWithPair:
            if (game_same) {
                report.say_and_note(
                    "the game's directory %s, and the soundidx.mul and sound.mul in %s, are as they were before "
                    "this run\n",
                    game_dir, new_dir);
            } else {
                report.say_and_note("the soundidx.mul and sound.mul in %s are as they were before this run\n", new_dir);
            }
            break;
        case PairAfter::kAsItWasWithoutPair:
            if (game_same) {
                report.say_and_note(
                    "the game's directory %s is as it was, and %s has no soundidx.mul and sound.mul, as before this "
                    "run\n",
                    game_dir, new_dir);
            } else {
                report.say_and_note("%s has no soundidx.mul and sound.mul, as before this run\n", new_dir);
            }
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
        case PageAfter::kFailed: {
            // The system's reason, with the page's name; or what else
            // stopped it (the journal that could not be written).
            const Failure& failure = pipeline.page_failure();
            report.say_and_note(
                "warning: %s, the page of every sound, could not be written\n%s", kPageName,
                failure.reason.empty() ? failure.text().c_str() : reason_line(path, failure.reason).c_str());
            break;
        }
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
    const auto& earlier = archive.kept;
    if (!earlier.empty()) {
        // An earlier pair that brevalt did not build is never removed.
        const bool both = earlier.size() == 2;
        report.say_and_note(
            "kept the earlier %s in %s, which brevalt did not build, as %s; delete %s if you do not need %s\n",
            both ? "sound.mul and soundidx.mul" : earlier[0].first.c_str(), pipeline.paths().new_dir.c_str(),
            both ? (earlier[0].second + " and " + earlier[1].second).c_str() : earlier[0].second.c_str(),
            both ? "them" : "it", both ? "them" : "it");
    }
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

// A size as people read it, in KB below a megabyte and in MB above, each
// of 1024 of the one below, as Windows shows file sizes.
std::string readable_size(uint64_t bytes) {
    constexpr uint64_t kMegabyte = uint64_t{1024} * 1024;
    char text[32];
    if (bytes < kMegabyte) {
        snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
    } else {
        snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / kMegabyte);
    }
    return text;
}

// A directory as a command line takes it: quoted where it holds a blank
// or another character that a shell would take apart.
std::string command_word(const std::string& dir) {
    return dir.find_first_of(" \t&()[]{};'!$`|<>*?") == std::string::npos ? dir : "\"" + dir + "\"";
}

// After a success, the run's last lines: where the new pair is, its size
// (the summary above gives sound.mul's in bytes), and what comes next: the
// command that installs it, or with --install what is installed, what is
// kept, and how to take it back out.
void say_where_the_pair_is(const Pipeline& pipeline, Report& report) {
    const uint64_t bytes = pipeline.archive().sound_file_size + kSlotCount * kIndexRecordSize;
    const char* game_dir = pipeline.game_dir().c_str();
    const char* new_dir = pipeline.paths().new_dir.c_str();
    const std::string game_word = command_word(pipeline.game_dir());
    const std::string new_word = command_word(pipeline.paths().new_dir);
    if (!pipeline.options().install) {
        report.say_and_note(
            "the new pair is in %s: soundidx.mul and sound.mul (%s); to put it into the game, close the game and "
            "run: brevalt --install %s %s\n",
            new_dir, readable_size(bytes).c_str(), game_word.c_str(), new_word.c_str());
        return;
    }
    report.say_and_note("the new pair is in %s: soundidx.mul and sound.mul (%s)\n", new_dir,
                        readable_size(bytes).c_str());
    for (const std::string& line : pipeline.game_said()) report.say_and_note("%s\n", line.c_str());
    report.say_and_note(
        "installed: the game's directory %s holds the new pair, and %s keeps the game's own; to take it back out: "
        "brevalt --restore %s %s\n",
        game_dir, pipeline.kept_dir().c_str(), game_word.c_str(), new_word.c_str());
}

// The steps from the directories on; true when the new pair is in place.
bool run_steps(Pipeline& pipeline, Report& report, const Arguments& arguments) {
    if (arguments.install && arguments.restore) {
        report.say(
            "error: --install and --restore were given together: --install puts the new pair into the game's "
            "directory, --restore takes it back out; give one of them\n");
        return false;
    }
    if (!pipeline.take_directories(arguments.directories,
                                   RunOptions{arguments.convert, arguments.install, arguments.restore})) {
        say_failure(Step::kDirectories, pipeline, report);
        return false;
    }
    // --restore puts the game's own pair back and does nothing else.
    const std::vector<Step> restoring = {Step::kGameDir, Step::kRestore};
    const std::vector<Step> building = {Step::kGameDir,  Step::kOldNames,  Step::kOldIndex, Step::kBiggestSound,
                                        Step::kNewDir,   Step::kPatchList, Step::kLock,     Step::kTidy,
                                        Step::kGamePair, Step::kLog,       Step::kPhase1,   Step::kPhase2,
                                        Step::kUpToDate, Step::kPhase3,    Step::kInstall};
    bool done = true;
    for (const Step step : arguments.restore ? restoring : building) {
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
    if (done && arguments.restore) {
        for (const std::string& line : pipeline.game_said()) report.say("%s\n", line.c_str());
        report.say("new_sound_dir %s is left as it is\n", pipeline.paths().new_dir.c_str());
    } else if (done) {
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
        say_where_the_pair_is(pipeline, report);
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
