// The old index, end to end: a record that ends the reading of the index
// before its last record is told on the console, after the index lines,
// and in the run log; the reading itself stops there, as ever.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "tests/support/test_support.h"

TEST(OldIndex, AnEndBeforeTheLastRecordIsTold) {
    struct Case {
        const char* what;
        int ending_record;  // counted from 1; its slot field becomes `slot_field`
        uint16_t slot_field;
        int extra_records;  // whole records appended after the 4096 written
        int sounds;         // the sounds read
        std::string warning;
    };
    const Case cases[] = {
        {"a slot field of 65535 in the middle", 6, 65535, 0, 5,
         "warning: record 6 of the index file holds the slot field 65535, which names no slot and ends the "
         "index; the 4090 records after it were not read\n"},
        {"a record after the record of slot 4095", 4096, 4096, 1, 13,
         "warning: record 4096 of the index file is the record of slot 4095 (slot field 4096), which ends the "
         "index; the record after it was not read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::vector<ArchiveSound> sounds;
        for (int slot = 0; slot < 13; ++slot)
            sounds.push_back({slot, "s" + std::to_string(slot), sample_bytes(16, slot)});
        write_old_archive(dir.path(), sounds);
        Bytes index = file_bytes(dir / "old/soundidx.mul");
        put_le16(index.data() + static_cast<size_t>(c.ending_record - 1) * 12 + 8, c.slot_field);
        for (int k = 0; k < c.extra_records; ++k) {
            const Bytes record = index_record(0, 48, 1);
            index.insert(index.end(), record.begin(), record.end());
        }
        put_file(dir / "old/soundidx.mul", index);
        put_file(dir / "new/patch_list.txt", "");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("number of wav files in old sound files: " + std::to_string(c.sounds) + "\n" +
                               c.warning + "biggest old sample: 48 bytes\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(file_text(dir / "BRV_LOG.txt").find(c.warning), std::string::npos);
        sounds.resize(static_cast<size_t>(c.sounds));
        expect_new_archive(dir / "new", archive_of(sounds));
    }
}
