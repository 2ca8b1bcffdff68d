// A run killed at any system call that changes a file in the new
// directory, then the next run killed at any of its renames and removals,
// then a run that fails, then a good one: at every exit that is not a kill
// the new directory holds the earlier pair, the new pair or none, never one
// file of each; at every exit the user's files and the game's directory are
// as they were; and the good run ends with the right pair and nothing of
// the tool's left over. The kills come from strace, which stops the tool
// when it enters the chosen call, so that the call itself never happens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// The calls that change files, as strace names them.
const char* const kChangingCalls = "openat,write,fdatasync,fsync,ftruncate,rename,renameat,renameat2,unlink,unlinkat";
const char* const kRenamesAndRemovals = "rename,renameat,renameat2,unlink,unlinkat";

// One call of a run: its name and its number among the calls of that name,
// counted from 1, as strace's `when=` counts them.
struct Call {
    std::string name;
    int number = 0;
};

// The calls of a trace (written with -y) that change a file in new/: a
// file created there, written, synced or cut, a name renamed or removed.
std::vector<Call> changing_calls(const std::string& trace) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('(');
        if (open == std::string::npos || line.find(" = ") == std::string::npos) continue;
        size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos || start >= open) continue;
        const std::string name = line.substr(start, open - start);
        const int number = ++seen[name];
        const std::string args = line.substr(open);
        const bool in_new = args.find("new/") != std::string::npos;
        const bool changes = name == "openat" ? args.find("O_CREAT") != std::string::npos : true;
        if (in_new && changes) calls.push_back({name, number});
    }
    return calls;
}

const std::vector<ArchiveSound>& game_before() {
    static const std::vector<ArchiveSound> sounds = {
        {0, "a", sample_bytes(3000, 1)}, {1, "b", sample_bytes(2000, 2)}, {2, "c", sample_bytes(2500, 3)}};
    return sounds;
}

// The game's update: slot 0's sound changes, slot 3 is new.
const std::vector<ArchiveSound>& game_after() {
    static const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(3000, 11)},
                                                     {1, "b", sample_bytes(2000, 2)},
                                                     {2, "c", sample_bytes(2500, 3)},
                                                     {3, "d", sample_bytes(1500, 4)}};
    return sounds;
}

const Bytes kMine = wav_file(sample_bytes(1800, 7));
const Bytes kUsersBackup = sample_bytes(64, 8);
const std::string kPatchList = "1#mine.wav\n3#mine.wav\n";

Bytes edited_c() {
    Bytes bytes = wav_file(sample_bytes(2500, 3));
    for (size_t i = 44; i < bytes.size(); i += 7) bytes[i] ^= 0x5A;
    return bytes;
}

// The directory of one sweep: a good first run with the game before its
// update, then the update, a changed patch list, an edit and a file of
// the user's that looks like a backup of the tool's.
struct Sweep {
    TempDir dir;
    Bytes earlier_sound;
    Bytes earlier_index;
    Archive wanted;
    Bytes old_index;
    Bytes old_data;

    Sweep() {
        write_old_archive(dir.path(), game_before());
        put_file(dir / "new/mine.wav", kMine);
        put_file(dir / "new/patch_list.txt", "1#mine.wav\n");
        const RunResult first = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(first.status, 0) << first.out;
        earlier_sound = file_bytes(dir / "new/sound.mul");
        earlier_index = file_bytes(dir / "new/soundidx.mul");
        put_file(dir / "new/i_2_c", edited_c());
        put_file(dir / "new/sound.mul.2024.old", kUsersBackup);
        fs::remove_all(dir / "old");
        write_old_archive(dir.path(), game_after());
        old_index = file_bytes(dir / "old/soundidx.mul");
        old_data = file_bytes(dir / "old/sound.mul");
        put_file(dir / "new/patch_list.txt", kPatchList);
        std::vector<ArchiveSound> patched = game_after();
        patched[1] = {1, "mine.wav", sample_bytes(1800, 7)};
        patched[3] = {3, "mine.wav", sample_bytes(1800, 7)};
        wanted = archive_of(patched);
    }

    // Runs the tool under strace, killed where `inject` says (or traced
    // into `trace` where it is empty).
    void run_traced(const std::string& options) const {
        int status = 0;
        shell("cd '" + dir.path() + "' && " + traced_tool_command("-f -qq " + options) +
                  " old new </dev/null >/dev/null 2>&1",
              status);
    }
    void run_killed(const Call& call) const {
        run_traced("-o /dev/null -e trace=" + call.name + " -e inject=" + call.name +
                   ":signal=KILL:when=" + std::to_string(call.number));
    }
    std::vector<Call> calls_of_next_run(const char* set) const {
        // Traced on the directory as it is; the run is not stopped, so it
        // is done on a directory made the same way by the caller.
        run_traced("-y -o '" + (dir / "trace.txt") + "' -e trace=" + set);
        const std::string trace = file_text(dir / "trace.txt");
        fs::remove(dir / "trace.txt");
        return changing_calls(trace);
    }

    // What holds at every exit, a kill's included.
    void expect_nothing_of_others_touched(const std::string& when) const {
        EXPECT_EQ(file_bytes(dir / "old/soundidx.mul"), old_index) << when;
        EXPECT_EQ(file_bytes(dir / "old/sound.mul"), old_data) << when;
        EXPECT_EQ(file_bytes(dir / "new/mine.wav"), kMine) << when;
        EXPECT_EQ(file_bytes(dir / "new/i_2_c"), edited_c()) << when;
        EXPECT_EQ(file_bytes(dir / "new/sound.mul.2024.old"), kUsersBackup) << when;
    }
    // What holds at an exit that is not a kill.
    void expect_whole_pair_or_none(const std::string& when) const {
        const bool sound = file_exists(dir / "new/sound.mul");
        const bool index = file_exists(dir / "new/soundidx.mul");
        EXPECT_EQ(sound, index) << when << ": one file of a pair alone";
        if (!sound || !index) return;
        const Bytes s = file_bytes(dir / "new/sound.mul");
        const Bytes i = file_bytes(dir / "new/soundidx.mul");
        const bool earlier = s == earlier_sound && i == earlier_index;
        const bool fresh = s == wanted.data && i == wanted.index;
        EXPECT_TRUE(earlier || fresh) << when << ": the pair is neither the earlier one nor the new one";
    }

    // A failing run and a good one after the kills.
    void finish(const std::string& when) const {
        put_file(dir / "new/patch_list.txt", kPatchList + "5#missing.wav\n");
        const RunResult failing = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(failing.status, 255) << when << failing.out;
        expect_whole_pair_or_none(when + ", then a failing run");
        expect_nothing_of_others_touched(when + ", then a failing run");
        put_file(dir / "new/patch_list.txt", kPatchList);
        const RunResult good = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(good.status, 0) << when << good.out;
        expect_nothing_of_others_touched(when + ", then a good run");
        EXPECT_TRUE(holds_archive(dir / "new", wanted)) << when;
        EXPECT_EQ(temporary_files(dir / "new"), "sound.mul.2024.old\n") << when;
        for (const ArchiveSound& sound : game_after()) {
            if (sound.slot == 2) continue;  // the user's edit
            const std::string name = "new/i_" + std::to_string(sound.slot) + "_" + sound.title;
            EXPECT_EQ(file_bytes(dir / name), wav_file(sound.samples)) << when << " " << name;
        }
    }
};

std::string named(const Call& call) { return call.name + " #" + std::to_string(call.number); }

}  // namespace

TEST(KillSweep, KilledRunsInARowLeaveAWholePairOrNoneAndNothingOfTheUsersIsTouched) {
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace stops Linux system calls";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    // Hundreds of runs, each with its syncs: on a memory file system where
    // there is one, so that they cost no disk time.
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    std::vector<Call> first_calls;
    {
        const Sweep plain;
        first_calls = plain.calls_of_next_run(kChangingCalls);
    }
    ASSERT_GT(first_calls.size(), 20u);
    int points = 0;
    for (const Call& first : first_calls) {
        const std::string when = "killed at " + named(first);
        std::vector<Call> second_calls;
        {
            const Sweep probe;
            probe.run_killed(first);
            second_calls = probe.calls_of_next_run(kRenamesAndRemovals);
        }
        // No second kill, then each of the next run's renames and removals.
        second_calls.insert(second_calls.begin(), Call{});
        for (const Call& second : second_calls) {
            const Sweep sweep;
            sweep.run_killed(first);
            sweep.expect_nothing_of_others_touched(when);
            std::string both = when;
            if (second.number > 0) {
                sweep.run_killed(second);
                both += ", then at " + named(second);
                sweep.expect_nothing_of_others_touched(both);
            }
            sweep.finish(both);
            ++points;
            if (HasFailure()) return;  // one broken point tells enough
        }
    }
    RecordProperty("points", points);
}
