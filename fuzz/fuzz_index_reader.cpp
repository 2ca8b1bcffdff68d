// Fuzzes read_index_file with the input as "soundidx.mul" and compares the
// location table with a model of the layout: 12-byte records read in order
// up to the first slot_number of 4096 (stored for slot 4095) or above (not
// stored); a file that ends before such a record fails as cut short;
// slot_number 0 names no slot.
#include <cstring>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "main/slot_table.h"
#include "soundfiles/soundfiles.h"

namespace {

Location* g_locations = nullptr;
Location* g_expected = nullptr;
std::string g_path;

uint16_t count_sounds(const Location* locations) {
    uint16_t count = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) count += locations[slot].offset != kEmptyOffset;
    return count;
}

// The result read_index_file must give; fills `expected` like the reader.
uint16_t model(const uint8_t* data, size_t size, Location* expected) {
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
    g_locations = new Location[kSlotCount];
    g_expected = new Location[kSlotCount];
    g_path = scratch_dir() + "/soundidx.mul";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    put_bytes(g_path, data, size);
    const uint16_t count = read_index_file(g_path, g_locations);
    const uint16_t expected_count = model(data, size, g_expected);
    FUZZ_CHECK(count == expected_count);
    if (count != 0) {
        for (int slot = 0; slot < kSlotCount; ++slot) {
            FUZZ_CHECK(g_locations[slot].offset == g_expected[slot].offset);
            if (g_expected[slot].offset != kEmptyOffset) {
                FUZZ_CHECK(g_locations[slot].length == g_expected[slot].length);
            }
        }
    }
    return 0;
}
