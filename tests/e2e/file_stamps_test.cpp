// What the tool knows of a file without opening it: its stamp in the
// directory listing. On Windows, too, the listing gives the change time
// that the system sets at every change, so that an edit that kept its
// modification time is still seen as an edit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

TEST(FileStamps, AnEditCopiedInWithItsOldDateIsKeptThroughAGameUpdate) {
    // The edit has the extracted file's size and, as a copy that keeps
    // dates would give it, its modification time; then the game changes
    // that sound. Taken for untouched, the edit would be written over.
    std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(400, 1)}, {1, "b", sample_bytes(400, 2)}};
    Scene scene(sounds);
    ASSERT_EQ(run_tool({"old", "new"}, scene.dir.path()).status, 0);
    const std::string path = scene.dir / "new/i_0_a";
    ASSERT_TRUE(file_bytes(path) == wav_file(sounds[0].samples));
    const auto extracted_at = fs::last_write_time(path);
    // Past the coarsest change time a file system keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Bytes edited = wav_file(sample_bytes(400, 99));
    put_file(path, edited);
    fs::last_write_time(path, extracted_at);
    sounds[0].samples = sample_bytes(500, 3);
    write_old_archive(scene.dir.path(), sounds);
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(file_bytes(path) == edited);
    EXPECT_NE(run.out.find("  i_0_a: changed since brevalt extracted it\n"), std::string::npos) << run.out;
    expect_new_archive(scene.dir / "new", archive_of(sounds));
}
