/*
 * Checks how a file named on a patch line is placed and reported: whether its name is absolute
 * under POSIX or Windows rules, which directory it is joined to, and what title its slot gets. It
 * also checks three other results. One is the hint offered for a missing file whose name differs
 * from one in its directory only in blanks or letter case. Another is the error for a line that
 * names no file, and the last is the set of the user's files that the applying lines name. Files
 * are made in temporary directories, and their identities come from the file system through
 * file_id.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "patch/named_files.h"
#include "tests/support/files.h"

// Under POSIX rules only a leading "/" makes a name absolute. Under Windows rules a drive letter
// with a colon and a separator makes it absolute, as do two leading separators of either kind. A
// root without a drive, a drive without a separator, and a digit in the drive's place do not. An
// absolute name stands alone and any other is joined to the directory. Under Windows rules an
// absolute name's title is its last part, cut at either separator.
TEST(NamedFiles, AnAbsoluteNameStandsAsItIsUnderEitherSystemsRules) {
    struct Case {
        const char* name;
        bool posix;                 // absolute under POSIX rules
        bool windows;               // absolute under Windows rules
        const char* windows_title;  // the slot's title under Windows rules
    };
    const Case cases[] = {
        {"/home/me/sounds/bell.wav", true, false, "/home/me/sounds/bell.wav"},
        {"C:\\mods\\bell.wav", false, true, "bell.wav"},
        {"c:/mods/bell.wav", false, true, "bell.wav"},
        {"Z:\\bell.wav", false, true, "bell.wav"},
        {"\\\\server\\share\\bell.wav", false, true, "bell.wav"},
        {"//server/share/bell.wav", true, true, "bell.wav"},
        {"\\mods\\bell.wav", false, false, "\\mods\\bell.wav"},  // rooted on the current drive
        {"C:bell.wav", false, false, "C:bell.wav"},              // relative to drive C:'s directory
        {"1:\\bell.wav", false, false, "1:\\bell.wav"},
        {"C:", false, false, "C:"},
        {"bell.wav", false, false, "bell.wav"},
        {"sub\\bell.wav", false, false, "sub\\bell.wav"},
        {"", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_absolute_name(c.name, NameRules::kPosix), c.posix);
        EXPECT_EQ(is_absolute_name(c.name, NameRules::kWindows), c.windows);
        // The directory passed in already ends in its separator, so joining is a plain
        // concatenation.
        EXPECT_EQ(named_file_path("new\\", c.name, NameRules::kWindows),
                  c.windows ? std::string(c.name) : "new\\" + std::string(c.name));
        EXPECT_EQ(named_file_path("new/", c.name, NameRules::kPosix),
                  c.posix ? std::string(c.name) : "new/" + std::string(c.name));
        EXPECT_EQ(title_of_named_file(c.name, NameRules::kWindows), c.windows_title);
    }
    // POSIX cuts the title at "/" only.
    EXPECT_EQ(title_of_named_file("/mods/a\\b.wav", NameRules::kPosix), "a\\b.wav");
    // A name that ends in its separator has an empty last part, so its title is empty.
    EXPECT_EQ(title_of_named_file("/", NameRules::kPosix), "");
}

// Only the missing name's last part, cut by the rules' separators, is compared with the
// directory's names. A name that matches once blanks and tabs are dropped is offered under both
// rules, with how to rename the file. One that matches but for letter case is offered under POSIX
// rules only. Names near in any other way, and an empty directory, give nothing.
TEST(NamedFiles, AMissingFileIsOfferedOneThatDiffersInBlanksOrLetterCase) {
    const std::string blanks =
        "? blanks in a patch line are dropped, so it cannot name a file whose name holds "
        "one: rename the file to ";
    const std::string letter_case =
        "? letter case counts in file names here: write the name in patch_list.txt "
        "as the file has it\n";
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string posix;    // the line under POSIX rules
        std::string windows;  // and under Windows rules
    };
    const Case cases[] = {
        {"ready_upper.wav", {"a.wav", "Ready_Upper.wav"}, "  did you mean \"Ready_Upper.wav\"" + letter_case, ""},
        {"completesound.ogg",
         {"complete sound.ogg"},
         "  did you mean \"complete sound.ogg\"" + blanks + "completesound.ogg\n",
         "  did you mean \"complete sound.ogg\"" + blanks + "completesound.ogg\n"},
        {"completesound.ogg",
         {"Complete\tSound.ogg"},
         "  did you mean \"Complete\tSound.ogg\"" + blanks + "completesound.ogg\n",
         "  did you mean \"Complete\tSound.ogg\"" + blanks + "completesound.ogg\n"},
        // The last part of a path is what the directory's names are like.
        {"/home/me/Bell.wav", {"bell.wav"}, "  did you mean \"bell.wav\"" + letter_case, ""},
        {"C:\\mods\\mybell.wav", {"my bell.wav"}, "", "  did you mean \"my bell.wav\"" + blanks + "mybell.wav\n"},
        {"bell.wav", {"bells.wav", "bel.wav", "b ell .wa v x"}, "", ""},
        {"bell.wav", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(did_you_mean(c.name, c.names, NameRules::kPosix), c.posix);
        EXPECT_EQ(did_you_mean(c.name, c.names, NameRules::kWindows), c.windows);
    }
}

// An empty name makes an error that names the slot; any other name gives the empty string, meaning
// no problem.
TEST(NamedFiles, ALineThatNamesNoFileIsAProblemOfItsOwn) {
    EXPECT_EQ(unnamed_file_problem("", 9),
              "error: the line for slot 9 in patch_list.txt names no file: write the file's name after the #, "
              "or no_name to empty the slot\n");
    EXPECT_EQ(unnamed_file_problem("a.wav", 9), "");
}

// The list has lines that skip (slot -1), that name too long a file (130 bytes), that name
// nothing, or name no_name, an absolute path, a subdirectory or a missing file. name_keys holds,
// in line order, the relative names of the applying lines, missing ones included, with "./b.wav"
// keyed as "b.wav". ids holds the identities of the named files that exist, the absolute one
// included.
TEST(NamedFiles, TheUsersFilesAreThoseOfTheLinesThatApply) {
    TempDir dir;
    TempDir elsewhere;
    for (const char* name : {"a.wav", "b.wav", "skipped.wav", "long.wav", "no_name"}) put_file(dir / name, "x");
    put_file(elsewhere / "abs.wav", "x");
    make_dir(dir / "sub");
    put_file(dir / "sub/c.wav", "x");
    const std::string text = "1#a.wav\n-1#skipped.wav\n2#./b.wav\n3#" + std::string(130, 'l') +
                             "\n4#\n"
                             "5#no_name\n6#" +
                             (elsewhere / "abs.wav") + "\n7#sub/c.wav\n8#missing.wav\n";
    const PatchList list = parse_patch_list(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const UsersFiles users = users_files(dir.path() + "/", list);
    EXPECT_EQ(users.name_keys, (std::vector<std::string>{"a.wav", "b.wav", "sub/c.wav", "missing.wav"}));
    std::vector<FileId> expected;
    // Expected identities come from file_id on each file that exists; the missing file has none to
    // add.
    for (const std::string& path : {dir / "a.wav", dir / "b.wav", elsewhere / "abs.wav", dir / "sub/c.wav"}) {
        FileId id;
        ASSERT_TRUE(file_id(path, id)) << path;
        expected.push_back(id);
    }
    // users.ids is compared with the identities in sorted order, so it is expected to be sorted.
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(users.ids == expected);
}

// The hint lists the directory of the missing file's path. A file there whose name differs only in
// case is offered with its name as it is on disk.
TEST(NamedFiles, TheHintListsTheMissingFilesDirectory) {
    TempDir dir;
    put_file(dir / "Ready_Upper.wav", "x");
    put_file(dir / "there.wav", "x");
    EXPECT_EQ(missing_file_hint(dir / "ready_upper.wav", "ready_upper.wav"),
              "  did you mean \"Ready_Upper.wav\"? letter case counts in file names here: write the name in "
              "patch_list.txt as the file has it\n");
    // A file that is there, or one whose directory is missing, gets none.
    EXPECT_EQ(missing_file_hint(dir / "there.wav", "there.wav"), "");
    // A directory that is missing cannot be listed, and that gives no hint rather than an error.
    EXPECT_EQ(missing_file_hint(dir / "gone/ready_upper.wav", "gone/ready_upper.wav"), "");
}
