#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "soundfiles/index_reader.h"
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

std::string cut_short(int records, int bytes) {
    return "error: the index file holds " + std::to_string(records) + (records == 1 ? " whole record (" : " whole records (") +
           std::to_string(bytes) + " bytes) and ends before the record of slot 4095: it looks cut short\n";
}

}  // namespace

TEST(ReadIndexFile, CountsEveryLocatedSlotUpToTheEndingRecord) {
    struct Case {
        const char* what;
        Bytes index;
        int count;  // 0: refused
        std::string console;
        std::vector<std::pair<int, Location>> expected;  // slots checked
    };
    const Bytes written100 = full_index(100);
    const Bytes end = index_record(kEmptyOffset, kEmptyOffset, 4096);
    const Case cases[] = {
        {"an index the tool writes", written100, 100, "",
         {{0, {0, 36}}, {99, {99 * 36, 36}}, {100, {kEmptyOffset, kEmptyOffset}}}},
        {"no slot located", full_index(0), 0, "error: the index file locates no sound\n",
         {{0, {kEmptyOffset, kEmptyOffset}}}},
        {"out of order, with gaps",
         concat({index_record(500, 40, 10), index_record(0, 33, 3), index_record(kEmptyOffset, 0, 1), end}),
         2, "", {{2, {0, 33}}, {9, {500, 40}}, {0, {kEmptyOffset, 0}}, {1, {kEmptyOffset, 0}}}},
        {"a later record for the same slot wins",
         concat({index_record(0, 40, 5), index_record(7, 41, 5), index_record(kEmptyOffset, 0, 6),
                 index_record(9, 42, 6), end}),
         2, "", {{4, {7, 41}}, {5, {9, 42}}}},
        {"slot_number 0 names no slot; 4096 names slot 4095 and ends the reading",
         concat({index_record(1, 40, 0), index_record(2, 50, 4096), index_record(3, 60, 1)}), 1, "",
         {{4095, {2, 50}}, {0, {kEmptyOffset, 0}}}},
        {"slot_number above 4096 ends the reading",
         concat({index_record(1, 40, 1), index_record(2, 50, 4097), index_record(3, 60, 2)}), 1, "",
         {{0, {1, 40}}, {1, {kEmptyOffset, 0}}}},
        {"a record that empties slot 0 after a complete index",
         concat({full_index(3), index_record(kEmptyOffset, kEmptyOffset, 1)}), 3, "", {{0, {0, 36}}}},
        {"stray bytes after a complete index", concat({full_index(3), Bytes(4, 0xAB)}), 3, "",
         {{2, {72, 36}}}},
        {"cut at a record boundary", Bytes(written100.begin(), written100.begin() + 48000), 0,
         cut_short(4000, 48000), {}},
        {"one record only", index_record(0, 40, 1), 0, cut_short(1, 12), {}},
        {"cut inside a record", concat({index_record(1, 40, 1), Bytes(5, 0)}), 0, cut_short(1, 17), {}},
        {"empty file", {}, 0, cut_short(0, 0), {}},
    };
    TempDir dir;
    const std::unique_ptr<SlotTable> slots = SlotTable::create();
    for (const Case& c : cases) {
        put_file(dir / "soundidx.mul", c.index);
        int count = -1;
        std::string problem;
        EXPECT_EQ(read_index_file(dir / "soundidx.mul", *slots, count, problem), c.count != 0) << c.what;
        EXPECT_EQ(problem, c.console) << c.what;
        if (c.count != 0) {
            EXPECT_EQ(count, c.count) << c.what;
        }
        for (const auto& [slot, where] : c.expected) {
            EXPECT_EQ(slots->location(slot).offset, where.offset) << c.what << " slot " << slot;
            if (where.offset != kEmptyOffset || where.length != 0) {
                EXPECT_EQ(slots->location(slot).length, where.length) << c.what << " slot " << slot;
            }
        }
    }
}

TEST(ReadIndexFile, FilesThatCannotBeReadGiveTheSystemsReason) {
    // A missing file fails to open, and so does a directory: not "cut
    // short", which would blame the file's bytes.
    TempDir dir;
    make_dir(dir / "a directory");
    const std::unique_ptr<SlotTable> slots = SlotTable::create();
    int count = 0;
    std::string problem;
    EXPECT_FALSE(read_index_file(dir / "soundidx.mul", *slots, count, problem));
    EXPECT_EQ(problem, "error opening sound-index-file\n  " + (dir / "soundidx.mul") +
                           ": No such file or directory\n");
    EXPECT_FALSE(read_index_file(dir / "a directory", *slots, count, problem));
    EXPECT_EQ(problem, "error opening sound-index-file\n  " + (dir / "a directory") + ": a directory, not a file\n");
}

TEST(ReadIndexFile, FullArchiveOf4096Sounds) {
    TempDir dir;
    const std::unique_ptr<SlotTable> slots = SlotTable::create();
    put_file(dir / "soundidx.mul", full_index(4096));
    int count = 0;
    std::string problem;
    EXPECT_TRUE(read_index_file(dir / "soundidx.mul", *slots, count, problem));
    EXPECT_EQ(count, 4096);
    EXPECT_EQ(slots->location(4095).offset, 4095u * 36);
}
