// Fuzzes parse_index with the input as the bytes of "soundidx.mul" and
// compares what it gives with a model of the layout: 12-byte records read
// in order up to the first slot_number of 4096 (stored for slot 4095) or
// above (not stored), the whole records after it counted; bytes that end
// before such a record fail as cut short; slot_number 0 names no slot; a
// later record for a slot wins, in the place of the first; at least one
// slot must hold a sound. The same bytes fed in pieces give the same.
#include <algorithm>
#include <map>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "soundfiles/archive.h"
#include "soundfiles/index_reader.h"

namespace {

// The result parse_index must give, per the rules above; false where it
// must fail.
bool model(const uint8_t* data, size_t size, OldIndex& expected) {
    expected = OldIndex{};
    std::map<int, size_t> first_named;  // slot: where in `located`
    for (size_t at = 0; at + kIndexRecordSize <= size; at += kIndexRecordSize) {
        const uint32_t offset = get_le32(data + at);
        const uint32_t length = get_le32(data + at + 4);
        const uint16_t slot_number = get_le16(data + at + 8);
        if (slot_number >= 1 && slot_number <= kSlotCount) {
            const int slot = slot_number - 1;
            const auto found = first_named.find(slot);
            if (found == first_named.end()) {
                first_named[slot] = expected.located.size();
                expected.located.push_back({slot, {offset, length}});
            } else {
                expected.located[found->second].location = {offset, length};
            }
        }
        if (slot_number >= kSlotCount) {
            expected.end = {at / kIndexRecordSize + 1, slot_number, (size - at) / kIndexRecordSize - 1};
            for (const LocatedSlot& located : expected.located) {
                expected.sound_count += located.location.offset != kEmptyOffset;
            }
            return expected.sound_count > 0;
        }
    }
    return false;  // the bytes ended before the record that ends an index
}

void check_same(const OldIndex& got, const OldIndex& expected) {
    FUZZ_CHECK(got.sound_count == expected.sound_count);
    FUZZ_CHECK(got.end.record == expected.end.record);
    FUZZ_CHECK(got.end.slot_field == expected.end.slot_field);
    FUZZ_CHECK(got.end.records_after == expected.end.records_after);
    FUZZ_CHECK(got.located.size() == expected.located.size());
    for (size_t k = 0; k < got.located.size(); ++k) {
        FUZZ_CHECK(got.located[k].slot == expected.located[k].slot);
        FUZZ_CHECK(got.located[k].location.offset == expected.located[k].location.offset);
        FUZZ_CHECK(got.located[k].location.length == expected.located[k].location.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OldIndex index;
    Failure failure;
    const bool read = parse_index(data, size, index, failure);
    OldIndex expected;
    FUZZ_CHECK(read == model(data, size, expected));
    FUZZ_CHECK(read == failure.empty());
    if (read) {
        check_same(index, expected);
        FUZZ_CHECK(index_end_warning(index.end).empty() == (index.end.records_after == 0));
    }
    // In pieces of 1 to 16 bytes, as the input's last byte says.
    const size_t piece = size == 0 ? 1 : data[size - 1] % 16 + 1;
    IndexParser parser;
    for (size_t at = 0; at < size; at += piece) parser.take(data + at, std::min(piece, size - at));
    OldIndex in_pieces;
    Failure pieces_failure;
    FUZZ_CHECK(parser.finish(in_pieces, pieces_failure) == read);
    FUZZ_CHECK(pieces_failure.text() == failure.text());
    if (read) check_same(in_pieces, index);
    return 0;
}
