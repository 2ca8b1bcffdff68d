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
#include <vector>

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

    Location& location(int slot) { return locations_[static_cast<size_t>(slot)]; }
    const Location& location(int slot) const { return locations_[static_cast<size_t>(slot)]; }

    // The name of the file in the new directory that holds the slot's
    // sound, kNoName for a slot without one; and the slot's title. Each
    // stays readable until clear().
    const char* file_name(int slot) const { return file_names_[static_cast<size_t>(slot)]; }
    const char* title(int slot) const { return titles_[static_cast<size_t>(slot)]; }
    // Texts longer than 127 bytes are cut.
    void set_file_name(int slot, const std::string& name);
    void set_title(int slot, const std::string& title);
    bool holds_no_sound(int slot) const;
    // A patch line named the slot: its sound comes from the file it names;
    // every other slot keeps its sound from the old archive.
    bool named(int slot) const { return named_[static_cast<size_t>(slot)]; }
    void set_named(int slot) { named_[static_cast<size_t>(slot)] = true; }

    // kSampleBufferSize bytes for one sound, with kSampleHeadRoom bytes in
    // front of them that the caller may use.
    uint8_t* samples() { return sample_buffer_.get() + kSampleHeadRoom; }

private:
    SlotTable() = default;

    // A copy of the text, cut as an entry of kNameSize bytes holds it, in
    // the table's own room for texts.
    const char* keep(const std::string& text);

    // Each kind of fact in an array of its own, and the texts, of their
    // own length, one after another in blocks: most are short, and a
    // table that only a few thousand slots' texts fill in takes few pages.
    std::array<Location, kSlotCount> locations_{};
    std::array<const char*, kSlotCount> file_names_{};
    std::array<const char*, kSlotCount> titles_{};
    std::array<bool, kSlotCount> named_{};
    std::vector<std::unique_ptr<char[]>> text_blocks_;
    size_t block_used_ = 0;  // bytes taken in the last block
    std::unique_ptr<uint8_t[]> sample_buffer_;
};
