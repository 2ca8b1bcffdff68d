// The patch list, end to end: lines that are skipped or read otherwise than
// they look, each shown with its line number; lists as Windows editors save
// them (a byte order mark, a Ctrl-Z byte, UTF-16); a line that empties a
// slot with the file name no_name; and the names in lines: a file named by
// an absolute path (in both systems' forms), a line that names no file, and
// a missing file that differs from one that is there only in blanks or
// letter case.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace {

const std::string kPhase3 = "\nphase3: creating new sound files\n";

// What the console says after the phase3 line.
std::string after_phase3(const std::string& out) {
    const size_t at = out.find(kPhase3);
    return at == std::string::npos ? "(no phase3 line in: " + out + ")" : out.substr(at + kPhase3.size());
}

}  // namespace

TEST(PatchList, SkippedAndOddlyWrittenLinesAreShownWithTheirLineNumbers) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {
        {0, "zero", sample_bytes(40, 1)}, {1, "one", sample_bytes(40, 2)}, {12, "twelve", sample_bytes(40, 3)}};
    write_old_archive(dir.path(), sounds);
    const Bytes a = sample_bytes(20, 5);
    const Bytes b = sample_bytes(24, 6);
    put_file(dir / "new/a.wav", wav_file(a));
    put_file(dir / "new/b.wav", wav_file(b));
    put_file(dir / "new/patch_list.txt",
             "# my sounds\r\n"
             "0x2A#a.wav\r\n"
             "bell#b.wav\r\n"
             "12a#a.wav\r\n"
             "5000#a.wav\r\n"
             "7#" +
                 std::string(130, 'n') +
                 "\r\n"
                 "1#no_name\r\n"
                 "42#b.wav\r\n");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string reports =
        "warning: line 1: nothing before the # is read as slot 0 (a # starts no comment here)\n"
        "index: 0 (0x0000) old wav file:zero replaced with mysounds\n"
        "warning: line 2: \"0x2A\" is read as slot 0: slots are decimal numbers, so write 42 for 0x2A\n"
        "warning: line 2 names slot 0, which line 1 named already; line 2 wins\n"
        "index: 0 (0x0000) old wav file:mysounds replaced with a.wav\n"
        "warning: line 3: \"bell\" is read as slot 0: a slot is written in decimal digits only\n"
        "warning: line 3 names slot 0, which line 2 named already; line 3 wins\n"
        "index: 0 (0x0000) old wav file:a.wav replaced with b.wav\n"
        "warning: line 4: \"12a\" is read as slot 12: a slot is written in decimal digits only\n"
        "index: 12 (0x000C) old wav file:twelve replaced with a.wav\n"
        "invalid index number, skipping patch line\n"
        "  line 5: 5000#a.wav\n"
        "file name longer than 127 characters, skipping patch line\n"
        "  line 6: 7#" +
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
    EXPECT_EQ(run.out.substr(at + head.size(), reports.size() + warning.size()), reports + warning);
    // Slot 0 takes b.wav, slot 12 a.wav, slot 42 b.wav; slot 1 is emptied.
    EXPECT_TRUE(file_bytes(dir / "new/sound.mul") ==
                archive_of({{0, "b.wav", b}, {12, "a.wav", a}, {42, "b.wav", b}}).data);
    // The warnings and skipped lines are counted at the end, where they do
    // not scroll away.
    const std::string counted = "6 warnings and 2 skipped patch lines: see above and BRV_LOG.txt\n";
    EXPECT_NE(run.out.find("\ndone\n" + summary_line(3, 2, 1, 1, 3 * 32 + 24 + 20 + 24) + counted), std::string::npos)
        << run.out;
    const std::string log = file_text(dir / "BRV_LOG.txt");
    EXPECT_NE(log.find("warning: line 2: \"0x2A\" is read as slot 0: slots are decimal numbers, so write 42 for 0x2A\n"
                       "warning: line 2 names slot 0, which line 1 named already; line 2 wins\n"
                       "index: 0old wav file:mysounds replaced with a.wav\n"),
              std::string::npos);
    EXPECT_NE(log.find("invalid index number, skipping patch line\n  line 5: 5000#a.wav\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - summary_line(3, 2, 1, 1, 164).size() - counted.size()),
              summary_line(3, 2, 1, 1, 164) + counted);
}

TEST(PatchList, ListsFromWindowsEditors) {
    struct Case {
        const char* what;
        Bytes list;
        std::vector<int> filled;  // slots that get mine.wav; none: refused
    };
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const auto utf16 = [](const std::string& ascii, bool big_endian) {
        Bytes out = big_endian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
        for (const char c : ascii) {
            out.push_back(big_endian ? 0 : static_cast<uint8_t>(c));
            out.push_back(big_endian ? static_cast<uint8_t>(c) : 0);
        }
        return out;
    };
    const auto without_mark = [](Bytes list) {
        list.erase(list.begin(), list.begin() + 2);
        return list;
    };
    const Case cases[] = {
        {"UTF-8 with a byte order mark",
         bytes("\xEF\xBB\xBF"
               "3#mine.wav\r\n"),
         {3}},
        {"a Ctrl-Z byte in the middle", bytes("3#mine.wav\r\n\x1a\r\n6#mine.wav\r\n"), {3, 6}},
        {"a Ctrl-Z byte that ends the last line", bytes("3#mine.wav\x1a"), {3}},
        {"UTF-16 little-endian", utf16("3#mine.wav\r\n", false), {}},
        {"UTF-16 big-endian", utf16("3#mine.wav\r\n", true), {}},
        {"UTF-16 without a byte order mark", without_mark(utf16("3#mine.wav\r\n", false)), {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(40, 1)}};
        write_old_archive(dir.path(), sounds);
        const Bytes mine = sample_bytes(20, 2);
        put_file(dir / "new/mine.wav", wav_file(mine));
        put_file(dir / "new/patch_list.txt", c.list);
        const RunResult run = run_tool({"old", "new"}, dir.path());
        if (c.filled.empty()) {
            // Refused before anything is written.
            const std::string head = run_head("old", "new", 1, 72);
            EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) +
                                   "error: patch_list.txt is saved as UTF-16, which brevalt cannot "
                                   "read; save it as UTF-8 instead (Notepad: File, Save as, "
                                   "Encoding UTF-8; PowerShell: Set-Content -Encoding utf8)\n" +
                                   kUnchangedWithoutPair)
                << c.what;
            EXPECT_EQ(run.status, 255) << c.what;
            EXPECT_FALSE(file_exists(dir / "new/i_0_zero")) << c.what;
            EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt")) << c.what;
            continue;
        }
        EXPECT_EQ(run.status, 0) << c.what << run.out;
        std::vector<ArchiveSound> expected = sounds;
        for (const int slot : c.filled) expected.push_back({slot, "mine.wav", mine});
        EXPECT_TRUE(holds_archive(dir / "new", archive_of(expected))) << c.what;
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
