/*
 * Tests reading the old index file. read_index_file opens a file and fills a SlotTable and an
 * OldIndex; parse_index takes the bytes whole; IndexParser takes them in pieces through take()
 * before finish(). The cases check which records are read, where reading ends, how many sounds
 * count as located and the exact console text of each failure, and that all three paths agree.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "soundfiles/index_reader.h"
#include "tests/support/files.h"

namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each slot gets the title 't' and four zero sample bytes, so every entry is 36 bytes and slot k
// sits at offset k * 36 (slot 99 at 3564).
Bytes full_index(int sounds) {
    std::vector<ArchiveSound> entries;
    for (int slot = 0; slot < sounds; ++slot) entries.push_back({slot, "t", Bytes(4, 0)});
    Bytes index;
    Bytes data;
    build_archive(entries, index, data);
    return index;
}

// The refusal for an index that ends before a record with slot field 4096. With 12-byte records,
// 48000 bytes are 4000 whole records and 17 bytes are one.
std::string cut_short(int records, int bytes) {
    return "error: the index file holds " + std::to_string(records) +
           (records == 1 ? " whole record (" : " whole records (") + std::to_string(bytes) +
           " bytes) and ends before the record of slot 4095: it looks cut short\n";
}

// Flattens an OldIndex to one line: count, then end record/slot field/records after, then each
// listed slot as slot@offset+length. This lets the whole and piecewise parses be compared in one
// check.
std::string as_text(const OldIndex& index) {
    std::string text = std::to_string(index.sound_count) + " sounds, end " + std::to_string(index.end.record) + "/" +
                       std::to_string(index.end.slot_field) + "/" + std::to_string(index.end.records_after) + ":";
    for (const LocatedSlot& located : index.located) {
        text += " " + std::to_string(located.slot) + "@" + std::to_string(located.location.offset) + "+" +
                std::to_string(located.location.length);
    }
    return text;
}

}  // namespace

TEST(ReadIndexFile, CountsEveryLocatedSlotUpToTheEndingRecord) {
    struct Case {
        const char* what;
        Bytes index;
        int count;  // 0: refused
        std::string console;
        std::vector<std::pair<int, Location>> expected;  // slots checked
        IndexEnd end;                                    // where the reading ended, for an index read
    };
    const Bytes written100 = full_index(100);
    // A record with slot field 4096 names slot 4095 and ends the reading, so appending it closes
    // an index that names only a few slots.
    const Bytes end = index_record(kEmptyOffset, kEmptyOffset, 4096);
    // Field 10 locates slot 9, 0 names none, and 4096 or any larger field is the last record read.
    // end.record counts records from 1 up to the ending one. records_after counts the whole
    // records left after it: 4 stray bytes give 0, and written100 without its first three records
    // gives 4093.
    const Case cases[] = {
        {"an index the tool writes",
         written100,
         100,
         "",
         {{0, {0, 36}}, {99, {99 * 36, 36}}, {100, {kEmptyOffset, kEmptyOffset}}},
         {4096, 4096, 0}},
        {"no slot located", full_index(0), 0, "error: the index file locates no sound\n", {}, {}},
        {"out of order, with gaps",
         concat({index_record(500, 40, 10), index_record(0, 33, 3), index_record(kEmptyOffset, 0, 1), end}),
         2,
         "",
         {{2, {0, 33}}, {9, {500, 40}}, {0, {kEmptyOffset, 0}}, {1, {kEmptyOffset, 0}}},
         {4, 4096, 0}},
        {"a later record for the same slot wins",
         concat({index_record(0, 40, 5), index_record(7, 41, 5), index_record(kEmptyOffset, 0, 6),
                 index_record(9, 42, 6), end}),
         2,
         "",
         {{4, {7, 41}}, {5, {9, 42}}},
         {5, 4096, 0}},
        {"a later record that empties a slot counts it out",
         concat({index_record(0, 40, 5), index_record(1, 41, 6), index_record(kEmptyOffset, 0, 5), end}),
         1,
         "",
         {{4, {kEmptyOffset, 0}}, {5, {1, 41}}},
         {4, 4096, 0}},
        {"slot_number 0 names no slot; 4096 names slot 4095 and ends the reading",
         concat({index_record(1, 40, 0), index_record(2, 50, 4096), index_record(3, 60, 1)}),
         1,
         "",
         {{4095, {2, 50}}, {0, {kEmptyOffset, 0}}},
         {2, 4096, 1}},
        {"slot_number above 4096 ends the reading",
         concat({index_record(1, 40, 1), index_record(2, 50, 4097), index_record(3, 60, 2)}),
         1,
         "",
         {{0, {1, 40}}, {1, {kEmptyOffset, 0}}},
         {2, 4097, 1}},
        {"65535 in the middle ends the reading there",
         concat({index_record(0, 40, 1), index_record(40, 40, 2), index_record(0, 0, 65535),
                 Bytes(written100.begin() + 36, written100.end())}),
         2,
         "",
         {{0, {0, 40}}, {1, {40, 40}}, {3, {kEmptyOffset, 0}}},
         {3, 65535, 4093}},
        {"a record that empties slot 0 after a complete index",
         concat({full_index(3), index_record(kEmptyOffset, kEmptyOffset, 1)}),
         3,
         "",
         {{0, {0, 36}}},
         {4096, 4096, 1}},
        {"stray bytes after a complete index",
         concat({full_index(3), Bytes(4, 0xAB)}),
         3,
         "",
         {{2, {72, 36}}},
         {4096, 4096, 0}},
        {"cut at a record boundary",
         Bytes(written100.begin(), written100.begin() + 48000),
         0,
         cut_short(4000, 48000),
         {},
         {}},
        {"one record only", index_record(0, 40, 1), 0, cut_short(1, 12), {}, {}},
        {"cut inside a record", concat({index_record(1, 40, 1), Bytes(5, 0)}), 0, cut_short(1, 17), {}, {}},
        {"empty file", {}, 0, cut_short(0, 0), {}, {}},
    };
    TempDir dir;
    const std::unique_ptr<SlotTable> slots = SlotTable::create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(dir / "soundidx.mul", c.index);
        OldIndex index;
        Failure failure;
        // True only for rows with a count; on false, the failure text is what the console would
        // show, and it must match exactly.
        EXPECT_EQ(read_index_file(dir / "soundidx.mul", *slots, index, failure), c.count != 0);
        EXPECT_EQ(failure.text(), c.console);
        if (c.count != 0) {
            EXPECT_EQ(index.sound_count, c.count);
            EXPECT_EQ(index.end.record, c.end.record);
            EXPECT_EQ(index.end.slot_field, c.end.slot_field);
            EXPECT_EQ(index.end.records_after, c.end.records_after);
        }
        for (const auto& [slot, where] : c.expected) {
            EXPECT_EQ(slots->location(slot).offset, where.offset) << "slot " << slot;
            // A slot expected as {kEmptyOffset, 0} has only its offset checked, since that row
            // does not fix its length. Slot 100 in the first row is named by an empty record, so
            // it is checked in full.
            if (where.offset != kEmptyOffset || where.length != 0) {
                EXPECT_EQ(slots->location(slot).length, where.length) << "slot " << slot;
            }
        }
        // The parser gives the same, whatever pieces the bytes come in.
        OldIndex whole;
        Failure whole_failure;
        EXPECT_EQ(parse_index(c.index.data(), c.index.size(), whole, whole_failure), c.count != 0);
        EXPECT_EQ(whole_failure.text(), c.console);
        // 12 is the record size and 13 is not, so record boundaries fall at every position within
        // a piece; 4096 takes the short files in one piece.
        for (const size_t piece : {1, 5, 12, 13, 4096}) {
            IndexParser parser;
            for (size_t at = 0; at < c.index.size(); at += piece) {
                parser.take(c.index.data() + at, std::min(piece, c.index.size() - at));
            }
            OldIndex pieces;
            Failure pieces_failure;
            EXPECT_EQ(parser.finish(pieces, pieces_failure), c.count != 0) << "pieces of " << piece;
            EXPECT_EQ(as_text(pieces), as_text(whole)) << "pieces of " << piece;
            EXPECT_EQ(pieces_failure.text(), c.console) << "pieces of " << piece;
        }
    }
}

TEST(ReadIndexFile, EachSlotIsListedOnceWhereFirstNamedWithItsLastLocation) {
    const Bytes bytes = concat({index_record(0, 40, 5), index_record(7, 41, 9), index_record(8, 42, 5),
                                index_record(kEmptyOffset, 0, 9), index_record(1, 2, 0),
                                index_record(kEmptyOffset, kEmptyOffset, 4096), index_record(3, 4, 1)});
    OldIndex index;
    Failure failure;
    ASSERT_TRUE(parse_index(bytes.data(), bytes.size(), index, failure));
    // Trace: slot 4 is located at (0,40), then at (8,42). Slot 8 is located at (7,41), then
    // emptied but still listed. Field 0 is skipped. Field 4096 empties slot 4095 and ends the
    // reading at record 6, with one record left, so only slot 4 stays located.
    EXPECT_EQ(as_text(index), "1 sounds, end 6/4096/1: 4@8+42 8@4294967295+0 4095@4294967295+4294967295");
}

TEST(ReadIndexFile, AnEndBeforeTheLastRecordIsOneWarningLine) {
    struct Case {
        IndexEnd end;
        std::string warning;
    };
    // Only an end with records after it warns; a single record after it takes the singular
    // wording.
    const Case cases[] = {
        {{4096, 4096, 0}, ""},
        {{6, 65535, 8},
         "warning: record 6 of the index file holds the slot field 65535, which names no slot and ends the "
         "index; the 8 records after it were not read\n"},
        {{4096, 4096, 1},
         "warning: record 4096 of the index file is the record of slot 4095 (slot field 4096), which ends the "
         "index; the record after it was not read\n"},
        {{2, 4097, 0}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(index_end_warning(c.end), c.warning);
}

TEST(ReadIndexFile, FilesThatCannotBeReadGiveTheSystemsReason) {
    // A missing file fails to open, and so does a directory: not "cut
    // short", which would blame the file's bytes.
    TempDir dir;
    make_dir(dir / "a directory");
    const std::unique_ptr<SlotTable> slots = SlotTable::create();
    OldIndex index;
    Failure failure;
    // The slot table and index are shared by both calls; only failure is reset between them, so
    // the second text is checked on its own.
    EXPECT_FALSE(read_index_file(dir / "soundidx.mul", *slots, index, failure));
    EXPECT_EQ(failure.text(),
              "error opening sound-index-file\n  " + (dir / "soundidx.mul") + ": No such file or directory\n");
    failure = Failure{};
    EXPECT_FALSE(read_index_file(dir / "a directory", *slots, index, failure));
    EXPECT_EQ(failure.text(),
              "error opening sound-index-file\n  " + (dir / "a directory") + ": a directory, not a file\n");
}

TEST(ReadIndexFile, FullArchiveOf4096Sounds) {
    TempDir dir;
    const std::unique_ptr<SlotTable> slots = SlotTable::create();
    // 4096 entries of 36 bytes each, so the last sits at 147420.
    put_file(dir / "soundidx.mul", full_index(4096));
    OldIndex index;
    Failure failure;
    EXPECT_TRUE(read_index_file(dir / "soundidx.mul", *slots, index, failure));
    EXPECT_EQ(index.sound_count, 4096);
    EXPECT_EQ(slots->location(4095).offset, 4095u * 36);
}
