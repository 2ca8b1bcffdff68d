#include "slots/slot_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Cut at kNameSize - 1 bytes and at a NUL, as a fixed entry of
// kNameSize bytes would hold the text.
void copy_name(std::string& entry, const std::string& text) {
    entry.assign(text.c_str(), strnlen(text.c_str(), std::min(text.size(), kNameSize - 1)));
}

}  // namespace

std::unique_ptr<SlotTable> SlotTable::create() {
    std::unique_ptr<SlotTable> table(new (std::nothrow) SlotTable);
    if (!table) return nullptr;
    // Not zero-filled: every sound is read in before it is used.
    table->sample_buffer_.reset(new (std::nothrow) uint8_t[kSampleHeadRoom + kSampleBufferSize]);
    if (!table->sample_buffer_) return nullptr;
    table->clear();
    return table;
}

void SlotTable::clear() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        location(slot) = Location{};
        slots_[static_cast<size_t>(slot)].named = false;
        slots_[static_cast<size_t>(slot)].file_name.assign(kNoName);
        slots_[static_cast<size_t>(slot)].title.assign(kNoName);
    }
}

void SlotTable::set_file_name(int slot, const std::string& name) {
    copy_name(slots_[static_cast<size_t>(slot)].file_name, name);
}

void SlotTable::set_title(int slot, const std::string& title) {
    copy_name(slots_[static_cast<size_t>(slot)].title, title);
}

bool SlotTable::holds_no_sound(int slot) const { return strcmp(file_name(slot), kNoName) == 0; }
