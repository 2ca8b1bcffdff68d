#include "ownfiles/stamp.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"

namespace {

FileStamp stamp_at(int64_t modified, int64_t changed) {
    FileStamp s;
    s.kind = FileStamp::Kind::kFile;
    s.id = FileId{1, 2};
    s.size = 44;
    s.modified = modified;
    s.changed = changed;
    return s;
}

constexpr int64_t kSecond = 1000000000;

}  // namespace

// The window follows the times the stamp shows: parts of a second, whole
// seconds, or whole even seconds (FAT); and the clock's tick, twice, by
// which a file's time lags behind the clock.
TEST(Stamp, AStampIsTooRecentWithinTheGranularityItShows) {
    const int64_t tick = 2 * clock_tick();
    const int64_t moment = 1001 * kSecond + 500000000;  // 1001.5 s
    struct Case {
        const char* what;
        int64_t modified;
        int64_t changed;
        bool too_recent;
    };
    const Case cases[] = {
        {"fine times, older than the tick", moment - tick - 1, moment - tick - 1, false},
        {"fine times, at the edge of the tick", moment - tick + 1, moment - kSecond - 7, true},
        {"fine times, the change time at the edge", moment - kSecond - 7, moment - tick + 1, true},
        {"a time after the moment (another clock)", moment + 7, moment + 7, true},
        {"whole odd seconds, within a second", 1001 * kSecond, 999 * kSecond, true},
        {"whole odd seconds, older than a second and the tick", 999 * kSecond, 999 * kSecond, false},
        {"whole even seconds, within two seconds", 1000 * kSecond, 1000 * kSecond, true},
        {"whole even seconds, older than two seconds and the tick", 998 * kSecond, 998 * kSecond, false},
        {"long ago", 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(too_recent(stamp_at(c.modified, c.changed), moment), c.too_recent) << c.what;
    }
}

TEST(Stamp, IdentitiesSurviveWhatAFileSystemMayChangeAndTellWhatItReuses) {
    FileStamp a = stamp_at(5, 6);
    a.born = 100;
    FileStamp b = a;
    b.id.volume = 9;  // mounted again
    EXPECT_EQ(same_identity(a, b), !kVolumeSurvivesRemount);
    b = a;
    b.born = 0;  // unknown on one side
    EXPECT_TRUE(same_identity(a, b));
    b.born = 101;  // a freed inode number handed to a new file
    EXPECT_FALSE(same_identity(a, b));
    b = a;
    b.id.index = 3;
    EXPECT_FALSE(same_identity(a, b));
}

TEST(Stamp, AProofHoldsOnlyForTheSameBytes) {
    TempDir dir;
    const std::string path = dir / "f";
    put_file(path, sample_bytes(5000, 1));
    Proof proof;
    ASSERT_TRUE(prove(path, proof));
    EXPECT_EQ(proof.size, 5000u);
    EXPECT_TRUE(holds(path, proof));
    Bytes other = sample_bytes(5000, 1);
    other[4999] ^= 1;
    put_file(path, other);
    EXPECT_FALSE(holds(path, proof));
    EXPECT_FALSE(holds(dir / "missing", proof));
    EXPECT_FALSE(holds(dir.path(), proof));  // a directory
}
