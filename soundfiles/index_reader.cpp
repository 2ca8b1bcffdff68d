#include "soundfiles/index_reader.h"

#include "common/report.h"
#include "platform/platform.h"
#include "soundfiles/archive.h"

bool read_index_file(const std::string& path, SlotTable& slots, int& sound_count,
                     std::string& problem) {
    slots.clear();
    sound_count = 0;
    File file;
    std::string why;
    if (!file.open(path, "rb", &why)) {
        problem = "error opening sound-index-file\n" + reason_line(path, why);
        return false;
    }
    IndexRecordBytes bytes{};
    uint64_t whole_records = 0;
    for (;;) {
        size_t got = 0;
        if (!file.read(bytes.data(), bytes.size(), got, &why)) {
            problem = "error reading index file\n" + reason_line(path, why);
            return false;
        }
        if (got < bytes.size()) {
            problem = "error: the index file holds " + std::to_string(whole_records) +
                      (whole_records == 1 ? " whole record (" : " whole records (") +
                      std::to_string(whole_records * kIndexRecordSize + got) +
                      " bytes) and ends before the record of slot 4095: it looks cut short\n";
            return false;
        }
        ++whole_records;
        const IndexRecord record = decode_index_record(bytes);
        if (record.slot_number > kSlotCount) break;
        if (record.slot_number == 0) continue;  // names no slot
        slots.location(record.slot_number - 1) = {record.offset, record.length};
        if (record.slot_number == kSlotCount) break;
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slots.location(slot).offset != kEmptyOffset) ++sound_count;
    }
    if (sound_count == 0) {
        problem = "error: the index file locates no sound\n";
        return false;
    }
    return true;
}
