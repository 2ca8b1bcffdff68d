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

#include "common/hash.h"
#include "common/words.h"
#include "soundfiles/build_state.h"
#include "soundfiles/journal.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

const char* const kUpToDate = "the new archive is up to date: nothing changed since the run of ";

const std::vector<ArchiveSound>& game_sounds() {
    static const std::vector<ArchiveSound> sounds = {
        {0, "a", sample_bytes(2000, 1)}, {1, "b", sample_bytes(2000, 2)}, {2, "c", sample_bytes(2000, 3)}};
    return sounds;
}

// The game's archive, made once for all the runs of a test and then left
// alone for the file system's coarsest tick (2 s): a game's files changed
// within that tick of a run make the next run build again, since their
// stamps could hide a change.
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
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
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
    // its absolute path, which the first run does not hash.
    explicit Built(bool settled = false, const std::string& use = "unchanged") : game(settled_game_dir(use)) {
        make_dir(dir / "new");
        put_file(dir / "new/mine.wav", wav_file(mine));
        if (settled) {
            named = tool_path(game + "/settled.wav");
            title = "settled.wav";
            mine = settled_named_samples();
        }
        put_file(dir / "new/patch_list.txt", "1#" + named + "\n");
        const RunResult first = run();
        EXPECT_EQ(first.status, 0) << first.out;
    }
    RunResult run(const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args = options;
        args.push_back(old_dir);
        args.push_back("new");
        return run_tool(args, dir.path());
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

}  // namespace

TEST(UpToDate, AnUnchangedRerunWritesNothingAndSaysSo) {
    Built built;
    const std::string pair = built.pair_files();
    const RunResult again = built.run();
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(says_up_to_date(again)) << again.out;
    EXPECT_EQ(built.pair_files(), pair);
    expect_new_archive(built.dir / "new", built.wanted());
    // The same shape of run: the phases, the summary.
    const std::string phase3 = "\nphase3: creating new sound files\n" + std::string(kUpToDate);
    EXPECT_NE(again.out.find(phase3), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("\ndone\n" + summary_line(3, 1, 0, 0, built.wanted().data.size())), std::string::npos)
        << again.out;
    EXPECT_NE(file_text(built.dir / "BRV_LOG.txt").find(kUpToDate), std::string::npos);
}

TEST(UpToDate, AnUnchangedRerunTouchesNoFileInTheNewDirectory) {
    // Traced: no file in new/ is created, written, synced, renamed or
    // removed. The first run's WAV files were written within the coarsest
    // clock tick (2 s) of its record, so one run more than 2 s later
    // checks them by their hashes and records them for good first.
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace follows Linux system calls";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    Built built;
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_EQ(built.run().status, 0);
    int status = 0;
    shell("cd '" + built.dir.path() + "' && " +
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
             for (const char* name : {"sound.mul", "soundidx.mul"}) {
                 const std::string path = b.dir / ("new/" + std::string(name));
                 const Bytes bytes = file_bytes(path);
                 fs::remove(path);
                 put_file(path, bytes);
             }
         },
         {}},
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

TEST(UpToDate, ANamedFileWhoseStampWasTooCloseToTellIsCheckedByItsBytes) {
    // The journal's last build as a run leaves it where the named file's
    // stamp lay within the coarsest tick of the moment it was read: with
    // the hash of its bytes. Equal bytes: nothing to do; other bytes: built
    // again, although every stamp is as recorded.
    for (const bool same_bytes : {true, false}) {
        SCOPED_TRACE(same_bytes ? "the same bytes" : "other bytes");
        Built built;
        const std::string journal = file_text(built.dir / "new/BRV_JOURNAL.txt");
        std::istringstream lines(journal);
        std::string rewritten;
        bool found = false;
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> words;
            BuildState state;
            if (journal_words(line, words) && words[0] == "built" &&
                parse_build_state(std::vector<std::string>(words.begin() + 1, words.end()), state)) {
                ASSERT_EQ(state.named.size(), 1u);
                const Bytes mine = file_bytes(built.dir / "new/mine.wav");
                state.named[0].hashed = true;
                state.named[0].hash = hash_bytes(mine.data(), mine.size()) + (same_bytes ? 0 : 1);
                std::string entry = "built";
                for (const std::string& word : build_state_words(state)) entry += " " + word;
                rewritten += journal_line(entry);
                found = true;
            } else {
                rewritten += line + "\n";
            }
        }
        ASSERT_TRUE(found) << journal;
        put_file(built.dir / "new/BRV_JOURNAL.txt", rewritten);
        const RunResult run = built.run();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(says_up_to_date(run), same_bytes) << run.out;
        expect_new_archive(built.dir / "new", built.wanted());
    }
}
