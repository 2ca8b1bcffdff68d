// The new archive, end to end: what phase3 writes from the old sounds and the
// patch list (an archive with gaps, every title and sample given back, a
// sox-made file byte-exact, the biggest sound that fits), a WAV file that it
// refuses, explained with the command that converts it, and how the new
// pair takes the place of an earlier one: whole after a second run, not at
// all when the run or the replacement fails, never one file of each pair
// when a step that puts things back fails too; what a run that was killed
// while it replaced the pair leaves, tidied by the next run, whole or not
// at all where a file cannot be put back; a read-only earlier pair; both
// files, and the journal of the replacement, on the disk before they go in
// place; and a last flush of the new index that fails, with temporary
// files that cannot be removed, which the next run removes.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "common/bytes.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"
#include "tests/support/trace.h"
#include "wav/wav.h"

namespace fs = std::filesystem;

namespace {

const std::string kPhase2 = "\nphase2: reading & parsing patch_file.txt\n\n";
const std::string kPhase3AfterDone = "done\n\nphase3: creating new sound files\n";

Bytes with_header(int16_t format_tag, int16_t channels, int32_t rate, int8_t bits, size_t data_size) {
    WavHeader h{};
    make_wav_header(format_tag, channels, rate, bits, static_cast<uint32_t>(data_size), h);
    Bytes bytes(h.begin(), h.end());
    const Bytes data = sample_bytes(data_size, 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// `plain` with `extra` put in at byte 36. (Sized once and filled in place:
// growing a vector by insert() trips GCC 12's -Warray-bounds.)
Bytes with_bytes_at_36(const Bytes& plain, const Bytes& extra) {
    Bytes bytes(plain.size() + extra.size());
    std::copy(plain.begin(), plain.begin() + 36, bytes.begin());
    std::copy(extra.begin(), extra.end(), bytes.begin() + 36);
    std::copy(plain.begin() + 36, plain.end(), bytes.begin() + 36 + static_cast<long>(extra.size()));
    return bytes;
}

// An accepted header and data with a chunk between the format and the data,
// as ffmpeg writes by default.
Bytes with_list_chunk() {
    const std::string info("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf58.76.100\0", 34);
    Bytes bytes = with_bytes_at_36(with_header(1, 2, 11025, 16, 400), Bytes(info.begin(), info.end()));
    put_le32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
}

// An 18-byte format chunk (with an empty extension size), as some editors
// write it.
Bytes with_format_chunk_of_18_bytes() {
    Bytes bytes = with_bytes_at_36(with_header(1, 2, 11025, 16, 400), Bytes(2, 0));
    put_le32(bytes.data() + 16, 18);
    return bytes;
}

// The lines of `text`, sorted (temporary_files() lists them in the
// directory's order).
std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines) joined += line;
    return joined;
}

// Does what a message on the pair asks of the user, with its paths taken
// from `dir`: the renames of its first line that asks for any ("rename A
// to B and C to D", "the earlier soundidx.mul is A: rename it to B"), and
// the deletions ("... stays as A (...); delete it").
void follow_advice(const std::string& dir, const std::string& out) {
    std::istringstream lines(out);
    bool renamed = false;
    for (std::string line; std::getline(lines, line);) {
        const size_t deleted = line.find(" stays as ");
        if (deleted != std::string::npos && line.find("; delete it") != std::string::npos) {
            const std::string name = line.substr(deleted + 10, line.find(' ', deleted + 10) - deleted - 10);
            EXPECT_TRUE(fs::remove(dir + "/" + name)) << line;
            continue;
        }
        const size_t rename = line.find(" rename ");
        if (renamed || rename == std::string::npos) continue;
        renamed = true;
        // "A: rename it to B", or "rename A to B and C to D".
        const size_t it = line.find(": rename it to ");
        std::vector<std::pair<std::string, std::string>> renames;
        if (it != std::string::npos) {
            const size_t from = line.rfind(' ', it) + 1;
            renames.emplace_back(line.substr(from, it - from), line.substr(it + 15, line.find(' ', it + 15) - it - 15));
        } else {
            std::istringstream asked(line.substr(rename + 8));
            std::vector<std::string> w;
            for (std::string word; asked >> word;) w.push_back(word);
            for (size_t k = 1; k + 1 < w.size(); ++k) {
                if (w[k] == "to") renames.emplace_back(w[k - 1], w[k + 1]);
            }
        }
        for (const auto& [from, to] : renames) {
            EXPECT_EQ(std::rename((dir + "/" + from).c_str(), (dir + "/" + to).c_str()), 0) << line;
        }
    }
}

}  // namespace

TEST(NewArchive, PatchesAnArchiveWithGapsAndKeepsEveryOldSound) {
    TempDir dir;
    // Sounds with empty slots between them and one in the last slot, stored
    // in the data file out of slot order.
    std::vector<ArchiveSound> old_sounds = {
        {4095, "last", sample_bytes(40, 1)},
        {0, "first", sample_bytes(100, 2)},
        {2, "a title that is longer than thirty-two characters", sample_bytes(12, 3)},
        {9, "nine", sample_bytes(8, 4)},
    };
    write_old_archive(dir.path(), old_sounds);
    const Bytes replacement = sample_bytes(64, 5);
    const Bytes filler = sample_bytes(20, 6);
    // A name longer than a title field: the title takes its first 32 bytes,
    // and the samples behind it stay as they are.
    const std::string fill = "a_filler_with_a_name_of_43_bytes_in_all.wav";
    put_file(dir / "new/mine.wav", wav_file(replacement));
    put_file(dir / ("new/" + fill), wav_file(filler));
    put_file(dir / "new/patch_list.txt", "9#other.wav\r\n9#mine.wav\r\n5#" + fill + "\n");

    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 4, 132) + "....\n" + kPhase2 +
                           "index: 9 (0x0009) old wav file:nine replaced with other.wav\n"
                           "warning: line 2 names slot 9, which line 1 named already; line 2 wins\n"
                           "index: 9 (0x0009) old wav file:other.wav replaced with mine.wav\n"
                           "index: 5 (0x0005) old wav file: currently empty slot replaced by " +
                           fill +
                           "\n"
                           "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
                           "    Note: I'm working on a solution for that :-) \n"
                           "\n" +
                           kPhase3AfterDone + ".....\ndone\n" + summary_line(5, 1, 1, 0, 396) +
                           "1 warning: see above and BRV_LOG.txt\n" + page_line("new") + pair_line("old", "new", 396));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: first offset: 72 length: 100 index: 0\n"
              "title: a title that is longer than thir offset: 204 length: 12 index: 2\n"
              "title: nine offset: 248 length: 8 index: 9\n"
              "title: last offset: 0 length: 40 index: 4095\n"
              "index: 9old wav file:nine replaced with other.wav\n"
              "warning: line 2 names slot 9, which line 1 named already; line 2 wins\n"
              "index: 9old wav file:other.wav replaced with mine.wav\n"
              "index: 5currently empty slot replaced by " +
                  fill +
                  "\n"
                  "new_offset: 0 new_length: 100 index: 0\n"
                  "new_offset: 132 new_length: 12 index: 2\n"
                  "new_offset: 176 new_length: 20 index: 5\n"
                  "new_offset: 228 new_length: 64 index: 9\n"
                  "new_offset: 324 new_length: 40 index: 4095\n" +
                  summary_line(5, 1, 1, 0, 396) + "1 warning: see above and BRV_LOG.txt\n" +
                  pair_line("old", "new", 396));
    // A patched slot takes the file's name as its title.
    expect_new_archive(dir / "new",
                       archive_of({{0, "first", old_sounds[1].samples},
                                   {2, "a title that is longer than thirty-two characters", old_sounds[2].samples},
                                   {5, fill, filler},
                                   {9, "mine.wav", replacement},
                                   {4095, "last", old_sounds[0].samples}}));
}

TEST(NewArchive, EmptyPatchListGivesBackEveryTitleAndSample) {
    TempDir dir;
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 300; slot += 3) {
        sounds.push_back({slot, "sound number " + std::to_string(slot) + std::string(slot % 40, 'x'),
                          sample_bytes(4 + static_cast<size_t>(slot) * 7, static_cast<unsigned>(slot))});
    }
    std::reverse(sounds.begin(), sounds.end());  // data file in reverse slot order
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "no patch line here\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    expect_new_archive(dir / "new", archive_of(sounds));
    // A second run on the new archive gives the same archive again.
    make_dir(dir / "again");
    put_file(dir / "again/patch_list.txt", "");
    ASSERT_EQ(run_tool({"new", "again"}, dir.path()).status, 0);
    EXPECT_TRUE(file_bytes(dir / "again/sound.mul") == file_bytes(dir / "new/sound.mul"));
    EXPECT_TRUE(file_bytes(dir / "again/soundidx.mul") == file_bytes(dir / "new/soundidx.mul"));
}

TEST(NewArchive, SoxMadeReplacementLandsByteExact) {
    if (!have_program("sox")) GTEST_SKIP() << "sox is not installed";
    TempDir dir;
    write_old_archive(dir.path(), {{0, "zero", sample_bytes(16, 1)}, {1, "one", sample_bytes(16, 2)}});
    int status = 0;
    shell("sox -n -r 11025 -c 2 -b 16 '" + (dir / "new/tone.wav") + "' synth 0.1 sine 440 2>&1", status);
    ASSERT_EQ(status, 0);
    const Bytes made = file_bytes(dir / "new/tone.wav");
    ASSERT_GT(made.size(), 44u);
    put_file(dir / "new/patch_list.txt", "1#tone.wav\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    expect_new_archive(dir / "new", archive_of({{0, "zero", sample_bytes(16, 1)},
                                                {1, "tone.wav", Bytes(made.begin() + 44, made.end())}}));
}

TEST(NewArchive, ARefusedWavFileIsExplainedWithTheCommandThatConvertsIt) {
    struct Case {
        const char* what;
        Bytes file;
        std::string holds;  // the lines that tell what the file holds
    };
    const std::string path = "new" + sep() + "mine.wav";
    const Case cases[] = {
        {"mono", with_header(1, 1, 11025, 16, 400),
         "  " + path + " holds format tag 1 (PCM), 1 channel, 11025 samples per second, 16 bits per sample\n"},
        {"another rate", with_header(1, 2, 44100, 16, 400),
         "  " + path + " holds format tag 1 (PCM), 2 channels, 44100 samples per second, 16 bits per sample\n"},
        {"8 bits", with_header(1, 2, 11025, 8, 400),
         "  " + path + " holds format tag 1 (PCM), 2 channels, 11025 samples per second, 8 bits per sample\n"},
        {"a chunk before the data", with_list_chunk(),
         "  " + path +
             " holds format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, and a "
             "\"LIST\" chunk where the data chunk must be\n"},
        {"an 18-byte format chunk", with_format_chunk_of_18_bytes(),
         "  " + path +
             " holds format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, "
             "in a format chunk of 18 bytes\n"},
        {"no WAV file at all", Bytes(100, 'x'), "  " + path + " is not a RIFF WAVE file\n"},
    };
    const std::string takes =
        "  the archive takes format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per "
        "sample, and the data right after a 16-byte format chunk\n"
        "  run brevalt with --convert to convert it, or convert it yourself and name the converted file in "
        "patch_list.txt:\n"
        "    sox \"" +
        path + "\" -r 11025 -c 2 -b 16 -e signed-integer \"new" + sep() +
        "mine_11025.wav\"\n"
        "    and name mine_11025.wav in patch_list.txt\n";
    const std::string nothing_written =
        "1 file that patch_list.txt names cannot be used as it is: see above; nothing of the new archive "
        "was written\n";
    for (const Case& c : cases) {
        TempDir dir;
        write_old_archive(dir.path(), {{0, "zero", sample_bytes(16, 1)}});
        put_file(dir / "new/mine.wav", c.file);
        put_file(dir / "new/patch_list.txt", "0#mine.wav\n");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        const std::string explained = "no-uo-wav-error, name: mine.wav\n" + c.holds + takes;
        EXPECT_EQ(
            run.out.substr(run.out.find(kPhase3AfterDone) + kPhase3AfterDone.size()),
            explained + "error patching sound mul file\n" + nothing_written + kUnchangedWithoutPair + page_line("new"))
            << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string log = file_text(dir / "BRV_LOG.txt");
        const std::string log_tail = explained + nothing_written + kUnchangedWithoutPair;
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), log_tail.size())), log_tail) << c.what;

        // The command given does make a file that the archive takes.
        if (!have_program("sox") || under_wine() || c.holds.find("not a RIFF") != std::string::npos) continue;
        int status = 0;
        const size_t command = takes.find("sox \"");
        shell("cd '" + dir.path() + "' && " + takes.substr(command, takes.find('\n', command) - command) + " 2>&1",
              status);
        ASSERT_EQ(status, 0) << c.what;
        put_file(dir / "new/patch_list.txt", "0#mine_11025.wav\n");
        const RunResult converted = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(converted.status, 0) << c.what << converted.out;
    }
}

TEST(NewArchive, AFailedRunLeavesAnEarlierArchiveUntouched) {
    struct Case {
        const char* what;
        std::string patch_list;
        // patch_list.txt: kText (holding `patch_list`), kDirectory, or
        // kUnreadable (a plain file that fails to read: a link to the
        // process's own memory, whose first page is never mapped).
        enum { kText, kDirectory, kUnreadable } patch_list_kind;
        uint64_t file_size_limit;
        std::string console_tail;
        std::string log_tail;
    };
    const std::string patch_list_path = "new" + sep() + "patch_list.txt";
    const Case cases[] = {
        // Every named file is looked at before anything is written.
        {"missing WAV file", "3#missing.wav\n", Case::kText, 0,
         "index: 3 (0x0003) old wav file: currently empty slot replaced by missing.wav\n"
         "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
         "    Note: I'm working on a solution for that :-) \n\n" +
             kPhase3AfterDone + "error opening wav file: new" + sep() + "missing.wav\n" +
             missing_file_line("new" + sep() + "missing.wav") +
             "\nerror reading wav-file missing.wav\n"
             "error patching sound mul file\n"
             "1 file that patch_list.txt names cannot be used as it is: see above; nothing of the new "
             "archive was written\n" +
             kUnchangedWithPair + page_line("new"),
         "error opening wav file: new" + sep() + "missing.wav\n" + missing_file_line("new" + sep() + "missing.wav") +
             "\nerror reading wav-file missing.wav\n"
             "1 file that patch_list.txt names cannot be used as it is: see above; nothing of the new "
             "archive was written\n" +
             kUnchangedWithPair},
        // A directory is refused when it is opened.
        {"patch list that is a directory", "", Case::kDirectory, 0,
         "error opening patch file\n  " + patch_list_path +
             ": a directory, not a file\nerror opening patch file\nerror patching sound mul file\n" +
             kUnchangedWithPair + page_line("new"),
         "error opening patch file\n" + std::string(kUnchangedWithPair)},
        {"patch list that cannot be read", "", Case::kUnreadable, 0,
         "error reading patch file\n  " + patch_list_path +
             ": Input/output error\nerror opening patch file\nerror patching sound mul file\n" + kUnchangedWithPair,
         "error redaing patch file\n  " + patch_list_path + ": Input/output error\nerror opening patch file\n" +
             std::string(kUnchangedWithPair)},
        {"disk full while writing the new archive", "\n", Case::kText, 30000,
         "\n" + kPhase3AfterDone + ".\nerror writing new sound file \n  new" + sep() +
             "sound.mul.PID.tmp: " + (under_wine() ? kWineFileTooLarge : "File too large") +
             "\nerror patching sound mul file\n" + kUnchangedWithPair + page_line("new"),
         "new_offset: 20032 new_length: 20000 index: 1\n\nerror writing new sound file \n  new" + sep() +
             "sound.mul.PID.tmp: " + (under_wine() ? kWineFileTooLarge : "File too large") + "\n" + kUnchangedWithPair},
    };
    for (const Case& c : cases) {
        Scene scene({{0, "zero", sample_bytes(20000, 1)}, {1, "one", sample_bytes(20000, 2)}});
        const TempDir& dir = scene.dir;
        if (c.patch_list_kind == Case::kUnreadable && under_wine()) continue;
        std::filesystem::remove(dir / "new/patch_list.txt");
        if (c.patch_list_kind == Case::kDirectory) make_dir(dir / "new/patch_list.txt");
        if (c.patch_list_kind == Case::kUnreadable) {
            std::filesystem::create_symlink("/proc/self/mem", dir / "new/patch_list.txt");
        }
        if (c.patch_list_kind == Case::kText) put_file(dir / "new/patch_list.txt", c.patch_list);
        const RunResult run = run_tool({"old", "new"}, dir.path(), RunLimits{0, c.file_size_limit});
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string expected_console = run_head("old", "new", 2, 20032) + "..\n" + kPhase2;
        EXPECT_EQ(run.out.substr(0, expected_console.size()), expected_console) << c.what;
        EXPECT_EQ(without_pids(run.out.substr(std::min(run.out.size(), expected_console.size()))), c.console_tail)
            << c.what;
        const std::string log = without_pids(file_text(dir / "BRV_LOG.txt"));
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), c.log_tail.size())), c.log_tail) << c.what;
        scene.expect_untouched(c.what);
    }
}

TEST(NewArchive, AFailedReplacementLeavesTheEarlierPairOrNone) {
    if (under_wine()) GTEST_SKIP() << "the failure is injected through LD_PRELOAD";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    for (const std::string target : {"sound.mul", "soundidx.mul"}) {
        for (const bool earlier : {true, false}) {
            const std::string what = target + (earlier ? " over an earlier pair" : " with no pair before");
            TempDir dir;
            write_old_archive(dir.path(), sounds);
            put_file(dir / "new/patch_list.txt", "");
            if (earlier) put_earlier_pair(dir / "new");
            RunLimits limits;
            limits.environment = {fault_preload(), "BREVALT_TEST_FAIL_RENAME_TO=/" + target};
            const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
            EXPECT_EQ(run.status, 255) << what;
            const std::string message =
                "\nerror replacing sound.mul and soundidx.mul \n  new/" + target + ": Input/output error\n";
            EXPECT_NE(run.out.find(message + "error patching sound mul file\n"), std::string::npos) << what << run.out;
            EXPECT_NE(file_text(dir / "BRV_LOG.txt").find(message), std::string::npos) << what;
            if (earlier) {
                EXPECT_TRUE(holds_earlier_pair(dir / "new")) << what;
            } else {
                EXPECT_FALSE(file_exists(dir / "new/sound.mul")) << what;
                EXPECT_FALSE(file_exists(dir / "new/soundidx.mul")) << what;
            }
            EXPECT_EQ(temporary_files(dir / "new"), "") << what;
        }
    }
}

TEST(NewArchive, ASecondFaultInTheReplacementNeverLeavesOneFileOfEachPair) {
    if (under_wine()) GTEST_SKIP() << "the failures are injected through LD_PRELOAD";
    enum class Holds { kEarlier, kNew, kNothing };
    struct Case {
        const char* what;
        std::string failures;  // BREVALT_TEST_FAIL
        std::string message;   // the lines after the phase3 dots, up to the closing lines
        Holds sound;           // what sound.mul and soundidx.mul are at the end
        Holds index;
        std::string left;  // the temporary files and backups left, sorted
        Holds advised;     // the pair that doing what the message says gives
    };
    const std::string failed =
        "\nerror replacing sound.mul and soundidx.mul \n  new/soundidx.mul: Input/output error\n";
    const std::string kept_aside =
        "  the earlier pair is kept as it was under other names: to get it back, rename new/sound.mul.PID.old "
        "to new/sound.mul and new/soundidx.mul.PID.old to new/soundidx.mul\n";
    const Case cases[] = {
        {"the new index does not get in, and the earlier sound.mul does not go back",
         "rename .tmp>/soundidx.mul; rename .old>/sound.mul",
         failed + "  the earlier sound.mul could not be put back (Input/output error)\n" + kept_aside, Holds::kNothing,
         Holds::kNothing, "sound.mul.PID.old\nsoundidx.mul.PID.old\n", Holds::kEarlier},
        {"the new index does not get in, and the earlier soundidx.mul does not go back",
         "rename .tmp>/soundidx.mul; rename .old>/soundidx.mul",
         failed + "  the earlier soundidx.mul could not be put back (Input/output error)\n" + kept_aside,
         Holds::kNothing, Holds::kNothing, "sound.mul.PID.old\nsoundidx.mul.PID.old\n", Holds::kEarlier},
        {"... and the earlier sound.mul, back alone, does not go aside again",
         "rename .tmp>/soundidx.mul; rename .old>/soundidx.mul; rename /sound.mul>.old@2",
         failed + "  the earlier soundidx.mul could not be put back (Input/output error)\n"
                  "  the earlier sound.mul is back in place as new/sound.mul, but the earlier soundidx.mul is "
                  "new/soundidx.mul.PID.old: rename it to new/soundidx.mul\n",
         Holds::kEarlier, Holds::kNothing, "soundidx.mul.PID.old\n", Holds::kEarlier},
        {"the new index does not get in, and the new sound.mul cannot be removed",
         "rename .tmp>/soundidx.mul; unlink /sound.mul",
         failed +
             "  sound.mul is the new one (new/sound.mul could not be removed: Input/output error), but "
             "the new soundidx.mul could not be put beside it: it is new/soundidx.mul.PID.tmp\n"
             "  to finish the new archive, rename new/soundidx.mul.PID.tmp to new/soundidx.mul\n" +
             kept_aside,
         Holds::kNew, Holds::kNothing, "sound.mul.PID.old\nsoundidx.mul.PID.old\nsoundidx.mul.PID.tmp\n", Holds::kNew},
        {"the earlier index does not go aside, and the earlier sound.mul does not go back",
         "rename /soundidx.mul>.old; rename .old>/sound.mul",
         failed + "  the earlier sound.mul could not be put back (Input/output error)\n"
                  "  the earlier pair is kept as it was under other names: to get it back, rename "
                  "new/sound.mul.PID.old to new/sound.mul\n",
         Holds::kNothing, Holds::kEarlier, "sound.mul.PID.old\n", Holds::kEarlier},
    };
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    const Archive archive = archive_of(sounds);
    // What a file of the pair holds, in the terms of Holds.
    const auto holds = [&](const std::string& path, const Bytes& new_bytes) {
        if (!file_exists(path)) return Holds::kNothing;
        return file_bytes(path) == new_bytes ? Holds::kNew : Holds::kEarlier;
    };
    for (const Case& c : cases) {
        Scene scene(sounds);
        scene.build_earlier_pair(sounds);
        const TempDir& dir = scene.dir;
        RunLimits limits;
        limits.environment = {fault_preload(), "BREVALT_TEST_FAIL=" + c.failures};
        const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string before = run_head("old", "new", 2, 132) + "..\n" + kPhase2 + "\n" + kPhase3AfterDone + "..";
        const std::string changed =
            "the game's directory old is as it was; the soundidx.mul and sound.mul in "
            "new are not as they were: see above\n";
        EXPECT_EQ(without_pids(run.out),
                  before + c.message + "error patching sound mul file\n" + changed + page_line("new"))
            << c.what;
        const std::string log = without_pids(file_text(dir / "BRV_LOG.txt"));
        const std::string log_tail = "new_offset: 132 new_length: 100 index: 1\n" + c.message + changed;
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), log_tail.size())), log_tail) << c.what;
        EXPECT_TRUE(keeps_pair_apart(dir / "new", scene.earlier_sound, scene.earlier_index)) << c.what;
        EXPECT_EQ(holds(dir / "new/sound.mul", archive.data), c.sound) << c.what;
        EXPECT_EQ(holds(dir / "new/soundidx.mul", archive.index), c.index) << c.what;
        EXPECT_EQ(sorted_lines(without_pids(temporary_files(dir / "new"))), c.left) << c.what;

        // Doing what the message says gives a whole pair.
        follow_advice(dir.path(), run.out);
        if (c.advised == Holds::kNew) {
            // The earlier pair's backups may stay: the next run removes them.
            EXPECT_TRUE(holds_archive(dir / "new", archive)) << c.what;
            EXPECT_EQ(temporary_files(dir / "new").find(".tmp"), std::string::npos) << c.what;
        } else {
            EXPECT_TRUE(holds_pair(dir / "new", scene.earlier_sound, scene.earlier_index)) << c.what;
            EXPECT_EQ(temporary_files(dir / "new"), "") << c.what;
        }
    }
}

TEST(NewArchive, TidyingAKilledReplacementPutsBackTheEarlierPairWholeOrNotAtAll) {
    // A run killed as its new index was about to go in place leaves the
    // new sound.mul in place and the earlier pair aside. The next run
    // undoes that, but cannot put the earlier sound.mul back: the earlier
    // index stays aside with it, so that the directory holds no pair rather
    // than half of one. The run after that puts both back. (Both runs stop
    // at a patch line's missing file, before they would write a pair.)
    if (under_wine()) GTEST_SKIP() << "the kill and the failure are injected through LD_PRELOAD";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    // An earlier pair that brevalt built: the replacement moves it aside
    // under a temporary name, and removes it once the new pair is in.
    scene.build_earlier_pair(sounds);
    const TempDir& dir = scene.dir;
    RunLimits killed;
    killed.environment = {fault_preload(),
                          "BREVALT_TEST_SIGNAL_AT_RENAME=" + std::to_string(SIGKILL) + " /soundidx.mul"};
    const RunResult first = run_tool({"old", "new"}, dir.path(), killed);
    ASSERT_EQ(first.signal, SIGKILL) << first.out;
    ASSERT_TRUE(file_bytes(dir / "new/sound.mul") == archive_of(sounds).data);
    ASSERT_FALSE(file_exists(dir / "new/soundidx.mul"));
    ASSERT_TRUE(keeps_pair_apart(dir / "new", scene.earlier_sound, scene.earlier_index));

    put_file(dir / "new/patch_list.txt", "5#missing.wav\n");
    RunLimits no_way_back;
    no_way_back.environment = {fault_preload(), "BREVALT_TEST_FAIL=rename .old>/sound.mul"};
    const RunResult undone = run_tool({"old", "new"}, dir.path(), no_way_back);
    EXPECT_EQ(undone.status, 255) << undone.out;
    EXPECT_NE(undone.out.find("could not put back the earlier sound.mul"), std::string::npos) << undone.out;
    EXPECT_FALSE(file_exists(dir / "new/sound.mul"));
    EXPECT_FALSE(file_exists(dir / "new/soundidx.mul")) << "the earlier soundidx.mul is back without its sound.mul";
    EXPECT_TRUE(keeps_pair_apart(dir / "new", scene.earlier_sound, scene.earlier_index));

    const RunResult again = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(again.status, 255) << again.out;
    EXPECT_TRUE(holds_pair(dir / "new", scene.earlier_sound, scene.earlier_index));
    EXPECT_EQ(temporary_files(dir / "new"), "");
}

TEST(NewArchive, ABackupThatCannotBeRemovedIsAWarningAndTheNextRunRemovesIt) {
    if (under_wine()) GTEST_SKIP() << "LD_PRELOAD does not reach a Windows program";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    const Archive archive = archive_of(sounds);
    Scene scene(sounds);
    scene.build_earlier_pair(sounds);
    const TempDir& dir = scene.dir;
    RunLimits limits;
    limits.environment = {fault_preload(), "BREVALT_TEST_FAIL=unlink .old"};
    const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
    // The new pair is in place: the run has done its work.
    EXPECT_EQ(run.status, 0);
    const std::string warning =
        "\nthe new sound.mul and soundidx.mul are in place, but:\n"
        "  the earlier sound.mul stays as new/sound.mul.PID.old (it could not be removed: Input/output "
        "error); delete it\n"
        "  the earlier soundidx.mul stays as new/soundidx.mul.PID.old (it could not be removed: "
        "Input/output error); delete it\n";
    const std::string end = "\ndone\n" + summary_line(2, 0, 0, 0, archive.data.size()) +
                            "2 warnings: see above and BRV_LOG.txt\n" + page_line("new") +
                            pair_line("old", "new", archive.data.size());
    EXPECT_EQ(without_pids(run.out),
              run_head("old", "new", 2, 132) + "..\n" + kPhase2 + "\n" + kPhase3AfterDone + ".." + warning + end);
    EXPECT_NE(without_pids(file_text(dir / "BRV_LOG.txt")).find(warning), std::string::npos);
    EXPECT_TRUE(holds_archive(dir / "new", archive));
    EXPECT_EQ(sorted_lines(without_pids(temporary_files(dir / "new"))), "sound.mul.PID.old\nsoundidx.mul.PID.old\n");

    // The journal knows the backups as the tool's: the next run removes them.
    const RunResult next = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_NE(without_pids(next.out).find("found what an earlier run of brevalt left in new when it was "
                                          "stopped:\n  removed the earlier pair's new/sound.mul.PID.old\n"
                                          "  removed the earlier pair's new/soundidx.mul.PID.old\n"),
              std::string::npos)
        << next.out;
    EXPECT_EQ(temporary_files(dir / "new"), "");
    EXPECT_TRUE(holds_archive(dir / "new", archive));
}

TEST(NewArchive, FilesThatOnlyLookLikeTheToolsAreLeftAloneAndNamedOnce) {
    // Files of the user's (or of an earlier version's run, which kept no
    // journal) named like the tool's temporary files and backups: brevalt
    // never removes, renames or "restores" them, whatever their names say.
    // The first run names them with what to do; the next one is silent.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    struct Case {
        const char* what;
        bool earlier_pair;  // new/ holds a pair beside them
        std::vector<std::string> names;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"beside a pair",
         true,
         {"sound.mul.2024.old", "sound.mul.5.tmp", "soundidx.mul.7.old", "soundidx.mul.7.tmp",
          "BRV_EXTRACTED.txt.9.tmp", "BRV_SOUNDS.html.3.tmp", "~brevalt.12.i_0_a"},
         {"BRV_EXTRACTED.txt.9.tmp: delete it if you do not need it",
          "BRV_SOUNDS.html.3.tmp: delete it if you do not need it",
          "sound.mul.2024.old: delete it if you do not need it", "sound.mul.5.tmp: delete it if you do not need it",
          "soundidx.mul.7.old: delete it if you do not need it", "soundidx.mul.7.tmp: delete it if you do not need it",
          "~brevalt.12.i_0_a: delete it if you do not need it"}},
        {"where the pair is missing",
         false,
         {"sound.mul.1.old", "soundidx.mul.1.old"},
         {"sound.mul.1.old: if it is your earlier sound.mul, rename it to that; else delete it",
          "soundidx.mul.1.old: if it is your earlier soundidx.mul, rename it to that; else delete it"}},
    };
    for (const Case& c : cases) {
        Scene scene(sounds);
        const TempDir& dir = scene.dir;
        if (!c.earlier_pair) {
            fs::remove(dir / "new/sound.mul");
            fs::remove(dir / "new/soundidx.mul");
        }
        unsigned seed = 10;
        for (const std::string& name : c.names) put_file(dir / ("new/" + name), sample_bytes(40, ++seed));
        for (int run_number = 1; run_number <= 2; ++run_number) {
            const RunResult run = run_tool({"old", "new"}, dir.path());
            EXPECT_EQ(run.status, 0) << c.what << run.out;
            std::string said =
                "new holds files named like brevalt's temporary files that brevalt did "
                "not make (or made in an earlier version, which kept no journal); it leaves them "
                "alone:\n";
            for (const std::string& line : c.told) said += "  " + line + "\n";
            if (run_number == 1) {
                EXPECT_NE(run.out.find(said), std::string::npos) << c.what << run.out;
            } else {
                EXPECT_EQ(run.out.find("brevalt's temporary files"), std::string::npos) << c.what << run.out;
            }
            seed = 10;
            for (const std::string& name : c.names) {
                EXPECT_EQ(file_bytes(dir / ("new/" + name)), sample_bytes(40, ++seed)) << c.what << " " << name;
            }
            EXPECT_TRUE(holds_archive(dir / "new", archive_of(sounds))) << c.what;
        }
    }
}

TEST(NewArchive, AReadOnlyEarlierPairIsReplaced) {
    // An earlier pair copied from a disc, say. On Windows (under Wine) the
    // files are then read-only, which a backup must lose before it can be
    // removed.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    for (const char* name : {"new/sound.mul", "new/soundidx.mul"}) {
        fs::permissions(dir / name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    RunLimits limits;
    limits.obey_permissions = true;
    const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(without_dates(run.out), run_head("old", "new", 2, 132) + "..\n" + kPhase2 + "\n" + kPhase3AfterDone +
                                          "..\ndone\n" + summary_line(2, 0, 0, 0, 264) + kept_pair_line("new") +
                                          page_line("new") + pair_line("old", "new", 264));
    expect_new_archive(dir / "new", archive_of(sounds));
    EXPECT_EQ(kept_files(dir / "new"), "sound.mul\nsoundidx.mul\n");
}

TEST(NewArchive, BothFilesReachTheDiskBeforeTheyArePutInPlace) {
    if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    int status = 0;
    const std::vector<SystemCall> calls =
        traced_run(dir.path(), {"old", "new"},
                   "-e trace=fsync,fdatasync,rename,renameat,renameat2,write,writev,pwrite64", &status);
    EXPECT_EQ(status, 0);
    expect_new_archive(dir / "new", archive_of(sounds));
    const std::string trace = trace_text(calls);
    // The rename that puts the temporary file of `name` in place.
    const auto put_in_place = [](const std::string& name) {
        return [name](const SystemCall& call) {
            return call.name.rfind("rename", 0) == 0 && call.result == 0 && call.names("\"new/" + name + ".mul.") &&
                   call.names(".tmp\"") && call.names("\"new/" + name + ".mul\"");
        };
    };
    for (const std::string name : {"sound", "soundidx"}) {
        // One of these calls on a descriptor of the temporary file,
        // "3</.../new/sound.mul.123.tmp>".
        const auto on_temporary = [&](std::initializer_list<const char*> names) {
            return [name, names](const SystemCall& call) {
                bool named = false;
                for (const char* n : names) named = named || call.name == n;
                const std::string path = call.descriptor_path();
                return named && path.find("/new/" + name + ".mul.") != std::string::npos && path.size() > 4 &&
                       path.compare(path.size() - 4, 4, ".tmp") == 0;
            };
        };
        const int sync = first_call(calls, [&](const SystemCall& call) {
            return on_temporary({"fsync", "fdatasync"})(call) && call.result == 0;
        });
        const int rename = first_call(calls, put_in_place(name));
        EXPECT_GE(sync, 0) << name << ".mul is never synced\n" << trace;
        EXPECT_GE(rename, 0) << name << ".mul is never put in place\n" << trace;
        EXPECT_LT(sync, rename) << name << ".mul is put in place before it is synced\n" << trace;
        // Nothing of it is still on its way (in a stream's buffer) when it
        // is synced.
        const int write = last_call(calls, on_temporary({"write", "writev", "pwrite64"}));
        EXPECT_GE(write, 0) << name << ".mul is never written\n" << trace;
        EXPECT_LT(write, sync) << name << ".mul is written after it is synced\n" << trace;
    }
    // The directory itself, once both are in place.
    const int renames_done =
        std::max(first_call(calls, put_in_place("sound")), first_call(calls, put_in_place("soundidx")));
    const int directory_synced = first_call(
        calls,
        [](const SystemCall& call) {
            const std::string path = call.descriptor_path();
            return call.name == "fsync" && call.result == 0 && path.size() > 4 &&
                   path.compare(path.size() - 4, 4, "/new") == 0;
        },
        renames_done);
    EXPECT_GT(directory_synced, renames_done) << "the directory is not synced after the renames\n" << trace;
}

TEST(NewArchive, TheJournalReachesTheDiskBeforeThePairIsRenamed) {
    // What the replacement is about to do is in the journal, on the disk,
    // before its first rename: after a power cut there, the next run knows
    // which file is whose. Traced: the last write to the journal before
    // that rename is followed by a sync of the journal, before the rename.
    if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over an earlier pair" : "with no pair before");
        Scene scene(sounds);
        const TempDir& dir = scene.dir;
        if (!earlier) {
            fs::remove(dir / "new/sound.mul");
            fs::remove(dir / "new/soundidx.mul");
        }
        int status = 0;
        const std::vector<SystemCall> calls =
            traced_run(dir.path(), {"old", "new"}, "-e trace=write,fsync,fdatasync,rename,renameat,renameat2", &status);
        EXPECT_EQ(status, 0);
        expect_new_archive(dir / "new", archive_of(sounds));
        const std::string trace = trace_text(calls);
        const auto on_journal = [](const SystemCall& call) {
            const std::string path = call.descriptor_path();
            const std::string name = "/new/BRV_JOURNAL.txt";
            return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
        };
        // The first rename from or to sound.mul or soundidx.mul.
        const int rename = first_call(calls, [](const SystemCall& call) {
            return call.name.rfind("rename", 0) == 0 &&
                   (call.names("\"new/sound.mul\"") || call.names("\"new/soundidx.mul\""));
        });
        ASSERT_GE(rename, 0) << trace;
        int written = -1;
        for (int at = 0; at < rename; ++at) {
            const SystemCall& call = calls[static_cast<size_t>(at)];
            if (call.name == "write" && on_journal(call)) written = at;
        }
        ASSERT_GE(written, 0) << "nothing is written to the journal before the pair is renamed\n" << trace;
        const int synced = first_call(
            calls,
            [&](const SystemCall& call) {
                return (call.name == "fdatasync" || call.name == "fsync") && call.result == 0 && on_journal(call);
            },
            written + 1);
        EXPECT_TRUE(synced > written && synced < rename)
            << "the journal is not synced between its last write and the pair's first rename\n"
            << trace;
    }
}

TEST(NewArchive, AFailingLastFlushOfTheNewIndexKeepsTheEarlierPair) {
    // The index (4096 records of 12 bytes: 49152 bytes) goes out in one
    // write once every sound is in the new sound.mul, just before the pair
    // is put in place: a file-size limit of 45056 bytes fails only that
    // write. Tiny sounds keep every other file below the limit.
    if (under_wine()) GTEST_SKIP() << "Wine reports the limit differently and buffers otherwise";
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper writes files of its own";
    Scene scene({{0, "a", sample_bytes(8, 1)}, {1, "b", sample_bytes(8, 2)}});
    const TempDir& dir = scene.dir;
    struct stat st {};
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    if (st.st_blksize < 4096) GTEST_SKIP() << "a stdio buffer this small flushes past the limit earlier";
    const RunResult run = run_tool({"old", "new"}, dir.path(), RunLimits{0, 45056});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(without_pids(run.out), run_head("old", "new", 2, 40) + "..\n" + kPhase2 + "\n" + kPhase3AfterDone +
                                         "..\nerror writing new index file \n  new/soundidx.mul.PID.tmp: File "
                                         "too large\nerror patching sound mul file\n" +
                                         kUnchangedWithPair + page_line("new"));
    const std::string log = without_pids(file_text(dir / "BRV_LOG.txt"));
    const std::string log_tail = "\nerror writing new index file \n  new/soundidx.mul.PID.tmp: File too large\n" +
                                 std::string(kUnchangedWithPair);
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), log_tail.size())), log_tail);
    scene.expect_untouched("a failing last flush");
}

TEST(NewArchive, TemporaryFilesThatCannotBeRemovedAreRemovedByTheNextRun) {
    // The last flush of the new index fails (the file-size limit, as
    // above), and so does the removal of the pair's temporary files: the
    // run ends with them left, and the journal still names them as the
    // tool's, so that the next run removes them.
    if (under_wine()) GTEST_SKIP() << "the failures are injected through LD_PRELOAD";
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper writes files of its own";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(8, 1)}, {1, "b", sample_bytes(8, 2)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    struct stat st {};
    ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
    if (st.st_blksize < 4096) GTEST_SKIP() << "a stdio buffer this small flushes past the limit earlier";
    RunLimits limits{0, 45056};
    limits.environment = {fault_preload(), "BREVALT_TEST_FAIL=unlink .tmp"};
    const RunResult failed = run_tool({"old", "new"}, dir.path(), limits);
    EXPECT_EQ(failed.status, 255) << failed.out;
    EXPECT_TRUE(holds_earlier_pair(dir / "new"));
    ASSERT_EQ(sorted_lines(without_pids(temporary_files(dir / "new"))), "sound.mul.PID.tmp\nsoundidx.mul.PID.tmp\n");

    const RunResult next = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_NE(without_pids(next.out).find("found what an earlier run of brevalt left in new when it was "
                                          "stopped:\n  removed the unfinished new/sound.mul.PID.tmp\n"
                                          "  removed the unfinished new/soundidx.mul.PID.tmp\n"),
              std::string::npos)
        << next.out;
    EXPECT_EQ(next.out.find("named like brevalt's temporary files"), std::string::npos) << next.out;
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(NewArchive, ASecondRunReplacesTheArchiveOfTheFirst) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(100, 1)}, {1, "one", sample_bytes(60, 2)}};
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    put_earlier_pair(dir / "new");
    const Archive expected = archive_of(sounds);
    for (int run_number = 1; run_number <= 2; ++run_number) {
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.status, 0) << run_number << run.out;
        EXPECT_TRUE(holds_archive(dir / "new", expected)) << run_number;
        EXPECT_EQ(temporary_files(dir / "new"), "") << run_number;
    }
}

// The last line of a successful run says where the new pair is, in the
// directory as the user gave it, its size as people read sizes, and what
// to do with it; a run with nothing to do says it too.
TEST(NewArchive, TheLastLineSaysWhereTheNewPairIsAndWhatComesNext) {
    struct Case {
        const char* what;
        std::vector<ArchiveSound> sounds;
        std::string size;  // of both files
    };
    const Case cases[] = {
        // 264 bytes of entries and 49,152 of index records.
        {"a small pair", {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}}, "48.3 KB"},
        // 1,500,032 and 49,152 bytes: 1.48 times 1,048,576.
        {"a pair of more than a megabyte", {{0, "big", sample_bytes(1500000, 3)}}, "1.5 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Bytes index;
        Bytes data;
        build_archive(c.sounds, index, data);
        make_dir(dir / "game files");
        make_dir(dir / "my sounds");
        put_file(dir / "game files/soundidx.mul", index);
        put_file(dir / "game files/sound.mul", data);
        put_file(dir / "my sounds/patch_list.txt", "");
        const std::string last = "the new pair is in my sounds: soundidx.mul and sound.mul (" + c.size +
                                 "); to put it into the game, close the game and run: brevalt --install \"game "
                                 "files\" \"my sounds\"\n";
        for (const char* run_number : {"first run", "a run with nothing to do"}) {
            SCOPED_TRACE(run_number);
            const RunResult run = run_tool({"game files", "my sounds"}, dir.path());
            EXPECT_EQ(run.status, 0) << run.out;
            // The new sound.mul holds the game's entries as they were.
            const std::string summary = summary_line(static_cast<int>(c.sounds.size()), 0, 0, 0, data.size());
            EXPECT_TRUE(ends_with(run.out, "\ndone\n" + summary + page_line("my sounds") + last)) << run.out;
            EXPECT_TRUE(ends_with(file_text(dir / "BRV_LOG.txt"), last));
        }
        expect_new_archive(dir / "my sounds", archive_of(c.sounds));
    }
}

TEST(NewArchive, TheBiggestSoundAcceptedReadsBackFromTheNewArchive) {
    // 8,399,967 data bytes make an entry of 8,399,999 bytes: the most that
    // reading an archive takes; a file of one's own holds whole frames of 4
    // bytes, at most 8,399,964. A data size of more than a sound may hold is
    // refused before anything is written.
    TempDir dir;
    write_old_archive(dir.path(), {{0, "zero", sample_bytes(8, 1)}});
    const Bytes biggest = sample_bytes(8399964, 2);
    put_file(dir / "new/big.wav", wav_file(biggest));
    Bytes too_big = wav_file(biggest);
    too_big.insert(too_big.end(), 4, 0);
    put_le32(too_big.data() + 40, 8399968);
    put_file(dir / "new/too_big.wav", too_big);

    put_file(dir / "new/patch_list.txt", "1#too_big.wav\n");
    const RunResult refused = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(refused.out.find("error: wav data too big for sample_buffer: new" + sep() +
                               "too_big.wav 8399968 bytes\n"
                               "  a sound may hold at most 8399967 bytes of samples (about 190 seconds)\n"),
              std::string::npos)
        << refused.out;
    EXPECT_FALSE(file_exists(dir / "new/sound.mul"));

    put_file(dir / "new/patch_list.txt", "1#big.wav\n");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    expect_new_archive(dir / "new", archive_of({{0, "zero", sample_bytes(8, 1)}, {1, "big.wav", biggest}}));
    make_dir(dir / "again");
    put_file(dir / "again/patch_list.txt", "");
    const RunResult again = run_tool({"new", "again"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("biggest old sample: 8399996 bytes\n"), std::string::npos) << again.out;
    EXPECT_TRUE(file_bytes(dir / "again/i_1_big.wav") == wav_file(biggest));
    EXPECT_TRUE(file_bytes(dir / "again/sound.mul") == file_bytes(dir / "new/sound.mul"));

    // The biggest entry there is, 8,399,967 bytes of samples, extracted and
    // named by a line: taken at that length, not whole frames though it is.
    TempDir limit;
    const Bytes at_limit = sample_bytes(kMaxWavDataLength, 3);
    write_old_archive(limit.path(), {{0, "limit", at_limit}});
    put_file(limit / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, limit.path()).status, 0);
    ASSERT_TRUE(file_bytes(limit / "new/i_0_limit") == wav_file(at_limit));
    put_file(limit / "new/patch_list.txt", "1#i_0_limit\n");
    const RunResult taken = run_tool({"old", "new"}, limit.path());
    EXPECT_EQ(taken.status, 0) << taken.out;
    expect_new_archive(limit / "new", archive_of({{0, "limit", at_limit}, {1, "i_0_limit", at_limit}}));
}
