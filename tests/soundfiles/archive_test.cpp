/*
 * Tests the archive's building blocks: the 12-byte index record codec, the 32-bit reach check for
 * an entry, the 32-byte title field, the per-system names of extracted WAV files, and the parse of
 * such a name back to its slot.
 */
#include "soundfiles/archive.h"

#include <gtest/gtest.h>

TEST(IndexRecord, EncodesSlot4095AsBytes00_10) {
    // Fields are written low byte first, so 0x01020304 becomes 04 03 02 01 and slot_number 4096
    // becomes 00 10. The slot field holds the slot plus one, so 4096 is slot 4095.
    const IndexRecordBytes bytes = encode_index_record({0x01020304, 0xFFFFFFFF, 4096, 0});
    const IndexRecordBytes expected = {0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
    const IndexRecord back = decode_index_record(bytes);
    EXPECT_EQ(back.offset, 0x01020304u);
    EXPECT_EQ(back.slot_number, 4096);
}

TEST(IndexRecord, SoundFileMustStayAddressableBy32Bits) {
    // An entry (title field and samples) must end before 0xFFFFFFFF, which
    // marks an empty slot.
    struct Case {
        uint64_t offset;
        uint64_t length;
        bool fits;
    };
    constexpr uint64_t kBiggestEntry = 8399999;
    // From the rows, offset plus length must be at most 0xFFFFFFFE: 0xFFFFFF00 + 0xFE fits and +
    // 0xFF does not. Sums or offsets past 32 bits must not wrap around into a fit.
    const Case cases[] = {
        {0, 33, true},
        {0, 0xFFFFFFFE, true},
        {0, 0xFFFFFFFF, false},
        {0xFFFFFF00, 0xFE, true},
        {0xFFFFFF00, 0xFF, false},
        {0xFFFFFFFE, 0, true},
        {0xFFFFFFFF, 0, false},
        {0xFFFFFFFE - kBiggestEntry, kBiggestEntry, true},
        {0xFFFFFFFF - kBiggestEntry, kBiggestEntry, false},
        {0xFFFFFFF0, 8400032, false},
        {0x100000000, 32, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fits_in_sound_file(c.offset, c.length), c.fits) << c.offset << " + " << c.length;
    }
}

TEST(TitleField, HoldsAtMost32BytesAndNoneOfTheSamples) {
    const std::string long_title = "a title that is longer than thirty-two characters";
    const TitleField field = make_title_field(long_title);
    EXPECT_EQ(std::string(field.begin(), field.end()), long_title.substr(0, 32));
    // A field without a zero byte holds a title of 32 bytes; what follows
    // the field is never part of it.
    uint8_t entry[40];
    std::copy(field.begin(), field.end(), entry);
    // If the reader ran past byte 32, the 'x' bytes after the field would show up in the title.
    std::fill(entry + 32, entry + 40, uint8_t{'x'});
    EXPECT_EQ(title_in_field(entry), long_title.substr(0, 32));
    EXPECT_EQ(title_in_field(make_title_field("").data()), "");
    // A shorter title is padded with zero bytes.
    EXPECT_EQ(make_title_field("bell")[4], 0);
}

// Both systems' rules are plain logic: both are tested on every platform.
TEST(WavFileName, EachSystemKeepsTheBytesItsNamesTake) {
    struct Case {
        std::string title;
        std::string posix;  // the name after "i_N_"
        std::string windows;
    };
    // POSIX rules replace '/' and blank or line-break bytes with '_' but keep other control bytes.
    // Windows rules also replace '\\', ':', <>"|?*, control bytes and a final dot. Both keep bytes
    // above 0x7F.
    const Case cases[] = {
        {"bell", "bell", "bell"},
        {"a/b", "a_b", "a_b"},
        {"../up", ".._up", ".._up"},
        {"a\\b", "a\\b", "a_b"},
        {"c:d", "c:d", "c_d"},
        {"Door Open.wav", "Door_Open.wav", "Door_Open.wav"},
        {"tab\tand\nline\r\v\f", "tab_and_line___", "tab_and_line___"},
        {"<>\"|?*", "<>\"|?*", "______"},
        {"\x01\x1f#x", "\x01\x1f#x", "__#x"},
        {"caf\xE9 \xFF", "caf\xE9_\xFF", "caf\xE9_\xFF"},
        {"ding...", "ding...", "ding.._"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wav_file_name(12, c.title, NameRules::kPosix), "i_12_" + c.posix) << c.title;
        EXPECT_EQ(wav_file_name(12, c.title, NameRules::kWindows), "i_12_" + c.windows) << c.title;
    }
    // The slot number itself is never touched.
    EXPECT_EQ(wav_file_name(4095, "x", NameRules::kWindows), "i_4095_x");
}

TEST(Archive, TheSlotOfAFileNamedAsPhase1NamesItsFiles) {
    const struct {
        const char* name;
        int slot;  // -1: not named so
    } cases[] = {
        {"i_0_bell", 0}, {"i_41_old.wav", 41}, {"i_4095_", 4095}, {"i_12_a_b", 12}, {"i_4096_x", -1},
        {"i_012_x", -1}, {"i__x", -1},         {"i_12", -1},      {"i_12x", -1},    {"I_12_x", -1},
        {"x_12_a", -1},  {"i_99999_x", -1},    {"", -1},
    };
    for (const auto& c : cases) {
        // -7 is neither a slot nor -1, so a matching slot shows that the call wrote it.
        int slot = -7;
        EXPECT_EQ(slot_of_wav_file_name(c.name, slot), c.slot >= 0) << c.name;
        if (c.slot >= 0) {
            EXPECT_EQ(slot, c.slot) << c.name;
        }
    }
}
