#include "common/file.h"
#include "soundfiles/soundfiles.h"

uint16_t read_index_file(const std::string& old_index_path, Location* locations) {
    for (int slot = 0; slot < kSlotCount; ++slot) locations[slot] = {kEmptyOffset, 0};

    FileHandle file = open_file(old_index_path, "rb");
    if (!file) {
        printf("error opening sound-index-file\n");
        return 0;
    }
    IndexRecordBytes bytes{};
    for (;;) {
        const size_t got = fread(bytes.data(), 1, bytes.size(), file.get());
        if (got == 0 && feof(file.get()) != 0 && ferror(file.get()) == 0) break;
        if (got < bytes.size()) {
            // A record cut short by the end of the file, or a read error.
            printf("error reading index file\n");
            return 0;
        }
        const IndexRecord record = decode_index_record(bytes);
        if (record.slot_number > kSlotCount) break;
        if (record.slot_number == 0) continue;  // names no slot
        locations[record.slot_number - 1] = {record.offset, record.length};
    }
    uint16_t sound_count = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (locations[slot].offset != kEmptyOffset) ++sound_count;
    }
    return sound_count;
}
