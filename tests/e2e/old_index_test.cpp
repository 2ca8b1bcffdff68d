// The old index, end to end: a record that ends the reading of the index
// before its last record is told on the console, after the index lines,
// and in the run log; the reading itself stops there, as ever. The game's
// files under names in other letter case, as a copy from a Windows disc
// may have them, are found where the file system tells case apart.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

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

TEST(OldIndex, TheGamesFilesUnderNamesInOtherLetterCaseAreFound) {
    if (under_wine()) GTEST_SKIP() << "Windows finds a name in any letter case by itself";
    struct Case {
        const char* what;
        std::vector<std::string> names;  // as the game's directory holds the pair; more than two: spares
        std::string says;                // before the index lines; or the refusal
        bool refused;
    };
    const std::string refused_sound =
        "error: old has no sound.mul, but 2 files whose names differ from it in letter case alone: SOUND.MUL, "
        "Sound.mul; brevalt cannot tell which is the game's: rename that one to sound.mul\n";
    const Case cases[] = {
        {"both in capitals",
         {"SOUNDIDX.MUL", "SOUND.MUL"},
         "note: old has no soundidx.mul and sound.mul; brevalt reads SOUNDIDX.MUL and SOUND.MUL, the same names "
         "in other letter case\n",
         false},
        {"one of them",
         {"soundidx.mul", "Sound.mul"},
         "note: old has no sound.mul; brevalt reads Sound.mul, the same name in other letter case\n",
         false},
        // The name itself wins over any other.
        {"the name itself beside another", {"soundidx.mul", "sound.mul", "SOUND.MUL"}, "", false},
        {"two of them", {"soundidx.mul", "SOUND.MUL", "Sound.mul"}, refused_sound, true},
    };
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(sounds);
        const TempDir& dir = scene.dir;
        const Bytes index = file_bytes(dir / "old/soundidx.mul");
        const Bytes data = file_bytes(dir / "old/sound.mul");
        std::remove((dir / "old/soundidx.mul").c_str());
        std::remove((dir / "old/sound.mul").c_str());
        for (const std::string& name : c.names) {
            const bool is_index = name.size() == std::string("soundidx.mul").size();
            put_file(dir / ("old/" + name), is_index ? index : data);
        }
        const RunResult run = run_tool({"old", "new"}, dir.path());
        const std::string head = run_head("old", "new", 1, 132);
        const std::string dirs = head.substr(0, head.find("reading index file"));
        if (c.refused) {
            EXPECT_EQ(run.out, dirs + c.says + kUnchangedWithPair);
            EXPECT_EQ(run.status, 255);
            EXPECT_TRUE(holds_earlier_pair(dir / "new"));
            EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
            continue;
        }
        EXPECT_EQ(run.out.substr(0, head.size() + c.says.size()), dirs + c.says + head.substr(dirs.size()));
        EXPECT_EQ(run.status, 0) << run.out;
        expect_new_archive(dir / "new", archive_of(sounds));
    }
}
