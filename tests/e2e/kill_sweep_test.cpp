// A run killed at any system call that changes a file in the new
// directory, then the next run killed at any of its renames and removals,
// then a run that fails, then a good one: at every exit that is not a kill
// the new directory holds the earlier pair, the new pair or none, never one
// file of each; at every exit the user's files and the game's directory are
// as they were; and the good run ends with the right pair and nothing of
// the tool's left over. The kills come from strace, which stops the tool
// when it enters the chosen call, so that the call itself never happens.
// The sweep is cut into shards that CTest runs side by side: shard k takes
// the first run's calls k, k + kShards, ... with every kill of the next run
// after each, so that together they take every point. Which calls a run
// makes may depend on its timing (a file within the coarsest clock tick is
// read once more), so the shards of one ctest take the list of one trace:
// KillSweepCalls writes it to the file that BREVALT_KILL_SWEEP_CALLS
// names, before the shards start; a shard run without it traces its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tool.h"
#include "tests/support/trace.h"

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

// The calls of a trace that change a file in new/: a file created there,
// written, synced or cut, a name renamed or removed.
std::vector<Call> changing_calls(const std::vector<SystemCall>& calls) {
    std::vector<Call> changing;
    std::map<std::string, int> seen;
    for (const SystemCall& call : calls) {
        const int number = ++seen[call.name];
        const bool in_new = call.names("new/");
        const bool changes = call.name == "openat" ? call.names("O_CREAT") : true;
        if (in_new && changes) changing.push_back({call.name, number});
    }
    return changing;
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

    void run_killed(const Call& call) const { run_killed_at(dir.path(), {"old", "new"}, call.name, call.number); }
    // The calls of the next run on the directory as it is; the run is not
    // stopped, so it is done on a directory made the same way by the
    // caller.
    std::vector<Call> calls_of_next_run(const char* set) const {
        return changing_calls(traced_run(dir.path(), {"old", "new"}, std::string("-e trace=") + set));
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

// Hundreds of runs, each with its syncs: on a memory file system where
// there is one, so that they cost no disk time.
void on_a_memory_file_system() {
    if (fs::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
}

// The calls of the sweep's first run that change a file in new/, traced.
std::vector<Call> traced_first_calls() {
    const Sweep plain;
    return plain.calls_of_next_run(kChangingCalls);
}

// The file of the first run's calls for the shards of one ctest; empty
// where there is none.
std::string calls_file() {
    const char* file = getenv("BREVALT_KILL_SWEEP_CALLS");
    return file != nullptr ? file : "";
}

}  // namespace

TEST(KillSweepCalls, TheSweepsFirstRunIsTracedOnceForItsShards) {
    if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    if (calls_file().empty()) GTEST_SKIP() << "BREVALT_KILL_SWEEP_CALLS names no file: each shard traces its own";
    on_a_memory_file_system();
    std::string text;
    for (const Call& call : traced_first_calls()) text += call.name + " " + std::to_string(call.number) + "\n";
    put_file(calls_file(), text);
}

constexpr int kShards = 8;

class KillSweep : public testing::TestWithParam<int> {};

TEST_P(KillSweep, KilledRunsInARowLeaveAWholePairOrNoneAndNothingOfTheUsersIsTouched) {
    if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    on_a_memory_file_system();
    std::vector<Call> first_calls;
    if (!calls_file().empty() && file_exists(calls_file())) {
        std::istringstream lines(file_text(calls_file()));
        Call call;
        while (lines >> call.name >> call.number) first_calls.push_back(call);
    } else {
        first_calls = traced_first_calls();
    }
    ASSERT_GT(first_calls.size(), 20u);
    const int shard = GetParam();
    int points = 0;
    for (size_t k = static_cast<size_t>(shard); k < first_calls.size(); k += kShards) {
        const Call& first = first_calls[k];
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
    RecordProperty("first calls", static_cast<int>(first_calls.size()));
    RecordProperty("points", points);
}

INSTANTIATE_TEST_SUITE_P(, KillSweep, testing::Range(0, kShards));
