#include <gtest/gtest.h>

#include "main/slot_table.h"
#include "patch/patch.h"
#include "tests/support/test_support.h"

namespace {

// Name tables as phase1 leaves them for sounds in slots 0 to 9.
class PatchList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(create_slot_table(table));
        reset_names();
    }
    void TearDown() override { release_slot_table(table); }

    void reset_names() {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const std::string title = slot < 10 ? "t" + std::to_string(slot) : kNoName;
            const std::string name = slot < 10 ? "i_" + std::to_string(slot) + "_" + title : kNoName;
            set_name(table.file_names[slot], name.c_str());
            set_name(table.titles[slot], title.c_str());
        }
    }

    int32_t apply(const std::string& list) {
        put_file(dir / "patch_list.txt", list);
        return apply_file();
    }
    int32_t apply_file() {
        FILE* log = fopen((dir / "log.txt").c_str(), "w");
        testing::internal::CaptureStdout();
        const int32_t result = read_patch_list(log, dir.path() + "/", table.file_names, table.titles);
        console = testing::internal::GetCapturedStdout();
        fclose(log);
        log_text = file_text(dir / "log.txt");
        return result;
    }

    TempDir dir;
    SlotTable table;
    std::string console;
    std::string log_text;
};

}  // namespace

TEST_F(PatchList, SlotIndexParsing) {
    struct Case {
        const char* text;
        bool fits;
        int32_t value;
    };
    const Case cases[] = {{"", true, 0},          {"abc", true, 0},      {"  +12", true, 12},
                          {"\t7 x", true, 7},     {"3a5", true, 3},      {"0x10", true, 0},
                          {"-1", true, -1},       {"4096", true, 4096},  {"2147483647", true, INT32_MAX},
                          {"-2147483648", true, INT32_MIN},
                          {"2147483648", false, 0}, {"4294967297", false, 0},
                          {"99999999999999999999999", false, 0}};
    for (const Case& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(parse_slot_index(c.text, value), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(PatchList, LinesNameASlotAndAFile) {
    struct Case {
        const char* what;
        std::string list;
        int slot;
        std::string name;
    };
    const Case cases[] = {
        {"plain", "3#new.wav\n", 3, "new.wav"},
        {"leading #", "#zero.wav\n", 0, "zero.wav"},
        {"letters before #", "abc#zero.wav\n", 0, "zero.wav"},
        {"blanks and tabs vanish", "4# my \t song .wav \n", 4, "mysong.wav"},
        {"CR LF", "5#crlf.wav\r\n", 5, "crlf.wav"},
        {"plus and leading blanks", "  +6#plus.wav", 6, "plus.wav"},
        {"second # belongs to the name", "7#a#b.wav\n", 7, "a#b.wav"},
        {"empty name", "8#  \n", 8, ""},
        {"high bytes kept", "9#\xE9t\xE9.wav\n", 9, "\xE9t\xE9.wav"},
        {"repeated slot: the last wins", "2#first.wav\n2#second.wav\n", 2, "second.wav"},
        {"into an empty slot", "4095#last.wav\n", 4095, "last.wav"},
    };
    for (const Case& c : cases) {
        reset_names();
        EXPECT_EQ(apply(c.list), 1) << c.what;
        EXPECT_STREQ(table.file_names[c.slot], c.name.c_str()) << c.what;
        EXPECT_STREQ(table.titles[c.slot], c.name.c_str()) << c.what;
    }
}

TEST_F(PatchList, ReportsReplacedAndFilledSlots) {
    EXPECT_EQ(apply("1#a.wav\n1#b.wav\n300#c.wav\n"), 1);
    EXPECT_EQ(console,
              "index: 1 (0x0001) old wav file:t1 replaced with a.wav\n"
              "index: 1 (0x0001) old wav file:a.wav replaced with b.wav\n"
              "index: 300 (0x012C) old wav file: currently empty slot replaced by c.wav\n"
              "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
              "    Note: I'm working on a solution for that :-) \n"
              "\n");
    EXPECT_EQ(log_text,
              "index: 1old wav file:t1 replaced with a.wav\n"
              "index: 1old wav file:a.wav replaced with b.wav\n"
              "index: 300currently empty slot replaced by c.wav\n");
}

TEST_F(PatchList, SkipsLinesThatCannotApply) {
    const std::string long_name(128, 'n');
    const std::string list = "no hash here\n-1#a.wav\n4096#b.wav\n4294967297#c.wav\n"
                             "1#" + long_name + "\n2#ok.wav\n";
    EXPECT_EQ(apply(list), 1);
    const std::string invalid = "invalid index number, skipping patch line\n";
    const std::string too_long = "file name longer than 127 characters, skipping patch line\n";
    // Each skipped line is shown with its number, so that it can be found.
    const std::string skipped = invalid + "  line 2: -1#a.wav\n" + invalid + "  line 3: 4096#b.wav\n" +
                                invalid + "  line 4: 4294967297#c.wav\n" + too_long + "  line 5: 1#" +
                                long_name + "\n";
    EXPECT_EQ(console, skipped + "index: 2 (0x0002) old wav file:t2 replaced with ok.wav\n\n");
    EXPECT_EQ(log_text, skipped + "index: 2old wav file:t2 replaced with ok.wav\n");
    EXPECT_STREQ(table.file_names[1], "i_1_t1");
    EXPECT_STREQ(table.file_names[4095], "no_name");
}

TEST_F(PatchList, LongLineIsOneLine) {
    // The tail of a long line must not be read as a patch line of its own.
    const std::string list = "1#" + std::string(300, ' ') + "x.wav" + std::string(200, ' ') +
                             "#tail\n";
    EXPECT_EQ(apply(list), 1);
    EXPECT_STREQ(table.file_names[1], "x.wav#tail");
    EXPECT_STREQ(table.file_names[0], "i_0_t0");
}

TEST_F(PatchList, EmptyListAndMissingFile) {
    EXPECT_EQ(apply(""), 1);
    EXPECT_EQ(console, "\n");
    EXPECT_EQ(log_text, "");
    std::remove((dir / "patch_list.txt").c_str());
    EXPECT_EQ(apply_file(), 0);
    EXPECT_EQ(console, "error opening patch file\n  " + (dir / "patch_list.txt") +
                           ": No such file or directory\n");
    EXPECT_EQ(log_text, "");
}
