/*
 * Produces the byte images of the tool's index and data files from titled sample sets, and wraps
 * samples in a WAV header. build_archive starts from empty_index, appends each sound's title field
 * and samples to the data, and records where each entry starts and how long it is. It then
 * serializes the records with index_file. write_file and read_file move such byte vectors to and
 * from disk.
 */
#include "sample/archive_builder.h"

#include <algorithm>

#include "platform/platform.h"
#include "slots/slot_table.h"
#include "wav/wav.h"

Bytes title_field(const std::string& title) {
    const TitleField field = make_title_field(title);
    return Bytes(field.begin(), field.end());
}

std::vector<IndexRecord> empty_index() {
    std::vector<IndexRecord> records(kSlotCount);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        // The slot number stored in a record is one more than its position, so slot 0 carries 1.
        records[slot] = {kEmptyOffset, kEmptyOffset, static_cast<uint16_t>(slot + 1), 0};
    }
    return records;
}

Bytes index_file(const std::vector<IndexRecord>& records) {
    Bytes index;
    for (const IndexRecord& record : records) {
        const IndexRecordBytes bytes = encode_index_record(record);
        index.insert(index.end(), bytes.begin(), bytes.end());
    }
    return index;
}

void build_archive(const std::vector<ArchiveSound>& sounds, Bytes& index, Bytes& data) {
    std::vector<IndexRecord> records = empty_index();
    data.clear();
    for (const ArchiveSound& sound : sounds) {
        const Bytes field = title_field(sound.title);
        // The length covers the title field as well as the samples: with a 32-byte field and 1000
        // sample bytes it is 1032.
        const auto length = static_cast<uint32_t>(field.size() + sound.samples.size());
        // The offset is taken before the insert, so it is the entry's first byte. sound.slot
        // indexes the records and must be 0 to 4095; if a slot is given twice, the later sound's
        // record wins, while both entries stay in the data.
        records[sound.slot].offset = static_cast<uint32_t>(data.size());
        records[sound.slot].length = length;
        data.insert(data.end(), field.begin(), field.end());
        data.insert(data.end(), sound.samples.begin(), sound.samples.end());
    }
    index = index_file(records);
}

Bytes wav_file(const Bytes& samples) {
    const WavHeader header = accepted_wav_header(static_cast<uint32_t>(samples.size()));
    // Sized once and filled in place: growing a 44-byte vector by insert()
    // trips GCC 12's -Warray-bounds in Release builds.
    Bytes bytes(header.size() + samples.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(samples.begin(), samples.end(), bytes.begin() + static_cast<long>(header.size()));
    return bytes;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    File file;
    // Each step runs only after the one before it succeeded, so a failed open skips the write and
    // the close.
    return file.open(path, "wb", nullptr) && file.write(bytes.data(), bytes.size(), nullptr) && file.close(nullptr);
}

bool read_file(const std::string& path, Bytes& bytes) {
    std::string text;
    bool open_failed = false;
    // The vector is cleared first, so it is left empty when the read fails.
    bytes.clear();
    if (!read_whole_file(path, text, open_failed, nullptr)) return false;
    bytes.assign(text.begin(), text.end());
    return true;
}
