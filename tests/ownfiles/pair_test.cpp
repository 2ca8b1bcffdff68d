#include "ownfiles/pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

// The file operations that replace_pair gets: the real ones, except that
// the calls whose numbers (counting renames and removes together from 1)
// are in `failing` fail without touching anything, as the system refusing
// them would.
int calls = 0;
std::set<int> failing;

bool refused(std::string* why) {
    if (failing.count(++calls) == 0) return false;
    if (why != nullptr) *why = strerror(EACCES);
    return true;
}
bool rename_maybe(const std::string& from, const std::string& to, std::string* why) {
    return !refused(why) && rename_file(from, to, why);
}
bool remove_maybe(const std::string& path, std::string* why) { return !refused(why) && remove_file(path, why); }

std::map<std::string, Bytes> directory_files(const std::string& dir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files[entry.path().filename().string()] = file_bytes(entry.path().string());
    }
    return files;
}

const Bytes kOldSound = sample_bytes(300, 1);
const Bytes kOldIndex = sample_bytes(48, 2);
const Bytes kNewSound = sample_bytes(500, 3);
const Bytes kNewIndex = sample_bytes(60, 4);

struct Earlier {
    const char* what;
    bool sound;
    bool index;
};
const Earlier kEarlierPairs[] = {
    {"earlier pair", true, true},
    {"no earlier pair", false, false},
    {"earlier sound.mul only", true, false},
    {"earlier soundidx.mul only", false, true},
};

// One replacement with the calls in `fail` refused; checks what must hold
// whatever fails, and returns how it ended.
PairReplacement replace_with_failures(const Earlier& earlier, const std::set<int>& fail) {
    TempDir dir;
    const PairNames written{dir / "sound.mul.77.tmp", dir / "soundidx.mul.77.tmp"};
    const PairNames target{dir / "sound.mul", dir / "soundidx.mul"};
    EarlierPair plan;
    plan.had_sound = earlier.sound;
    plan.had_index = earlier.index;
    plan.aside = {dir / "sound.mul.77.old", dir / "soundidx.mul.77.old"};
    plan.remove_sound = true;
    plan.remove_index = true;
    std::map<std::string, Bytes> before;
    if (earlier.sound) before["sound.mul"] = kOldSound;
    if (earlier.index) before["soundidx.mul"] = kOldIndex;
    for (const auto& [name, bytes] : before) put_file(dir / name, bytes);
    put_file(written.sound, kNewSound);
    put_file(written.index, kNewIndex);

    calls = 0;
    failing = fail;
    PairReplacement result = replace_pair(written, target, plan, {rename_maybe, remove_maybe});
    failing.clear();

    const std::map<std::string, Bytes> after = directory_files(dir.path());
    std::string left;
    for (const std::string& line : result.left) left += line + "\n";
    const auto holds = [&](const char* name, const Bytes& bytes) {
        const auto found = after.find(name);
        return found != after.end() && found->second == bytes;
    };
    // Never one file of each pair in place.
    EXPECT_FALSE(holds("sound.mul", kNewSound) && holds("soundidx.mul", kOldIndex)) << left;
    EXPECT_FALSE(holds("sound.mul", kOldSound) && holds("soundidx.mul", kNewIndex)) << left;
    // No file of the earlier pair is lost, unless the new pair took its
    // place; any file but the pair is one the lines name.
    for (const auto& [name, bytes] : before) {
        bool kept = false;
        for (const auto& [other, other_bytes] : after) kept = kept || other_bytes == bytes;
        EXPECT_TRUE(kept || result.replaced) << name << " lost\n" << left;
    }
    for (const auto& [name, bytes] : after) {
        if (name == "sound.mul" || name == "soundidx.mul") continue;
        EXPECT_NE(left.find(dir / name), std::string::npos) << name << " left unmentioned\n" << left;
    }
    if (result.replaced) {
        EXPECT_TRUE(holds("sound.mul", kNewSound) && holds("soundidx.mul", kNewIndex));
        EXPECT_TRUE(result.failed_path.empty());
    } else {
        EXPECT_FALSE(result.failed_path.empty());
        EXPECT_EQ(result.reason, strerror(EACCES));
        // Nothing to say: then exactly the earlier files.
        if (result.left.empty()) {
            EXPECT_TRUE(after == before) << "the directory does not hold just the earlier files";
        }
    }
    return result;
}

}  // namespace

// Every step of the replacement fails once in turn, whatever earlier pair
// the directory holds: the directory then holds exactly the earlier files;
// when no step fails, exactly the new pair.
TEST(ReplacePair, EndsWithTheWholeNewPairOrExactlyTheEarlierFiles) {
    for (const Earlier& earlier : kEarlierPairs) {
        // The renames in order: each earlier file aside, then each new file
        // in; a failure names the file that the step was about.
        std::vector<std::string> steps;
        if (earlier.sound) steps.emplace_back("sound.mul");
        if (earlier.index) steps.emplace_back("soundidx.mul");
        steps.emplace_back("sound.mul");
        steps.emplace_back("soundidx.mul");
        for (int step = 0; step <= static_cast<int>(steps.size()); ++step) {
            SCOPED_TRACE(std::string(earlier.what) + ", call " + std::to_string(step) + " fails");
            const PairReplacement result =
                replace_with_failures(earlier, step == 0 ? std::set<int>{} : std::set<int>{step});
            EXPECT_EQ(result.replaced, step == 0);
            EXPECT_TRUE(result.left.empty());
            if (step > 0) {
                const std::string& path = result.failed_path;
                EXPECT_EQ(path.substr(path.rfind('/') + 1), steps[static_cast<size_t>(step) - 1]);
            }
        }
    }
}

// Two calls fail, whichever: the step that puts things back may fail too.
// Where the directory cannot get the earlier pair back, it holds no pair
// (or the new one), never one file of each, and every other file is named.
TEST(ReplacePair, ADoubleFaultNeverLeavesOneFileOfEachPair) {
    for (const Earlier& earlier : kEarlierPairs) {
        for (int first = 1; first <= 8; ++first) {
            for (int second = first + 1; second <= 9; ++second) {
                SCOPED_TRACE(std::string(earlier.what) + ", calls " + std::to_string(first) + " and " +
                             std::to_string(second) + " fail");
                replace_with_failures(earlier, {first, second});
            }
        }
    }
}

// The new pair is in place, but an earlier file stays as a backup: the
// replacement tells so, for the run to end saying what to delete.
TEST(ReplacePair, ABackupThatCannotBeRemovedIsNamed) {
    const PairReplacement result = replace_with_failures(kEarlierPairs[0], {5});
    EXPECT_TRUE(result.replaced);
    ASSERT_EQ(result.left.size(), 1u);
    EXPECT_NE(result.left[0].find("sound.mul.77.old"), std::string::npos) << result.left[0];
}
