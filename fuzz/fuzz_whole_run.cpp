// Fuzzes a whole run: the input is cut into an old "soundidx.mul", an old
// "sound.mul" and a "patch_list.txt" (whole_run_input.h), and the phases run
// on them as run control runs them, in a scratch directory, with one slot
// table for the whole process. Whatever the input:
// - the old archive is never changed;
// - no temporary file of the new archive is left behind;
// - a run that fails leaves the new directory's earlier archive as it was;
// - a run that succeeds leaves a complete index of 4096 records in slot
//   order whose entries lie packed in the new "sound.mul".
// The new directory starts empty but for the earlier pair and the list, so
// every run extracts afresh.
#include <filesystem>
#include <memory>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/whole_run_input.h"
#include "patch/patch_list.h"
#include "soundfiles/archive.h"
#include "soundfiles/extract.h"
#include "soundfiles/index_reader.h"
#include "soundfiles/new_archive.h"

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

// Runs the phases like run control; true when the run succeeded.
bool run_phases() {
    Report report{Report::Captured{}};
    OldIndex index;
    Failure failure;
    if (!read_index_file(g_old_dir + "/soundidx.mul", *g_slots, index, failure)) return false;
    uint32_t biggest = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Location& where = g_slots->location(slot);
        if (where.offset != kEmptyOffset && where.length > biggest) biggest = where.length;
    }
    if (biggest >= kSampleBufferSize) return false;
    const std::string prefix = g_new_dir + "/";
    const PatchList list = read_patch_list(prefix);
    OldSoundFile old{g_old_dir + "/sound.mul", File()};
    ExtractSummary extracted;
    PatchCounts counts;
    NewArchiveSummary summary;
    return extract_wavs(old, g_new_dir, *g_slots, UsersFiles{}, report, extracted) &&
           apply_patch_list(list, *g_slots, report, counts) &&
           write_new_archive(old, prefix, *g_slots, SoundFileOptions{}, report, summary);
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
    // The temporary and backup names of the new pair and of the record:
    // "sound.mul.PID.tmp" and the like. (An extracted WAV file may end in
    // ".tmp" as well.)
    for (const auto& entry : std::filesystem::directory_iterator(g_new_dir)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name.rfind("sound.mul.", 0) != 0 && name.rfind("soundidx.mul.", 0) != 0 &&
                   name.rfind("BRV_EXTRACTED.txt.", 0) != 0);
    }
    if (succeeded) {
        check_new_archive();
    } else {
        FUZZ_CHECK(get_bytes(g_new_dir + "/soundidx.mul") ==
                   bytes_of(kEarlierIndex, sizeof kEarlierIndex));
        FUZZ_CHECK(get_bytes(g_new_dir + "/sound.mul") ==
                   bytes_of(kEarlierSounds, sizeof kEarlierSounds));
    }
    return 0;
}
