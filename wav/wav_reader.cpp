// The WAV parser: it reads through a ByteSource only, and trusts no size
// field before it has checked it against the bytes there are.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "wav/wav.h"

namespace {

// Chunks looked at on the way to the data chunk, against a file of endless
// tiny ones.
constexpr int kMostChunks = 1000;

// What sox and espeak-ng leave in the data size when they write to a pipe,
// before they round it down to whole blocks.
constexpr uint32_t kPipeDataSize = 0x7FFFF000;

std::string seconds_text(uint64_t bytes, uint32_t byte_rate) {
    if (byte_rate == 0) return std::string();
    char text[48];
    snprintf(text, sizeof text, " (%.2f s)", static_cast<double>(bytes) / byte_rate);
    return text;
}

}  // namespace

bool read_wav(ByteSource& source, const std::string& path, uint8_t* samples, WavHeader& header, WavData& data,
              Failure& failure) {
    data = WavData{};
    failure = Failure{};
    data.file_size = source.size();
    // The first line of each problem is the tool's wording of old: scripts
    // and tests match it, so it stays as it is.
    std::string why;
    if (!source.read_at(0, header.data(), kWavHeaderSize, data.header_bytes, &why) ||
        data.header_bytes < kWavHeaderSize) {
        if (why.empty()) {
            why = "the file holds only " + std::to_string(data.header_bytes) +
                  " bytes, less than the 44 bytes of a WAV header";
        }
        return failure.set("error reading wav file: " + path + " " + std::to_string(data.header_bytes) + "\n", path,
                           why);
    }
    // A header of another form is refused by the caller, which explains what
    // it holds; its data size would only be misread here.
    if (!check_wav_header(header)) return false;
    // The data length comes from the data size field; the RIFF size is not
    // trusted, since programs disagree on what it counts.
    const uint32_t length = get_le32(header.data() + 40);
    const uint64_t follow = data.file_size > kWavHeaderSize ? data.file_size - kWavHeaderSize : 0;
    if (length > kMaxWavDataLength) {
        failure.what = "error: wav data too big for sample_buffer: " + path + " " + std::to_string(length) + " bytes\n";
        // Where the file holds less than its data size says, the size is
        // wrong, not the sound too long: the caller explains that.
        if (length <= follow) {
            failure.reason = "a sound may hold at most " + std::to_string(kMaxWavDataLength) +
                             " bytes of samples (about 190 seconds)";
        }
        return false;
    }
    size_t got = 0;
    if (!source.read_at(kWavHeaderSize, samples, length, got, &why) || got < length) {
        if (why.empty()) {
            why = "its data chunk declares " + std::to_string(length) + " bytes, but only " + std::to_string(got) +
                  " follow the header";
        }
        return failure.set("error reading wav file2: " + path + " " + std::to_string(got) + "\n", path, why);
    }
    data.length = length;
    return true;
}

bool find_data_chunk(ByteSource& source, DataChunk& chunk) {
    chunk = DataChunk{};
    uint8_t riff[12];
    size_t got = 0;
    if (!source.read_at(0, riff, sizeof riff, got, nullptr) || got < sizeof riff || memcmp(riff, "RIFF", 4) != 0 ||
        memcmp(riff + 8, "WAVE", 4) != 0) {
        return false;
    }
    uint64_t at = sizeof riff;
    for (int chunks = 0; chunks < kMostChunks; ++chunks) {
        // A chunk's identifier and size, and what a format chunk says up
        // to its block align.
        uint8_t head[8 + 14];
        if (!source.read_at(at, head, sizeof head, got, nullptr) || got < 8) return false;
        const uint32_t size = get_le32(head + 4);
        if (memcmp(head, "fmt ", 4) == 0 && size >= 14 && got == sizeof head) {
            chunk.byte_rate = get_le32(head + 16);
            chunk.block_align = get_le16(head + 20);
        }
        if (memcmp(head, "data", 4) == 0) {
            chunk.start = at + 8;
            chunk.size = size;
            return true;
        }
        // Chunks of an odd size are padded to an even one.
        at += 8 + uint64_t{size} + (size & 1);
    }
    return false;
}

DataChunk accepted_data_chunk(const WavHeader& header) {
    DataChunk chunk;
    chunk.start = kWavHeaderSize;
    chunk.size = get_le32(header.data() + 40);
    chunk.block_align = get_le16(header.data() + 32);
    chunk.byte_rate = get_le32(header.data() + 28);
    return chunk;
}

DataExtent data_extent(const DataChunk& chunk, uint64_t file_size) {
    if (chunk.size == 0) return DataExtent::kOpen;
    if (chunk.start <= file_size && chunk.size <= file_size - chunk.start) return DataExtent::kInFile;
    const uint32_t pipe_size =
        chunk.block_align > 1 ? kPipeDataSize - kPipeDataSize % chunk.block_align : kPipeDataSize;
    if (chunk.size == 0xFFFFFFFF || chunk.size == pipe_size) return DataExtent::kOpen;
    return DataExtent::kCut;
}

std::string cut_short(const DataChunk& chunk, uint64_t file_size) {
    const uint64_t held = file_size > chunk.start ? file_size - chunk.start : 0;
    return "its data chunk promises " + std::to_string(chunk.size) + " bytes of samples" +
           seconds_text(chunk.size, chunk.byte_rate) + ", but the file holds only " + std::to_string(held) +
           " of them" + seconds_text(held, chunk.byte_rate);
}
