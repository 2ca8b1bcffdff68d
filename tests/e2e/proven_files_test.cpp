// What brevalt made is proven by its bytes, end to end: a file that a
// file system gave a freed inode number is the user's; a disk mounted
// again under another device number still gets its pair made whole; a
// stopped phase1 keeps the record of the slots it did not reach; a user's
// sound.mul put in place after a kill is kept, not removed; a WAV file
// whose extraction was killed is finished; a run that waited for another
// run does not blame itself for that run's change.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/steer.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

std::vector<ArchiveSound> game_sounds(unsigned seed = 1) { return four_sounds(3000, 100, seed); }

const Bytes kMine = wav_file(sample_bytes(1800, 77));

// The number, among the calls of its name, of the first call in a trace
// (written with -y) that is `name` and whose arguments hold `holding`; 0
// where there is none.
int call_number(const std::string& trace, const std::string& name, const std::string& holding) {
    std::istringstream lines(trace);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('(');
        if (open == std::string::npos) continue;
        const size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos || line.substr(start, open - start) != name) continue;
        ++number;
        if (line.find(holding, open) != std::string::npos) return number;
    }
    return 0;
}

// Runs the tool in `dir` under strace, killed at the `number`th call of
// `name`; with `number` 0, traced into `trace` instead.
void run_traced(const std::string& dir, const std::string& name, int number, const std::string& trace = "") {
    int status = 0;
    const std::string options = number > 0 ? "-o /dev/null -e trace=" + name + " -e inject=" + name +
                                                 ":signal=KILL:when=" + std::to_string(number)
                                           : "-y -o '" + trace + "' -e trace=" + name;
    shell("cd '" + dir + "' && " + traced_tool_command("-f -qq " + options) + " old new </dev/null >/dev/null 2>&1",
          status);
}

// The calls that change files, as strace names them.
const char* const kChangingCalls = "openat,write,fdatasync,fsync,ftruncate,rename,renameat,renameat2,unlink,unlinkat";

// The calls of a trace (written with -y) that change a file in new/, each
// with its number among the calls of its name, as strace's `when=` counts.
std::vector<std::pair<std::string, int>> changing_calls(const std::string& trace) {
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
        if (args.find("new/") != std::string::npos && (name != "openat" || args.find("O_CREAT") != std::string::npos)) {
            calls.emplace_back(name, number);
        }
    }
    return calls;
}

bool can_trace() { return !under_wine() && !under_test_wrapper() && have_program("strace"); }

// A first run's pair in new/, then a patch list that makes the next run
// build another.
struct Built {
    std::string dir;
    Bytes built_sound;
    Bytes built_index;

    explicit Built(const std::string& at) : dir(at) {
        write_old_archive(dir, game_sounds());
        put_file(dir + "/new/mine.wav", kMine);
        put_file(dir + "/new/patch_list.txt", "1#mine.wav\n");
        const RunResult first = run_tool({"old", "new"}, dir);
        EXPECT_EQ(first.status, 0) << first.out;
        built_sound = file_bytes(dir + "/new/sound.mul");
        built_index = file_bytes(dir + "/new/soundidx.mul");
        put_file(dir + "/new/patch_list.txt", "1#mine.wav\n3#mine.wav\n");
    }
    Archive wanted() const {
        std::vector<ArchiveSound> sounds = game_sounds();
        sounds[1] = {1, "mine.wav", sample_bytes(1800, 77)};
        sounds[3] = {3, "mine.wav", sample_bytes(1800, 77)};
        return archive_of(sounds);
    }
    // The next run, killed at the `rename`th rename of its replacement
    // (1 and 2 move the earlier pair aside, 3 and 4 put the new one in).
    void kill_at_rename(int rename) const { run_traced(dir, "renameat2", rename); }
};

}  // namespace

TEST(ProvenFiles, AUsersFileThatGotAFreedInodeNumberIsNeverRemoved) {
    // A run killed between its renames leaves the new sound.mul without
    // its index. The user deletes it and moves in a sound.mul of their own;
    // ext4 hands it the freed inode number. The next run fails before it
    // writes (a patch line names a missing file): the user's file stays.
    if (!can_trace()) GTEST_SKIP() << "strace stops Linux system calls";
    LoopMount disk(LoopMount::Kind::kExt4);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    const Built built(disk / "work");
    built.kill_at_rename(4);
    struct stat lone {};
    ASSERT_EQ(stat((built.dir + "/new/sound.mul").c_str(), &lone), 0);
    ASSERT_FALSE(file_exists(built.dir + "/new/soundidx.mul"));
    fs::remove(built.dir + "/new/sound.mul");
    const Bytes users = sample_bytes(9000, 5);
    put_file(built.dir + "/new/sound.mul", users);
    struct stat now {};
    ASSERT_EQ(stat((built.dir + "/new/sound.mul").c_str(), &now), 0);
    RecordProperty("inode_reused", now.st_ino == lone.st_ino ? "yes" : "no");

    put_file(built.dir + "/new/patch_list.txt", "1#mine.wav\n2#missing.wav\n");
    const RunResult run = run_tool({"old", "new"}, built.dir);
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_EQ(file_bytes(built.dir + "/new/sound.mul"), users) << run.out;
    EXPECT_NE(run.out.find("sound.mul is neither the new file nor the earlier one"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("removed the new"), std::string::npos) << run.out;
    // The earlier pair stays where the killed run moved it, named.
    EXPECT_TRUE(keeps_pair_apart(built.dir + "/new", built.built_sound, built.built_index));
}

TEST(ProvenFiles, ARunKilledOnADiskMountedAgainIsEndedByItsBytes) {
    // new/ on a disk that comes back with another device number after a
    // run that builds a new pair was killed, at each call of it that
    // creates, writes, syncs, renames or removes a file there: the next
    // run (one that fails) still makes the pair whole, and a good run
    // after it leaves the new pair and nothing of the tool's.
    if (!can_trace()) GTEST_SKIP() << "strace stops Linux system calls";
    std::vector<std::pair<std::string, int>> calls;
    {
        LoopMount disk(LoopMount::Kind::kExt4);
        if (!disk.ready()) GTEST_SKIP() << disk.why();
        const Built built(disk / "work");
        run_traced(built.dir, kChangingCalls, 0, disk / "trace.txt");
        calls = changing_calls(file_text(disk / "trace.txt"));
    }
    ASSERT_GT(calls.size(), 10u);
    for (const auto& [name, number] : calls) {
        SCOPED_TRACE("killed at " + name + " #" + std::to_string(number));
        LoopMount disk(LoopMount::Kind::kExt4);
        const Built built(disk / "work");
        run_traced(built.dir, name, number);
        ASSERT_TRUE(disk.remount()) << disk.why();

        put_file(built.dir + "/new/patch_list.txt", "1#mine.wav\n3#mine.wav\n2#missing.wav\n");
        const RunResult failing = run_tool({"old", "new"}, built.dir);
        EXPECT_EQ(failing.status, 255) << failing.out;
        EXPECT_EQ(failing.out.find("that brevalt did not make"), std::string::npos) << failing.out;
        const bool earlier = holds_pair(built.dir + "/new", built.built_sound, built.built_index);
        EXPECT_TRUE(earlier || holds_archive(built.dir + "/new", built.wanted())) << failing.out;
        EXPECT_EQ(file_bytes(built.dir + "/new/mine.wav"), kMine);

        put_file(built.dir + "/new/patch_list.txt", "1#mine.wav\n3#mine.wav\n");
        const RunResult good = run_tool({"old", "new"}, built.dir);
        EXPECT_EQ(good.status, 0) << good.out;
        expect_new_archive(built.dir + "/new", built.wanted());
        EXPECT_EQ(kept_files(built.dir + "/new"), "");
        EXPECT_EQ(file_bytes(built.dir + "/new/mine.wav"), kMine);
        if (HasFailure()) return;  // one broken point tells enough
    }
}

TEST(ProvenFiles, AStoppedPhase1KeepsTheRecordOfTheSlotsItDidNotReach) {
    // The game's update changes every sound; the run after it is stopped
    // (Ctrl-C) once phase1 has written three of five. The record still
    // knows the two others as brevalt's: the next run writes them again,
    // rather than keeping them as files it has no record of.
    if (under_wine()) GTEST_SKIP() << "Wine turns SIGINT into Ctrl-C only for a console";
    TempDir dir;
    std::vector<ArchiveSound> before;
    for (int slot = 0; slot < 5; ++slot) {
        before.push_back({slot, "s" + std::to_string(slot), sample_bytes(70000, 100 + static_cast<unsigned>(slot))});
    }
    write_old_archive(dir.path(), before);
    put_file(dir / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    std::vector<ArchiveSound> updated;
    {
        // The same titles and lengths, other samples: fed sound by sound.
        fs::remove(dir / "old/sound.mul");
        FedOldArchive after(dir.path(), 5, 70000);
        ASSERT_TRUE(after.ready());
        ASSERT_TRUE(after.each_sound_fills_the_fifo());
        updated = after.sounds();
        const StartedTool second = start_tool({"old", "new"}, dir.path());
        for (int k = 0; k < 2; ++k) ASSERT_TRUE(after.give_next(second.pid));
        ASSERT_TRUE(after.give_next_but_its_last_byte(second.pid));
        kill(second.pid, SIGINT);
        while (after.give_next(second.pid)) {
        }
        after.end();
        const RunResult stopped = finish_tool(second);
        EXPECT_EQ(stopped.signal, SIGINT) << stopped.out;
    }
    std::error_code ignored;
    fs::remove(dir / "old/sound.mul", ignored);
    write_old_archive(dir.path(), updated);
    const RunResult next = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.find("no record of extracting"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("kept "), std::string::npos) << next.out;
    for (const ArchiveSound& sound : updated) {
        const std::string name = "new/i_" + std::to_string(sound.slot) + "_" + sound.title;
        EXPECT_EQ(file_bytes(dir / name), wav_file(sound.samples)) << name;
    }
}

TEST(ProvenFiles, AUsersSoundMulPutInPlaceAfterAKillIsKeptNotRemoved) {
    // A run killed once both earlier files were moved aside; the user puts
    // a sound.mul of their own in place. The next run leaves it where it
    // is while it tidies, and when its new pair takes the place, keeps the
    // user's file under a name of its own and says so.
    if (!can_trace()) GTEST_SKIP() << "strace stops Linux system calls";
    TempDir dir;
    const Built built(dir.path());
    built.kill_at_rename(3);
    ASSERT_FALSE(file_exists(dir / "new/sound.mul"));
    const Bytes users = sample_bytes(5000, 9);
    put_file(dir / "new/sound.mul", users);
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    expect_new_archive(dir / "new", built.wanted());
    EXPECT_EQ(kept_files(dir / "new"), "sound.mul\n");
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(dir / "new")) {
        kept = kept || (entry.path().filename().string().rfind("sound.mul.yours-", 0) == 0 &&
                        file_bytes(entry.path().string()) == users);
    }
    EXPECT_TRUE(kept);
    EXPECT_NE(run.out.find("kept the earlier sound.mul in new, which brevalt did not build, as sound.mul.yours-"),
              std::string::npos)
        << run.out;
}

TEST(ProvenFiles, AWavFileWhoseExtractionWasKilledIsFinished) {
    // The user deletes a file to get the game's sound back; the run that
    // extracts it again is killed once the header is written. The next run
    // finishes it, and does not take it for the user's edit.
    if (!can_trace()) GTEST_SKIP() << "strace stops Linux system calls";
    TempDir dir;
    write_old_archive(dir.path(), game_sounds());
    put_file(dir / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    fs::remove(dir / "new/i_2_c");
    run_traced(dir.path(), "write", 0, dir / "trace.txt");
    const int header = call_number(file_text(dir / "trace.txt"), "write", "new/i_2_c");
    ASSERT_GT(header, 0);
    fs::remove(dir / "new/i_2_c");
    fs::remove(dir / "trace.txt");
    run_traced(dir.path(), "write", header + 1);
    ASSERT_EQ(file_bytes(dir / "new/i_2_c").size(), 44u);
    const RunResult next = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(next.out.find("changed since brevalt extracted it"), std::string::npos) << next.out;
    EXPECT_EQ(file_bytes(dir / "new/i_2_c"), wav_file(game_sounds()[2].samples));
}

TEST(ProvenFiles, ARunThatWaitedForAnotherDoesNotTakeItsChangeForItsOwn) {
    // The pair changes while the run waits for the directory's lock (the
    // other run's doing); the run then fails, and says that it left the
    // pair as it found it.
    if (under_wine()) GTEST_SKIP() << "the Windows build locks the directory otherwise";
    TempDir dir;
    write_old_archive(dir.path(), game_sounds());
    put_file(dir / "new/patch_list.txt", "1#missing.wav\n");
    put_earlier_pair(dir / "new");
    const int lock = open((dir / "new").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const StartedTool tool = start_tool({"old", "new"}, dir.path());
    std::string seen;
    EXPECT_TRUE(read_output_until(tool, seen, "waiting for another run of brevalt in new to end\n")) << seen;
    // What the other run does meanwhile.
    put_file(dir / "new/sound.mul", "the other run's sounds");
    put_file(dir / "new/soundidx.mul", "the other run's index");
    close(lock);
    const RunResult run = finish_tool(tool);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(ends_with(seen + run.out, kUnchangedWithPair + page_line("new"))) << seen + run.out;
    EXPECT_EQ(file_text(dir / "new/sound.mul"), "the other run's sounds");
}

TEST(ProvenFiles, AJournalWrittenAnewReachesTheDiskBeforeItTakesTheOldOnesPlace) {
    // A journal whose last line a kill cut short is written anew, as a
    // temporary file renamed over it. Renamed before it reached the disk,
    // a power cut could leave an empty journal where the old one said what
    // to tidy.
    if (!can_trace()) GTEST_SKIP() << "strace follows Linux system calls";
    TempDir dir;
    const Built built(dir.path());
    const std::string journal = dir / "new/BRV_JOURNAL.txt";
    const Bytes whole = file_bytes(journal);
    Bytes cut = whole;
    for (const char c : std::string("new sound.mul.1")) cut.push_back(static_cast<uint8_t>(c));
    put_file(journal, cut);
    run_traced(dir.path(), "fdatasync,fsync,rename,renameat,renameat2", 0, dir / "trace.txt");
    expect_new_archive(dir / "new", built.wanted());
    // The line numbers of the journal's temporary file synced, and renamed
    // over the journal.
    int synced = -1;
    int renamed = -1;
    std::istringstream lines(file_text(dir / "trace.txt"));
    int number = 0;
    for (std::string line; std::getline(lines, line); ++number) {
        const size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos || line.find("BRV_JOURNAL.txt.") == std::string::npos) continue;
        const std::string call = line.substr(start, line.find('(') - start);
        if (synced < 0 && (call == "fsync" || call == "fdatasync") && line.find(".tmp>") != std::string::npos) {
            synced = number;
        }
        if (renamed < 0 && call.rfind("rename", 0) == 0 && line.find("/BRV_JOURNAL.txt\"") != std::string::npos) {
            renamed = number;
        }
    }
    EXPECT_GE(renamed, 0) << "the journal was not written anew\n" << file_text(dir / "trace.txt");
    EXPECT_GE(synced, 0) << "the new journal never reached the disk\n" << file_text(dir / "trace.txt");
    EXPECT_LT(synced, renamed) << file_text(dir / "trace.txt");
    const std::string text = file_text(journal);
    EXPECT_EQ(text.rfind("brevalt journal 2", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n') << text;
}

TEST(ProvenFiles, ASoundMulWrittenOverTheBuiltOneWithinItsSecondIsKept) {
    // A run and a change must fall within one second of the clock: a
    // wrapper such as valgrind slows the run past it.
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper slows a run past the second this test needs";
    // On a file system whose times are whole seconds, the user writes a
    // sound.mul of their own, of the same size, over the one a run has just
    // built, within the second of its stamp: the stamp stays as recorded.
    // The next run must not take it for its last build's by that stamp, and
    // so remove it, but by its bytes: it is kept under a name of its own.
    LoopMount disk(LoopMount::Kind::kExt4WholeSeconds);
    if (!disk.ready()) GTEST_SKIP() << disk.why();
    if (!tool_clock_steerable()) GTEST_SKIP() << "the clock of brevalt.exe is Wine's";
    bool same_second = false;
    std::string dir;
    Bytes users;
    for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
        dir = disk / ("try" + std::to_string(attempt));
        make_dir(dir);
        wait_for_a_new_second();
        const Built built(dir);
        const std::string sound = dir + "/new/sound.mul";
        struct stat before {};
        stat(sound.c_str(), &before);
        users = built.built_sound;
        for (size_t k = 40; k < users.size(); k += 7) users[k] ^= 0x5A;
        FILE* file = fopen(sound.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(users.data(), 1, users.size(), file), users.size());
        fclose(file);
        struct stat after {};
        stat(sound.c_str(), &after);
        same_second = before.st_mtime == after.st_mtime && before.st_ctime == after.st_ctime;
    }
    ASSERT_TRUE(same_second) << "no run fell within one second";
    const RunResult run = run_tool({"old", "new"}, dir, clock_shifted(10000));
    EXPECT_EQ(run.status, 0) << run.out;
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(dir + "/new")) {
        kept = kept || (entry.path().filename().string().rfind("sound.mul.yours-", 0) == 0 &&
                        file_bytes(entry.path().string()) == users);
    }
    EXPECT_TRUE(kept) << run.out;
}

TEST(ProvenFiles, AJournalRewriteThatAKillCutShortIsTidiedAway) {
    // A run killed as it renames the journal written anew leaves the
    // journal whole and the new text under a temporary name. The next run
    // removes that file as the tool's own, and never tells the user to
    // delete a file of the tool's as if brevalt had not made it.
    if (!can_trace()) GTEST_SKIP() << "the preload stops Linux programs only";
    TempDir dir;
    const Built built(dir.path());
    const std::string journal = dir / "new/BRV_JOURNAL.txt";
    put_file(journal, file_text(journal) + "new sound.mul.1");
    RunLimits killed;
    killed.environment = {fault_preload(),
                          "BREVALT_TEST_SIGNAL_AT_RENAME=" + std::to_string(SIGKILL) + " /BRV_JOURNAL.txt"};
    ASSERT_EQ(run_tool({"old", "new"}, dir.path(), killed).signal, SIGKILL);
    const auto rewrites = [&] {
        std::string names;
        for (const auto& entry : fs::directory_iterator(dir / "new")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("BRV_JOURNAL.txt.", 0) == 0) names += name + "\n";
        }
        return names;
    };
    ASSERT_NE(rewrites(), "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(rewrites(), "");
    EXPECT_EQ(run.out.find("did not make"), std::string::npos) << run.out;
    expect_new_archive(dir / "new", built.wanted());
}
