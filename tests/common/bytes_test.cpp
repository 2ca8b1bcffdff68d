/*
 * Little-endian writers put the low byte first, and the readers give each written value back.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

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
