#include "common/hash.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

namespace {

uint64_t hash_in_pieces(const Bytes& bytes, size_t piece) {
    Hasher hasher;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        hasher.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return hasher.digest();
}

}  // namespace

TEST(Hash, TheSameBytesGiveTheSameValueHoweverTheyAreCut) {
    const Bytes bytes = sample_bytes(1000, 1);
    const uint64_t whole = hash_in_pieces(bytes, bytes.size());
    for (const size_t piece : {1, 3, 7, 8, 9, 64, 999}) EXPECT_EQ(hash_in_pieces(bytes, piece), whole) << piece;
    // A record written on one system is read on another: the value is
    // fixed for all of them.
    EXPECT_EQ(whole, 0xd9c6030ff1627f86ULL);
}

TEST(Hash, AnyChangedOrAddedByteChangesTheValue) {
    const Bytes bytes = sample_bytes(100, 2);
    const uint64_t original = hash_in_pieces(bytes, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        Bytes changed = bytes;
        changed[i] ^= 0x01;
        EXPECT_NE(hash_in_pieces(changed, changed.size()), original) << i;
    }
    // Zero bytes at the end count too.
    for (size_t extra = 1; extra <= 9; ++extra) {
        Bytes longer = bytes;
        longer.resize(bytes.size() + extra, 0);
        EXPECT_NE(hash_in_pieces(longer, longer.size()), original) << extra;
    }
    EXPECT_NE(hash_in_pieces({}, 1), hash_in_pieces(Bytes(1, 0), 1));
}
