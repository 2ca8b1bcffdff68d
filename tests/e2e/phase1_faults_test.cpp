// Phase1 against faults from outside the tool, end to end: the old data
// file is missing or shorter than its index says, the disk fills up, the
// new directory cannot be written into, the run log cannot be created, a
// file appears under the name of a WAV file that phase1 is about to write.
// Every fault but the run log's ends the run with status 255 and says
// what went wrong (the run does not depend on its log), and none may
// change the old archive, an earlier pair in the new directory or a file
// of the user's, leave a temporary file behind, or leave a WAV file that
// holds anything but its own sound.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace {

const char* const kTooLarge = under_wine() ? kWineFileTooLarge : "File too large";
// Stands for the scene's directory in an expected text.
constexpr const char* scene_dir_placeholder = "<scene>";

// Three entries of 132 bytes, at offsets 0, 132 and 264.
std::vector<ArchiveSound> three_sounds() {
    return {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}, {2, "c", sample_bytes(100, 3)}};
}

std::string log_of(const Scene& scene) { return file_text(scene.dir / "BRV_LOG.txt"); }

}  // namespace

TEST(Phase1, MissingDataFile) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(4, 1)}});
    std::remove((dir / "old/sound.mul").c_str());
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 1, 36) + "cant find UO sound file\n" +
                           missing_file_line("old" + sep() + "sound.mul") + "error extracting wavs\n" +
                           kUnchangedWithoutPair);
    EXPECT_EQ(run.status, 255);
}

TEST(Phase1, OldDataFileShorterThanItsIndexSays) {
    // The data file of three_sounds() is cut.
    struct Case {
        const char* what;
        size_t kept;  // bytes of the data file that remain
        std::string console_tail;
        std::string log;
        std::vector<bool> extracted;
    };
    const auto short_read = [](int index, int got, int start) {
        return "error reading sound file, index: " + std::to_string(index) + " read: " + std::to_string(got) +
               "\n  old" + sep() + "sound.mul: the file holds only " + std::to_string(got) +
               " of this sound's 132 bytes, which start at byte " + std::to_string(start) + "\n";
    };
    const Case cases[] = {
        {"cut in the second entry's samples",
         200,
         ".\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n" + short_read(1, 68, 132) + short_read(2, 0, 264),
         {true, false, false}},
        {"cut in the third entry's title field",
         280,
         "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" +
             short_read(2, 16, 264),
         {true, true, false}},
        {"cut one byte short",
         395,
         "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" +
             short_read(2, 131, 264),
         {true, true, false}},
        {"empty",
         0,
         "\nerror extracting wavs\n",
         short_read(0, 0, 0) + short_read(1, 0, 132) + short_read(2, 0, 264),
         {false, false, false}},
    };
    const std::vector<ArchiveSound> sounds = three_sounds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(sounds);
        Bytes cut = scene.old_data;
        cut.resize(c.kept);
        put_file(scene.dir / "old/sound.mul", cut);
        scene.old_data = cut;
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        // The console names the first problem, as the log has it.
        const size_t first = c.log.find("error reading");
        EXPECT_EQ(run.out, run_head("old", "new", 3, 132) + c.console_tail +
                               "the first problem of phase1 (the run log has them all):\n" +
                               c.log.substr(first, c.log.find('\n', c.log.find('\n', first) + 1) + 1 - first) +
                               kUnchangedWithPair);
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(log_of(scene), c.log + kUnchangedWithPair);
        // A WAV file holds its own sound or does not exist: never the bytes
        // of another sound or of an earlier read.
        const char* names[] = {"new/i_0_a", "new/i_1_b", "new/i_2_c"};
        for (size_t k = 0; k < sounds.size(); ++k) {
            if (c.extracted[k]) {
                EXPECT_EQ(file_bytes(scene.dir / names[k]), wav_file(sounds[k].samples)) << c.what << ": " << names[k];
            } else {
                EXPECT_FALSE(file_exists(scene.dir / names[k])) << c.what << ": " << names[k];
            }
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Phase1, DiskFullWhileExtractingWavFiles) {
    // The file-size limit stands for a disk that fills up: a write past it
    // fails with EFBIG. phase1 stops at the first such write, removes the
    // file it could not write whole, and says why on the console.
    struct Case {
        const char* what;
        uint64_t limit;
        std::string console_tail;
        std::string log;
        std::vector<std::pair<std::string, bool>> wav_files;  // name, written whole (else: absent)
    };
    const std::vector<ArchiveSound> sounds = {
        {0, "small", sample_bytes(1000, 1)}, {1, "big", sample_bytes(40000, 2)}, {2, "after", sample_bytes(1000, 3)}};
    const std::string stopped =
        "phase1 stopped there: new has no room for more (a full disk, a quota or a limit on a "
        "file's size); make room and run brevalt again\n";
    const std::string big_failed = "couldnt write wav data\n  new" + sep() + "i_1_big: " + kTooLarge + "\n";
    const Case cases[] = {
        {"full in the middle of the big sound's data",
         30000,
         ".\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n" + big_failed + stopped +
             kUnchangedWithPair,
         "title: small offset: 0 length: 1000 index: 0\n"
         "title: big\n" +
             big_failed + stopped + kUnchangedWithPair,
         {{"i_0_small", true}, {"i_1_big", false}, {"i_2_after", false}}},
        // Not even a header fits, nor the run log: its loss is reported too.
        {"full before the first header",
         40,
         "\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n"
         "couldnt write wav-header\n  new" +
             sep() + "i_0_small: " + kTooLarge + "\n" + stopped + kUnchangedWithPair +
             "warning: BRV_LOG.txt could not be written completely\n"
             "  " +
             std::string(scene_dir_placeholder) + sep() + "BRV_LOG.txt: " + kTooLarge + "\n",
         std::string("title: small\ncouldnt write wav-header\n  new" + sep() + "i_0_small: " + kTooLarge).substr(0, 40),
         {{"i_0_small", false}, {"i_1_big", false}, {"i_2_after", false}}},
    };
    for (const Case& c : cases) {
        // A wrapper such as valgrind, or Wine, writes files of its own
        // before the tool starts.
        if (c.limit < 4096 && (under_test_wrapper() || under_wine())) continue;
        // Wine reports a write past the limit as an invalid argument, not as
        // a full disk: there phase1 goes on.
        if (under_wine()) continue;
        Scene scene(sounds);
        const RunResult run = run_tool({"old", "new"}, scene.dir.path(), RunLimits{0, c.limit});
        std::string console_tail = c.console_tail;
        const size_t at = console_tail.find(scene_dir_placeholder);
        if (at != std::string::npos) {
            console_tail.replace(at, strlen(scene_dir_placeholder), tool_path(scene.dir.path()));
        }
        EXPECT_EQ(run.out, run_head("old", "new", 3, 40032) + console_tail) << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(log_of(scene), c.log) << c.what;
        for (size_t k = 0; k < c.wav_files.size(); ++k) {
            const auto& [name, whole] = c.wav_files[k];
            const std::string path = scene.dir / ("new/" + name);
            if (whole) {
                EXPECT_TRUE(file_bytes(path) == wav_file(sounds[k].samples)) << c.what << ": " << name;
            } else {
                EXPECT_FALSE(file_exists(path)) << c.what << ": " << name;
            }
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Phase1, ReadOnlyNewDirectory) {
    if (under_wine()) GTEST_SKIP() << "Windows has no read-only directories";
    Scene scene({{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}});
    ASSERT_EQ(chmod((scene.dir / "new").c_str(), 0555), 0);
    // Root (as in CI) runs the tool without the rights that override
    // permission bits; where even that cannot be done, there is no test.
    RunLimits limits;
    limits.obey_permissions = true;
    if (!creation_refused(scene.dir / "new", limits)) {
        GTEST_SKIP() << "this user can write into a read-only directory";
    }
    const RunResult run = run_tool({"old", "new"}, scene.dir.path(), limits);
    EXPECT_EQ(run.out, run_head("old", "new", 2, 132) +
                           "\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n"
                           "cant create output file\n  new/i_0_a: Permission denied\n" +
                           kUnchangedWithPair);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(log_of(scene),
              "title: a\ncant create output file\n  new/i_0_a: Permission denied\n"
              "title: b\ncant create output file\n  new/i_1_b: Permission denied\n" +
                  std::string(kUnchangedWithPair));
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a"));
    EXPECT_FALSE(file_exists(scene.dir / "new/i_1_b"));
    scene.expect_untouched("read-only");
}

TEST(Phase1, ARunLogThatCannotBeCreatedGoesToTheNewDirectory) {
    // A directory named like the run log: this stops root too. The run
    // does not depend on its log. The closing count of a skipped patch
    // line names the log where it is.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}};
    Scene scene(sounds);
    make_dir(scene.dir / "BRV_LOG.txt");
    put_file(scene.dir / "new/patch_list.txt", "5000#x.wav\n");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    const std::string head = run_head("old", "new", 1, 132) + "couldnt open logfile\n  " +
                             tool_path(scene.dir / "BRV_LOG.txt") + ": " + "a directory, not a file\n" +
                             "the run log goes to new" + sep() + "BRV_LOG.txt instead\n";
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    const std::string counted = "1 skipped patch line: see above and new" + sep() + "BRV_LOG.txt\n";
    // The page's line is the console's alone.
    const std::string tail = summary_line(1, 0, 0, 0, 132) + kept_pair_line("new") + counted;
    const std::string console_tail = tail + page_line("new") + pair_line("old", "new", 132);
    const std::string out = without_dates(run.out);
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), console_tail.size())), console_tail) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "BRV_LOG.txt"));
    EXPECT_EQ(without_dates(file_text(scene.dir / "new/BRV_LOG.txt")),
              "title: a offset: 0 length: 100 index: 0\n"
              "invalid index number, skipping patch line\n  line 1: 5000#x.wav\n  slots are numbered from 0 to 4095\n"
              "new_offset: 0 new_length: 100 index: 0\n" +
                  tail + pair_line("old", "new", 132));
    expect_new_archive(scene.dir / "new", archive_of(sounds));
}

TEST(Phase1, AFileThatAppearsWhilePhase1RunsIsNeverOverwritten) {
    // phase1 lists the new directory once, as it starts. A file that
    // appears after that under the name of a WAV file it is about to
    // write (the user's, copied in meanwhile) is not written over: its
    // creation fails, and the run says so. The old sound.mul is a FIFO
    // that the test fills a sound at a time, so that the file surely
    // appears between the listing and the creation.
    if (under_wine()) GTEST_SKIP() << "the game's sound.mul as a FIFO is a POSIX file";
    TempDir dir;
    FedOldArchive old_archive(dir.path(), 3, 70000);
    ASSERT_TRUE(old_archive.ready());
    ASSERT_TRUE(old_archive.each_sound_fills_the_fifo());
    put_file(dir / "new/patch_list.txt", "");
    const StartedTool tool = start_tool({"old", "new"}, dir.path());
    // The tool is reading the first sound, or is done with it: it has
    // listed the directory.
    ASSERT_TRUE(old_archive.give_next(tool.pid));
    const Bytes users = wav_file(sample_bytes(500, 77));
    put_file(dir / "new/i_1_s1", users);
    while (old_archive.give_next(tool.pid)) {
    }
    old_archive.end();
    const RunResult run = finish_tool(tool);
    EXPECT_EQ(file_bytes(dir / "new/i_1_s1"), users);
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_NE(run.out.find("cant create output file\n  new/i_1_s1: "), std::string::npos) << run.out;
    EXPECT_EQ(file_bytes(dir / "new/i_2_s2"), wav_file(old_archive.sounds()[2].samples));
    EXPECT_FALSE(file_exists(dir / "new/sound.mul"));
}
