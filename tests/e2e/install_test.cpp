// The modding loop closed, end to end: --install puts the new pair into
// the game's directory and keeps the game's own pair once; later runs read
// the game's sounds from the kept pair; a pair copied in by hand is
// refused as brevalt's own; a game update after an install is the new
// baseline; --restore puts the game's own pair back. Every case checks the
// game's directory byte for byte, and that nothing of the user's is lost.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/steer.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

std::vector<ArchiveSound> the_games_sounds(unsigned seed = 1) { return four_sounds(2000, 100, seed); }

const Bytes kUsersSound = wav_file(sample_bytes(1500, 77));

// The game's directory in game/, the new directory in new/ (or elsewhere),
// a file of the user's that a line names.
struct Modding {
    TempDir dir;
    std::string game;
    std::string new_dir;
    std::vector<ArchiveSound> sounds = the_games_sounds();
    Bytes game_index;
    Bytes game_data;

    explicit Modding(const std::string& new_at = "") {
        game = dir / "game";
        new_dir = new_at.empty() ? dir / "new" : new_at;
        put_game(sounds);
        make_dir(new_dir);
        put_file(new_dir + "/mine.wav", kUsersSound);
        put_file(new_dir + "/patch_list.txt", "1#mine.wav\n");
    }
    void put_game(const std::vector<ArchiveSound>& with) {
        Bytes index;
        Bytes data;
        build_archive(with, index, data);
        make_dir(game);
        put_file(game + "/soundidx.mul", index);
        put_file(game + "/sound.mul", data);
        game_index = index;
        game_data = data;
    }
    RunResult run(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args = options;
        args.push_back(game);
        args.push_back(new_dir);
        return run_tool(args, dir.path());
    }
    Archive wanted(const std::vector<ArchiveSound>& game_now) const {
        std::vector<ArchiveSound> patched = game_now;
        patched[1] = {1, "mine.wav", sample_bytes(1500, 77)};
        return archive_of(patched);
    }
    // The folders that keep a game's own pair, by name.
    std::vector<std::string> kept_folders() const {
        std::vector<std::string> folders;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(game + "/brevalt-original", ignored)) {
            if (entry.is_directory()) folders.push_back(entry.path().string());
        }
        std::sort(folders.begin(), folders.end());
        return folders;
    }
    // Every file of the user's in new/ is as it was.
    void expect_users_files() const { EXPECT_EQ(file_bytes(new_dir + "/mine.wav"), kUsersSound); }
};

std::string files_in(const std::string& dir) {
    std::string names;
    std::vector<std::string> sorted;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) sorted.push_back(entry.path().filename().string());
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) names += name + "\n";
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with_line(const std::string& text, const std::string& line) {
    const std::string end = line + "\n";
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(Install, PutsTheNewPairInAndKeepsTheGamesOwnAndAnUnchangedRerunLeavesItSo) {
    Modding m;
    const RunResult installed = m.run({"--install"});
    ASSERT_EQ(installed.status, 0) << installed.out;
    EXPECT_TRUE(holds_archive(m.game, m.wanted(m.sounds)));
    ASSERT_EQ(m.kept_folders().size(), 1u);
    const std::string kept = m.kept_folders()[0];
    EXPECT_EQ(file_bytes(kept + "/sound.mul"), m.game_data);
    EXPECT_EQ(file_bytes(kept + "/soundidx.mul"), m.game_index);
    EXPECT_TRUE(ends_with_line(installed.out, "installed: the game's directory " + tool_path(m.game) +
                                                  " holds the new pair, and " + tool_path(kept) +
                                                  " keeps the game's own; to take it back out: brevalt --restore " +
                                                  tool_path(m.game) + " " + tool_path(m.new_dir)))
        << installed.out;

    // The next run, without --install: the game's sounds come from the
    // kept pair; the game's directory and the WAV files stay as they are.
    std::map<std::string, Bytes> wavs;
    for (const ArchiveSound& sound : m.sounds) {
        const std::string name = m.new_dir + "/i_" + std::to_string(sound.slot) + "_" + sound.title;
        wavs[name] = file_bytes(name);
        EXPECT_EQ(wavs[name], wav_file(sound.samples)) << name;
    }
    const std::string game_files = files_in(m.game);
    const RunResult again = m.run();
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(contains(again.out,
                         "the game's directory holds the pair that brevalt installed; the game's own "
                         "sounds are read from " +
                             tool_path(kept) + "\n"))
        << again.out;
    EXPECT_TRUE(holds_archive(m.game, m.wanted(m.sounds)));
    EXPECT_EQ(files_in(m.game), game_files);
    expect_new_archive(m.new_dir, m.wanted(m.sounds));
    for (const auto& [name, bytes] : wavs) EXPECT_EQ(file_bytes(name), bytes) << name;
    EXPECT_EQ(files_in(m.new_dir).find("i_1_i_1"), std::string::npos);
    m.expect_users_files();
}

TEST(Install, ASecondInstallAfterAnEditReplacesTheInstalledPairAndKeepsTheOriginalOnce) {
    Modding m;
    ASSERT_EQ(m.run({"--install"}).status, 0);
    const Bytes edited = wav_file(sample_bytes(900, 5));
    put_file(m.new_dir + "/mine.wav", edited);
    const RunResult again = m.run({"--install"});
    EXPECT_EQ(again.status, 0) << again.out;
    std::vector<ArchiveSound> patched = m.sounds;
    patched[1] = {1, "mine.wav", sample_bytes(900, 5)};
    EXPECT_TRUE(holds_archive(m.game, archive_of(patched)));
    ASSERT_EQ(m.kept_folders().size(), 1u);
    EXPECT_EQ(file_bytes(m.kept_folders()[0] + "/sound.mul"), m.game_data);
    EXPECT_EQ(temporary_files(m.game), "");
}

// The running game holds its sound.mul open without sharing its deletion,
// as Windows programs do: --install is refused before anything is made, and
// is told to close the game; with the pair installed and still held, a run
// without --install builds in the new directory as before, since the pair
// went in as copies, not as second names of the new directory's files.
TEST(Install, AGameThatHoldsItsSoundMulIsToldToCloseAndItsHoldStopsNoBuild) {
    if (!under_wine()) GTEST_SKIP() << "a file held so that it cannot be renamed is Windows' own";
    Modding m;
    {
        WineHolder game_runs(WineHolder::What::kFile, m.game + "/sound.mul");
        ASSERT_TRUE(game_runs.holding()) << game_runs.why();
        const RunResult refused = m.run({"--install"});
        EXPECT_EQ(refused.status, 255) << refused.out;
        EXPECT_TRUE(contains(refused.out, "error: " + tool_path(m.game) + sep() +
                                              "sound.mul is in use: the game (or another program) holds it open; "
                                              "close the game and run again; nothing was changed\n"))
            << refused.out;
        EXPECT_EQ(files_in(m.game), "sound.mul\nsoundidx.mul\n");
        EXPECT_EQ(file_bytes(m.game + "/sound.mul"), m.game_data);
    }
    ASSERT_EQ(m.run({"--install"}).status, 0);

    WineHolder game_runs(WineHolder::What::kFile, m.game + "/sound.mul");
    ASSERT_TRUE(game_runs.holding()) << game_runs.why();
    const Bytes edited = wav_file(sample_bytes(900, 5));
    put_file(m.new_dir + "/mine.wav", edited);
    const RunResult built = m.run();
    EXPECT_EQ(built.status, 0) << built.out;
    std::vector<ArchiveSound> patched = m.sounds;
    patched[1] = {1, "mine.wav", sample_bytes(900, 5)};
    expect_new_archive(m.new_dir, archive_of(patched));
    EXPECT_TRUE(holds_archive(m.game, m.wanted(m.sounds)));
    EXPECT_EQ(temporary_files(m.new_dir), "");
}

TEST(Install, APairCopiedInByHandIsRefusedAsBrevaltsOwn) {
    // The walkthrough's old last step: the new pair copied over the game's
    // by hand. The next run refuses to extract brevalt's own archive as
    // the game's, says so and what to do, and writes nothing.
    Modding m;
    ASSERT_EQ(m.run().status, 0);
    fs::copy_file(m.new_dir + "/sound.mul", m.game + "/sound.mul", fs::copy_options::overwrite_existing);
    fs::copy_file(m.new_dir + "/soundidx.mul", m.game + "/soundidx.mul", fs::copy_options::overwrite_existing);
    const std::string before = files_in(m.new_dir);
    fs::remove(m.dir / "BRV_LOG.txt");
    const RunResult run = m.run();
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_TRUE(contains(run.out, "error: the game's directory " + tool_path(m.game) +
                                      " holds the archive that brevalt built in " + tool_path(m.new_dir) + " on "))
        << run.out;
    EXPECT_TRUE(contains(run.out, "the game's updater or its repair, or a backup")) << run.out;
    EXPECT_TRUE(contains(run.out, "brevalt --restore")) << run.out;
    EXPECT_EQ(files_in(m.new_dir), before);
    EXPECT_FALSE(file_exists(m.dir / "BRV_LOG.txt"));
    // No WAV file of brevalt's own titles, nothing of the user's touched.
    EXPECT_EQ(files_in(m.new_dir).find("i_1_mine"), std::string::npos);
    m.expect_users_files();
}

TEST(Install, AGameUpdateAfterAnInstallIsTheNewBaseline) {
    // The game's updater replaces the installed pair with a new original.
    // The next run takes it as the game's own (the WAV files follow it);
    // the next --install keeps it beside the older original, which stays.
    Modding m;
    ASSERT_EQ(m.run({"--install"}).status, 0);
    const std::string first_kept = m.kept_folders()[0];
    const Bytes first_data = m.game_data;
    std::vector<ArchiveSound> updated = the_games_sounds(31);
    fs::remove(m.game + "/sound.mul");
    fs::remove(m.game + "/soundidx.mul");
    m.put_game(updated);
    const RunResult run = m.run();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "the pair in " + tool_path(m.game) +
                                      " is no longer the one that brevalt installed (the game's update?): brevalt "
                                      "takes it as the game's own; the game's earlier pair, which brevalt kept in " +
                                      tool_path(first_kept) + ", may be deleted\n"))
        << run.out;
    expect_new_archive(m.new_dir, m.wanted(updated));
    EXPECT_EQ(file_bytes(m.new_dir + "/i_0_a"), wav_file(updated[0].samples));
    // The game's directory is the update's, untouched by a run without
    // --install.
    EXPECT_EQ(file_bytes(m.game + "/sound.mul"), m.game_data);

    const RunResult again = m.run({"--install"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(holds_archive(m.game, m.wanted(updated)));
    const std::vector<std::string> kept = m.kept_folders();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(file_bytes(first_kept + "/sound.mul"), first_data);
    const std::string second_kept = kept[0] == first_kept ? kept[1] : kept[0];
    EXPECT_EQ(file_bytes(second_kept + "/sound.mul"), m.game_data);
    EXPECT_TRUE(contains(again.out, "the game's earlier pair, kept in " + tool_path(first_kept) +
                                        " before the game's update, stays there: delete that folder if you do not "
                                        "need it\n"))
        << again.out;
}

TEST(Install, AnUpdateOfTheGamesSoundidxMulAloneIsTheGamesOwn) {
    // The updater writes a new soundidx.mul alone (slot 3 taken out) beside
    // the installed sound.mul: the pair is no longer the one installed, and
    // the run says so, whichever of the two files changed.
    Modding m;
    ASSERT_EQ(m.run({"--install"}).status, 0);
    Bytes index = file_bytes(m.game + "/soundidx.mul");
    constexpr ptrdiff_t kSlot3 = 3 * 12;  // the index record of slot 3
    std::fill(index.begin() + kSlot3, index.begin() + kSlot3 + 8, uint8_t{0xFF});
    fs::remove(m.game + "/soundidx.mul");
    put_file(m.game + "/soundidx.mul", index);
    const RunResult run = m.run();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "the pair in " + tool_path(m.game) +
                                      " is no longer the one that brevalt installed (the game's update?)"))
        << run.out;
    std::vector<ArchiveSound> now = m.sounds;
    now.pop_back();
    expect_new_archive(m.new_dir, m.wanted(now));
    EXPECT_EQ(file_bytes(m.game + "/soundidx.mul"), index);
}

TEST(Install, RestorePutsTheGamesOwnPairBackAndARunAfterItReadsTheGame) {
    Modding m;
    ASSERT_EQ(m.run({"--install"}).status, 0);
    const std::string new_files = files_in(m.new_dir);
    const RunResult restored = m.run({"--restore"});
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(file_bytes(m.game + "/sound.mul"), m.game_data);
    EXPECT_EQ(file_bytes(m.game + "/soundidx.mul"), m.game_index);
    EXPECT_EQ(m.kept_folders().size(), 0u);
    EXPECT_EQ(files_in(m.new_dir), new_files);
    EXPECT_TRUE(contains(restored.out, "put the game's own soundidx.mul and sound.mul back into " + tool_path(m.game)))
        << restored.out;
    const RunResult run = m.run();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(contains(run.out, "brevalt installed")) << run.out;
    expect_new_archive(m.new_dir, m.wanted(m.sounds));
    EXPECT_EQ(file_bytes(m.game + "/sound.mul"), m.game_data);
}

TEST(Install, RestoreIsRefusedWhereTheGameNoLongerHoldsTheInstalledPair) {
    Modding m;
    ASSERT_EQ(m.run({"--install"}).status, 0);
    const Bytes users = sample_bytes(7000, 3);
    put_file(m.game + "/sound.mul", users);
    const std::string game_files = files_in(m.game);
    const RunResult run = m.run({"--restore"});
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_TRUE(contains(run.out, "error: --restore: the game's directory " + tool_path(m.game) +
                                      " does not hold the pair that brevalt installed"))
        << run.out;
    EXPECT_EQ(file_bytes(m.game + "/sound.mul"), users);
    EXPECT_EQ(files_in(m.game), game_files);
    ASSERT_EQ(m.kept_folders().size(), 1u);
}

TEST(Install, RefusalsChangeNothingInTheGamesDirectory) {
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::function<bool(Modding&, RunLimits&)> prepare;  // false: skip
        std::string says;
    };
    const Case cases[] = {
        {"both options",
         {"--install", "--restore"},
         [](Modding&, RunLimits&) { return true; },
         "error: --install and --restore were given together"},
        {"a game's directory that cannot be written",
         {"--install"},
         [](Modding& m, RunLimits& limits) {
             limits.obey_permissions = true;
             fs::permissions(m.game, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
             return creation_refused(m.game, limits);
         },
         "error: brevalt cannot write into the game's directory "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (under_wine() && c.options.size() == 1) continue;  // Wine keeps no POSIX modes
        Modding m;
        RunLimits limits;
        if (!c.prepare(m, limits)) continue;
        std::vector<std::string> args = c.options;
        args.push_back(m.game);
        args.push_back(m.new_dir);
        const RunResult run = run_tool(args, m.dir.path(), limits);
        EXPECT_EQ(run.status, 255) << run.out;
        EXPECT_TRUE(contains(run.out, c.says)) << run.out;
        EXPECT_EQ(files_in(m.game), "sound.mul\nsoundidx.mul\n");
        EXPECT_EQ(file_bytes(m.game + "/sound.mul"), m.game_data);
        EXPECT_FALSE(file_exists(m.new_dir + "/sound.mul"));
    }
}

TEST(Install, ANewDirectoryOnAnotherDiskIsCopiedIn) {
    // No second name across file systems: the new pair is copied into the
    // game's directory, synced and checked, then renamed into place.
    if (under_wine()) GTEST_SKIP() << "the disk is a Linux mount";
    LoopMount disk(LoopMount::Kind::kExt4);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    Modding m(disk / "new");
    const RunResult run = m.run({"--install"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(holds_archive(m.game, m.wanted(m.sounds)));
    struct stat st {};
    ASSERT_EQ(stat((m.game + "/sound.mul").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(temporary_files(m.game), "");
    m.expect_users_files();
}

namespace {

const char* const kCallsThatChangeAFile =
    "openat,write,fdatasync,fsync,ftruncate,rename,renameat,renameat2,unlink,unlinkat,"
    "link,linkat,mkdir,mkdirat,rmdir";

// The calls of a trace (written with -y) that change a file in the game's
// or the new directory, each with its number among the calls of its name.
std::vector<std::pair<std::string, int>> calls_that_change_a_file(const std::string& trace) {
    std::vector<std::pair<std::string, int>> calls;
    std::map<std::string, int> seen;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('(');
        const size_t start = line.find_first_not_of("0123456789 ");
        if (open == std::string::npos || start == std::string::npos || start >= open ||
            line.find(" = ") == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(start, open - start);
        const int number = ++seen[name];
        const std::string args = line.substr(open);
        const bool ours = args.find("/game/") != std::string::npos || args.find("/new/") != std::string::npos ||
                          args.find("\"game/") != std::string::npos || args.find("\"new/") != std::string::npos;
        if (ours && (name != "openat" || args.find("O_CREAT") != std::string::npos)) calls.emplace_back(name, number);
    }
    return calls;
}

void run_traced(const Modding& m, const std::string& option, const std::string& strace_options) {
    int status = 0;
    shell("cd '" + m.dir.path() + "' && " + traced_tool_command("-f -qq " + strace_options) + " " + option +
              " game new </dev/null >/dev/null 2>&1",
          status);
}

// What must hold after a killed install or restore and the run after it:
// the game's directory holds one whole pair, the game's own or the new
// one, and where the new one, the kept pair is the game's own, byte for
// byte; nothing of the tool's is left in it.
void expect_one_whole_pair(const Modding& m, const Archive& installed, const std::string& when) {
    const Bytes sound = file_bytes(m.game + "/sound.mul");
    const Bytes index = file_bytes(m.game + "/soundidx.mul");
    const bool own = sound == m.game_data && index == m.game_index;
    const bool fresh = sound == installed.data && index == installed.index;
    EXPECT_TRUE(own || fresh) << when << ": the game's directory holds neither its own pair nor the new one";
    if (fresh) {
        ASSERT_EQ(m.kept_folders().size(), 1u) << when;
        EXPECT_EQ(file_bytes(m.kept_folders()[0] + "/sound.mul"), m.game_data) << when;
        EXPECT_EQ(file_bytes(m.kept_folders()[0] + "/soundidx.mul"), m.game_index) << when;
    }
    EXPECT_EQ(temporary_files(m.game), "") << when;
    m.expect_users_files();
}

}  // namespace

TEST(Install, KilledInstallsAndRestoresLeaveTheGameAWholePairAndItsOwnKept) {
    // --install, and --restore after an install, killed at each call that
    // creates, writes, syncs, renames or removes a file in either
    // directory; then a run.
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace stops Linux system calls";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    for (const std::string option : {"--install", "--restore"}) {
        const auto prepared = [&](Modding& m) {
            if (option == "--restore") {
                ASSERT_EQ(m.run({"--install"}).status, 0);
            }
        };
        std::vector<std::pair<std::string, int>> calls;
        {
            Modding m;
            prepared(m);
            run_traced(m, option, "-y -o '" + (m.dir / "trace.txt") + "' -e trace=" + kCallsThatChangeAFile);
            calls = calls_that_change_a_file(file_text(m.dir / "trace.txt"));
        }
        ASSERT_GT(calls.size(), 5u) << option;
        for (const auto& [name, number] : calls) {
            const std::string when = option + " killed at " + name + " #" + std::to_string(number);
            Modding m;
            prepared(m);
            const Archive installed = m.wanted(m.sounds);
            run_traced(
                m, option,
                "-o /dev/null -e trace=" + name + " -e inject=" + name + ":signal=KILL:when=" + std::to_string(number));
            const RunResult after = m.run();
            EXPECT_EQ(after.status, 0) << when << after.out;
            expect_one_whole_pair(m, installed, when);
            if (HasFailure()) return;  // one broken point tells enough
        }
    }
}
