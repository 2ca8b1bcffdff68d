// Fuzzes read_index_file with the input as "soundidx.mul" and compares the
// location table with a model of the layout: 12-byte records read in order
// up to the first slot_number of 4096 (stored for slot 4095) or above (not
// stored); a file that ends before such a record fails as cut short;
// slot_number 0 names no slot.
#include <cstring>

#include <memory>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "soundfiles/archive.h"
#include "soundfiles/index_reader.h"

namespace {

std::unique_ptr<SlotTable> g_slots;
Location* g_expected = nullptr;
std::string g_path;

int count_sounds(const Location* locations) {
    int count = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) count += locations[slot].offset != kEmptyOffset;
    return count;
}

// The result read_index_file must give; fills `expected` like the reader.
int model(const uint8_t* data, size_t size, Location* expected) {
    for (int slot = 0; slot < kSlotCount; ++slot) expected[slot] = {kEmptyOffset, 0};
    size_t at = 0;
    for (; at + kIndexRecordSize <= size; at += kIndexRecordSize) {
        const uint32_t offset = get_le32(data + at);
        const uint32_t length = get_le32(data + at + 4);
        const uint16_t slot_number = get_le16(data + at + 8);
        if (slot_number > kSlotCount) return count_sounds(expected);
        if (slot_number != 0) expected[slot_number - 1] = {offset, length};
        if (slot_number == kSlotCount) return count_sounds(expected);
    }
    return 0;  // the file ended before the record that ends an index
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    g_slots = SlotTable::create();
    if (!g_slots) abort();
    g_expected = new Location[kSlotCount];
    g_path = scratch_dir() + "/soundidx.mul";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    put_bytes(g_path, data, size);
    int count = 0;
    std::string problem;
    const bool read = read_index_file(g_path, *g_slots, count, problem);
    const int expected_count = model(data, size, g_expected);
    FUZZ_CHECK(read == (expected_count != 0));
    FUZZ_CHECK(read == problem.empty());
    if (read) {
        FUZZ_CHECK(count == expected_count);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            FUZZ_CHECK(g_slots->location(slot).offset == g_expected[slot].offset);
            if (g_expected[slot].offset != kEmptyOffset) {
                FUZZ_CHECK(g_slots->location(slot).length == g_expected[slot].length);
            }
        }
    }
    return 0;
}
