#include <gtest/gtest.h>

#include <array>

#include "soundfiles/soundfiles.h"
#include "tests/support/test_support.h"

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes full_index(int sounds) {
    std::vector<ArchiveSound> entries;
    for (int slot = 0; slot < sounds; ++slot) entries.push_back({slot, "t", Bytes(4, 0)});
    Bytes index;
    Bytes data;
    build_archive(entries, index, data);
    return index;
}

}  // namespace

TEST(ReadIndexFile, CountsEveryLocatedSlotWhereverItStands) {
    struct Case {
        const char* what;
        Bytes index;
        uint16_t count;
        std::string console;
        std::vector<std::pair<int, Location>> expected;  // slots checked
    };
    const Bytes written100 = full_index(100);
    const Case cases[] = {
        {"an index the tool writes", written100, 100, "",
         {{0, {0, 36}}, {99, {99 * 36, 36}}, {100, {kEmptyOffset, kEmptyOffset}}}},
        {"first record empty", full_index(0), 0, "", {{0, {kEmptyOffset, kEmptyOffset}}}},
        {"no stop record, ends on a record boundary",
         concat({index_record(0, 40, 1), index_record(40, 50, 2)}), 2, "",
         {{0, {0, 40}}, {1, {40, 50}}}},
        {"out of order, with gaps",
         concat({index_record(500, 40, 10), index_record(0, 33, 3), index_record(kEmptyOffset, 0, 1)}),
         2, "", {{2, {0, 33}}, {9, {500, 40}}, {0, {kEmptyOffset, 0}}, {1, {kEmptyOffset, 0}}}},
        {"a later record for the same slot wins",
         concat({index_record(0, 40, 5), index_record(7, 41, 5), index_record(kEmptyOffset, 0, 6),
                 index_record(9, 42, 6)}),
         2, "", {{4, {7, 41}}, {5, {9, 42}}}},
        {"slot_number 0 names no slot, 4096 names slot 4095",
         concat({index_record(1, 40, 0), index_record(2, 50, 4096)}), 1, "",
         {{4095, {2, 50}}}},
        {"slot_number above 4096 ends the reading",
         concat({index_record(1, 40, 1), index_record(2, 50, 4097), index_record(3, 60, 2)}), 1, "",
         {{0, {1, 40}}, {1, {kEmptyOffset, 0}}}},
        {"a record cut short", concat({index_record(1, 40, 1), Bytes(5, 0)}), 0,
         "error reading index file\n", {}},
        {"empty file", {}, 0, "", {}},
    };
    TempDir dir;
    std::array<Location, kSlotCount> locations{};
    for (const Case& c : cases) {
        put_file(dir / "soundidx.mul", c.index);
        testing::internal::CaptureStdout();
        const uint16_t count = read_index_file(dir / "soundidx.mul", locations.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.console) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        for (const auto& [slot, where] : c.expected) {
            EXPECT_EQ(locations[slot].offset, where.offset) << c.what << " slot " << slot;
            if (where.offset != kEmptyOffset || where.length != 0) {
                EXPECT_EQ(locations[slot].length, where.length) << c.what << " slot " << slot;
            }
        }
    }
}

TEST(ReadIndexFile, MissingFile) {
    TempDir dir;
    std::array<Location, kSlotCount> locations{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_index_file(dir / "soundidx.mul", locations.data()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error opening sound-index-file\n");
}

TEST(ReadIndexFile, FullArchiveOf4096Sounds) {
    TempDir dir;
    std::array<Location, kSlotCount> locations{};
    put_file(dir / "soundidx.mul", full_index(4096));
    EXPECT_EQ(read_index_file(dir / "soundidx.mul", locations.data()), 4096);
    EXPECT_EQ(locations[4095].offset, 4095u * 36);
}
