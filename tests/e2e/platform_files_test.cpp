// What the platform layer decides, end to end: file names made from titles,
// names with bytes 0x80 to 0xFF, replacing an earlier archive, and the names
// under which one directory can be given. Run against the Windows build under
// Wine, the same tests check the Windows side.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

const std::string kRestOfEmptyPatchList =
    "\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating new sound files\n";

}  // namespace

TEST(PlatformFiles, EveryTitleGivesAFileNameThatReadsBack) {
    struct Case {
        std::string title;
        std::string posix_name;    // the name phase1 writes, after "i_N_"
        std::string windows_name;
    };
    // White space cannot be written in a patch line; separators would leave
    // the new directory; Windows refuses <>:"|?* and control bytes as well.
    const Case cases[] = {
        {"a/b", "a_b", "a_b"},
        {"../up", ".._up", ".._up"},
        {"a\\b", "a\\b", "a_b"},
        {"c:d", "c:d", "c_d"},
        {"Door Open.wav", "Door_Open.wav", "Door_Open.wav"},
        {"tab\tand\nline\r", "tab_and_line_", "tab_and_line_"},
        {"<>\"|?*", "<>\"|?*", "______"},
        {"\x01\x1f#x", "\x01\x1f#x", "__#x"},
    };
    TempDir dir;
    std::vector<ArchiveSound> sounds;
    std::string patch_list;
    for (const Case& c : cases) {
        const int slot = static_cast<int>(sounds.size());
        sounds.push_back({slot, c.title, sample_bytes(40 + static_cast<size_t>(slot), 5)});
    }
    write_old_archive(dir.path(), sounds);
    // Each extracted file is named in a patch line for a second slot.
    std::vector<ArchiveSound> expected = sounds;
    for (const Case& c : cases) {
        const int slot = static_cast<int>(&c - cases);
        const std::string name =
            "i_" + std::to_string(slot) + "_" + (under_wine() ? c.windows_name : c.posix_name);
        patch_list += std::to_string(100 + slot) + "#" + name + "\n";
        expected.push_back({100 + slot, name, sounds[static_cast<size_t>(slot)].samples});
    }
    put_file(dir / "new/patch_list.txt", patch_list);
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    for (const ArchiveSound& sound : expected) {
        if (sound.slot < 100) continue;
        EXPECT_EQ(file_bytes(dir / ("new/" + sound.title)), wav_file(sound.samples)) << sound.title;
    }
    // The titles go back into the archive unchanged.
    Bytes index;
    Bytes data;
    build_archive(expected, index, data);
    EXPECT_TRUE(file_bytes(dir / "new/soundidx.mul") == index);
    EXPECT_TRUE(file_bytes(dir / "new/sound.mul") == data);
    // And the new archive is read again without a fault.
    make_dir(dir / "again");
    put_file(dir / "again/patch_list.txt", "");
    const RunResult again = run_tool({"new", "again"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(file_bytes(dir / "again/soundidx.mul") == index);
    EXPECT_TRUE(file_bytes(dir / "again/sound.mul") == data);
}

TEST(PlatformFiles, NamesWithBytesAbove0x7FAreUsedAsTheyStand) {
    // Latin-1 letters as an old archive holds them, and bytes that are no
    // letter in any code page.
    const std::vector<std::string> titles = {"caf\xE9", "\xC4rger\xFC\xDF", "\x80\x9F\xA0\xFF"};
    for (const std::string& title : titles) {
        TempDir dir;
        const Bytes samples = sample_bytes(64, 3);
        write_old_archive(dir.path(), {{0, title, samples}});
        // The patch list names the extracted file for a second slot.
        put_file(dir / "new/patch_list.txt", "1#i_0_" + title + "\n");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        if (!under_wine()) {
            // On Windows the bytes are read in the ANSI code page and stored
            // by Wine as UTF-8, so only a POSIX name can be compared bytewise.
            EXPECT_EQ(file_bytes(dir / ("new/i_0_" + title)), wav_file(samples));
        }
        Bytes index;
        Bytes data;
        build_archive({{0, title, samples}, {1, "i_0_" + title, samples}}, index, data);
        EXPECT_TRUE(file_bytes(dir / "new/soundidx.mul") == index);
        EXPECT_TRUE(file_bytes(dir / "new/sound.mul") == data);
    }
}

TEST(PlatformFiles, ASecondRunReplacesTheArchiveOfTheFirst) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "zero", sample_bytes(100, 1)},
                                              {1, "one", sample_bytes(60, 2)}};
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    put_file(dir / "new/soundidx.mul", "an index from somewhere else");
    put_file(dir / "new/sound.mul", "sounds from somewhere else");
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    for (int run_number = 1; run_number <= 2; ++run_number) {
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.status, 0) << run_number << run.out;
        EXPECT_TRUE(file_bytes(dir / "new/soundidx.mul") == index) << run_number;
        EXPECT_TRUE(file_bytes(dir / "new/sound.mul") == data) << run_number;
        EXPECT_FALSE(file_exists(dir / "new/soundidx.mul.tmp")) << run_number;
        EXPECT_FALSE(file_exists(dir / "new/sound.mul.tmp")) << run_number;
    }
}

TEST(PlatformFiles, WindowsNamesOfOneDirectoryAreRefused) {
    if (!under_wine()) GTEST_SKIP() << "Windows path forms; the tests run against a POSIX build";
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}});
    const std::string old_dir = tool_path(dir / "old");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"old", ".\\old"}, {"old", "old\\"}, {"old", "OLD"},  // letter case does not count
        {old_dir, "old"},  {".\\old", old_dir + "\\."},       {"old", "new\\..\\old"}};
    for (const auto& [a, b] : cases) {
        const RunResult run = run_tool({a, b}, dir.path());
        EXPECT_EQ(run.out, banner() + "error: old_sound_dir & new_sound_dir have to differ\n")
            << a << " " << b;
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_FALSE(file_exists(dir / "old/i_0_a"));
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(PlatformFiles, WindowsStyleArgumentsRunTheWholeJob) {
    if (!under_wine()) GTEST_SKIP() << "Windows path forms; the tests run against a POSIX build";
    TempDir dir;
    const Bytes samples = sample_bytes(16, 4);
    write_old_archive(dir.path(), {{0, "a", samples}});
    put_file(dir / "new/patch_list.txt", "");
    const std::string new_dir = tool_path(dir / "new");
    const RunResult run = run_tool({".\\old", new_dir}, dir.path());
    EXPECT_EQ(run.out, run_head(".\\old", new_dir, 1, 48) + ".\n" + kRestOfEmptyPatchList + ".\ndone\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_bytes(dir / "new/i_0_a"), wav_file(samples));
    EXPECT_TRUE(file_exists(dir / "BRV_LOG.txt"));
}
