/*
 * Checks how patch_list.txt turns into changes to the slot tables. parse_patch_list and
 * read_patch_list turn bytes or the file into a PatchList of the lines that hold a #, each with
 * its number, slot text, name and use. When the list cannot be opened, read, decoded or taken as
 * written, they give a failure instead. apply_patch_list then writes the names and titles of the
 * applying lines into a SlotTable, reports each change to the console and the log, and counts it.
 * The fixture gives every test a table whose slots 0 to 9 hold sounds, and keeps the captured
 * console and log text for comparison.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "patch/patch_list.h"
#include "platform/text.h"
#include "tests/support/files.h"

namespace {

// Name tables as phase1 leaves them for sounds in slots 0 to 9.
class PatchLines : public ::testing::Test {
protected:
    // A table that cannot be created stops the test before any slot is touched.
    void SetUp() override {
        slots = SlotTable::create();
        ASSERT_TRUE(slots);
        reset_names();
    }

    // Slot n gets file name "i_n_tn" and title "tn". Every other slot is left as clear leaves it,
    // which reads as the file name "no_name", as the skipped-lines test checks for slot 4095.
    void reset_names() {
        slots->clear();
        for (int slot = 0; slot < 10; ++slot) {
            const std::string title = "t" + std::to_string(slot);
            slots->set_file_name(slot, "i_" + std::to_string(slot) + "_" + title);
            slots->set_title(slot, title);
        }
    }

    // The list parsed from its bytes, then applied.
    bool apply(const std::string& list) {
        // The bytes are parsed first and only the result is applied, so a list that fails to parse
        // reaches apply_patch_list as a failed PatchList.
        return apply_list(parse_patch_list(reinterpret_cast<const uint8_t*>(list.data()), list.size()));
    }
    // The list read from patch_list.txt in the test's directory.
    bool apply_file() { return apply_list(read_patch_list(dir.path() + "/")); }
    // The report is captured rather than printed. Its console and log text are kept apart because
    // they differ in form: the console also shows the slot in hexadecimal and ends with an empty
    // line.
    bool apply_list(const PatchList& list) {
        Report report{Report::Captured{}};
        const bool applied = apply_patch_list(list, *slots, report, counts);
        console = report.console_text();
        log_text = report.log_text();
        return applied;
    }

    // Both name tables, to tell whether a list changed anything.
    std::vector<std::string> names_and_titles() const {
        // Two entries per slot over all kSlotCount slots, so comparing the vectors before and
        // after shows whether any name or title changed.
        std::vector<std::string> entries;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            entries.emplace_back(slots->file_name(slot));
            entries.emplace_back(slots->title(slot));
        }
        return entries;
    }

    TempDir dir;
    std::unique_ptr<SlotTable> slots;
    PatchCounts counts;
    std::string console;
    std::string log_text;
};

}  // namespace

// Leading blanks and a sign are passed over, and digits are read up to the first other byte. So
// "3a5" is 3, "0x10" is 0, and text with no digits is 0 and still fits. The slot range is not
// checked here, so 4096 fits. Only a value outside int32_t fails, and 4294967297 fails rather than
// wrapping to 1.
TEST_F(PatchLines, SlotIndexParsing) {
    struct Case {
        const char* text;
        bool fits;
        int32_t value;
    };
    const Case cases[] = {{"", true, 0},
                          {"abc", true, 0},
                          {"  +12", true, 12},
                          {"\t7 x", true, 7},
                          {"3a5", true, 3},
                          {"0x10", true, 0},
                          {"-1", true, -1},
                          {"4096", true, 4096},
                          {"2147483647", true, INT32_MAX},
                          {"-2147483648", true, INT32_MIN},
                          {"2147483648", false, 0},
                          {"4294967297", false, 0},
                          {"99999999999999999999999", false, 0}};
    for (const Case& c : cases) {
        int32_t value = 0;
        // A case that does not fit promises nothing about the value, so only fitting cases compare
        // it.
        EXPECT_EQ(parse_slot_index(c.text, value), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(PatchLines, LinesNameASlotAndAFile) {
    struct Case {
        const char* what;
        std::string list;
        int slot;
        std::string name;
    };
    const Case cases[] = {
        {"plain", "3#new.wav\n", 3, "new.wav"},
        {"leading #", "#zero.wav\n", 0, "zero.wav"},
        {"digits before other text", "12 door#twelve.wav\n", 12, "twelve.wav"},
        {"blanks and tabs vanish", "4# my \t song .wav \n", 4, "mysong.wav"},
        {"CR LF", "5#crlf.wav\r\n", 5, "crlf.wav"},
        {"plus and leading blanks", "  +6#plus.wav", 6, "plus.wav"},
        {"second # belongs to the name", "7#a#b.wav\n", 7, "a#b.wav"},
        {"empty name", "8#  \n", 8, ""},
        {"high bytes kept", "9#\xE9t\xE9.wav\n", 9, "\xE9t\xE9.wav"},
        {"repeated slot: the last wins", "2#first.wav\n2#second.wav\n", 2, "second.wav"},
        {"into an empty slot", "4095#last.wav\n", 4095, "last.wav"},
        {"no_name empties the slot", "3#no_name\n", 3, "no_name"},
        {"a file whose name only starts so", "3#no_name.wav\n", 3, "no_name.wav"},
    };
    for (const Case& c : cases) {
        // Each case starts from the same tables, so no case sees what an earlier one wrote.
        reset_names();
        EXPECT_TRUE(apply(c.list)) << c.what;
        EXPECT_STREQ(slots->file_name(c.slot), c.name.c_str()) << c.what;
        EXPECT_STREQ(slots->title(c.slot), c.name.c_str()) << c.what;
        EXPECT_EQ(slots->holds_no_sound(c.slot), c.name == "no_name") << c.what;
    }
}

// The console writes the slot in decimal and as four uppercase hex digits; the log writes it in
// decimal only, with no space before "old". A slot named twice is warned of once and applied
// twice, so the second report shows a.wav, which the first line had just written, as the old name.
// A slot that held nothing is reported as a currently empty slot.
TEST_F(PatchLines, ReportsReplacedAndFilledSlots) {
    EXPECT_TRUE(apply("1#a.wav\n1#b.wav\n300#c.wav\n"));
    // A slot named twice is warned of, with both lines; the later wins.
    const std::string twice = "warning: line 2 names slot 1, which line 1 named already; line 2 wins\n";
    EXPECT_EQ(console, "index: 1 (0x0001) old wav file:t1 replaced with a.wav\n" + twice +
                           "index: 1 (0x0001) old wav file:a.wav replaced with b.wav\n"
                           "index: 300 (0x012C) old wav file: currently empty slot replaced by c.wav\n"
                           "\n*** Warning, currently the UO-client cant play sound indizes > 653 ***\n"
                           "    Note: I'm working on a solution for that :-) \n"
                           "\n");
    EXPECT_EQ(log_text, "index: 1old wav file:t1 replaced with a.wav\n" + twice +
                            "index: 1old wav file:a.wav replaced with b.wav\n"
                            "index: 300currently empty slot replaced by c.wav\n");
    // The repeated slot is the only warning, and no line was skipped.
    EXPECT_EQ(counts.warnings, 1);
    EXPECT_EQ(counts.skipped, 0);
}

TEST_F(PatchLines, SkipsLinesThatCannotApply) {
    const std::string long_name(128, 'n');
    const std::string list =
        "no hash here\n-1#a.wav\n4096#b.wav\n4294967297#c.wav\n"
        "1#" +
        long_name + "\n2#ok.wav\n";
    EXPECT_TRUE(apply(list));
    const std::string invalid = "invalid index number, skipping patch line\n";
    const std::string range = "  slots are numbered from 0 to 4095\n";
    const std::string too_long = "file name longer than 127 characters, skipping patch line\n";
    // Each skipped line is shown with its number, so that it can be found,
    // and a slot that is out of range with the range.
    const std::string skipped = invalid + "  line 2: -1#a.wav\n" + range + invalid + "  line 3: 4096#b.wav\n" + range +
                                invalid + "  line 4: 4294967297#c.wav\n" + range + too_long + "  line 5: 1#" +
                                long_name + "\n";
    EXPECT_EQ(console, skipped + "index: 2 (0x0002) old wav file:t2 replaced with ok.wav\n\n");
    EXPECT_EQ(log_text, skipped + "index: 2old wav file:t2 replaced with ok.wav\n");
    EXPECT_EQ(counts.skipped, 4);
    EXPECT_EQ(counts.warnings, 0);
    EXPECT_STREQ(slots->file_name(1), "i_1_t1");
    // Slot 4095 lies outside the slots the fixture fills, so it still reads as cleared.
    EXPECT_STREQ(slots->file_name(4095), "no_name");
}

// About 500 blanks around x.wav are dropped like any others, and the later # belongs to the name,
// giving x.wav#tail. Slot 0 is unchanged, so no part of the line was read again as a line of its
// own.
TEST_F(PatchLines, LongLineIsOneLine) {
    // The tail of a long line must not be read as a patch line of its own.
    const std::string list = "1#" + std::string(300, ' ') + "x.wav" + std::string(200, ' ') + "#tail\n";
    EXPECT_TRUE(apply(list));
    EXPECT_STREQ(slots->file_name(1), "x.wav#tail");
    EXPECT_STREQ(slots->file_name(0), "i_0_t0");
}

TEST_F(PatchLines, EmptyListAndListsThatCannotBeRead) {
    // An empty list applies with nothing to report but the console's closing empty line.
    EXPECT_TRUE(apply(""));
    EXPECT_EQ(console, "\n");
    EXPECT_EQ(log_text, "");
    put_file(dir / "patch_list.txt", "");
    EXPECT_TRUE(apply_file());
    EXPECT_EQ(console, "\n");

    // A list that cannot be read is handed up, not told: run control
    // words it (the e2e tests check the words).
    std::remove((dir / "patch_list.txt").c_str());
    // A missing file gives the kMissing form with no lines, and an unopened failure whose text
    // carries the path and the system's error message. Applying it returns false and prints
    // nothing.
    const PatchList missing = read_patch_list(dir.path() + "/");
    EXPECT_EQ(missing.form, PatchListForm::kMissing);
    EXPECT_TRUE(missing.lines.empty());
    EXPECT_EQ(missing.failure.kind, Failure::Kind::kUnopened);
    EXPECT_EQ(missing.failure.text(),
              "error opening patch file\n  " + (dir / "patch_list.txt") + ": No such file or directory\n");
    EXPECT_FALSE(apply_file());
    EXPECT_EQ(console, "");
    EXPECT_EQ(log_text, "");

    // A plain file that opens and fails to read: this process's memory,
    // whose first page is never mapped.
    ASSERT_EQ(symlink("/proc/self/mem", (dir / "patch_list.txt").c_str()), 0);
    const PatchList unreadable = read_patch_list(dir.path() + "/");
    EXPECT_EQ(unreadable.form, PatchListForm::kUnreadable);
    EXPECT_EQ(unreadable.failure.kind, Failure::Kind::kUnreadable);
    EXPECT_EQ(unreadable.failure.text(),
              "error reading patch file\n  " + (dir / "patch_list.txt") + ": Input/output error\n");
    EXPECT_FALSE(apply_file());
    // A failed read leaves the table as it was.
    EXPECT_STREQ(slots->file_name(0), "i_0_t0");
}

namespace {

// UTF-16 code units as bytes with a byte order mark, as Notepad saves them.
std::string utf16_of(const std::u16string& units, bool big_endian) {
    // The mark FE FF starts big-endian text and FF FE little-endian text; each unit is then
    // written as two bytes in that order.
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : units) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// Converts the UTF-8 text to UTF-16 units first, so one text can be compared in all its encodings.
std::string utf16_of(const std::string& text, bool big_endian) { return utf16_of(utf8_to_utf16(text), big_endian); }

}  // namespace

// The three-byte UTF-8 mark is dropped before parsing, so the first line is read as slot 3.
TEST_F(PatchLines, Utf8ByteOrderMarkIsPassedOver) {
    // Read as text, the mark would make the first line name slot 0.
    EXPECT_TRUE(
        apply("\xEF\xBB\xBF"
              "3#a.wav\n4#b.wav\n"));
    EXPECT_STREQ(slots->file_name(3), "a.wav");
    EXPECT_STREQ(slots->file_name(4), "b.wav");
    EXPECT_STREQ(slots->file_name(0), "i_0_t0");
    EXPECT_EQ(console,
              "index: 3 (0x0003) old wav file:t3 replaced with a.wav\n"
              "index: 4 (0x0004) old wav file:t4 replaced with b.wav\n\n");
    // A list shorter than a mark is read from its first byte.
    reset_names();
    // Two bytes are fewer than the mark, and "#x" is read as slot 0 with the name x.
    EXPECT_TRUE(apply("#x"));
    EXPECT_STREQ(slots->file_name(0), "x");
}

// Of the six lines the first holds no #, so the list has five lines, the comment among them. Each
// UTF-16 form, in either byte order and with or without a mark, must give the same numbers, texts,
// names and uses as the UTF-8 text. Without a mark, the encoding must be told from the bytes
// alone.
TEST_F(PatchLines, Utf16ListsAreReadAsTheSameTextInUtf8) {
    // Names in several scripts, a comment and a refused-looking form among
    // them: each must come out as the UTF-8 list gives it.
    const std::string text =
        "\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA\xD0\xB8\r\n"  // a first line that starts with a Cyrillic letter
        "; \xD0\xBC\xD0\xBE\xD0\xB9 #1\r\n"
        "3#\xD0\xB7\xD0\xB2\xD0\xBE\xD0\xBD.wav\r\n"
        "4#\xE9\x9F\xB3.wav\r\n"
        "5#\xF0\x9F\x94\x94.wav\r\n"  // outside the BMP: a surrogate pair
        "#c.wav\r\n";
    const PatchList utf8 = parse_patch_list(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_EQ(utf8.lines.size(), 5u);
    for (const bool big_endian : {false, true}) {
        for (const bool mark : {true, false}) {
            SCOPED_TRACE(std::string(big_endian ? "UTF-16 BE" : "UTF-16 LE") + (mark ? " with" : " without") +
                         " a byte order mark");
            std::string list = utf16_of(text, big_endian);
            // Dropping the first two bytes removes the mark and leaves the byte order to be found
            // from the text.
            if (!mark) list.erase(0, 2);
            const PatchList read = parse_patch_list(reinterpret_cast<const uint8_t*>(list.data()), list.size());
            EXPECT_EQ(read.form, PatchListForm::kText);
            EXPECT_EQ(read.encoding, big_endian ? TextEncoding::kUtf16BigEndian : TextEncoding::kUtf16LittleEndian);
            ASSERT_EQ(read.lines.size(), utf8.lines.size());
            for (size_t k = 0; k < read.lines.size(); ++k) {
                EXPECT_EQ(read.lines[k].number, utf8.lines[k].number);
                EXPECT_EQ(read.lines[k].text, utf8.lines[k].text);
                EXPECT_EQ(read.lines[k].name, utf8.lines[k].name);
                EXPECT_EQ(read.lines[k].use, utf8.lines[k].use);
            }
        }
    }
    // One character is too few to tell; a NUL byte in UTF-8 text is no
    // UTF-16, nor is text of other letters with a few NUL bytes.
    using namespace std::string_literals;
    // "3\0" is one two-byte unit, too short to decide. The other two hold a single NUL among UTF-8
    // bytes, which is not enough to read them as UTF-16.
    for (const std::string& list : {"3\0"s, "3#a\0.wav\n"s, "3#\xD0\xB7\0\xD0\xB2\xD0\xBE\xD0\xBD\xD0\xB2.wav\n"s}) {
        const PatchList read = parse_patch_list(reinterpret_cast<const uint8_t*>(list.data()), list.size());
        EXPECT_EQ(read.form, PatchListForm::kText);
        EXPECT_EQ(read.encoding, TextEncoding::kUtf8);
    }
}

// A UTF-16 list is refused whole if it holds a NUL character, an unpaired surrogate in either
// position, or an odd last byte. It gives no lines, the kUndecodable form and one error naming the
// faulty line, and applying it changes no name or title.
TEST_F(PatchLines, Utf16ThatIsNoTextIsRefusedWithItsLineAndChangesNothing) {
    struct Case {
        const char* what;
        std::string list;  // little-endian with its byte order mark
        std::string says;
    };
    const std::string head = "error: patch_list.txt is saved as UTF-16, and ";
    const std::string tail = "; brevalt reads no line of it: save the list again (as UTF-8 or UTF-16)\n";
    const std::string lines = utf16_of("1#a.wav\r\n2#b.wav\r\n", false);
    // Little-endian units without their mark, to be appended to a list that already has one.
    const auto le = [](const std::u16string& units) { return utf16_of(units, false).substr(2); };
    // A high surrogate followed by '.' rather than by a low surrogate.
    const std::u16string half_pair = {u'3', u'#', 0xD83D, u'.', u'w'};
    const Case cases[] = {
        {"a NUL character", lines + le(std::u16string(u"3#c\0.wav", 8)),
         head + "its line 3 holds a NUL character, which no text holds" + tail},
        {"a high surrogate alone", lines + le(half_pair),
         head + "its line 3 holds half of a character (a UTF-16 surrogate without its partner)" + tail},
        {"a low surrogate first", "\xFF\xFE" + le(std::u16string(1, char16_t{0xDD14})) + lines.substr(2),
         head + "its line 1 holds half of a character (a UTF-16 surrogate without its partner)" + tail},
        {"a last byte alone", lines + le(u"3#x") + "3",
         head + "it ends in half of a character, on line 3: it was cut short" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_names();
        const std::vector<std::string> before = names_and_titles();
        const PatchList read = parse_patch_list(reinterpret_cast<const uint8_t*>(c.list.data()), c.list.size());
        EXPECT_EQ(read.form, PatchListForm::kUndecodable);
        EXPECT_TRUE(read.lines.empty());
        EXPECT_EQ(read.failure.text(), c.says);
        EXPECT_FALSE(apply_list(read));
        EXPECT_TRUE(names_and_titles() == before);
    }
}

// Byte 0x1A is dropped from names like a blank. A line holding only 0x1A has no # and is passed
// over, so the line after it is still read.
TEST_F(PatchLines, CtrlZAndCarriageReturnsDoNotEndTheList) {
    // Ctrl-Z ended a text file under DOS, and old editors still put one at
    // the end: it ends nothing, and like white space it is no part of a name.
    EXPECT_TRUE(apply("1#a\x1A.wav\n\x1A\n2#b.wav\x1A"));
    EXPECT_STREQ(slots->file_name(1), "a.wav");
    EXPECT_STREQ(slots->file_name(2), "b.wav");
    EXPECT_STREQ(slots->file_name(2), "b.wav");

    reset_names();
    // The empty CR LF line has no # and is passed over, and the skipped line is reported without
    // its carriage return.
    EXPECT_TRUE(apply("1#a.wav\r\n-1#x.wav\r\n\r\n3#c.wav\r\n"));
    EXPECT_STREQ(slots->file_name(1), "a.wav");
    EXPECT_STREQ(slots->file_name(3), "c.wav");
    // A skipped line is shown without its line break.
    const std::string report =
        "index: 1 (0x0001) old wav file:t1 replaced with a.wav\n"
        "invalid index number, skipping patch line\n"
        "  line 2: -1#x.wav\n"
        "  slots are numbered from 0 to 4095\n"
        "index: 3 (0x0003) old wav file:t3 replaced with c.wav\n";
    EXPECT_EQ(console, report + "\n");
}

TEST_F(PatchLines, WarnsWhenASlotTextReadsAsAnotherSlot) {
    struct Case {
        std::string slot_text;
        int slot;
        std::string warning;  // empty: none
    };
    const std::string decimal_only = ": a slot is written in decimal digits only";
    const std::string nothing = "nothing before the # is read as slot 0 (a # starts no comment here)";
    const Case cases[] = {
        {"0x0", 0, "\"0x0\" is read as slot 0: slots are decimal numbers, so write 0 for 0x0"},
        {" 0X00 ", 0, "\"0X00\" is read as slot 0: slots are decimal numbers, so write 0 for 0X00"},
        {"0x", 0, "\"0x\" is read as slot 0" + decimal_only},
        {"12a", 12, "\"12a\" is read as slot 12" + decimal_only},
        {"1 2", 1, "\"1 2\" is read as slot 1" + decimal_only},
        {"", 0, nothing},
        {" \t ", 0, nothing},
        {"12", 12, ""},
        {" +7 ", 7, ""},
        {"-0", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slot text \"" + c.slot_text + "\"");
        reset_names();
        EXPECT_TRUE(apply("first line without hash\n" + c.slot_text + "#w.wav\n"));
        EXPECT_STREQ(slots->file_name(c.slot), "w.wav");
        // The warning comes first, then the line's report.
        const std::string warning = c.warning.empty() ? "" : "warning: line 2: " + c.warning + "\n";
        char index[32];
        // %.4X pads to four uppercase hex digits, so slot 12 gives "index: 12 (0x000C)", the
        // console's prefix after any warning.
        snprintf(index, sizeof index, "index: %d (0x%.4X)", c.slot, static_cast<unsigned>(c.slot));
        EXPECT_EQ(console.substr(0, warning.size() + strlen(index)), warning + index);
        // The log has no hexadecimal part; 7 is the length of "index: ".
        EXPECT_EQ(log_text.substr(0, warning.size() + 7 + std::to_string(c.slot).size()),
                  warning + "index: " + std::to_string(c.slot));
        // odd_slot_warning gives the warning text alone, empty when there is none.
        EXPECT_EQ(odd_slot_warning(c.slot_text, c.slot), c.warning);
    }
}

// Each line is parsed as a list of its own. Texts that would read as slot 0 but look like another
// number or a word are refused. Forms that read as they look apply, and -1 and 4096 are bad slots.
TEST_F(PatchLines, JudgesEachLineByItsTextAlone) {
    struct Case {
        std::string line;
        LineUse use;
        int slot;  // where it applies
    };
    const LineUse applies = LineUse::kApplies;
    const LineUse comment = LineUse::kComment;
    const LineUse refused = LineUse::kRefused;
    const Case cases[] = {
        // Comments: ";" or "//" first, or a "#" first that a blank or a
        // second "#" follows.
        {";2297#door_ready.wav", comment, 0},
        {"  ;12#x", comment, 0},
        {"//12#x", comment, 0},
        {"\t// 12#x", comment, 0},
        {"# my sound mod - week 1", comment, 0},
        {"#\tx.wav", comment, 0},
        {"#5#x.wav", comment, 0},
        {" ##", comment, 0},
        // A "#" first that neither follows: slot 0, as it always was.
        {"#name.wav", applies, 0},
        {"  #name.wav", applies, 0},
        {"#", applies, 0},
        // Forms that read as slot 0 but do not look so.
        {"/12#x", refused, 0},
        {"0x2A#a", refused, 0},
        {" +0X1f #a", refused, 0},
        {"-0x2A#a", refused, 0},
        {"0x1000#a", refused, 0},
        {"bell#a", refused, 0},
        {"-#a", refused, 0},
        {"+#a", refused, 0},
        {"+ 5#a", refused, 0},
        {"x12#a", refused, 0},
        // Read as they look, as they always were.
        {"0x0#a", applies, 0},
        {"-0x0#a", applies, 0},
        {"0x#a", applies, 0},
        {" +7 #a", applies, 7},
        {"12 door#a", applies, 12},
        {"12a#a", applies, 12},
        {"5#a;b", applies, 5},
        {"-1#a", LineUse::kBadSlot, 0},
        {"4096#a", LineUse::kBadSlot, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const PatchList list = parse_patch_list(reinterpret_cast<const uint8_t*>(c.line.data()), c.line.size());
        ASSERT_EQ(list.lines.size(), 1u);
        EXPECT_EQ(list.lines[0].use, c.use);
        if (c.use == applies) {
            EXPECT_EQ(list.lines[0].slot, c.slot);
        }
        // A single refused line makes the whole list kRefusedLines, and only a refused line
        // carries refusal text.
        EXPECT_EQ(list.form, c.use == refused ? PatchListForm::kRefusedLines : PatchListForm::kText);
        EXPECT_EQ(list.lines[0].refusal.empty(), c.use != refused);
    }
}

// All four refused lines are told in one error, each with its text as written and what to write
// instead. A hexadecimal slot in range is given in decimal with the rest of the line kept, blanks
// included, so 0x2A#b .wav becomes 42#b .wav. A word gets the comment form, and a negative or too
// large hex value gets the range. The valid first line is not applied either, and nothing is
// printed.
TEST_F(PatchLines, RefusedLinesAreAllToldWithWhatToWriteInsteadAndChangeNothing) {
    const std::string list = "1#a.wav\n0x2A#b .wav\nbell#c.wav\n-0x2A#d\n0x1000#e\n";
    const PatchList read = parse_patch_list(reinterpret_cast<const uint8_t*>(list.data()), list.size());
    EXPECT_EQ(read.form, PatchListForm::kRefusedLines);
    const std::string hexadecimal_beyond =
        " is a hexadecimal number, and slots are decimal numbers from 0 to 4095, of which it names none: write the "
        "slot's number in decimal\n";
    EXPECT_EQ(read.failure.text(),
              "error: 4 lines of patch_list.txt name a slot in a form that does not read as it looks (earlier versions "
              "of brevalt took each as slot 0); correct them and run brevalt again:\n"
              "  line 2: 0x2A#b .wav\n"
              "    0x2A is a hexadecimal number, and slots are decimal ones: write 42#b .wav\n"
              "  line 3: bell#c.wav\n"
              "    \"bell\" is no slot number: write the slot's number from 0 to 4095 before the #, or put ; at the "
              "start of the line to make it a comment: ;bell#c.wav\n"
              "  line 4: -0x2A#d\n"
              "    -0x2A" +
                  hexadecimal_beyond + "  line 5: 0x1000#e\n    0x1000" + hexadecimal_beyond);
    const std::vector<std::string> before = names_and_titles();
    EXPECT_FALSE(apply_list(read));
    EXPECT_TRUE(names_and_titles() == before);
    EXPECT_EQ(console, "");
}

// Comments count only when they hold a #, so "; no hash here" counts for nothing and the count is
// 2. Comments change no slot and never reach the console. The log names each one with its line
// number and text, in order among the slot reports.
TEST_F(PatchLines, CommentsArePassedOverAndTheLogNamesThoseThatHoldAHash) {
    EXPECT_TRUE(apply("; no hash here\n;2297#door.wav\n3#c.wav\n# my mod\n"));
    EXPECT_STREQ(slots->file_name(0), "i_0_t0");
    EXPECT_STREQ(slots->file_name(3), "c.wav");
    EXPECT_EQ(counts.comments, 2);
    EXPECT_EQ(counts.warnings, 0);
    EXPECT_EQ(console, "index: 3 (0x0003) old wav file:t3 replaced with c.wav\n\n");
    const std::string passed = " is a comment, passed over (earlier versions of brevalt read it as slot 0): ";
    EXPECT_EQ(log_text, "line 2" + passed + ";2297#door.wav\nindex: 3old wav file:t3 replaced with c.wav\nline 4" +
                            passed + "# my mod\n");
}

// Replaced counts slots that held a sound, once per slot however often named, and an empty name
// counts as a replacement. Filled counts a slot that held none, and emptied counts a sound slot
// set to no_name. no_name on a slot already empty, 3000 here, counts in none of them.
TEST_F(PatchLines, CountsReplacedFilledAndEmptiedSlots) {
    // Slots 0 to 9 hold sounds. Skipped lines count for nothing, a slot
    // named twice once, and an empty name is a name (the file is missing).
    const std::string list = "1#a.wav\n-1#x.wav\n4096#y.wav\n6#" + std::string(128, 'n') +
                             "\nno hash\n5#b.wav\n5#c.wav\n2#no_name\n7#\n4095#z.wav\n3000#no_name\n";
    EXPECT_TRUE(apply(list));
    EXPECT_EQ(counts.replaced, 3);  // 1, 5, 7
    EXPECT_EQ(counts.filled, 1);    // 4095
    EXPECT_EQ(counts.emptied, 1);   // 2
}

// The file is read from disk: the mark is dropped, and a line longer than a block of the file
// still reads as one line. Lines are numbered from 1 over every line, those without a # included,
// though only lines with a # are kept.
TEST_F(PatchLines, ReadingGivesEveryLineWithAHashAsWrittenAndWhatPhase2DoesWithIt) {
    const std::string long_name(70000, 'n');  // longer than a block of the file
    // Every line with a "#" counts, whether phase2 will apply it or not.
    put_file(dir / "patch_list.txt",
             "\xEF\xBB\xBF"
             "1#a.wav\nno hash\n-1# b .wav\n#c.wav\r\n9#\n"
             "4096#d#e.wav\n2#" +
                 long_name + "\n3#f\x1A.wav\n 12a #" + std::string(127, 'm') + "\n4#last.wav");
    const PatchList list = read_patch_list(dir.path() + "/");
    EXPECT_EQ(list.form, PatchListForm::kText);
    EXPECT_TRUE(list.failure.empty());
    struct Expected {
        int number;
        std::string slot_text;
        std::string name;
        LineUse use;
        int slot;
    };
    const LineUse applies = LineUse::kApplies;
    // Slot text is kept exactly as written between the line's start and its first #, while the
    // name loses blanks and 0x1A. A name over 127 bytes is kNameTooLong but keeps its slot, and
    // exactly 127 bytes applies.
    const std::vector<Expected> expected = {{1, "1", "a.wav", applies, 1},
                                            {3, "-1", "b.wav", LineUse::kBadSlot, 0},
                                            {4, "", "c.wav", applies, 0},
                                            {5, "9", "", applies, 9},
                                            {6, "4096", "d#e.wav", LineUse::kBadSlot, 0},
                                            {7, "2", long_name, LineUse::kNameTooLong, 2},
                                            {8, "3", "f.wav", applies, 3},
                                            {9, " 12a ", std::string(127, 'm'), applies, 12},
                                            {10, "4", "last.wav", applies, 4}};
    ASSERT_EQ(list.lines.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(list.lines[k].number, expected[k].number);
        EXPECT_EQ(list.lines[k].slot_text, expected[k].slot_text);
        EXPECT_EQ(list.lines[k].name, expected[k].name);
        EXPECT_EQ(list.lines[k].use, expected[k].use);
        if (expected[k].use != LineUse::kBadSlot) {
            EXPECT_EQ(list.lines[k].slot, expected[k].slot);
        }
    }
    // A line's text is kept without its carriage return.
    EXPECT_EQ(list.lines[2].text, "#c.wav");
}

// An absolute path is stored whole as the file name, and its base name becomes the title; the log
// reports the full path.
TEST_F(PatchLines, AFileNamedByAnAbsolutePathTitlesItsSlotWithItsBaseName) {
    EXPECT_TRUE(apply("3#/home/me/sounds/bell.wav\n4#sub/drum.wav\n"));
    EXPECT_STREQ(slots->file_name(3), "/home/me/sounds/bell.wav");
    EXPECT_STREQ(slots->title(3), "bell.wav");
    // A name inside the new directory is its title as written, as ever.
    EXPECT_STREQ(slots->file_name(4), "sub/drum.wav");
    EXPECT_STREQ(slots->title(4), "sub/drum.wav");
    EXPECT_EQ(log_text,
              "index: 3old wav file:t3 replaced with /home/me/sounds/bell.wav\n"
              "index: 4old wav file:t4 replaced with sub/drum.wav\n");
}
