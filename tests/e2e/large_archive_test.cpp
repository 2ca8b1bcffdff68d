// A new archive at the edge of 4 GiB, end to end. The run writes about
// 4 GiB, so these tests are built into a program of their own with the
// CTest label "large", which the everyday test command leaves out.
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"
#include "wav/wav.h"

TEST(LargeArchive, AnEntryThatWouldEndPast32BitOffsetsIsRefused) {
    // 511 entries of the biggest sound of whole frames (title field and
    // samples: 8,399,996 bytes) end at 4,292,397,956; an entry must end
    // before 0xFFFFFFFF, so the longest sound after them has 2,569,306
    // bytes. The last file holds one frame more: its samples alone would
    // still fit, its entry with the title field would not. Refused, the
    // run keeps the earlier pair and no temporary file.
    constexpr uint64_t kBigEntries = 511;
    constexpr uint64_t kBig = uint64_t{kMaxWavDataLength} / 4 * 4;
    constexpr uint64_t kEntry = kBig + 32;
    constexpr uint64_t kRoom = 0xFFFFFFFFULL - kBigEntries * kEntry;  // bytes below the mark
    constexpr uint64_t kLongestThatFits = kRoom - 1 - 32;
    constexpr uint64_t kLast = kLongestThatFits / 4 * 4 + 4;
    static_assert(kLast + 32 >= kRoom && kLast < kRoom, "the title field decides");

    Scene scene({{0, "a", sample_bytes(8, 1)}});
    const TempDir& dir = scene.dir;
    struct statvfs space {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &space), 0);
    const uint64_t free_bytes = uint64_t{space.f_bavail} * space.f_frsize;
    if (free_bytes < (uint64_t{9} << 29)) GTEST_SKIP() << "needs 4.5 GiB of free space, has " << free_bytes;

    put_file(dir / "new/big.wav", wav_file(sample_bytes(kBig, 2)));
    put_file(dir / "new/last.wav", wav_file(sample_bytes(kLast, 3)));
    std::string list;
    for (uint64_t slot = 0; slot < kBigEntries; ++slot) list += std::to_string(slot) + "#big.wav\n";
    list += std::to_string(kBigEntries) + "#last.wav\n";
    put_file(dir / "new/patch_list.txt", list);
    RunLimits limits;
    limits.seconds = 1200;
    const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
    EXPECT_EQ(run.status, 255) << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 400));
    const std::string refused = "\nnew sound file would grow past 4 GiB at last.wav\n";
    // The page of every sound is told on the console alone, after the closing line.
    const std::string tail = refused + "error patching sound mul file\n" + kUnchangedWithPair + page_line("new");
    EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), tail.size())), tail);
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const std::string log_tail = refused + kUnchangedWithPair;
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), log_tail.size())), log_tail);
    scene.expect_untouched("refused at 4 GiB");
}
