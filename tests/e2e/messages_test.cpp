// What the tool tells its user, end to end: why a WAV file is refused and
// how to convert it, which file could not be used and why, help and
// version, patch lines that are skipped or read otherwise than they look,
// a hint for a quoted directory that swallowed its quote, and the summary
// of a successful run.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/bytes.h"
#include "tests/support/test_support.h"
#include "wav/wav.h"

namespace {

// Tests cut the console output just past this text; its leading "done" pins it to the end of phase
// 2, so find() plus its size lands on the first report of phase 3.
const std::string kPhase3 = "done\n\nphase3: creating new sound files\n";

// The header's data size and the appended bytes come from the same data_size, so the header always
// matches the samples that follow; only the form fields vary per case.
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
    // Byte 36 is where the 16-byte format chunk ends (12 bytes of RIFF header, 8 of chunk header,
    // 16 of body), so `extra` lands between the format and data chunks; `plain` must hold at least
    // 36 bytes.
    Bytes bytes(plain.size() + extra.size());
    std::copy(plain.begin(), plain.begin() + 36, bytes.begin());
    std::copy(extra.begin(), extra.end(), bytes.begin() + 36);
    std::copy(plain.begin() + 36, plain.end(), bytes.begin() + 36 + static_cast<long>(extra.size()));
    return bytes;
}

// An accepted header and data with a chunk between the format and the data,
// as ffmpeg writes by default.
Bytes with_list_chunk() {
    // The explicit length 34 keeps the embedded NULs: 8 bytes of chunk header plus a 26-byte body
    // (0x1a), which is "INFO", "ISFT", its size and 14 bytes of text.
    const std::string info("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0Lavf58.76.100\0", 34);
    Bytes bytes = with_bytes_at_36(with_header(1, 2, 11025, 16, 400), Bytes(info.begin(), info.end()));
    // with_bytes_at_36 leaves the RIFF size as it was, so it is rewritten here as the whole file
    // less the 8 bytes of "RIFF" and the size field.
    put_le32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8));
    return bytes;
}

// An 18-byte format chunk (with an empty extension size), as some editors
// write it.
Bytes with_format_chunk_of_18_bytes() {
    // The two zero bytes become the extension size of 0, and byte 16, the format chunk's size
    // field, is set to 18 to take them in.
    Bytes bytes = with_bytes_at_36(with_header(1, 2, 11025, 16, 400), Bytes(2, 0));
    put_le32(bytes.data() + 16, 18);
    return bytes;
}

}  // namespace

TEST(Messages, ARefusedWavFileIsExplainedWithTheCommandThatConvertsIt) {
    struct Case {
        const char* what;
        Bytes file;
        // Each case's own lines; the advice in `takes` follows every case alike, even the file
        // that is no RIFF file.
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
        "  and name mine_11025.wav in patch_list.txt\n";
    // A fresh directory per case, so one case's converted file or log cannot leak into the next.
    for (const Case& c : cases) {
        TempDir dir;
        write_old_archive(dir.path(), {{0, "zero", sample_bytes(16, 1)}});
        put_file(dir / "new/mine.wav", c.file);
        put_file(dir / "new/patch_list.txt", "0#mine.wav\n");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        // The console adds "error patching sound mul file" after the explanation, but the log must
        // end with the explanation itself.
        const std::string explained = "no-uo-wav-error, name: mine.wav\n" + c.holds + takes;
        EXPECT_EQ(run.out.substr(run.out.find(kPhase3) + kPhase3.size()),
                  explained + "error patching sound mul file\n")
            << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        const std::string log = file_text(dir / "BRV_LOG.txt");
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), explained.size())), explained) << c.what;

        // The command given does make a file that the archive takes.
        if (!have_program("sox") || under_wine() || c.holds.find("not a RIFF") != std::string::npos) continue;
        int status = 0;
        // The sox command is cut from `takes` up to the end of its line and run inside the test
        // directory, so its relative "new/..." paths resolve as the user would see them.
        const size_t command = takes.find("sox \"");
        shell("cd '" + dir.path() + "' && " + takes.substr(command, takes.find('\n', command) - command) +
                  " 2>&1",
              status);
        ASSERT_EQ(status, 0) << c.what;
        // The file the advice names must now be accepted: the run ends with status 0.
        put_file(dir / "new/patch_list.txt", "0#mine_11025.wav\n");
        const RunResult converted = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(converted.status, 0) << c.what << converted.out;
    }
}

TEST(Messages, AMissingOldDirectoryIsNamedWithTheReason) {
    TempDir dir;
    make_dir(dir / "new");
    const RunResult run = run_tool({"gone", "new"}, dir.path());
    // Under Wine the path comes with a backslash and Wine's own text for a missing path; elsewhere
    // missing_file_line gives the host's wording.
    EXPECT_EQ(run.out, banner() + "Old UO-sounds directory: gone\nNew UO-sounds directory: new\n\n"
                                  "reading index file\nerror opening sound-index-file\n" +
                           (under_wine() ? "  gone\\soundidx.mul: " + std::string(kWinePathNotFound) + "\n"
                                         : missing_file_line("gone/soundidx.mul")) +
                           "error reading index file\n");
    EXPECT_EQ(run.status, 255);
}

TEST(Messages, HelpAndVersionStandAlone) {
    TempDir dir;
    for (const std::string option : {"--help", "-h"}) {
        const RunResult run = run_tool({option}, dir.path());
        EXPECT_EQ(run.status, 0) << option;
        // rfind(..., 0) == 0 checks that the output starts with the banner and usage line; the
        // parts below may appear anywhere after it.
        EXPECT_EQ(run.out.rfind(banner() + "usage: brevalt.exe old_sound_dir new_sound_dir\n", 0), 0u) << run.out;
        for (const char* part : {"patch_list.txt: one line slot#file per sound, for example 12#my_bell.wav;\n",
                                 "  the file no_name empties a slot, and lines without # are ignored.\n",
                                 "The run log BRV_LOG.txt is written into the current directory.\n",
                                 "Exit status: 0 when the new archive was written completely"}) {
            EXPECT_NE(run.out.find(part), std::string::npos) << option << ": " << part;
        }
    }
    const RunResult version = run_tool({"--version"}, dir.path());
    EXPECT_EQ(version.out, std::string("brevalt ") + BREVALT_VERSION + "\n");
    EXPECT_EQ(version.status, 0);
    // Only on its own: beside another argument it is a directory name.
    const RunResult two = run_tool({"--help", "x"}, dir.path());
    EXPECT_EQ(two.status, 255);
    EXPECT_NE(two.out.find("error opening sound-index-file\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(Messages, AQuoteInAnArgumentGetsAHintAfterTheUsageLine) {
    TempDir dir;
    const std::string usage = "usage: brevalt.exe old_sound_dir new_sound_dir\n";
    // What cmd.exe hands over for: brevalt.exe "C:\Game\" C:\new
    const RunResult quoted = run_tool({"C:\\Game\" C:\\new"}, dir.path());
    EXPECT_EQ(quoted.out, banner() + "error: instead of 2 parameters you have given 1\n" + usage +
                              "note: an argument holds a \": a quoted directory that ends in \\ swallows "
                              "its closing quote (\\\" is a quote); leave out the last backslash: "
                              "\"C:\\Game\" instead of \"C:\\Game\\\"\n");
    EXPECT_EQ(quoted.status, 255);
    const RunResult plain = run_tool({"a", "b", "c"}, dir.path());
    // Three plain arguments get the count error and usage alone, with no note, since none holds a
    // quote.
    EXPECT_EQ(plain.out, banner() + "error: instead of 2 parameters you have given 3\n" + usage);
}

TEST(Messages, SkippedAndOddlyWrittenPatchLinesAreShownWithTheirLineNumbers) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(40, 1)}, {1, "one", sample_bytes(40, 2)},
                                              {12, "twelve", sample_bytes(40, 3)}};
    write_old_archive(dir.path(), sounds);
    const Bytes a = sample_bytes(20, 5);
    const Bytes b = sample_bytes(24, 6);
    put_file(dir / "new/a.wav", wav_file(a));
    put_file(dir / "new/b.wav", wav_file(b));
    // CRLF line endings: the echoed lines in the reports carry no "\r". Slot 0 is patched three
    // times, and each report names the title the earlier line left, so the last line for a slot
    // wins.
    put_file(dir / "new/patch_list.txt",
             "# my sounds\r\n"
             "0x2A#a.wav\r\n"
             "bell#b.wav\r\n"
             "12a#a.wav\r\n"
             "5000#a.wav\r\n"
             "7#" + std::string(130, 'n') + "\r\n"
             "1#no_name\r\n"
             "42#b.wav\r\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string reports =
        "warning: line 1: nothing before the # is read as slot 0 (a # starts no comment here)\n"
        "index: 0 (0x0000) old wav file:zero replaced with mysounds\n"
        "warning: line 2: \"0x2A\" is read as slot 0: slots are decimal numbers, so write 42 for 0x2A\n"
        "index: 0 (0x0000) old wav file:mysounds replaced with a.wav\n"
        "warning: line 3: \"bell\" is read as slot 0: a slot is written in decimal digits only\n"
        "index: 0 (0x0000) old wav file:a.wav replaced with b.wav\n"
        "warning: line 4: \"12a\" is read as slot 12: a slot is written in decimal digits only\n"
        "index: 12 (0x000C) old wav file:twelve replaced with a.wav\n"
        "invalid index number, skipping patch line\n"
        "  line 5: 5000#a.wav\n"
        "file name longer than 127 characters, skipping patch line\n"
        "  line 6: 7#" + std::string(130, 'n') + "\n"
        "index: 1 (0x0001) old wav file:one replaced with no_name\n"
        "index: 42 (0x002A) old wav file: currently empty slot replaced by b.wav\n";
    const std::string head = "phase2: reading & parsing patch_file.txt\n\n";
    const size_t at = run.out.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string warning = "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
                                "    Note: I'm working on a solution for that :-) \n";
    // The reports must be followed at once by the warning, with nothing between them.
    EXPECT_EQ(run.out.substr(at + head.size(), reports.size() + warning.size()), reports + warning);
    // Slot 0 takes b.wav, slot 12 a.wav, slot 42 b.wav; slot 1 is emptied.
    EXPECT_TRUE(file_bytes(dir / "new/sound.mul") ==
                [&] {
                    Bytes index;
                    Bytes data;
                    build_archive({{0, "b.wav", b}, {12, "a.wav", a}, {42, "b.wav", b}}, index, data);
                    return data;
                }());
    // Worked size: three entries of a 32-byte title field each, plus 24 + 20 + 24 sample bytes,
    // give 164 bytes, the same figure the log's summary is checked against below.
    EXPECT_NE(run.out.find("\ndone\n" + summary_line(3, 2, 1, 1, 3 * 32 + 24 + 20 + 24)),
              std::string::npos)
        << run.out;
    const std::string log = file_text(dir / "BRV_LOG.txt");
    // The log writes the index line without the " (0x0000) " part that the console shows.
    EXPECT_NE(log.find("warning: line 2: \"0x2A\" is read as slot 0: slots are decimal numbers, so write 42 for 0x2A\n"
                       "index: 0old wav file:mysounds replaced with a.wav\n"),
              std::string::npos);
    EXPECT_NE(log.find("invalid index number, skipping patch line\n  line 5: 5000#a.wav\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - summary_line(3, 2, 1, 1, 164).size()), summary_line(3, 2, 1, 1, 164));
}
