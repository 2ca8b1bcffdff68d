// Names as each platform makes and reads them, end to end: file names made
// from titles, titles that are no UTF-8, any character in the directories
// and names, and the Windows forms of names: the names under which one
// directory can be given, and Windows-style arguments; and directories
// whose paths are longer than Windows' plain paths may be. Run against the
// Windows build under Wine, the same tests check the Windows side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/text.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

const std::string kRestOfEmptyPatchList =
    "\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating new sound files\n";

}  // namespace

TEST(PlatformNames, EveryTitleGivesAFileNameThatReadsBack) {
    struct Case {
        std::string title;
        std::string posix_name;  // the name phase1 writes, after "i_N_"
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
        sounds.push_back({slot, c.title, sample_bytes(40 + 4 * static_cast<size_t>(slot), 5)});
    }
    write_old_archive(dir.path(), sounds);
    // Each extracted file is named in a patch line for a second slot.
    std::vector<ArchiveSound> expected = sounds;
    for (const Case& c : cases) {
        const int slot = static_cast<int>(&c - cases);
        const std::string name = "i_" + std::to_string(slot) + "_" + (under_wine() ? c.windows_name : c.posix_name);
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
    const Archive archive = archive_of(expected);
    EXPECT_TRUE(holds_archive(dir / "new", archive));
    // And the new archive is read again without a fault.
    make_dir(dir / "again");
    put_file(dir / "again/patch_list.txt", "");
    const RunResult again = run_tool({"new", "again"}, dir.path());
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(holds_archive(dir / "again", archive));
}

TEST(PlatformNames, TitlesThatAreNoUtf8RoundTripThroughTheirFiles) {
    // Latin-1 letters as an old archive holds them, and bytes that are no
    // letter in any code page. POSIX names take the bytes as they stand;
    // Windows names take each byte that is no UTF-8 as its Windows-1252
    // character ("caf\xE9" gives i_0_café). Either way phase3 finds the
    // file again, also when a patch line names it with the same bytes.
    const std::vector<std::string> titles = {"caf\xE9", "\xC4rger\xFC\xDF", "\x80\x9F\xA0\xFF"};
    for (const std::string& title : titles) {
        TempDir dir;
        const Bytes samples = sample_bytes(64, 3);
        write_old_archive(dir.path(), {{0, title, samples}});
        put_file(dir / "new/patch_list.txt", "1#i_0_" + title + "\n");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        const std::u16string wide = utf8_to_utf16("i_0_" + title);
        const std::string on_disk = under_wine() ? utf16_to_utf8(wide) : "i_0_" + title;
        EXPECT_EQ(file_bytes(dir / ("new/" + on_disk)), wav_file(samples)) << on_disk;
        EXPECT_TRUE(holds_archive(dir / "new", archive_of({{0, title, samples}, {1, "i_0_" + title, samples}})));
    }
}

TEST(PlatformNames, AnyCharacterInTheDirectoriesAndNamesRunsTheWholeJob) {
    // Cyrillic, CJK, Polish letters and characters beyond the BMP, in the
    // current directory (where the run log goes), both directories, titles
    // and a patch-list WAV name.
    TempDir dir;
    const std::string work = "работа 作業";
    const std::string old_dir = "Игра Ультима" + sep() + "звуки 音声";
    const std::string new_dir = "新しい音 🔔 nowe dźwięki";
    make_dir(dir / work + "/Игра Ультима/звуки 音声");
    make_dir(dir / work + "/" + new_dir);
    const std::vector<ArchiveSound> sounds = {
        {0, "bell", sample_bytes(100, 1)}, {1, "Дверь", sample_bytes(120, 2)}, {2, "鐘🔔", sample_bytes(80, 3)}};
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    const std::string old_path = dir / work + "/Игра Ультима/звуки 音声";
    const std::string new_path = dir / work + "/" + new_dir;
    put_file(old_path + "/soundidx.mul", index);
    put_file(old_path + "/sound.mul", data);
    const Bytes mine = sample_bytes(60, 4);
    put_file(new_path + "/колокол🔔.wav", wav_file(mine));
    put_file(new_path + "/patch_list.txt", "1#колокол🔔.wav\n5#i_2_鐘🔔\n");
    std::vector<ArchiveSound> expected = {
        sounds[0], {1, "колокол🔔.wav", mine}, sounds[2], {5, "i_2_鐘🔔", sounds[2].samples}};
    const Archive new_archive = archive_of(expected);

    // Relative names, and then absolute ones.
    for (const auto& [old_arg, new_arg] :
         {std::pair<std::string, std::string>{old_dir, new_dir}, {old_path, new_path}}) {
        fs::remove(new_path + "/soundidx.mul");
        fs::remove(new_path + "/sound.mul");
        const RunResult run = run_tool({old_arg, new_arg}, dir / work);
        EXPECT_EQ(run.status, 0) << run.out;
        // The console shows the names as they are.
        EXPECT_EQ(run.out.rfind(banner() + "Old UO-sounds directory: " + tool_path(old_arg) +
                                    "\nNew UO-sounds directory: " + tool_path(new_arg) + "\n",
                                0),
                  0u)
            << run.out;
        EXPECT_NE(run.out.find("index: 1 (0x0001) old wav file:Дверь replaced with колокол🔔.wav\n"), std::string::npos);
        EXPECT_TRUE(file_bytes(new_path + "/i_1_Дверь") == wav_file(sounds[1].samples));
        EXPECT_TRUE(file_bytes(new_path + "/i_2_鐘🔔") == wav_file(sounds[2].samples));
        EXPECT_TRUE(holds_archive(new_path, new_archive));
        EXPECT_EQ(temporary_files(new_path), "");
        EXPECT_NE(file_text(dir / work + "/BRV_LOG.txt").find("title: Дверь offset: 132 length: 120 index: 1\n"),
                  std::string::npos);
    }
}

TEST(PlatformNames, WindowsNamesOfOneDirectoryAreRefused) {
    if (!under_wine()) GTEST_SKIP() << "Windows path forms; the tests run against a POSIX build";
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}});
    const std::string old_dir = tool_path(dir / "old");
    const std::vector<std::pair<std::string, std::string>> cases = {{"old", ".\\old"},      {"old", "old\\"},
                                                                    {"old", "OLD"},  // letter case does not count
                                                                    {old_dir, "old"},       {".\\old", old_dir + "\\."},
                                                                    {"old", "new\\..\\old"}};
    for (const auto& [a, b] : cases) {
        const RunResult run = run_tool({a, b}, dir.path());
        const std::string given = "  " + a + " and " + b + " are the same directory\n";
        EXPECT_EQ(run.out, banner() + "error: old_sound_dir & new_sound_dir have to differ\n" + given) << a << " " << b;
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_FALSE(file_exists(dir / "old/i_0_a"));
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(PlatformNames, WindowsStyleArgumentsRunTheWholeJob) {
    if (!under_wine()) GTEST_SKIP() << "Windows path forms; the tests run against a POSIX build";
    TempDir dir;
    const Bytes samples = sample_bytes(16, 4);
    write_old_archive(dir.path(), {{0, "a", samples}});
    put_file(dir / "new/patch_list.txt", "");
    const std::string new_dir = tool_path(dir / "new");
    const RunResult run = run_tool({".\\old", new_dir}, dir.path());
    EXPECT_EQ(run.out, run_head(".\\old", new_dir, 1, 48) + ".\n" + kRestOfEmptyPatchList + ".\ndone\n" +
                           summary_line(1, 0, 0, 0, 48) + page_line(new_dir) + pair_line(".\\old", new_dir, 48));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_bytes(dir / "new/i_0_a"), wav_file(samples));
    EXPECT_TRUE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(PlatformNames, DirectoriesWithPathsOf300CharactersRunTheWholeJob) {
    // Windows' plain paths end at 260 characters: the Windows build gives
    // longer ones to the system in the form that takes any length.
    TempDir dir;
    std::string nested;
    for (const char* part : {"a_directory_with_a_long_name_to_make_a_long_path_one",
                             "a_directory_with_a_long_name_to_make_a_long_path_two",
                             "a_directory_with_a_long_name_to_make_a_long_path_three",
                             "a_directory_with_a_long_name_to_make_a_long_path_four",
                             "a_directory_with_a_long_name_to_make_a_long_path_five"}) {
        nested += std::string(nested.empty() ? "" : "/") + part;
    }
    const std::string old_path = dir / nested + "/old";
    const std::string new_path = dir / nested + "/new";
    ASSERT_GE(old_path.size(), 290u);
    const std::vector<ArchiveSound> sounds = {{0, "bell", sample_bytes(100, 1)}, {1, "door", sample_bytes(120, 2)}};
    write_old_archive(dir / nested, sounds);
    const Bytes mine = sample_bytes(60, 3);
    put_file(new_path + "/mine.wav", wav_file(mine));
    put_file(new_path + "/patch_list.txt", "1#mine.wav\n2#i_0_bell\n");
    const Archive archive = archive_of({sounds[0], {1, "mine.wav", mine}, {2, "i_0_bell", sounds[0].samples}});
    std::string relative = nested;
    for (char& c : relative) c = c == '/' ? sep()[0] : c;
    // Absolute names, and then names relative to the current directory.
    for (const auto& [old_arg, new_arg] : {std::pair<std::string, std::string>{old_path, new_path},
                                           {relative + sep() + "old", relative + sep() + "new"}}) {
        fs::remove(new_path + "/soundidx.mul");
        fs::remove(new_path + "/sound.mul");
        const RunResult run = run_tool({old_arg, new_arg}, dir.path());
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(file_bytes(new_path + "/i_1_door") == wav_file(sounds[1].samples)) << old_arg;
        expect_new_archive(new_path, archive);
        EXPECT_EQ(run.out.rfind(banner() + "Old UO-sounds directory: " + tool_path(old_arg) +
                                    "\nNew UO-sounds directory: " + tool_path(new_arg) + "\n",
                                0),
                  0u)
            << run.out;
        const std::string log = file_text(dir / "BRV_LOG.txt");
        const std::string tail = summary_line(3, 1, 1, 0, 356) + pair_line(tool_path(old_arg), tool_path(new_arg), 356);
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), tail.size())), tail) << old_arg;
    }
}
