#include "slots/slot_table.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Room for texts is taken this much at a time: some 500 names and titles.
constexpr size_t kTextBlockSize = 16384;
static_assert(kTextBlockSize >= kNameSize, "a block holds the longest text");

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
    locations_.fill(Location{});
    file_names_.fill(kNoName);
    titles_.fill(kNoName);
    named_.fill(false);
    text_blocks_.clear();
    block_used_ = 0;
}

const char* SlotTable::keep(const std::string& text) {
    // Cut at kNameSize - 1 bytes and at a NUL, as a fixed entry of
    // kNameSize bytes would hold the text.
    const size_t size = strnlen(text.c_str(), std::min(text.size(), kNameSize - 1));
    if (text_blocks_.empty() || block_used_ + size + 1 > kTextBlockSize) {
        text_blocks_.emplace_back(new char[kTextBlockSize]);
        block_used_ = 0;
    }
    char* kept = text_blocks_.back().get() + block_used_;
    memcpy(kept, text.data(), size);
    kept[size] = '\0';
    block_used_ += size + 1;
    return kept;
}

void SlotTable::set_file_name(int slot, const std::string& name) {
    file_names_[static_cast<size_t>(slot)] = keep(name);
}

void SlotTable::set_title(int slot, const std::string& title) { titles_[static_cast<size_t>(slot)] = keep(title); }

bool SlotTable::holds_no_sound(int slot) const { return strcmp(file_name(slot), kNoName) == 0; }
