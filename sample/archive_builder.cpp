#include "sample/archive_builder.h"

#include <algorithm>

#include "common/file.h"
#include "main/slot_table.h"
#include "soundfiles/soundfiles.h"
#include "wav/wav.h"

Bytes title_field(const std::string& title) {
    Bytes field(kTitleSize, 0);
    std::copy_n(title.begin(), std::min(title.size(), kTitleSize), field.begin());
    return field;
}

std::vector<IndexRecord> empty_index() {
    std::vector<IndexRecord> records(kSlotCount);
    for (int slot = 0; slot < kSlotCount; ++slot) {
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
        const auto length = static_cast<uint32_t>(field.size() + sound.samples.size());
        records[sound.slot].offset = static_cast<uint32_t>(data.size());
        records[sound.slot].length = length;
        data.insert(data.end(), field.begin(), field.end());
        data.insert(data.end(), sound.samples.begin(), sound.samples.end());
    }
    index = index_file(records);
}

Bytes wav_file(const Bytes& samples) {
    WavHeader header{};
    make_wav_header(1, 2, 11025, 16, static_cast<uint32_t>(samples.size()), header);
    // Sized once and filled in place: growing a 44-byte vector by insert()
    // trips GCC 12's -Warray-bounds in Release builds.
    Bytes bytes(header.size() + samples.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(samples.begin(), samples.end(), bytes.begin() + static_cast<long>(header.size()));
    return bytes;
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FileHandle file = open_file(path, "wb");
    if (!file) return false;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    return close_file(file) && written;
}

bool read_file(const std::string& path, Bytes& bytes) {
    FileHandle file = open_file(path, "rb");
    if (!file) return false;
    bytes.clear();
    std::array<uint8_t, 65536> chunk{};
    size_t got = 0;
    while ((got = fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
    }
    return ferror(file.get()) == 0;
}
