// Fuzzes a whole run: the input is cut into an old "soundidx.mul", an old
// "sound.mul" and a "patch_list.txt" (whole_run_input.h), and the tool's
// own run (run_once, the steps of run control in their order) takes them,
// in a scratch directory, with one slot table for the whole process.
// Whatever the input:
// - the old archive is never changed;
// - no temporary file of the new archive is left behind;
// - a run that fails leaves the new directory's earlier archive as it was;
// - a run that succeeds leaves a complete index of 4096 records in slot
//   order whose entries lie packed in the new "sound.mul".
// The new directory starts empty but for the earlier pair and the list, so
// every run extracts afresh.
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "common/bytes.h"
#include "common/report.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/whole_run_input.h"
#include "main/run.h"
#include "soundfiles/archive.h"

namespace {

std::unique_ptr<SlotTable> g_slots;
std::string g_old_dir;
std::string g_new_dir;
constexpr uint8_t kEarlierIndex[] = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'i', 'n', 'd', 'e', 'x'};
constexpr uint8_t kEarlierSounds[] = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

Bytes bytes_of(const uint8_t* begin, size_t size) { return Bytes(begin, begin + size); }

void make_fresh_dir(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!std::filesystem::create_directory(path, error)) abort();
}

// The tool's run, on the scratch directory; true when it succeeded.
bool run_phases() {
    Report report{Report::Captured{}};
    return run_once(report, *g_slots, {g_old_dir, g_new_dir});
}

void check_new_archive() {
    const Bytes index = get_bytes(g_new_dir + "/soundidx.mul");
    const Bytes data = get_bytes(g_new_dir + "/sound.mul");
    FUZZ_CHECK(index.size() == kSlotCount * kIndexRecordSize);
    uint64_t next_offset = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const uint8_t* record = index.data() + slot * kIndexRecordSize;
        FUZZ_CHECK(get_le16(record + 8) == slot + 1);
        FUZZ_CHECK(get_le16(record + 10) == 0);
        const uint32_t offset = get_le32(record);
        const uint32_t length = get_le32(record + 4);
        if (offset == kEmptyOffset) {
            FUZZ_CHECK(length == kEmptyOffset);
            continue;
        }
        FUZZ_CHECK(offset == next_offset);
        // An old entry of a title alone is copied as it is.
        FUZZ_CHECK(length >= kTitleSize);
        next_offset += length;
    }
    FUZZ_CHECK(data.size() == next_offset);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    g_slots = SlotTable::create();
    if (!g_slots) abort();
    g_old_dir = scratch_dir() + "/old";
    g_new_dir = scratch_dir() + "/new";
    // The run log goes to the current directory.
    if (chdir(scratch_dir().c_str()) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    RunInput input = split_run_input(bytes, size);
    // A patch-list name is a path below the new directory; a '/' could
    // lead phase3's reads out of the scratch directory, to any file of the
    // machine (a FIFO would block the fuzzer).
    for (uint8_t& b : input.patch_list) {
        if (b == '/') b = '_';
    }
    make_fresh_dir(g_old_dir);
    make_fresh_dir(g_new_dir);
    put_bytes(g_old_dir + "/soundidx.mul", input.index);
    put_bytes(g_old_dir + "/sound.mul", input.data);
    put_bytes(g_new_dir + "/patch_list.txt", input.patch_list);
    put_bytes(g_new_dir + "/soundidx.mul", kEarlierIndex, sizeof kEarlierIndex);
    put_bytes(g_new_dir + "/sound.mul", kEarlierSounds, sizeof kEarlierSounds);

    const bool succeeded = run_phases();

    FUZZ_CHECK(get_bytes(g_old_dir + "/soundidx.mul") == input.index);
    FUZZ_CHECK(get_bytes(g_old_dir + "/sound.mul") == input.data);
    // No temporary or backup name of the new pair, the record or the page
    // is left: "sound.mul.PID.tmp" and the like. (An extracted WAV file
    // may end in ".tmp" as well.)
    for (const auto& entry : std::filesystem::directory_iterator(g_new_dir)) {
        const std::string name = entry.path().filename().string();
        // The earlier pair, which brevalt did not build, is kept under names
        // of its own once the new pair has taken its place.
        if (succeeded && name.rfind("sound.mul.yours-", 0) == 0) {
            FUZZ_CHECK(get_bytes(entry.path().string()) == bytes_of(kEarlierSounds, sizeof kEarlierSounds));
            continue;
        }
        if (succeeded && name.rfind("soundidx.mul.yours-", 0) == 0) {
            FUZZ_CHECK(get_bytes(entry.path().string()) == bytes_of(kEarlierIndex, sizeof kEarlierIndex));
            continue;
        }
        FUZZ_CHECK(name.rfind("sound.mul.", 0) != 0 && name.rfind("soundidx.mul.", 0) != 0 &&
                   name.rfind("BRV_EXTRACTED.txt.", 0) != 0 && name.rfind("BRV_SOUNDS.html.", 0) != 0 &&
                   name.rfind("BRV_JOURNAL.txt.", 0) != 0 && name.rfind("~brevalt.", 0) != 0);
    }
    if (succeeded) {
        check_new_archive();
    } else {
        FUZZ_CHECK(get_bytes(g_new_dir + "/soundidx.mul") == bytes_of(kEarlierIndex, sizeof kEarlierIndex));
        FUZZ_CHECK(get_bytes(g_new_dir + "/sound.mul") == bytes_of(kEarlierSounds, sizeof kEarlierSounds));
    }
    return 0;
}
