// What the tool makes of its arguments, end to end, up to the start of
// phase1: the argument count (with a hint for a quoted directory that
// swallowed its closing quote), help and version, empty arguments, one
// directory given twice under any name or the two given in the wrong order,
// a new directory that is created or refused, the allocation failure at the
// start, and an old archive that cannot be used: a missing old directory, an
// index that cannot be read, a biggest sample that does not fit. Each
// refusal ends the run with status 255. Then where the run log goes when
// the current directory refuses it or another run writes it, and a new
// directory without room for phase1.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

TEST(Arguments, AnyCountButTwoIsRefused) {
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"a", "b", "c"}};
    for (const auto& args : cases) {
        const RunResult run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, banner() + "error: instead of 2 parameters you have given " + std::to_string(args.size()) +
                               "\nusage: brevalt.exe old_sound_dir new_sound_dir\n");
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(Arguments, AQuoteGetsAHintAfterTheUsageLine) {
    TempDir dir;
    const std::string usage = "usage: brevalt.exe old_sound_dir new_sound_dir\n";
    // What cmd.exe hands over for: brevalt.exe "C:\Game\" C:\new
    const RunResult quoted = run_tool({"C:\\Game\" C:\\new"}, dir.path());
    EXPECT_EQ(quoted.out, banner() + "error: instead of 2 parameters you have given 1\n" + usage +
                              "note: an argument holds a \": a quoted directory that ends in \\ swallows "
                              "its closing quote (\\\" is a quote); leave out the last backslash: "
                              "\"C:\\Game\" instead of \"C:\\Game\\\"\n");
    EXPECT_EQ(quoted.status, 255);
    const RunResult plain = run_tool({"a", "b", "c"}, dir.path());
    EXPECT_EQ(plain.out, banner() + "error: instead of 2 parameters you have given 3\n" + usage);
}

TEST(Arguments, HelpAndVersionStandAlone) {
    TempDir dir;
    for (const std::string option : {"--help", "-h"}) {
        const RunResult run = run_tool({option}, dir.path());
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.out.rfind(banner() + "usage: brevalt.exe old_sound_dir new_sound_dir\n", 0), 0u) << run.out;
        for (const char* part : {"patch_list.txt: one line slot#file per sound, for example 12#my_bell.wav;\n",
                                 "  the file no_name empties a slot, and lines without # are ignored.\n",
                                 "  A line that starts with ; or // or \"# \" is a comment; a slot is a decimal\n",
                                 "The run log BRV_LOG.txt is written into the current directory.\n",
                                 "Exit status: 0 when the new archive was written completely"}) {
            EXPECT_NE(run.out.find(part), std::string::npos) << option << ": " << part;
        }
    }
    const RunResult version = run_tool({"--version"}, dir.path());
    EXPECT_EQ(version.out, version_line());
    EXPECT_EQ(version.status, 0);
    // Only on its own: beside another argument it is a directory name.
    const RunResult two = run_tool({"--help", "x"}, dir.path());
    EXPECT_EQ(two.status, 255);
    EXPECT_NE(two.out.find("error opening sound-index-file\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(Arguments, EmptyArgumentsAreRefusedBeforeAnythingIsReadOrWritten) {
    // As an unset shell variable gives them: "$GAME" "$OUT".
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"", "new"}, "old_sound_dir"}, {{"old", ""}, "new_sound_dir"}, {{"", ""}, "old_sound_dir and new_sound_dir"}};
    for (const auto& [args, which] : cases) {
        TempDir dir;
        write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}});
        const RunResult run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, banner() + "error: " + which + " is empty; give a directory (. for the current one)\n");
        EXPECT_EQ(run.status, 255);
        EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
        EXPECT_FALSE(file_exists(dir / "sound.mul"));
        EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
    }
}

TEST(Arguments, TheSameDirectoryUnderAnyNameIsRefused) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}});
    const Bytes index_before = file_bytes(dir / "old/soundidx.mul");
    ASSERT_EQ(symlink((dir / "old").c_str(), (dir / "link").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {{"old", "old"},       {"old", "old/"},
                                                                    {"old", "./old"},     {"old", "link"},
                                                                    {dir / "old", "old"}, {"missing", "missing"}};
    for (const auto& [a, b] : cases) {
        const RunResult run = run_tool({a, b}, dir.path());
        // The kept line names the directories by their roles; the next
        // names them as given.
        const std::string given =
            a == b ? "  both are " + a + "\n" : "  " + tool_path(a) + " and " + b + " are the same directory\n";
        EXPECT_EQ(run.out, banner() + "error: old_sound_dir & new_sound_dir have to differ\n" + given) << a << " " << b;
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_EQ(file_bytes(dir / "old/soundidx.mul"), index_before);
    EXPECT_FALSE(file_exists(dir / "old/i_0_a"));
}

TEST(Arguments, SwappedArgumentsAreRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}, {1, "b", sample_bytes(8, 2)}});
    put_file(dir / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const Bytes game_index = file_bytes(dir / "old/soundidx.mul");
    const Bytes game_data = file_bytes(dir / "old/sound.mul");
    // The working directory first, the game's directory second.
    const RunResult run = run_tool({"new", "old"}, dir.path());
    const std::string head = run_head("new", "old", 2, 40);
    EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) +
                           "error: new_sound_dir old holds a soundidx.mul and a sound.mul but no "
                           "patch_list.txt:\n"
                           "  it looks like the game's own directory, or the two directories are swapped;\n"
                           "  the order is: brevalt old_sound_dir new_sound_dir\n" +
                           unchanged_with_pair("new", "old"));
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "old"), fs::directory_iterator()), 2);
    EXPECT_TRUE(file_bytes(dir / "old/soundidx.mul") == game_index);
    EXPECT_TRUE(file_bytes(dir / "old/sound.mul") == game_data);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"), log);
}

TEST(Arguments, AMissingNewDirectoryIsCreatedWhereItsParentExists) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    write_old_archive(dir.path(), sounds);
    const RunResult run = run_tool({"old", "fresh"}, dir.path());
    std::string head = run_head("old", "fresh", 2, 132);
    head.insert(head.find("\nphase1"), "created new_sound_dir: fresh\n");
    // The first run of the walkthrough: every sound is extracted, and the
    // run stops because there is no patch list yet; its last line says
    // what to do next.
    const std::string next = "next: 2 WAV files are in fresh now; write fresh" + sep() +
                             "patch_list.txt with one line slot#file for each sound to replace (for example "
                             "12#my_bell.wav), then run brevalt again\n";
    EXPECT_EQ(run.out, head +
                           "..\n\nphase2: reading & parsing patch_file.txt\n\n"
                           "error opening patch file\n" +
                           missing_file_line("fresh" + sep() + "patch_list.txt") +
                           "error opening patch file\nerror patching sound mul file\n" +
                           unchanged_without_pair("old", "fresh") + page_line("fresh") + next);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(file_bytes(dir / "fresh/i_0_a") == wav_file(sounds[0].samples));
    EXPECT_TRUE(file_bytes(dir / "fresh/i_1_b") == wav_file(sounds[1].samples));
    EXPECT_EQ(temporary_files(dir / "fresh"), "");
}

// The tool's messages name the directories as the user gave them, where
// they once said "new_sound_dir" or "the game's directory"; a kept text
// that names them by their roles is followed by a line that names them.
TEST(Arguments, MessagesNameTheDirectoriesAsTheyWereGiven) {
    TempDir dir;
    Bytes index;
    Bytes data;
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}};
    build_archive(sounds, index, data);
    make_dir(dir / "game");
    put_file(dir / "game/soundidx.mul", index);
    put_file(dir / "game/sound.mul", data);

    // A first run stops for want of a patch list.
    const RunResult first = run_tool({"game", "mod sounds"}, dir.path());
    EXPECT_EQ(first.status, 255);
    EXPECT_TRUE(ends_with(first.out,
                          "error patching sound mul file\n"
                          "the game's directory game is as it was, and mod sounds has no soundidx.mul "
                          "and sound.mul, as before this run\n" +
                              page_line("mod sounds") + "next: 1 WAV file is in mod sounds now; write mod sounds" +
                              sep() +
                              "patch_list.txt with one line slot#file for each sound to replace (for "
                              "example 12#my_bell.wav), then run brevalt again\n"))
        << first.out;

    // An edit of an extracted file is kept, in the directory as given.
    put_file(dir / "mod sounds/i_0_a", wav_file(sample_bytes(100, 9)));
    put_file(dir / "mod sounds/patch_list.txt", "");
    const RunResult second = run_tool({"game", "mod sounds"}, dir.path());
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("kept 1 file in mod sounds that differs from the game's sound, so that no edit is "
                              "lost; its slot keeps the game's sound:\n  i_0_a: "),
              std::string::npos)
        << second.out;

    const RunResult same = run_tool({"game", "game"}, dir.path());
    EXPECT_EQ(same.out, banner() + "error: old_sound_dir & new_sound_dir have to differ\n  both are game\n");
    EXPECT_EQ(same.status, 255);
}

TEST(Arguments, ANewDirectoryThatCannotBeMadeIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::string new_dir;  // the argument
        std::string file;     // a regular file to put in the way, if any
        std::string message;
    };
    const std::string cannot =
        " does not exist and cannot be created (a missing directory is "
        "created only where its parent directory exists)\n";
    const Case cases[] = {
        {"below a missing directory", "missing/new", "",
         "error: new_sound_dir missing/new" + cannot +
             "  missing/new: " + (under_wine() ? kWinePathNotFound : "No such file or directory") + "\n"},
        {"a regular file", "plain", "plain", "error: new_sound_dir plain is not a directory\n"},
        {"below a regular file", "plain/new", "plain",
         "error: new_sound_dir plain/new" + cannot +
             "  plain/new: " + (under_wine() ? kWinePathNotFound : "Not a directory") + "\n"},
    };
    for (const Case& c : cases) {
        Scene scene({{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}}, "");
        if (!c.file.empty()) put_file(scene.dir / c.file, "not a directory");
        const RunResult run = run_tool({"old", c.new_dir}, scene.dir.path());
        const std::string head = run_head("old", tool_path(c.new_dir), 2, 132);
        EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) + c.message +
                               unchanged_without_pair("old", tool_path(c.new_dir)))
            << c.what;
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

TEST(Arguments, ANewDirectoryUnderAReadOnlyParentGetsTheSystemsReasonAlone) {
    if (under_wine()) GTEST_SKIP() << "Windows has no read-only directories";
    Scene scene({{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}}, "");
    fs::create_directory(scene.dir / "ro");
    fs::permissions(scene.dir / "ro", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    RunLimits limits;
    limits.obey_permissions = true;
    if (!creation_refused(scene.dir / "ro", limits)) GTEST_SKIP() << "this user may write into any directory";
    const RunResult run = run_tool({"old", "ro/new"}, scene.dir.path(), limits);
    const std::string head = run_head("old", "ro/new", 2, 132);
    EXPECT_EQ(run.out, head.substr(0, head.find("\nphase1")) +
                           "error: new_sound_dir ro/new does not exist and cannot be created\n"
                           "  ro/new: Permission denied\n" +
                           unchanged_without_pair("old", "ro/new"));
    EXPECT_EQ(run.status, 255);
    EXPECT_FALSE(file_exists(scene.dir / "ro/new"));
}

TEST(Arguments, AllocationFailureIsReportedBeforeTheBanner) {
    if (under_wine()) GTEST_SKIP() << "Wine itself cannot start under an address-space limit";
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper needs more address space than the tool";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#endif
#endif
    // Raise the address-space limit step by step: below some size the
    // program cannot start at all; the first size at which it runs must be
    // too small for the sample buffer, and every run that starts must
    // either report the allocation failure alone or get past it.
    TempDir dir;
    bool saw_allocation_error = false;
    bool saw_banner = false;
    for (uint64_t mib = 2; mib <= 64 && !saw_banner; ++mib) {
        const RunResult run = run_tool({}, dir.path(), RunLimits{mib << 20, 0});
        if (run.out.empty()) continue;  // could not even load
        if (run.out == "memory allocation error\n") {
            EXPECT_EQ(run.status, 255);
            saw_allocation_error = true;
        } else {
            EXPECT_EQ(run.out.rfind(banner(), 0), 0u) << run.out;
            saw_banner = true;
        }
    }
    EXPECT_TRUE(saw_allocation_error);
    EXPECT_TRUE(saw_banner);
}

TEST(Arguments, AMissingOldDirectoryIsNamedWithTheReason) {
    TempDir dir;
    make_dir(dir / "new");
    const RunResult run = run_tool({"gone", "new"}, dir.path());
    EXPECT_EQ(run.out, banner() +
                           "Old UO-sounds directory: gone\nNew UO-sounds directory: new\n\n"
                           "reading index file\nerror opening sound-index-file\n" +
                           (under_wine() ? "  gone\\soundidx.mul: " + std::string(kWinePathNotFound) + "\n"
                                         : missing_file_line("gone/soundidx.mul")) +
                           "error reading index file\n" + unchanged_without_pair("gone", "new"));
    EXPECT_EQ(run.status, 255);
}

TEST(Arguments, AnOldIndexThatCannotBeReadIsReported) {
    struct Case {
        const char* what;
        bool present;
        Bytes index;
        std::string reader_says;
    };
    Bytes index;
    Bytes data;
    build_archive({{0, "a", sample_bytes(8, 1)}}, index, data);
    const auto cut = [](int records, int bytes) {
        return "error: the index file holds " + std::to_string(records) + " whole record" + (records == 1 ? "" : "s") +
               " (" + std::to_string(bytes) + " bytes) and ends before the record of slot 4095: it looks cut short\n";
    };
    const Case cases[] = {
        {"missing", false, {}, "error opening sound-index-file\n" + missing_file_line("old" + sep() + "soundidx.mul")},
        {"empty", true, {}, cut(0, 0)},
        {"one record", true, Bytes(index.begin(), index.begin() + 12), cut(1, 12)},
        {"cut inside a record", true, Bytes(index.begin(), index.begin() + 13), cut(1, 13)},
        {"cut at record 4000", true, Bytes(index.begin(), index.begin() + 48000), cut(4000, 48000)},
        {"only empty slots", true, index_file(empty_index()), "error: the index file locates no sound\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_dir(dir / "old");
        make_dir(dir / "new");
        if (c.present) put_file(dir / "old/soundidx.mul", c.index);
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.out, banner() +
                               "Old UO-sounds directory: old\nNew UO-sounds directory: new\n\n"
                               "reading index file\n" +
                               c.reader_says + "error reading index file\n" + kUnchangedWithoutPair)
            << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
    }
}

TEST(Arguments, TheBiggestOldSampleMustFitTheSampleBuffer) {
    for (const uint32_t length : {8399999u, 8400000u}) {
        TempDir dir;
        write_old_archive(dir.path(), {{0, "small", sample_bytes(10, 1)}, {5, "big", Bytes(length - 32, 7)}});
        put_file(dir / "new/patch_list.txt", "");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        if (length < 8400000) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(file_bytes(dir / "new/i_5_big").size(), length - 32 + 44);
        } else {
            EXPECT_EQ(run.out, banner() +
                                   "Old UO-sounds directory: old\nNew UO-sounds directory: new\n\n"
                                   "reading index file\ndone\n\nnumber of wav files in old sound "
                                   "files: 2\nbiggest old sample: 8400000 bytes\nsample_buffer underlow\n" +
                                   kUnchangedWithoutPair);
            EXPECT_EQ(run.status, 255);
            EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
        }
    }
}

namespace {

// The run log of a plain run of the tool on these sounds, in a directory
// of its own, to compare another run's log with.
std::string log_of_a_plain_run(const std::vector<ArchiveSound>& sounds) {
    Scene scene(sounds);
    EXPECT_EQ(run_tool({"old", "new"}, scene.dir.path()).status, 0);
    return without_dates(file_text(scene.dir / "BRV_LOG.txt"));
}

const std::string kRestOfAPlainRun =
    "..\n\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating "
    "new sound files\n..\ndone\n";

}  // namespace

TEST(Arguments, ARunLogThatCannotBeInTheCurrentDirectoryGoesIntoTheNewOne) {
    if (under_wine()) GTEST_SKIP() << "under Wine the directory's mode does not keep the run log out";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    RunLimits limits;
    limits.obey_permissions = true;
    fs::permissions(dir.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    if (!creation_refused(dir.path(), limits)) GTEST_SKIP() << "this user may write into any directory";
    const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_dates(run.out), run_head("old", "new", 2, 132) + "couldnt open logfile\n  " +
                                          (dir / "BRV_LOG.txt") +
                                          ": Permission denied\nthe run log goes to new/BRV_LOG.txt instead\n" +
                                          kRestOfAPlainRun + summary_line(2, 0, 0, 0, 264) + kept_pair_line("new") +
                                          page_line("new") + pair_line("old", "new", 264));
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
    EXPECT_EQ(without_dates(file_text(dir / "new/BRV_LOG.txt")), log_of_a_plain_run(sounds));
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(Arguments, TwoRunsInOneCurrentDirectoryTakeTurnsWithTheRunLog) {
    // Two runs with new directories of their own, started in one
    // directory: the second waits until the first has closed the run log.
    // The test holds the log's lock as the first run would.
    if (under_wine()) GTEST_SKIP() << "the Windows build locks the run log otherwise";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    Scene scene(sounds);
    const TempDir& dir = scene.dir;
    put_file(dir / "BRV_LOG.txt", "the log of the first run\n");
    const int log = open((dir / "BRV_LOG.txt").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(log, 0);
    ASSERT_EQ(flock(log, LOCK_EX), 0);
    const StartedTool tool = start_tool({"old", "new"}, dir.path());
    std::string seen;
    const std::string waiting = "waiting for another run of brevalt, which writes its run log BRV_LOG.txt, to end\n";
    EXPECT_TRUE(read_output_until(tool, seen, waiting)) << seen;
    // Meanwhile the first run's log stays as it is, and phase1 waits.
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"), "the log of the first run\n");
    EXPECT_FALSE(file_exists(dir / "new/i_0_a"));
    close(log);
    const RunResult run = finish_tool(tool);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_dates(seen + run.out), run_head("old", "new", 2, 132) + waiting + kRestOfAPlainRun +
                                                 summary_line(2, 0, 0, 0, 264) + kept_pair_line("new") +
                                                 page_line("new") + pair_line("old", "new", 264));
    EXPECT_EQ(without_dates(file_text(dir / "BRV_LOG.txt")), log_of_a_plain_run(sounds));
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(Arguments, ANewDirectoryWithoutRoomStopsPhase1AtTheFirstFullWrite) {
    // new/ on a file system of 4 MB, and an old archive of 6 MB.
    if (under_wine()) GTEST_SKIP() << "Wine reports a full disk in its own words";
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper may write into the small file system";
    TempDir dir;
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 30; ++slot) {
        sounds.push_back({slot, "s" + std::to_string(slot), sample_bytes(200000, static_cast<unsigned>(slot))});
    }
    write_old_archive(dir.path(), sounds);
    // A small file system in place of new/, where this user may mount one.
    struct Mount {
        std::string at;
        ~Mount() {
            if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
        }
    } small;
    if (mount("tmpfs", (dir / "new").c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    }
    small.at = dir / "new";
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 255);
    // The sounds before the first that did not fit are written whole; that
    // one and none after it is there.
    const size_t full = run.out.find(": No space left on device\n");
    const size_t name = run.out.rfind("new/i_", full);
    ASSERT_TRUE(full != std::string::npos && name != std::string::npos) << run.out;
    const int first_full = std::stoi(run.out.substr(name + 6));
    EXPECT_GT(first_full, 0);
    for (const ArchiveSound& sound : sounds) {
        const std::string wav = dir / ("new/i_" + std::to_string(sound.slot) + "_" + sound.title);
        if (sound.slot < first_full) {
            EXPECT_TRUE(file_bytes(wav) == wav_file(sound.samples)) << wav;
        } else {
            EXPECT_FALSE(file_exists(wav)) << wav;
        }
    }
    EXPECT_EQ(temporary_files(dir / "new"), "");
    const std::string wav = "new/i_" + std::to_string(first_full) + "_s" + std::to_string(first_full);
    const std::string stopped =
        "couldnt write wav data\n  " + wav +
        ": No space left on device\nphase1 stopped there: new has no "
        "room for more (a full disk, a quota or a limit on a file's size); make room and run brevalt again\n" +
        kUnchangedWithoutPair;
    EXPECT_EQ(run.out, run_head("old", "new", 30, 200032) + std::string(static_cast<size_t>(first_full), '.') +
                           "\nerror extracting wavs\nthe first problem of phase1 (the run log has them all):\n" +
                           stopped);
    // The run log, too, tells only of that one problem.
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const std::string log_tail = "title: s" + std::to_string(first_full) + "\n" + stopped;
    EXPECT_EQ(log.substr(log.size() - std::min(log.size(), log_tail.size())), log_tail);
    EXPECT_EQ(log.find("couldnt"), log.rfind("couldnt"));
}
