/*
 * Allocates every part of the slot table at full size, frees it, and copies names into its
 * fixed-size entries. Release works on any partial table that create can leave, because the name
 * tables come zeroed from calloc, and its final reset nulls every pointer so that a second release
 * does nothing.
 */
#include "main/slot_table.h"

#include <cstdlib>
#include <cstring>

namespace {

char** allocate_name_table() {
    return static_cast<char**>(calloc(kSlotCount, sizeof(char*)));
}

// The table itself is null when its calloc failed, and a slot that was never filled holds null,
// which free ignores.
void free_name_entries(char** table, int slot) {
    if (table != nullptr) free(table[slot]);
}

}  // namespace

bool create_slot_table(SlotTable& table) {
    table.sample_buffer = static_cast<uint8_t*>(malloc(kSampleHeadRoom + kSampleBufferSize));
    table.locations = static_cast<Location*>(malloc(kSlotCount * sizeof(Location)));
    table.file_names = allocate_name_table();
    table.titles = allocate_name_table();
    if (table.sample_buffer == nullptr || table.locations == nullptr ||
        table.file_names == nullptr || table.titles == nullptr) {
        release_slot_table(table);
        return false;
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        table.file_names[slot] = static_cast<char*>(malloc(kNameSize));
        table.titles[slot] = static_cast<char*>(malloc(kNameSize));
        if (table.file_names[slot] == nullptr || table.titles[slot] == nullptr) {
            release_slot_table(table);
            return false;
        }
    }
    return true;
}

void release_slot_table(SlotTable& table) {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        free_name_entries(table.file_names, slot);
        free_name_entries(table.titles, slot);
    }
    free(static_cast<void*>(table.file_names));
    free(static_cast<void*>(table.titles));
    free(table.sample_buffer);
    free(table.locations);
    table = SlotTable{};
}

void set_name(char* entry, const char* text) {
    // Caps the copy at 127 bytes: a 200-character text keeps its first 127, and the NUL lands at
    // index 127, the entry's last byte.
    const size_t n = strnlen(text, kNameSize - 1);
    memcpy(entry, text, n);
    entry[n] = '\0';
}

bool is_no_name(const char* entry) { return strcmp(entry, kNoName) == 0; }
