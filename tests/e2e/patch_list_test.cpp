// The patch list, end to end: comment lines, lines that are skipped, and
// lines whose slot reads otherwise than it looks, which stop the run, each
// shown with its line number; lists as Windows editors save them (a byte
// order mark, a Ctrl-Z byte, UTF-16 in either byte order); a line that empties a
// slot with the file name no_name; and the names in lines: a file named by
// an absolute path (in both systems' forms), a line that names no file, and
// a missing file that differs from one that is there only in blanks or
// letter case.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace {

const std::string kPhase3 = "\nphase3: creating new sound files\n";

// What the console says after the phase3 line.
std::string after_phase3(const std::string& out) {
    const size_t at = out.find(kPhase3);
    return at == std::string::npos ? "(no phase3 line in: " + out + ")" : out.substr(at + kPhase3.size());
}

}  // namespace

TEST(PatchList, CommentsArePassedOverAndSkippedLinesAreShownWithTheirLineNumbers) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {
        {0, "zero", sample_bytes(40, 1)}, {1, "one", sample_bytes(40, 2)}, {12, "twelve", sample_bytes(40, 3)}};
    write_old_archive(dir.path(), sounds);
    const Bytes a = sample_bytes(20, 5);
    const Bytes b = sample_bytes(24, 6);
    put_file(dir / "new/a.wav", wav_file(a));
    put_file(dir / "new/b.wav", wav_file(b));
    put_file(dir / "new/door_ready.wav", wav_file(b));
    // Comments as people write them: earlier versions read each one that
    // holds a "#" as slot 0, and gave slot 0 its sound.
    put_file(dir / "new/patch_list.txt",
             "; my sounds, without a hash\r\n"
             ";2297#door_ready.wav\r\n"
             "  // 12#b.wav\r\n"
             "# my sound mod - week 1\r\n"
             "#5#b.wav\r\n"
             "#a.wav\r\n"
             "12 door#a.wav\r\n"
             "5000#a.wav\r\n"
             "7#" +
                 std::string(130, 'n') +
                 "\r\n"
                 "1#no_name\r\n"
                 "42#b.wav\r\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string reports =
        "warning: line 6: nothing before the # is read as slot 0 (a # starts no comment here)\n"
        "index: 0 (0x0000) old wav file:zero replaced with a.wav\n"
        "warning: line 7: \"12 door\" is read as slot 12: a slot is written in decimal digits only\n"
        "index: 12 (0x000C) old wav file:twelve replaced with a.wav\n"
        "invalid index number, skipping patch line\n"
        "  line 8: 5000#a.wav\n"
        "  slots are numbered from 0 to 4095\n"
        "file name longer than 127 characters, skipping patch line\n"
        "  line 9: 7#" +
        std::string(130, 'n') +
        "\n"
        "index: 1 (0x0001) old wav file:one replaced with no_name\n"
        "index: 42 (0x002A) old wav file: currently empty slot replaced by b.wav\n";
    const std::string head = "phase2: reading & parsing patch_file.txt\n\n";
    const size_t at = run.out.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string warning =
        "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
        "    Note: I'm working on a solution for that :-) \n";
    EXPECT_EQ(run.out.substr(at + head.size(), reports.size() + warning.size() + 6), reports + warning + "\ndone\n");
    // Slot 0 takes a.wav, slot 12 a.wav, slot 42 b.wav; slot 1 is emptied.
    EXPECT_TRUE(file_bytes(dir / "new/sound.mul") ==
                archive_of({{0, "a.wav", a}, {12, "a.wav", a}, {42, "b.wav", b}}).data);
    // The warnings and skipped lines are counted at the end, where they do
    // not scroll away; so are the comments that earlier versions read as
    // slot 0, which the log names.
    const std::string counted =
        "2 warnings and 2 skipped patch lines: see above and BRV_LOG.txt\n"
        "note: 4 comment lines that hold a # were passed over (earlier versions of brevalt read each as slot 0): "
        "see BRV_LOG.txt\n";
    const std::string summary = summary_line(3, 2, 1, 1, 3 * 32 + 20 + 20 + 24);
    EXPECT_NE(run.out.find("\ndone\n" + summary + counted), std::string::npos) << run.out;
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const std::string passed = " is a comment, passed over (earlier versions of brevalt read it as slot 0): ";
    EXPECT_NE(log.find("line 2" + passed + ";2297#door_ready.wav\nline 3" + passed + "  // 12#b.wav\nline 4" + passed +
                       "# my sound mod - week 1\nline 5" + passed +
                       "#5#b.wav\n"
                       "warning: line 6: nothing before the # is read as slot 0 (a # starts no comment here)\n"
                       "index: 0old wav file:zero replaced with a.wav\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("line 1"), std::string::npos) << log;
    EXPECT_NE(log.find("invalid index number, skipping patch line\n  line 8: 5000#a.wav\n"
                       "  slots are numbered from 0 to 4095\n"),
              std::string::npos);
    EXPECT_NE(log.find(summary + counted), std::string::npos) << log;
}

TEST(PatchList, SlotsThatReadAsAnotherSlotThanTheyLookStopTheRunBeforeAnythingIsWritten) {
    // Each line that earlier versions read as slot 0 although it names
    // another slot, or none: all are told in one run, each with its number
    // and what to write instead, and the run stops before phase1.
    Scene scene({{0, "zero", sample_bytes(40, 1)}, {42, "answer", sample_bytes(40, 2)}});
    put_file(scene.dir / "new/patch_list.txt",
             "; my list\n"
             "3#a.wav\n"
             "0x2A#b.wav\n"
             " bell #c.wav\n"
             "0x0#d.wav\n"
             "-#e.wav\n"
             "+0X1000#f.wav\n");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    const std::string head = run_head("old", "new", 2, 72);
    const std::string comment = ", or put ; at the start of the line to make it a comment: ;";
    EXPECT_EQ(run.out,
              head.substr(0, head.find("\nphase1")) + "error: 4 lines of new" + sep() +
                  "patch_list.txt name a slot in a form that does not read as it looks (earlier versions of "
                  "brevalt took each as slot 0); correct them and run brevalt again:\n"
                  "  line 3: 0x2A#b.wav\n"
                  "    0x2A is a hexadecimal number, and slots are decimal ones: write 42#b.wav\n"
                  "  line 4:  bell #c.wav\n"
                  "    \"bell\" is no slot number: write the slot's number from 0 to 4095 before the #" +
                  comment +
                  " bell #c.wav\n"
                  "  line 6: -#e.wav\n"
                  "    \"-\" is no slot number: write the slot's number from 0 to 4095 before the #" +
                  comment +
                  "-#e.wav\n"
                  "  line 7: +0X1000#f.wav\n"
                  "    +0X1000 is a hexadecimal number, and slots are decimal numbers from 0 to 4095, of which it "
                  "names none: write the slot's number in decimal\n" +
                  kUnchangedWithPair);
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_zero"));
    EXPECT_FALSE(file_exists(scene.dir / "BRV_LOG.txt"));
    scene.expect_untouched("refused slots");
}

TEST(PatchList, ListsFromWindowsEditors) {
    struct Case {
        const char* what;
        Bytes list;
        std::string file;          // the file the list names, in new_sound_dir
        std::vector<int> filled;   // slots that get it
        std::string refused = {};  // else: the list is refused with these lines
    };
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    // UTF-16 as Notepad saves it as "Unicode", with its byte order mark.
    const auto utf16 = [](const std::u16string& units, bool big_endian) {
        Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
        for (const char16_t unit : units) {
            const auto high = static_cast<uint8_t>(unit >> 8);
            const auto low = static_cast<uint8_t>(unit & 0xFF);
            out.push_back(big_endian ? high : low);
            out.push_back(big_endian ? low : high);
        }
        return out;
    };
    const auto utf16_of = [&](const std::string& text, bool big_endian) {
        return utf16(utf8_to_utf16(text), big_endian);
    };
    const auto without_mark = [](Bytes list) {
        list.erase(list.begin(), list.begin() + 2);
        return list;
    };
    // A first line that starts with a Cyrillic letter, and a name in
    // Cyrillic and Chinese letters.
    const std::string bell = "\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xBD\xE9\x90\x98.wav";
    const std::string cyrillic = "\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA\xD0\xB8\r\n# \xD0\xBC\xD0\xBE\xD0\xB4\r\n3#" + bell +
                                 "\r\n6#" + bell + "\r\n";
    const std::string nul_on_line_2 = std::string("3#mine.wav\r\n6#mi\0ne.wav\r\n", 25);
    const std::u16string half_pair_on_line_3 = u"3#mine.wav\r\n\r\n6#\xD83Dx.wav\r\n";
    const Case cases[] = {
        {"UTF-8 with a byte order mark",
         bytes("\xEF\xBB\xBF"
               "3#mine.wav\r\n"),
         "mine.wav",
         {3}},
        {"a Ctrl-Z byte in the middle", bytes("3#mine.wav\r\n\x1a\r\n6#mine.wav\r\n"), "mine.wav", {3, 6}},
        {"a Ctrl-Z byte that ends the last line", bytes("3#mine.wav\x1a"), "mine.wav", {3}},
        {"UTF-16 little-endian", utf16_of("3#mine.wav\r\n# my mod\r\n6#mine.wav\r\n", false), "mine.wav", {3, 6}},
        {"UTF-16 big-endian", utf16_of("3#mine.wav\r\n", true), "mine.wav", {3}},
        {"UTF-16 little-endian without a byte order mark",
         without_mark(utf16_of("3#mine.wav\r\n", false)),
         "mine.wav",
         {3}},
        {"UTF-16 big-endian without a byte order mark",
         without_mark(utf16_of("3#mine.wav\r\n", true)),
         "mine.wav",
         {3}},
        {"UTF-16 of other letters, little-endian", without_mark(utf16_of(cyrillic, false)), bell, {3, 6}},
        {"UTF-16 of other letters, big-endian", without_mark(utf16_of(cyrillic, true)), bell, {3, 6}},
        {"UTF-16 that holds a NUL character",
         utf16_of(nul_on_line_2, false),
         "mine.wav",
         {},
         "error: new" + sep() +
             "patch_list.txt is saved as UTF-16, and its line 2 holds a NUL character, which no text holds; brevalt "
             "reads no line of it: save the list again (as UTF-8 or UTF-16)\n"},
        {"UTF-16 that holds half of a surrogate pair",
         utf16(half_pair_on_line_3, true),
         "mine.wav",
         {},
         "error: new" + sep() +
             "patch_list.txt is saved as UTF-16, and its line 3 holds half of a character (a UTF-16 surrogate "
             "without its partner); brevalt reads no line of it: save the list again (as UTF-8 or UTF-16)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(40, 1)}};
        write_old_archive(dir.path(), sounds);
        const Bytes mine = sample_bytes(20, 2);
        put_file(dir / ("new/" + c.file), wav_file(mine));
        put_file(dir / "new/patch_list.txt", c.list);
        const RunResult run = run_tool({"old", "new"}, dir.path());
        if (!c.refused.empty()) {
            // Refused before anything is written.
            const std::string head = run_head("old", "new", 1, 72);
            EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) + c.refused + kUnchangedWithoutPair);
            EXPECT_EQ(run.status, 255);
            EXPECT_FALSE(file_exists(dir / "new/i_0_zero"));
            EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
            continue;
        }
        EXPECT_EQ(run.status, 0) << run.out;
        std::vector<ArchiveSound> expected = sounds;
        for (const int slot : c.filled) expected.push_back({slot, c.file, mine});
        EXPECT_TRUE(holds_archive(dir / "new", archive_of(expected)));
        EXPECT_NE(run.out.find("index: 3 (0x0003) old wav file: currently empty slot replaced by " + c.file + "\n"),
                  std::string::npos)
            << run.out;
    }
}

TEST(PatchList, ASlotPatchedToNoNameIsEmptied) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "zero", sample_bytes(8, 1)}, {1, "one", sample_bytes(8, 2)}});
    put_file(dir / "new/patch_list.txt", "0#no_name\n");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    expect_new_archive(dir / "new", archive_of({{1, "one", sample_bytes(8, 2)}}));
}

TEST(PatchList, AFileNamedByAnAbsolutePathIsTakenFromThere) {
    struct Case {
        const char* what;
        std::string name;   // as the line gives it
        std::string file;   // where the test puts the file, below its directory
        std::string title;  // the slot's title
    };
    TempDir dir;
    const std::string elsewhere = tool_path(dir / "elsewhere/bell.wav");
    std::string with_slashes = elsewhere;
    std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
    std::vector<Case> cases = {{"an absolute path", elsewhere, "elsewhere/bell.wav", "bell.wav"}};
    if (under_wine()) {
        cases.push_back({"a drive with forward slashes", with_slashes, "elsewhere/bell.wav", "bell.wav"});
        // Rooted on the current drive: a name in new_sound_dir, as before.
        cases.push_back({"a path without its drive", "\\bell.wav", "new/bell.wav", "\\bell.wav"});
    } else {
        // POSIX names may hold ":" and "\\": this is a name in new_sound_dir.
        cases.push_back(
            {"a Windows path under POSIX", "C:\\mods\\bell.wav", "new/C:\\mods\\bell.wav", "C:\\mods\\bell.wav"});
    }
    const Bytes samples = sample_bytes(48, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir run_dir;
        const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(40, 1)},
                                                  {12, "twelve", sample_bytes(40, 2)}};
        write_old_archive(run_dir.path(), sounds);
        // The test's own directory stands for "elsewhere" in every case.
        const std::string file = c.file.rfind("elsewhere/", 0) == 0 ? dir / c.file : run_dir / c.file;
        if (c.file.rfind("elsewhere/", 0) == 0) make_dir(dir / "elsewhere");
        put_file(file, wav_file(samples));
        put_file(run_dir / "new/patch_list.txt", "12#" + c.name + "\n");
        const RunResult run = run_tool({"old", "new"}, run_dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("index: 12 (0x000C) old wav file:twelve replaced with " + c.name + "\n"),
                  std::string::npos)
            << run.out;
        expect_new_archive(run_dir / "new", archive_of({sounds[0], {12, c.title, samples}}));
        EXPECT_NE(file_text(run_dir / "BRV_LOG.txt").find("index: 12old wav file:twelve replaced with " + c.name),
                  std::string::npos);
    }
}

TEST(PatchList, AnEditNamedByItsAbsolutePathIsLeftAloneByPhase1) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{3, "three.wav", sample_bytes(40, 1)}};
    write_old_archive(dir.path(), sounds);
    // The user's own version of the extracted file, which phase1 keeps
    // silently only where a line names it, whatever path the line gives.
    const Bytes edit = sample_bytes(60, 2);
    put_file(dir / "new/i_3_three.wav", wav_file(edit));
    put_file(dir / "new/patch_list.txt", "3#" + tool_path(dir / "new/i_3_three.wav") + "\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("kept"), std::string::npos) << run.out;
    expect_new_archive(dir / "new", archive_of({{3, "i_3_three.wav", edit}}));
    EXPECT_TRUE(file_bytes(dir / "new/i_3_three.wav") == wav_file(edit));
}

TEST(PatchList, NamesThatFindNoFileAreToldWhy) {
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> files;  // in new_sound_dir
        std::string says;                // after the phase3 line, before the closing lines
        std::string wine_says;           // where it differs under Wine; "-": the run succeeds there
    };
    const std::string missing_case = "new" + sep() + "ready_upper.wav";
    const std::string missing_blank = "new" + sep() + "completesound.ogg";
    const Case cases[] = {
        {"a line that names no file",
         "9#\n",
         {},
         "error: the line for slot 9 in patch_list.txt names no file: write the file's name after the #, or "
         "no_name to empty the slot\n",
         ""},
        {"a name in other letter case",
         "35#ready_upper.wav\n",
         {"Ready_Upper.wav"},
         "error opening wav file: " + missing_case + "\n" + missing_file_line(missing_case) +
             "\nerror reading wav-file ready_upper.wav\n"
             "  did you mean \"Ready_Upper.wav\"? letter case counts in file names here: write the name in "
             "patch_list.txt as the file has it\n",
         "-"},
        {"a name whose blank was dropped",
         "12#complete sound.ogg\n",
         {"complete sound.ogg"},
         "error opening wav file: " + missing_blank + "\n" + missing_file_line(missing_blank) +
             "\nerror reading wav-file completesound.ogg\n"
             "  did you mean \"complete sound.ogg\"? blanks in a patch line are dropped, so it cannot name a "
             "file whose name holds one: rename the file to completesound.ogg\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene({{0, "zero", sample_bytes(40, 1)}, {9, "nine", sample_bytes(40, 2)}});
        const Bytes mine = sample_bytes(24, 3);
        for (const std::string& name : c.files) put_file(scene.dir / ("new/" + name), wav_file(mine));
        put_file(scene.dir / "new/patch_list.txt", c.list);
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        if (under_wine() && c.wine_says == "-") {
            EXPECT_EQ(run.status, 0) << run.out;
            continue;
        }
        const std::string says = under_wine() && !c.wine_says.empty() ? c.wine_says : c.says;
        const std::string closing =
            "1 file that patch_list.txt names cannot be used as it is: see above; "
            "nothing of the new archive was written\n" +
            std::string(kUnchangedWithPair);
        EXPECT_EQ(after_phase3(run.out), says + "error patching sound mul file\n" + closing + page_line("new"));
        EXPECT_EQ(run.status, 255);
        const std::string log = file_text(scene.dir / "BRV_LOG.txt");
        EXPECT_NE(log.find(says + closing), std::string::npos) << log;
        scene.expect_untouched(c.what);
    }
}
