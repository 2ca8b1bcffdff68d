// The new archive, end to end: what phase3 writes from the old sounds and the
// patch list (an archive with gaps, every title and sample given back, a
// sox-made file byte-exact, the biggest sound that fits), a WAV file that it
// refuses, explained with the command that converts it, and how the new
// pair takes the place of an earlier one: whole after a second run, not at
// all when the run or the replacement fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/bytes.h"
#include "tests/support/test_support.h"
#include "wav/wav.h"

namespace {

const std::string kPhase2 = "\nphase2: reading & parsing patch_file.txt\n\n";
const std::string kPhase3 = "done\n\nphase3: creating new sound files\n";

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
                           "index: 5 (0x0005) old wav file: currently empty slot replaced by " + fill + "\n"
                           "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
                           "    Note: I'm working on a solution for that :-) \n"
                           "\n" + kPhase3 + ".....\ndone\n" + summary_line(5, 1, 1, 0, 396) +
                           "1 warning: see above and BRV_LOG.txt\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: first offset: 72 length: 100 index: 0\n"
              "title: a title that is longer than thir offset: 204 length: 12 index: 2\n"
              "title: nine offset: 248 length: 8 index: 9\n"
              "title: last offset: 0 length: 40 index: 4095\n"
              "index: 9old wav file:nine replaced with other.wav\n"
              "warning: line 2 names slot 9, which line 1 named already; line 2 wins\n"
              "index: 9old wav file:other.wav replaced with mine.wav\n"
              "index: 5currently empty slot replaced by " + fill + "\n"
              "new_offset: 0 new_length: 100 index: 0\n"
              "new_offset: 132 new_length: 12 index: 2\n"
              "new_offset: 176 new_length: 20 index: 5\n"
              "new_offset: 228 new_length: 64 index: 9\n"
              "new_offset: 324 new_length: 40 index: 4095\n" + summary_line(5, 1, 1, 0, 396) +
                  "1 warning: see above and BRV_LOG.txt\n");
    // A patched slot takes the file's name as its title.
    expect_new_archive(dir / "new", archive_of({{0, "first", old_sounds[1].samples},
                                                {2, "a title that is longer than thirty-two characters",
                                                 old_sounds[2].samples},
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
         "  " + path + " holds format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample\n"
         "  it has a \"LIST\" chunk where the data chunk must be\n"},
        {"an 18-byte format chunk", with_format_chunk_of_18_bytes(),
         "  " + path + " holds format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, "
         "in a format chunk of 18 bytes\n"},
        {"no WAV file at all", Bytes(100, 'x'), "  " + path + " is not a RIFF WAVE file\n"},
    };
    const std::string takes =
        "  the archive takes format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per "
        "sample, and the data right after a 16-byte format chunk\n"
        "  convert it with: sox \"" + path + "\" -r 11025 -c 2 -b 16 -e signed-integer \"new" + sep() +
        "mine_11025.wav\"\n"
        "  and name mine_11025.wav in patch_list.txt\n"
        "  or run brevalt with --convert to convert it\n";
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
        EXPECT_EQ(run.out.substr(run.out.find(kPhase3) + kPhase3.size()),
                  explained + "error patching sound mul file\n" + nothing_written + kUnchangedWithoutPair)
            << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string log = file_text(dir / "BRV_LOG.txt");
        const std::string log_tail = explained + nothing_written + kUnchangedWithoutPair;
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), log_tail.size())), log_tail) << c.what;

        // The command given does make a file that the archive takes.
        if (!have_program("sox") || under_wine() || c.holds.find("not a RIFF") != std::string::npos) continue;
        int status = 0;
        const size_t command = takes.find("sox \"");
        shell("cd '" + dir.path() + "' && " + takes.substr(command, takes.find('\n', command) - command) +
                  " 2>&1",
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
        bool patch_list_is_dir;
        uint64_t file_size_limit;
        std::string console_tail;
        std::string log_tail;
    };
    const std::string patch_list_path = "new" + sep() + "patch_list.txt";
    const Case cases[] = {
        // Every named file is looked at before anything is written.
        {"missing WAV file", "3#missing.wav\n", false, 0,
         "index: 3 (0x0003) old wav file: currently empty slot replaced by missing.wav\n"
         "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
         "    Note: I'm working on a solution for that :-) \n\n" + kPhase3 +
             "error opening wav file: new" + sep() + "missing.wav\n" +
             missing_file_line("new" + sep() + "missing.wav") +
             "\nerror reading wav-file missing.wav\n"
             "error patching sound mul file\n"
             "1 file that patch_list.txt names cannot be used as it is: see above; nothing of the new "
             "archive was written\n" + kUnchangedWithPair,
         "error opening wav file: new" + sep() + "missing.wav\n" +
             missing_file_line("new" + sep() + "missing.wav") + "\nerror reading wav-file missing.wav\n"
             "1 file that patch_list.txt names cannot be used as it is: see above; nothing of the new "
             "archive was written\n" + kUnchangedWithPair},
        // Windows refuses to open a directory as a file; POSIX opens it and
        // fails at the first read.
        {"patch list that cannot be read", "", true, 0,
         (under_wine() ? "error opening patch file\n  " + patch_list_path + ": " + kWineAccessDenied +
                             "\nerror opening patch file\nerror patching sound mul file\n"
                       : "error reading patch file\n  " + patch_list_path +
                             ": Is a directory\nerror opening patch file\nerror patching sound mul file\n") +
             kUnchangedWithPair,
         (under_wine() ? std::string("error opening patch file\n")
                       : "error redaing patch file\n  " + patch_list_path +
                             ": Is a directory\nerror opening patch file\n") +
             kUnchangedWithPair},
        {"disk full while writing the new archive", "\n", false, 30000,
         "\n" + kPhase3 + ".\nerror writing new sound file \n  new" + sep() +
             "sound.mul.PID.tmp: " + (under_wine() ? kWineFileTooLarge : "File too large") +
             "\nerror patching sound mul file\n" + kUnchangedWithPair,
         "new_offset: 20032 new_length: 20000 index: 1\n\nerror writing new sound file \n  new" +
             sep() + "sound.mul.PID.tmp: " + (under_wine() ? kWineFileTooLarge : "File too large") +
             "\n" + kUnchangedWithPair},
    };
    for (const Case& c : cases) {
        Scene scene({{0, "zero", sample_bytes(20000, 1)}, {1, "one", sample_bytes(20000, 2)}});
        const TempDir& dir = scene.dir;
        if (c.patch_list_is_dir) {
            std::filesystem::remove(dir / "new/patch_list.txt");
            make_dir(dir / "new/patch_list.txt");
        } else {
            put_file(dir / "new/patch_list.txt", c.patch_list);
        }
        const RunResult run = run_tool({"old", "new"}, dir.path(), RunLimits{0, c.file_size_limit});
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string expected_console = run_head("old", "new", 2, 20032) + "..\n" + kPhase2;
        EXPECT_EQ(run.out.substr(0, expected_console.size()), expected_console) << c.what;
        EXPECT_EQ(without_pids(run.out.substr(std::min(run.out.size(), expected_console.size()))),
                  c.console_tail)
            << c.what;
        const std::string log = without_pids(file_text(dir / "BRV_LOG.txt"));
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), c.log_tail.size())), c.log_tail)
            << c.what;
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
            limits.environment = {std::string("LD_PRELOAD=") + BREVALT_FAIL_RENAME,
                                  "BREVALT_TEST_FAIL_RENAME_TO=/" + target};
            const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
            EXPECT_EQ(run.status, 255) << what;
            const std::string message = "\nerror replacing sound.mul and soundidx.mul \n  new/" + target +
                                        ": Input/output error\n";
            EXPECT_NE(run.out.find(message + "error patching sound mul file\n"), std::string::npos)
                << what << run.out;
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

TEST(NewArchive, ASecondRunReplacesTheArchiveOfTheFirst) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(100, 1)},
                                              {1, "one", sample_bytes(60, 2)}};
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

TEST(NewArchive, TheBiggestSoundAcceptedReadsBackFromTheNewArchive) {
    // 8,399,967 data bytes make an entry of 8,399,999 bytes: the most that
    // reading an archive takes. One byte more is refused before anything
    // is written.
    TempDir dir;
    write_old_archive(dir.path(), {{0, "zero", sample_bytes(8, 1)}});
    const Bytes biggest = sample_bytes(8399967, 2);
    put_file(dir / "new/big.wav", wav_file(biggest));
    Bytes too_big = wav_file(biggest);
    too_big.insert(too_big.end(), 0);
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
    EXPECT_NE(again.out.find("biggest old sample: 8399999 bytes\n"), std::string::npos) << again.out;
    EXPECT_TRUE(file_bytes(dir / "again/sound.mul") == file_bytes(dir / "new/sound.mul"));
}
