// A run with nothing to do writes nothing, end to end: the pair keeps its
// files and times, the console says since when it is up to date, and a
// change of anything the pair is built from makes the next run build it
// again, rightly.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/steer.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

const char* const kUpToDate = "the new archive is up to date: nothing changed since the run of ";

const std::vector<ArchiveSound>& game_sounds() {
    static const std::vector<ArchiveSound> sounds = {
        {0, "a", sample_bytes(2000, 1)}, {1, "b", sample_bytes(2000, 2)}, {2, "c", sample_bytes(2000, 3)}};
    return sounds;
}

// The runs of these tests see the clock 10 s ahead, so that every file made
// before a run looks settled to it: a stamp too recent to tell is the
// subject of tests of its own.
constexpr int64_t kSettled = 10000;

const Bytes& settled_named_samples() {
    static const Bytes samples = sample_bytes(1100, 8);
    return samples;
}

// One such directory for each use: a test that changes its files has one
// of its own, so that the tests of one process (valgrind runs them all in
// one) see the same files whatever their order.
const std::string& settled_game_dir(const std::string& use = "unchanged") {
    static std::map<std::string, std::unique_ptr<TempDir>> dirs;
    std::unique_ptr<TempDir>& dir = dirs[use];
    if (!dir) {
        dir = std::make_unique<TempDir>();
        write_old_archive(dir->path(), game_sounds());
        // And a file of the user's, named by its absolute path.
        put_file(*dir / "settled.wav", wav_file(settled_named_samples()));
    }
    return dir->path();
}

// A file of the user's that a line names, and a first run that built the
// pair.
struct Built {
    TempDir dir;
    std::string game;  // the settled directory of the game's files
    std::string old_dir = game + "/old";
    std::vector<ArchiveSound> sounds = game_sounds();
    Bytes mine = sample_bytes(1200, 9);
    std::string named = "mine.wav";  // as the patch line gives it
    std::string title = "mine.wav";

    // With `settled`, the line names the file of the settled directory by
    // its absolute path, which the first run does not hash. `more_lines`
    // follow that line in the patch list.
    explicit Built(bool settled = false, const std::string& use = "unchanged", int64_t first_shift = kSettled,
                   const std::string& more_lines = "")
        : game(settled_game_dir(use)) {
        make_dir(dir / "new");
        put_file(dir / "new/mine.wav", wav_file(mine));
        if (settled) {
            named = tool_path(game + "/settled.wav");
            title = "settled.wav";
            mine = settled_named_samples();
        }
        put_file(dir / "new/patch_list.txt", "1#" + named + "\n" + more_lines);
        const RunResult first = run({}, first_shift);
        EXPECT_EQ(first.status, 0) << first.out;
    }
    RunResult run(const std::vector<std::string>& options = {}, int64_t clock_shift = kSettled) const {
        std::vector<std::string> args = options;
        args.push_back(old_dir);
        args.push_back("new");
        return run_tool(args, dir.path(), tool_clock_steerable() ? clock_shifted(clock_shift) : RunLimits{});
    }
    Archive wanted() const {
        std::vector<ArchiveSound> patched = sounds;
        patched[1] = {1, title, mine};
        return archive_of(patched);
    }
    // The pair's files: inode and modification time, to tell that they
    // were not written.
    std::string pair_files() const {
        std::string files;
        for (const char* name : {"new/sound.mul", "new/soundidx.mul"}) {
            struct stat st {};
            if (stat((dir / name).c_str(), &st) == 0) {
                files += std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                         std::to_string(st.st_mtim.tv_nsec) + " ";
            }
        }
        return files;
    }
};

bool says_up_to_date(const RunResult& run) { return run.out.find(kUpToDate) != std::string::npos; }

// Files of the new pair replaced by hand with copies of themselves: other
// files of the same bytes.
void replace_by_hand(const Built& built, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string path = built.dir / ("new/" + name);
        const Bytes bytes = file_bytes(path);
        fs::remove(path);
        put_file(path, bytes);
    }
}

}  // namespace

TEST(UpToDate, AnUnchangedRerunWritesNothingAndSaysSo) {
    // Whatever the lines after the one that names mine.wav for slot 1: the
    // named files that the check compares are those that phase3 read.
    struct Case {
        const char* what;
        std::string more_lines;
        std::function<void(std::vector<ArchiveSound>&)> patch;  // the game's sounds, slot 1 patched
        int filled;
        int emptied;
    };
    const Bytes mine = sample_bytes(1200, 9);
    const Case cases[] = {
        {"one line", "", [](std::vector<ArchiveSound>&) {}, 0, 0},
        {"and a line that empties a slot", "2#no_name\n", [](std::vector<ArchiveSound>& sounds) { sounds.pop_back(); },
         0, 1},
        {"and the same file named for an empty slot", "5#mine.wav\n",
         [&](std::vector<ArchiveSound>& sounds) {
             sounds.push_back({5, "mine.wav", mine});
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built built(false, "unchanged", kSettled, c.more_lines);
        std::vector<ArchiveSound> sounds = built.sounds;
        sounds[1] = {1, built.title, built.mine};
        c.patch(sounds);
        const Archive wanted = archive_of(sounds);
        const std::string pair = built.pair_files();
        const RunResult again = built.run();
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(says_up_to_date(again)) << again.out;
        EXPECT_EQ(built.pair_files(), pair);
        expect_new_archive(built.dir / "new", wanted);
        // The same shape of run: the phases, the summary.
        const std::string phase3 = "\nphase3: creating new sound files\n" + std::string(kUpToDate);
        EXPECT_NE(again.out.find(phase3), std::string::npos) << again.out;
        const std::string summary =
            summary_line(static_cast<int>(sounds.size()), 1, c.filled, c.emptied, wanted.data.size());
        EXPECT_NE(again.out.find("\ndone\n" + summary), std::string::npos) << again.out;
        EXPECT_NE(file_text(built.dir / "BRV_LOG.txt").find(kUpToDate), std::string::npos);
    }
}

TEST(UpToDate, AnUnchangedRerunTouchesNoFileInTheNewDirectory) {
    // Traced: no file in new/ is created, written, synced, renamed or
    // removed.
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace follows Linux system calls";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    Built built;
    int status = 0;
    shell("cd '" + built.dir.path() + "' && " + clock_preload() +
              " BREVALT_TEST_CLOCK_SHIFT_MS=" + std::to_string(kSettled) + " " +
              traced_tool_command("-f -qq -y -o trace.txt -e trace=openat,write,fsync,fdatasync,ftruncate,rename,"
                                  "renameat,renameat2,unlink,unlinkat") +
              " '" + built.old_dir + "' new </dev/null >/dev/null 2>&1",
          status);
    EXPECT_EQ(status, 0);
    std::istringstream trace(file_text(built.dir / "trace.txt"));
    for (std::string line; std::getline(trace, line);) {
        if (line.find("new/") == std::string::npos) continue;
        const bool only_reads = line.find("openat(") != std::string::npos &&
                                line.find("O_CREAT") == std::string::npos &&
                                line.find("O_WRONLY") == std::string::npos && line.find("O_RDWR") == std::string::npos;
        EXPECT_TRUE(only_reads) << line;
    }
}

TEST(UpToDate, AChangeOfAnythingThePairIsBuiltFromBuildsItAgain) {
    struct Case {
        const char* what;
        std::function<void(Built&)> change;
        std::vector<std::string> options;
        // The run after the one that built again has nothing to do; not
        // where the game's files are younger than the coarsest tick.
        bool settles = true;
        bool settled_named = false;  // the line names the settled directory's file
    };
    const Case cases[] = {
        {"the patch list",
         [](Built& b) {
             put_file(b.dir / "new/patch_list.txt", "1#" + b.named + "\n7#mine.wav\n");
             b.sounds.push_back({7, "mine.wav", sample_bytes(1200, 9)});
         },
         {}},
        {"a named file edited in place with its time put back",
         [](Built& b) {
             const std::string path = b.game + "/settled.wav";
             const auto time = fs::last_write_time(path);
             b.mine = sample_bytes(1100, 10);
             put_file(path, wav_file(b.mine));
             fs::last_write_time(path, time);
         },
         {},
         true,
         true},
        {"--convert added", [](Built&) {}, {"--convert"}},
        {"the new pair replaced by hand",
         [](Built& b) {
             replace_by_hand(b, {"sound.mul", "soundidx.mul"});
         },
         {}},
        {"the new soundidx.mul alone replaced by hand", [](Built& b) { replace_by_hand(b, {"soundidx.mul"}); }, {}},
        {"the journal deleted", [](Built& b) { fs::remove(b.dir / "new/BRV_JOURNAL.txt"); }, {}},
        // Last: it changes the game's archive that the cases share.
        {"the game's sound.mul changed in place, its time put back",
         [](Built& b) {
             const std::string path = b.old_dir + "/sound.mul";
             const auto time = fs::last_write_time(path);
             Bytes data = file_bytes(path);
             b.sounds[0].samples = sample_bytes(2000, 31);
             std::copy(b.sounds[0].samples.begin(), b.sounds[0].samples.end(), data.begin() + 32);
             put_file(path, data);
             fs::last_write_time(path, time);
         },
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.options.empty() && !tool_converts()) continue;
        Built built(c.settled_named, "changed");
        c.change(built);
        const std::string pair = built.pair_files();
        const RunResult run = built.run(c.options);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_FALSE(says_up_to_date(run)) << run.out;
        EXPECT_NE(built.pair_files(), pair);
        expect_new_archive(built.dir / "new", built.wanted());
        // And the run after it has nothing to do again.
        if (c.settles) {
            EXPECT_TRUE(says_up_to_date(built.run(c.options)));
        }
    }
}

TEST(UpToDate, InputsMadeJustBeforeARunAreCheckedByTheirBytesNotBuiltAgain) {
    // The first run finds every input made just now (its clock reads 10 s
    // early): their stamps could hide a change, so it keeps their hashes.
    // The next run, with nothing changed, checks their bytes and has
    // nothing to do; it writes nothing to the pair.
    if (!tool_clock_steerable()) GTEST_SKIP() << "the clock of brevalt.exe is Wine's";
    Built built(false, "unchanged", -kSettled);
    const std::string pair = built.pair_files();
    const RunResult again = built.run();
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(says_up_to_date(again)) << again.out;
    EXPECT_EQ(built.pair_files(), pair);
    // And so does the one after it, which need not read them again.
    EXPECT_TRUE(says_up_to_date(built.run()));
}

TEST(UpToDate, AnEditThatKeptTheStampOfAFileMadeInTheSameSecondIsSeen) {
    // A run and a change must fall within one second of the clock: a
    // wrapper such as valgrind slows the run past it.
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper slows a run past the second this test needs";
    // On a file system whose times are whole seconds, a named file edited
    // within the second its first run read it keeps its stamp: the run
    // kept the hash of its bytes, and the next run builds again from the
    // edit. The same bytes: nothing to do.
    LoopMount disk(LoopMount::Kind::kExt4WholeSeconds);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    if (!tool_clock_steerable()) GTEST_SKIP() << "the clock of brevalt.exe is Wine's";
    const std::string game = settled_game_dir();
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited in the same second" : "unchanged");
        const std::string dir = disk / (edited ? "edited" : "unchanged");
        make_dir(dir + "/new");
        const Bytes mine = sample_bytes(1200, 9);
        Bytes edit = mine;
        edit[600] ^= 0x55;
        std::vector<ArchiveSound> sounds = game_sounds();
        sounds[1] = {1, "mine.wav", edited ? edit : mine};
        put_file(dir + "/new/patch_list.txt", "1#mine.wav\n");
        // Tries until the first run and the edit fall within one second.
        bool same_second = false;
        for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
            wait_for_a_new_second();
            put_file(dir + "/new/mine.wav", wav_file(mine));
            const RunResult first = run_tool({game + "/old", "new"}, dir);
            ASSERT_EQ(first.status, 0) << first.out;
            struct stat before {};
            stat((dir + "/new/mine.wav").c_str(), &before);
            if (edited) put_file(dir + "/new/mine.wav", wav_file(edit));
            struct stat after {};
            stat((dir + "/new/mine.wav").c_str(), &after);
            same_second = before.st_mtime == after.st_mtime && before.st_ctime == after.st_ctime &&
                          time(nullptr) == before.st_mtime;
        }
        ASSERT_TRUE(same_second) << "no run fell within one second";
        const RunResult again = run_tool({game + "/old", "new"}, dir, clock_shifted(kSettled));
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(says_up_to_date(again), !edited) << again.out;
        expect_new_archive(dir + "/new", archive_of(sounds));
        if (edited) {
            EXPECT_NE(file_text(dir + "/BRV_LOG.txt").find("rebuilt: mine.wav changed since the run of "),
                      std::string::npos);
        }
    }
}

namespace {

// The game's archive with slot 0's title and samples changed, of the same
// sizes: an update written into the file in place.
// The game's update, written over one file of its pair in place: in
// sound.mul, slot 0's title and sound; in soundidx.mul alone, slots 1 and
// 2 swap their entries (of one length).
void rewrite_game_in_place(const std::string& old_dir, const std::string& name, std::vector<ArchiveSound>& sounds) {
    if (name == "sound.mul") {
        sounds[0].title = "z";
        sounds[0].samples = sample_bytes(2000, 41);
    }
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    if (name == "soundidx.mul") {
        for (size_t k = 0; k < 4; ++k) std::swap(index[12 + k], index[24 + k]);
        std::swap(sounds[1].title, sounds[2].title);
        std::swap(sounds[1].samples, sounds[2].samples);
    }
    const Bytes& bytes = name == "sound.mul" ? data : index;
    FILE* file = fopen((old_dir + "/" + name).c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

bool same_times(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

TEST(UpToDate, AGameUpdateWithinTheSecondTheRunTookTheGamesStampIsSeen) {
    // A run and a change must fall within one second of the clock: a
    // wrapper such as valgrind slows the run past it.
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper slows a run past the second this test needs";
    // On a file system whose times are whole seconds, the game's sound.mul
    // is rewritten in place within the second that a run took its stamp:
    // right after the run (a game updater at work beside it), or while the
    // run is still at work, a slow disk's syncs making it last past two
    // seconds; or its soundidx.mul alone, right after the run. Its stamp
    // stays as it was; the next run must see the update all the same: a
    // new pair, and the WAV files of the sounds the update changed.
    LoopMount disk(LoopMount::Kind::kExt4WholeSeconds);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    if (!tool_clock_steerable()) GTEST_SKIP() << "the preloads do not reach brevalt.exe";
    const std::pair<bool, std::string> cases[] = {{false, "sound.mul"}, {true, "sound.mul"}, {false, "soundidx.mul"}};
    for (const auto& [during, updated] : cases) {
        SCOPED_TRACE(updated + (during ? " while the run is at work" : " right after the run"));
        const std::string dir = disk / (updated + (during ? "-during" : "-after"));
        std::vector<ArchiveSound> sounds;
        bool same_second = false;
        for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
            sounds = game_sounds();
            wait_for_a_new_second();
            write_old_archive(dir, sounds);
            put_file(dir + "/new/patch_list.txt", "");
            const struct stat before = stat_of(dir + "/old/" + updated);
            if (during) {
                RunLimits slow;
                slow.environment = {clock_preload(), "BREVALT_TEST_SLOW_SYNC_MS=1200"};
                const StartedTool tool = start_tool({"old", "new"}, dir, slow);
                // Once phase3 has made its files, before their slow syncs.
                const auto phase3_began = [&] {
                    for (const auto& entry : fs::directory_iterator(dir + "/new")) {
                        const std::string name = entry.path().filename().string();
                        if (name.rfind("sound.mul.", 0) == 0 && name.size() > 4 &&
                            name.compare(name.size() - 4, 4, ".tmp") == 0) {
                            return true;
                        }
                    }
                    return false;
                };
                for (int wait = 0; wait < 2000 && !phase3_began(); ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                rewrite_game_in_place(dir + "/old", updated, sounds);
                const RunResult first = finish_tool(tool);
                ASSERT_EQ(first.status, 0) << first.out;
            } else {
                const RunResult first = run_tool({"old", "new"}, dir);
                ASSERT_EQ(first.status, 0) << first.out;
                rewrite_game_in_place(dir + "/old", updated, sounds);
            }
            same_second = same_times(before, stat_of(dir + "/old/" + updated));
        }
        ASSERT_TRUE(same_second) << "no update fell within the second of the run's stamp";
        const RunResult next = run_tool({"old", "new"}, dir, clock_shifted(kSettled));
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_FALSE(says_up_to_date(next)) << next.out;
        expect_new_archive(dir + "/new", archive_of(sounds));
        for (const ArchiveSound& sound : sounds) {
            const std::string wav = dir + "/new/i_" + std::to_string(sound.slot) + "_" + sound.title;
            EXPECT_EQ(file_bytes(wav), wav_file(sound.samples)) << wav;
        }
        EXPECT_NE(file_text(dir + "/BRV_LOG.txt").find("rebuilt: the game's " + updated + " changed since the run of "),
                  std::string::npos);
    }
}

TEST(UpToDate, ANamedFileThatIsASymbolicLinkIsTakenAsTheFileItNames) {
    if (under_wine()) GTEST_SKIP() << "Wine cannot make symbolic links";
    Built built;
    put_file(built.dir / "elsewhere.wav", wav_file(built.mine));
    fs::create_symlink("../elsewhere.wav", built.dir / "new/link.wav");
    put_file(built.dir / "new/patch_list.txt", "1#link.wav\n");
    built.title = "link.wav";
    ASSERT_EQ(built.run().status, 0);
    const std::string pair = built.pair_files();
    const RunResult again = built.run();
    EXPECT_TRUE(says_up_to_date(again)) << again.out;
    EXPECT_EQ(built.pair_files(), pair);
    expect_new_archive(built.dir / "new", built.wanted());
    // An edit of the file it names is an edit of the named file.
    built.mine = sample_bytes(1200, 12);
    put_file(built.dir / "elsewhere.wav", wav_file(built.mine));
    EXPECT_FALSE(says_up_to_date(built.run()));
    expect_new_archive(built.dir / "new", built.wanted());
}

TEST(UpToDate, ARebuildSaysInTheRunLogWhichInputChanged) {
    struct Case {
        const char* what;
        std::function<void(Built&)> change;
        std::string reason;  // after "rebuilt: "
    };
    const auto touch = [](const std::string& path) {
        const Bytes bytes = file_bytes(path);
        fs::remove(path);
        put_file(path, bytes);
    };
    const Case cases[] = {
        {"the game's index", [&](Built& b) { touch(b.old_dir + "/soundidx.mul"); },
         "the game's soundidx.mul changed since the run of "},
        {"the game's data file", [&](Built& b) { touch(b.old_dir + "/sound.mul"); },
         "the game's sound.mul changed since the run of "},
        {"the patch list", [](Built& b) { put_file(b.dir / "new/patch_list.txt", "1#" + b.named + "\n\n"); },
         "patch_list.txt changed since the run of "},
        {"a named file", [&](Built& b) { touch(b.dir / "new/mine.wav"); }, "mine.wav changed since the run of "},
        {"a WAV file that phase1 extracted, named by a line",
         [&](Built& b) {
             put_file(b.dir / "new/patch_list.txt", "1#" + b.named + "\n2#i_2_c\n");
             ASSERT_EQ(b.run().status, 0);
             Bytes edit = file_bytes(b.dir / "new/i_2_c");
             edit[100] ^= 1;
             put_file(b.dir / "new/i_2_c", edit);
         },
         "i_2_c changed since the run of "},
        {"the new pair", [&](Built& b) { touch(b.dir / "new/sound.mul"); },
         "the new sound.mul is not the one that the run of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Built built(false, std::string("reason: ") + c.what);
        c.change(built);
        const RunResult run = built.run();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_FALSE(says_up_to_date(run)) << run.out;
        EXPECT_NE(file_text(built.dir / "BRV_LOG.txt").find("rebuilt: " + c.reason), std::string::npos)
            << file_text(built.dir / "BRV_LOG.txt");
    }
}
