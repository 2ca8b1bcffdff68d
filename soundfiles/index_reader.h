// Reading the old "soundidx.mul": a parser over its bytes, which never
// touches a file, and a thin wrapper that feeds it the file and fills the
// slot table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "slots/slot_table.h"
#include "soundfiles/archive.h"

// A record that names a slot, and the location it gives the slot.
struct LocatedSlot {
    int slot = 0;
    Location location;
};

// Where the reading of an index ended: the record whose slot field is 4096
// (the record of slot 4095) or more, and the whole records after it, which
// are not read.
struct IndexEnd {
    uint64_t record = 0;  // counted from 1
    uint16_t slot_field = 0;
    uint64_t records_after = 0;  // whole records that follow it in the file
};

// What an index holds.
struct OldIndex {
    // Every slot that a record read names, once, in the order in which
    // records first name them, with the location of the last record that
    // names it.
    std::vector<LocatedSlot> located;
    // The slots that hold a sound (whose location is not empty): at least 1.
    int sound_count = 0;
    IndexEnd end;
    // The size and hash of the file's bytes as read (read_index_file).
    uint64_t file_size = 0;
    uint64_t file_hash = 0;
};

// Reads 12-byte records from bytes as they come, in order, up to the
// record whose slot field is 4096 or more, which ends the index (the bytes
// after it are only counted); slot field 0 names no slot. Holds at most one
// record's bytes and one entry per slot, whatever the size of the file.
class IndexParser {
public:
    // The next bytes of the index file.
    void take(const uint8_t* data, size_t size);
    // After the file's last bytes: false when the bytes end before the
    // record that ends an index (cut short), or when no slot holds a sound.
    [[nodiscard]] bool finish(OldIndex& index, Failure& failure);

private:
    void take_record(const uint8_t* bytes);

    OldIndex index_;
    // Where each slot stands in index_.located, plus 1; 0 for none yet.
    std::array<uint16_t, kSlotCount> position_{};
    IndexRecordBytes pending_{};  // the start of a record that the next bytes complete
    size_t pending_size_ = 0;
    uint64_t records_ = 0;  // whole records read, the ending one included
    uint64_t total_bytes_ = 0;
    bool ended_ = false;
};

// The whole index file's bytes at once.
[[nodiscard]] bool parse_index(const uint8_t* data, size_t size, OldIndex& index, Failure& failure);

// Reads the index file at `path`, clears the slot table and stores the
// location of every slot that a record names. On failure `failure` says
// why (the file cannot be opened or read, or its bytes are no index).
[[nodiscard]] bool read_index_file(const std::string& path, SlotTable& slots, OldIndex& index, Failure& failure);

// The warning line for an index whose reading ended before its last
// record, which the user should know: a new archive would lack the sounds
// of the records not read. Empty where no whole record follows the end.
std::string index_end_warning(const IndexEnd& end);
