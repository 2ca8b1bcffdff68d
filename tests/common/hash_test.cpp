/*
 * Tests the streaming hasher: any cut of the input gives the one-shot value and a fixed XXH3-64
 * result, checked against xxhsum where installed. Flipping any bit or appending zero bytes changes
 * it.
 */
#include "common/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tool.h"

namespace {

// Feeds one Hasher slices of `piece` bytes, the last one shorter; empty input makes no update
// call.
uint64_t hash_in_pieces(const Bytes& bytes, size_t piece) {
    Hasher hasher;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        hasher.update(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    return hasher.digest();
}

}  // namespace

TEST(Hash, TheSameBytesGiveTheSameValueHoweverTheyAreCut) {
    const Bytes bytes = sample_bytes(100000, 1);
    const uint64_t whole = hash_in_pieces(bytes, bytes.size());
    // Most of these sizes do not divide 100000, so the last piece comes short.
    for (const size_t piece : {1, 3, 7, 8, 9, 64, 999, 65536}) {
        EXPECT_EQ(hash_in_pieces(bytes, piece), whole) << piece;
    }
    EXPECT_EQ(hash_bytes(bytes.data(), bytes.size()), whole);
    // A record written on one system is read on another: the value is
    // XXH3-64's, as xxHash's own program computes it.
    EXPECT_EQ(hash_text("abc"), 0x78af5f94892f3950ULL);
    if (!have_program("xxhsum")) GTEST_SKIP() << "xxhsum is not installed";
    TempDir dir;
    put_file(dir / "bytes", bytes);
    int status = 0;
    // -H3 asks xxhsum for XXH3-64; the line is searched for "= " and 16 zero-padded lower-case hex
    // digits.
    const std::string out = shell("xxhsum -H3 '" + (dir / "bytes") + "'", status);
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(whole));
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find(std::string("= ") + hex), std::string::npos) << out << " " << hex;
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
    // An empty input and one zero byte must differ, so the length counts and not only the content.
    EXPECT_NE(hash_in_pieces({}, 1), hash_in_pieces(Bytes(1, 0), 1));
}
