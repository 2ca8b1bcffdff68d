/*
 * Parses the old sound index as a stream of 12-byte records. take() splits incoming chunks into
 * whole records, carrying a partial record across calls in pending_, and take_record() turns each
 * record into a slot location. Decoding stops at the first record whose slot field is kSlotCount
 * or more, and bytes after it are only counted. finish() rejects an index that was cut short or
 * that locates no sound, then hands the result over. parse_index feeds the parser one buffer, and
 * read_index_file feeds it block by block while hashing the same bytes.
 */
#include "soundfiles/index_reader.h"

#include <algorithm>

#include "common/hash.h"
#include "platform/platform.h"

// position_ lets each slot appear once in located, in the order slots are first named, while a
// later record for the same slot overwrites the earlier location. For example, slot fields 7, 3, 7
// give located = [slot 6, slot 2], and slot 6 holds the third record's location.
void IndexParser::take_record(const uint8_t* bytes) {
    ++records_;
    IndexRecordBytes whole{};
    std::copy_n(bytes, kIndexRecordSize, whole.begin());
    const IndexRecord record = decode_index_record(whole);
    // A slot field of exactly kSlotCount ends the index and still passes the check below, so its
    // record gives slot kSlotCount - 1 its location. A larger field only ends the index.
    if (record.slot_number >= kSlotCount) {
        ended_ = true;
        index_.end.record = records_;
        index_.end.slot_field = record.slot_number;
    }
    // Slot field 0 names no slot; above 4096 none either.
    if (record.slot_number == 0 || record.slot_number > kSlotCount) return;
    const Location location{record.offset, record.length};
    // The stored value is the entry's index plus 1, so 0 can mean "none yet". There are at most
    // kSlotCount entries because each slot enters once.
    uint16_t& position = position_[record.slot_number - 1U];
    if (position != 0) {
        index_.located[position - 1U].location = location;
        return;
    }
    index_.located.push_back({record.slot_number - 1, location});
    position = static_cast<uint16_t>(index_.located.size());
}

void IndexParser::take(const uint8_t* data, size_t size) {
    // Every byte is counted, including those after the ending record, so that finish() can report
    // records_after.
    total_bytes_ += size;
    if (ended_) return;
    size_t at = 0;
    // A record begun by an earlier chunk is completed first. For example, with 5 bytes pending and
    // a 20-byte chunk, more = 7 completes it, the loop takes bytes 7..18, and 1 byte stays
    // pending.
    if (pending_size_ > 0) {
        const size_t more = std::min(size, kIndexRecordSize - pending_size_);
        std::copy_n(data, more, pending_.begin() + static_cast<long>(pending_size_));
        pending_size_ += more;
        at = more;
        if (pending_size_ < kIndexRecordSize) return;
        pending_size_ = 0;
        take_record(pending_.data());
    }
    // The loop stops at the ending record, so the rest of the chunk is neither decoded nor kept.
    for (; !ended_ && size - at >= kIndexRecordSize; at += kIndexRecordSize) take_record(data + at);
    if (!ended_ && at < size) {
        std::copy_n(data + at, size - at, pending_.begin());
        pending_size_ = size - at;
    }
}

bool IndexParser::finish(OldIndex& index, Failure& failure) {
    // The output is reset first, so a failure leaves an empty index.
    index = OldIndex{};
    if (!ended_) {
        return failure.set("error: the index file holds " + std::to_string(records_) +
                           (records_ == 1 ? " whole record (" : " whole records (") + std::to_string(total_bytes_) +
                           " bytes) and ends before the record of slot 4095: it looks cut short\n");
    }
    // Once ended, every pending byte has gone into records, so this subtraction cannot go
    // negative. A trailing partial record is dropped. For example, 100 records read from a
    // 1230-byte file give (1230 - 1200) / 12 = 2.
    index_.end.records_after = (total_bytes_ - records_ * kIndexRecordSize) / kIndexRecordSize;
    for (const LocatedSlot& located : index_.located) {
        if (located.location.offset != kEmptyOffset) ++index_.sound_count;
    }
    if (index_.sound_count == 0) return failure.set("error: the index file locates no sound\n");
    index = std::move(index_);
    return true;
}

bool parse_index(const uint8_t* data, size_t size, OldIndex& index, Failure& failure) {
    IndexParser parser;
    parser.take(data, size);
    return parser.finish(index, failure);
}

bool read_index_file(const std::string& path, SlotTable& slots, OldIndex& index, Failure& failure) {
    slots.clear();
    index = OldIndex{};
    File file;
    std::string why;
    if (!file.open(path, "rb", &why)) return failure.set("error opening sound-index-file\n", path, why);
    // A whole index in one read, as the tool writes it.
    std::array<uint8_t, kSlotCount * kIndexRecordSize> block{};
    IndexParser parser;
    Hasher hasher;
    uint64_t total = 0;
    size_t got = 0;
    do {
        if (!file.read(block.data(), block.size(), got, &why)) {
            return failure.set("error reading index file\n", path, why);
        }
        parser.take(block.data(), got);
        hasher.update(block.data(), got);
        total += got;
    } while (got == block.size());
    if (!parser.finish(index, failure)) return false;
    // Size and hash cover every byte read, including those after the ending record.
    index.file_size = total;
    index.file_hash = hasher.digest();
    for (const LocatedSlot& located : index.located) slots.location(located.slot) = located.location;
    return true;
}

std::string index_end_warning(const IndexEnd& end) {
    // This returns empty only when no whole record follows the ending one. Otherwise the wording
    // separates the usual ending field, kSlotCount, from a larger field, and for example
    // records_after = 3 gives "the 3 records after it were not read".
    if (end.records_after == 0) return std::string();
    const std::string record = "warning: record " + std::to_string(end.record) + " of the index file ";
    const std::string what =
        end.slot_field == kSlotCount
            ? "is the record of slot 4095 (slot field 4096), which ends the index"
            : "holds the slot field " + std::to_string(end.slot_field) + ", which names no slot and ends the index";
    const std::string after = end.records_after == 1
                                  ? "the record after it was not read"
                                  : "the " + std::to_string(end.records_after) + " records after it were not read";
    return record + what + "; " + after + "\n";
}
