/*
 * Builds the 44-byte WAV header the tool writes and tests a header against the one form the
 * archive accepts. accepted_wav_header fills a header through make_wav_header with the archive's
 * values, and check_wav_header compares all but the two size fields with a fixed copy of that
 * form.
 */
#include <cstring>

#include "common/bytes.h"
#include "wav/wav.h"

namespace {

// The accepted form of bytes 8 to 39 (16-bit PCM, 2 channels, 11025 Hz).
constexpr std::array<uint8_t, 32> kAcceptedFormat = {'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',  0x10, 0x00, 0x00,
                                                     0x00, 0x01, 0x00, 0x02, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x44, 0xAC,
                                                     0x00, 0x00, 0x04, 0x00, 0x10, 0x00, 'd',  'a',  't',  'a'};

// Copies a four-letter chunk identifier, without its terminating zero.
void put_tag(uint8_t* p, const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(tag[i]);
}

}  // namespace

void make_wav_header(int16_t format_tag, int16_t channels, int32_t sample_rate, int8_t bits_per_sample,
                     uint32_t data_length, WavHeader& header) {
    const int32_t bytes_per_sample = bits_per_sample / 8;
    // The product is taken in 64 bits before narrowing: for 16 bits, 2 channels and 11025 Hz it is
    // 2 * 2 * 11025 = 44100, and block_align is 2 * 2 = 4.
    const auto byte_rate = static_cast<uint32_t>(static_cast<int64_t>(bytes_per_sample) * channels * sample_rate);
    const auto block_align = static_cast<uint16_t>(bytes_per_sample * channels);
    uint8_t* h = header.data();
    put_tag(h, "RIFF");
    // 36 is the header's 44 bytes less the 8 of the RIFF identifier and size, which the RIFF size
    // does not count.
    put_le32(h + 4, data_length + 36);
    put_tag(h + 8, "WAVE");
    put_tag(h + 12, "fmt ");
    put_le32(h + 16, 16);
    put_le16(h + 20, static_cast<uint16_t>(format_tag));
    put_le16(h + 22, static_cast<uint16_t>(channels));
    put_le32(h + 24, static_cast<uint32_t>(sample_rate));
    put_le32(h + 28, byte_rate);
    put_le16(h + 32, block_align);
    // Widened through int16_t so that the value keeps its sign before it is stored as two bytes.
    put_le16(h + 34, static_cast<uint16_t>(static_cast<int16_t>(bits_per_sample)));
    put_tag(h + 36, "data");
    put_le32(h + 40, data_length);
}

WavHeader accepted_wav_header(uint32_t data_length) {
    WavHeader header{};
    make_wav_header(1, 2, 11025, 16, data_length, header);
    return header;
}

bool check_wav_header(const WavHeader& header) {
    // Bytes 4 to 7 and 40 to 43, the RIFF size and the data size, are skipped: they differ from
    // file to file.
    return memcmp(header.data(), "RIFF", 4) == 0 &&
           memcmp(header.data() + 8, kAcceptedFormat.data(), kAcceptedFormat.size()) == 0;
}
