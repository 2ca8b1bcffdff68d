#include <cinttypes>

#include "common/bytes.h"
#include "common/file.h"
#include "main/slot_table.h"
#include "wav/wav.h"

uint32_t read_wav_file(FILE* log, const std::string& path, uint8_t* sample_buffer,
                       WavHeader& header) {
    const char* name = path.c_str();
    FileHandle file = open_file(path, "rb");
    if (!file) {
        printf("error opening wav file: %s\n", name);
        fprintf(log, "error opening wav file: %s\n", name);
        return 0;
    }
    // Header and data are read in two calls straight into their places.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    const size_t header_read = fread(header.data(), 1, kWavHeaderSize, file.get());
    if (header_read < kWavHeaderSize) {
        printf("error reading wav file: %s %i\n", name, static_cast<int>(header_read));
        fprintf(log, "error reading wav file: %s %i\n", name, static_cast<int>(header_read));
        return 0;
    }
    // The data length comes from the data size field; the RIFF size is not
    // trusted, since programs disagree on what it counts.
    const uint32_t data_length = get_le32(header.data() + 40);
    static_assert(kMaxWavDataLength + 32 < kSampleBufferSize, "an entry fits the sample buffer");
    if (data_length > kMaxWavDataLength) {
        printf("error: wav data too big for sample_buffer: %s %" PRIu32 " bytes\n", name,
               data_length);
        fprintf(log, "error: wav data too big for sample_buffer: %s %" PRIu32 " bytes\n",
                name, data_length);
        printf("  a sound may hold at most %" PRIu32 " bytes of samples (about 190 seconds)\n",
               kMaxWavDataLength);
        fprintf(log, "  a sound may hold at most %" PRIu32 " bytes of samples (about 190 seconds)\n",
                kMaxWavDataLength);
        return 0;
    }
    const size_t data_read = fread(sample_buffer, 1, data_length, file.get());
    if (data_read < data_length) {
        printf("error reading wav file2: %s %i\n", name, static_cast<int>(data_read));
        fprintf(log, "error reading wav file2: %s %i\n", name, static_cast<int>(data_read));
        return 0;
    }
    return data_length;
}
