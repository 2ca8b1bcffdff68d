// The patch list, end to end: lines that are skipped or read otherwise than
// they look, each shown with its line number; lists as Windows editors save
// them (a byte order mark, a Ctrl-Z byte, UTF-16); and a line that empties a
// slot with the file name no_name.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

TEST(PatchList, SkippedAndOddlyWrittenLinesAreShownWithTheirLineNumbers) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(40, 1)}, {1, "one", sample_bytes(40, 2)},
                                              {12, "twelve", sample_bytes(40, 3)}};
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
             "7#" + std::string(130, 'n') + "\r\n"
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
        "  line 6: 7#" + std::string(130, 'n') + "\n"
        "index: 1 (0x0001) old wav file:one replaced with no_name\n"
        "index: 42 (0x002A) old wav file: currently empty slot replaced by b.wav\n";
    const std::string head = "phase2: reading & parsing patch_file.txt\n\n";
    const size_t at = run.out.find(head);
    ASSERT_NE(at, std::string::npos);
    const std::string warning = "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
                                "    Note: I'm working on a solution for that :-) \n";
    EXPECT_EQ(run.out.substr(at + head.size(), reports.size() + warning.size()), reports + warning);
    // Slot 0 takes b.wav, slot 12 a.wav, slot 42 b.wav; slot 1 is emptied.
    EXPECT_TRUE(file_bytes(dir / "new/sound.mul") ==
                archive_of({{0, "b.wav", b}, {12, "a.wav", a}, {42, "b.wav", b}}).data);
    // The warnings and skipped lines are counted at the end, where they do
    // not scroll away.
    const std::string counted = "6 warnings and 2 skipped patch lines: see above and BRV_LOG.txt\n";
    EXPECT_NE(run.out.find("\ndone\n" + summary_line(3, 2, 1, 1, 3 * 32 + 24 + 20 + 24) + counted),
              std::string::npos)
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
        {"UTF-8 with a byte order mark", bytes("\xEF\xBB\xBF" "3#mine.wav\r\n"), {3}},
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
