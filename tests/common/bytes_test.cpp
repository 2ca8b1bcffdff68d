#include "common/bytes.h"

#include <gtest/gtest.h>

#include "soundfiles/soundfiles.h"

TEST(Bytes, LittleEndianRoundTrip) {
    uint8_t b[4] = {};
    put_le32(b, 0x12345678);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[3], 0x12);
    EXPECT_EQ(get_le32(b), 0x12345678u);
    put_le16(b, 0x1000);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x10);
    EXPECT_EQ(get_le16(b), 0x1000);
}

TEST(IndexRecord, EncodesSlot4095AsBytes00_10) {
    const IndexRecordBytes bytes = encode_index_record({0x01020304, 0xFFFFFFFF, 4096, 0});
    const IndexRecordBytes expected = {0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0x00, 0x10, 0x00, 0x00};
    EXPECT_EQ(bytes, expected);
    const IndexRecord back = decode_index_record(bytes);
    EXPECT_EQ(back.offset, 0x01020304u);
    EXPECT_EQ(back.slot_number, 4096);
}

TEST(IndexRecord, SoundFileMustStayAddressableBy32Bits) {
    EXPECT_TRUE(fits_in_sound_file(0, 33));
    EXPECT_TRUE(fits_in_sound_file(0xFFFFFF00ULL, 0xFE));
    EXPECT_FALSE(fits_in_sound_file(0xFFFFFF00ULL, 0xFF));
    EXPECT_FALSE(fits_in_sound_file(0xFFFFFFF0ULL, 8400032));
}
