#include <cinttypes>

#include "common/file.h"
#include "common/report.h"
#include "soundfiles/soundfiles.h"

uint16_t read_index_file(const std::string& old_index_path, Location* locations) {
    for (int slot = 0; slot < kSlotCount; ++slot) locations[slot] = {kEmptyOffset, 0};

    FileHandle file = open_file(old_index_path, "rb");
    if (!file) {
        report_file_error(Report::kConsole, nullptr, "error opening sound-index-file\n", old_index_path);
        return 0;
    }
    // A complete index ends with the record of slot 4095 (slot_number 4096);
    // a record with a higher slot_number ends it too. Nothing after the
    // ending record is read, so trailing bytes do no harm.
    IndexRecordBytes bytes{};
    uint64_t whole_records = 0;
    for (;;) {
        const size_t got = fread(bytes.data(), 1, bytes.size(), file.get());
        if (got < bytes.size()) {
            if (ferror(file.get()) != 0) {
                report_file_error(Report::kConsole, nullptr, "error reading index file\n", old_index_path);
                return 0;
            }
            say("error: the index file holds %" PRIu64 " whole record%s (%" PRIu64
                   " bytes) and ends before the record of slot 4095: it looks cut short\n",
                   whole_records, whole_records == 1 ? "" : "s",
                   whole_records * kIndexRecordSize + got);
            return 0;
        }
        ++whole_records;
        const IndexRecord record = decode_index_record(bytes);
        if (record.slot_number > kSlotCount) break;
        if (record.slot_number == 0) continue;  // names no slot
        locations[record.slot_number - 1] = {record.offset, record.length};
        if (record.slot_number == kSlotCount) break;
    }
    uint16_t sound_count = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (locations[slot].offset != kEmptyOffset) ++sound_count;
    }
    if (sound_count == 0) say("error: the index file locates no sound\n");
    return sound_count;
}
