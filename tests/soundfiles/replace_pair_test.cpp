#include "soundfiles/replace_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The rename that replace_pair gets: the real one, except that its
// `fail_at`-th call (counting from 1; 0 never) fails without touching
// anything, as a rename refused by the system would.
int rename_calls = 0;
int fail_at = 0;

bool rename_failing_once(const std::string& from, const std::string& to, std::string* why) {
    if (++rename_calls == fail_at) {
        if (why != nullptr) *why = strerror(EACCES);
        return false;
    }
    return rename_file(from, to, why);
}

// Every file in the directory with its bytes.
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

}  // namespace

// Every step of the replacement fails once in turn, whatever earlier pair
// the directory holds: the directory then holds exactly the earlier files;
// when no step fails, exactly the new pair.
TEST(ReplacePair, EndsWithTheWholeNewPairOrExactlyTheEarlierFiles) {
    struct Earlier {
        const char* what;
        bool sound;
        bool index;
    };
    const Earlier earlier_pairs[] = {
        {"earlier pair", true, true},
        {"no earlier pair", false, false},
        {"earlier sound.mul only", true, false},
        {"earlier soundidx.mul only", false, true},
    };
    for (const Earlier& earlier : earlier_pairs) {
        for (int step = 0; step <= 4; ++step) {
            SCOPED_TRACE(std::string(earlier.what) + ", rename call " + std::to_string(step) +
                         " fails");
            TempDir dir;
            const PairNames written{dir / "sound.mul.77.tmp", dir / "soundidx.mul.77.tmp"};
            const PairNames target{dir / "sound.mul", dir / "soundidx.mul"};
            const PairNames backup{dir / "sound.mul.77.old", dir / "soundidx.mul.77.old"};
            std::map<std::string, Bytes> before;
            if (earlier.sound) before["sound.mul"] = kOldSound;
            if (earlier.index) before["soundidx.mul"] = kOldIndex;
            for (const auto& [name, bytes] : before) put_file(dir / name, bytes);
            put_file(written.sound, kNewSound);
            put_file(written.index, kNewIndex);

            // The renames in order: each earlier file aside, then each new
            // file in; a failure names the file that the step was about.
            std::vector<std::string> steps;
            if (earlier.sound) steps.push_back(target.sound);
            if (earlier.index) steps.push_back(target.index);
            steps.push_back(target.sound);
            steps.push_back(target.index);

            rename_calls = 0;
            fail_at = step;
            std::string failed_path;
            std::string reason;
            const bool replaced =
                replace_pair(written, target, backup, failed_path, reason, rename_failing_once);
            fail_at = 0;

            const bool fails = step >= 1 && step <= static_cast<int>(steps.size());
            if (fails) {
                EXPECT_FALSE(replaced);
                EXPECT_EQ(failed_path, steps[static_cast<size_t>(step) - 1]);
                EXPECT_EQ(reason, strerror(EACCES));
                EXPECT_EQ(directory_files(dir.path()), before);
            } else {
                EXPECT_TRUE(replaced);
                EXPECT_EQ(rename_calls, static_cast<int>(steps.size()));
                const std::map<std::string, Bytes> after = {{"sound.mul", kNewSound},
                                                            {"soundidx.mul", kNewIndex}};
                EXPECT_EQ(directory_files(dir.path()), after);
            }
        }
    }
}
