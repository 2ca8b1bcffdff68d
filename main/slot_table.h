// The slot table and the sample buffer: the whole state that the phases
// share. Run control creates them once, lends them to each phase, and
// releases them at the end of the run.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSlotCount = 4096;
constexpr size_t kSampleBufferSize = 8400000;
// Room in front of the samples for a 32-byte title field, so that a new
// archive entry, title and samples, goes out in one write.
constexpr size_t kSampleHeadRoom = 32;
constexpr size_t kNameSize = 128;  // one file-name or title entry, NUL included
constexpr uint32_t kEmptyOffset = 0xFFFFFFFF;
constexpr const char* kNoName = "no_name";

// Where a slot's sound lies in the old "sound.mul"; offset kEmptyOffset
// marks a slot that holds no old sound.
struct Location {
    uint32_t offset;
    uint32_t length;
};

struct SlotTable {
    uint8_t* sample_buffer = nullptr;  // kSampleHeadRoom + kSampleBufferSize bytes
    Location* locations = nullptr;     // kSlotCount entries
    char** file_names = nullptr;       // kSlotCount entries of kNameSize bytes
    char** titles = nullptr;           // kSlotCount entries of kNameSize bytes
};

// Allocates everything at full size. On failure releases what it got and
// returns false.
bool create_slot_table(SlotTable& table);
void release_slot_table(SlotTable& table);

// Copies text into a name entry, cut to fit kNameSize - 1 characters.
void set_name(char* entry, const char* text);
bool is_no_name(const char* entry);
