// Faults from outside the tool, end to end: the disk fills up while phase1
// writes WAV files, the new directory cannot be written or does not exist,
// the old data file is shorter than its index says, the run log cannot be
// created. Every one must end the run with status 255 and say what went
// wrong, and none may change the old archive or an archive that an earlier
// run left in the new directory, or leave a temporary file behind.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/test_support.h"

namespace {

const char* const kTooLarge = under_wine() ? kWineFileTooLarge : "File too large";
// Stands for the scene's directory in an expected text.
constexpr const char* scene_dir_placeholder = "<scene>";

constexpr const char* kEarlierIndex = "index of an earlier run";
constexpr const char* kEarlierSounds = "sounds of an earlier run";

// The old archive and, unless `new_dir` is empty, an earlier archive in
// that directory; remembers the old archive's bytes.
struct Scene {
    TempDir dir;
    Bytes old_index;
    Bytes old_data;

    explicit Scene(const std::vector<ArchiveSound>& sounds, const std::string& new_dir = "new") {
        write_old_archive(dir.path(), sounds);
        std::filesystem::remove(dir / "new");
        if (!new_dir.empty()) {
            make_dir(dir / new_dir);
            put_file(dir / (new_dir + "/soundidx.mul"), kEarlierIndex);
            put_file(dir / (new_dir + "/sound.mul"), kEarlierSounds);
            put_file(dir / (new_dir + "/patch_list.txt"), "");
        }
        old_index = file_bytes(dir / "old/soundidx.mul");
        old_data = file_bytes(dir / "old/sound.mul");
    }

    // The old archive as it was, the earlier archive in `new_dir` as it was
    // (when there is one), and no temporary file of a new archive.
    void expect_untouched(const std::string& what, const std::string& new_dir = "new") const {
        EXPECT_TRUE(file_bytes(dir / "old/soundidx.mul") == old_index) << what;
        EXPECT_TRUE(file_bytes(dir / "old/sound.mul") == old_data) << what;
        if (!new_dir.empty()) {
            EXPECT_EQ(file_text(dir / (new_dir + "/soundidx.mul")), kEarlierIndex) << what;
            EXPECT_EQ(file_text(dir / (new_dir + "/sound.mul")), kEarlierSounds) << what;
            EXPECT_EQ(temporary_files(dir / new_dir), "") << what;
        }
    }
};

// Three entries of 132 bytes, at offsets 0, 132 and 264.
std::vector<ArchiveSound> three_sounds() {
    return {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}, {2, "c", sample_bytes(100, 3)}};
}

std::string log_of(const Scene& scene) { return file_text(scene.dir / "BRV_LOG.txt"); }

}  // namespace

TEST(Faults, DiskFullWhileExtractingWavFiles) {
    // The file-size limit stands for a disk that fills up: a write past it
    // fails with EFBIG. Each WAV file is written whole or reported; the
    // remaining sounds are still tried, and the run fails.
    struct Case {
        const char* what;
        uint64_t limit;
        std::string console_tail;
        std::string log;
        std::vector<std::pair<std::string, bool>> wav_files;  // name, written whole
    };
    const std::vector<ArchiveSound> sounds = {{0, "small", sample_bytes(1000, 1)},
                                              {1, "big", sample_bytes(40000, 2)},
                                              {2, "after", sample_bytes(1000, 3)}};
    const Case cases[] = {
        {"full in the middle of the big sound's data", 30000, "...\nerror extracting wavs\n",
         "title: small offset: 0 length: 1000 index: 0\n"
         "title: big\ncouldnt write wav data\n  new" + sep() + "i_1_big: " + kTooLarge +
             "\n offset: 1032 length: 40000 index: 1\n"
             "title: after offset: 41064 length: 1000 index: 2\n",
         {{"i_0_small", true}, {"i_1_big", false}, {"i_2_after", true}}},
        // Not even a header fits, nor the run log: its loss is reported too.
        {"full before the first header", 40,
         "...\nerror extracting wavs\nwarning: BRV_LOG.txt could not be written completely\n"
         "  " + std::string(scene_dir_placeholder) + sep() + "BRV_LOG.txt: " + kTooLarge + "\n",
         std::string("title: small\ncouldnt write wav-header\n  new" + sep() + "i_0_small: " + kTooLarge)
             .substr(0, 40),
         {{"i_0_small", false}, {"i_1_big", false}, {"i_2_after", false}}},
    };
    for (const Case& c : cases) {
        // A wrapper such as valgrind, or Wine, writes files of its own
        // before the tool starts.
        if (c.limit < 4096 && (under_test_wrapper() || under_wine())) continue;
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
            const Bytes wav = file_bytes(scene.dir / ("new/" + name));
            EXPECT_EQ(wav == wav_file(sounds[k].samples), whole) << c.what << ": " << name;
            EXPECT_LE(wav.size(), c.limit) << c.what << ": " << name;
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Faults, ReadOnlyNewDirectory) {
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
    EXPECT_EQ(run.out, run_head("old", "new", 2, 132) + "\nerror extracting wavs\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(log_of(scene), "title: a\ncant create output file\n  new/i_0_a: Permission denied\n"
                             "title: b\ncant create output file\n  new/i_1_b: Permission denied\n");
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a"));
    EXPECT_FALSE(file_exists(scene.dir / "new/i_1_b"));
    scene.expect_untouched("read-only");
}

TEST(Faults, NewDirectoryThatCannotBeMadeIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string new_dir;  // the argument
        std::string file;     // a regular file to put in the way, if any
        std::string message;
    };
    const std::string cannot = " does not exist and cannot be created (a missing directory is "
                               "created only where its parent directory exists)\n";
    const Case cases[] = {
        {"below a missing directory", "missing/new", "",
         "error: new_sound_dir missing/new" + cannot + "  missing/new: " +
             (under_wine() ? kWinePathNotFound : "No such file or directory") + "\n"},
        {"a regular file", "plain", "plain", "error: new_sound_dir plain is not a directory\n"},
        {"below a regular file", "plain/new", "plain",
         "error: new_sound_dir plain/new" + cannot + "  plain/new: " +
             (under_wine() ? kWinePathNotFound : "Not a directory") + "\n"},
    };
    for (const Case& c : cases) {
        Scene scene({{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}}, "");
        if (!c.file.empty()) put_file(scene.dir / c.file, "not a directory");
        const RunResult run = run_tool({"old", c.new_dir}, scene.dir.path());
        const std::string head = run_head("old", tool_path(c.new_dir), 2, 132);
        EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) + c.message) << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_FALSE(file_exists(scene.dir / "BRV_LOG.txt")) << c.what;
        // Nothing was created in its place.
        if (c.file.empty()) {
            EXPECT_FALSE(file_exists(scene.dir / "missing")) << c.what;
        } else {
            EXPECT_EQ(file_text(scene.dir / c.file), "not a directory") << c.what;
        }
        scene.expect_untouched(c.what, "");
    }
}

TEST(Faults, DirectoryInTheWayOfOneWavFile) {
    // Unlike permission bits, this stops root too: the one slot is reported,
    // the others are extracted, and the run fails before phase2.
    const std::vector<ArchiveSound> sounds = three_sounds();
    Scene scene(sounds);
    make_dir(scene.dir / "new/i_1_b");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 3, 132) + "..\nerror extracting wavs\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(log_of(scene),
              "title: a offset: 0 length: 100 index: 0\n"
              "title: b\ncant create output file\n  new" + sep() + "i_1_b: " +
                  (under_wine() ? kWineAccessDenied : "Is a directory") + "\n"
                  "title: c offset: 264 length: 100 index: 2\n");
    EXPECT_EQ(file_bytes(scene.dir / "new/i_0_a"), wav_file(sounds[0].samples));
    EXPECT_EQ(file_bytes(scene.dir / "new/i_2_c"), wav_file(sounds[2].samples));
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "new/i_1_b"));
    scene.expect_untouched("directory in the way");
}

TEST(Faults, OldDataFileShorterThanItsIndexSays) {
    // The data file of three_sounds() is cut.
    struct Case {
        const char* what;
        size_t kept;  // bytes of the data file that remain
        std::string console_tail;
        std::string log;
        std::vector<bool> extracted;
    };
    const auto short_read = [](int index, int got, int start) {
        return "error reading sound file, index: " + std::to_string(index) + " read: " +
               std::to_string(got) + "\n  old" + sep() + "sound.mul: the file holds only " +
               std::to_string(got) + " of this sound's 132 bytes, which start at byte " +
               std::to_string(start) + "\n";
    };
    const Case cases[] = {
        {"cut in the second entry's samples", 200, ".\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n" + short_read(1, 68, 132) + short_read(2, 0, 264),
         {true, false, false}},
        {"cut in the third entry's title field", 280, "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" + short_read(2, 16, 264),
         {true, true, false}},
        {"cut one byte short", 395, "..\nerror extracting wavs\n",
         "title: a offset: 0 length: 100 index: 0\n"
         "title: b offset: 132 length: 100 index: 1\n" + short_read(2, 131, 264),
         {true, true, false}},
        {"empty", 0, "\nerror extracting wavs\n",
         short_read(0, 0, 0) + short_read(1, 0, 132) + short_read(2, 0, 264), {false, false, false}},
    };
    const std::vector<ArchiveSound> sounds = three_sounds();
    for (const Case& c : cases) {
        Scene scene(sounds);
        Bytes cut = scene.old_data;
        cut.resize(c.kept);
        put_file(scene.dir / "old/sound.mul", cut);
        scene.old_data = cut;
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        EXPECT_EQ(run.out, run_head("old", "new", 3, 132) + c.console_tail) << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(log_of(scene), c.log) << c.what;
        // A WAV file holds its own sound or does not exist: never the bytes
        // of another sound or of an earlier read.
        const char* names[] = {"new/i_0_a", "new/i_1_b", "new/i_2_c"};
        for (size_t k = 0; k < sounds.size(); ++k) {
            if (c.extracted[k]) {
                EXPECT_EQ(file_bytes(scene.dir / names[k]), wav_file(sounds[k].samples))
                    << c.what << ": " << names[k];
            } else {
                EXPECT_FALSE(file_exists(scene.dir / names[k])) << c.what << ": " << names[k];
            }
        }
        scene.expect_untouched(c.what);
    }
}

TEST(Faults, RunLogThatCannotBeCreated) {
    // A directory named like the run log: this stops root too.
    Scene scene({{0, "a", sample_bytes(100, 1)}});
    make_dir(scene.dir / "BRV_LOG.txt");
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 1, 132) + "couldnt open logfile\n  " +
                           tool_path(scene.dir / "BRV_LOG.txt") + ": " +
                           (under_wine() ? kWineAccessDenied : "Is a directory") + "\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a"));
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "BRV_LOG.txt"));
    scene.expect_untouched("run log");
}
