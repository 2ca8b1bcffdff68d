// The slot table: what the phases share about the archive's 4096 slots
// (where each slot's old sound lies, which file holds its sound, its
// title), and the one sample buffer through which every sound passes.
// Allocated once, at full size, by run control, and lent to each phase.
// Depends on nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

constexpr int kSlotCount = 4096;
constexpr size_t kSampleBufferSize = 8400000;
// Room in front of the samples for a 32-byte title field, so that a new
// archive entry, title and samples, goes out in one write.
constexpr size_t kSampleHeadRoom = 32;
constexpr size_t kNameSize = 128;  // one file-name or title entry, NUL included
constexpr uint32_t kEmptyOffset = 0xFFFFFFFF;
// The file name of a slot that holds no sound. A patch line that names it
// empties its slot.
constexpr const char* kNoName = "no_name";

// Where a slot's sound lies in the old "sound.mul"; offset kEmptyOffset
// marks a slot that holds no old sound.
struct Location {
    uint32_t offset = kEmptyOffset;
    uint32_t length = 0;
};

class SlotTable {
public:
    // Everything at full size, or null when memory is short.
    static std::unique_ptr<SlotTable> create();
    // Every slot empty again: no location, kNoName as file name and title.
    void clear();

    Location& location(int slot) { return slots_[static_cast<size_t>(slot)].location; }
    const Location& location(int slot) const { return slots_[static_cast<size_t>(slot)].location; }

    // The name of the file in the new directory that holds the slot's
    // sound, kNoName for a slot without one; and the slot's title.
    const char* file_name(int slot) const { return slots_[static_cast<size_t>(slot)].file_name.c_str(); }
    const char* title(int slot) const { return slots_[static_cast<size_t>(slot)].title.c_str(); }
    // Texts longer than 127 bytes are cut.
    void set_file_name(int slot, const std::string& name);
    void set_title(int slot, const std::string& title);
    bool holds_no_sound(int slot) const;
    // A patch line named the slot: its sound comes from the file it names;
    // every other slot keeps its sound from the old archive.
    bool named(int slot) const { return slots_[static_cast<size_t>(slot)].named; }
    void set_named(int slot) { slots_[static_cast<size_t>(slot)].named = true; }

    // kSampleBufferSize bytes for one sound, with kSampleHeadRoom bytes in
    // front of them that the caller may use.
    uint8_t* samples() { return sample_buffer_.get() + kSampleHeadRoom; }

private:
    SlotTable() = default;

    // Texts of their own length, not fixed entries: most are short, and
    // the whole table then takes a third of the memory.
    struct Slot {
        Location location;
        std::string file_name;
        std::string title;
        bool named = false;
    };
    std::array<Slot, kSlotCount> slots_{};
    std::unique_ptr<uint8_t[]> sample_buffer_;
};
