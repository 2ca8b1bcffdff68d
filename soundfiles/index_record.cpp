/*
 * Converts index records to and from their 12-byte little-endian layout: 32-bit offset at byte 0,
 * 32-bit length at byte 4, 16-bit slot number at byte 8 and 16-bit reserved field at byte 10. It
 * also checks that an entry's end stays below the offset that marks an empty slot.
 */
#include "common/bytes.h"
#include "soundfiles/soundfiles.h"

IndexRecordBytes encode_index_record(const IndexRecord& record) {
    IndexRecordBytes bytes{};
    put_le32(bytes.data(), record.offset);
    put_le32(bytes.data() + 4, record.length);
    put_le16(bytes.data() + 8, record.slot_number);
    put_le16(bytes.data() + 10, record.reserved);
    return bytes;
}

IndexRecord decode_index_record(const IndexRecordBytes& bytes) {
    return IndexRecord{get_le32(bytes.data()), get_le32(bytes.data() + 4),
                       get_le16(bytes.data() + 8), get_le16(bytes.data() + 10)};
}

bool fits_in_sound_file(uint64_t offset, uint64_t length) {
    // 0xFFFFFFFF itself marks an empty slot, so an entry must end before it.
    return offset + length < 0xFFFFFFFFULL;
}
