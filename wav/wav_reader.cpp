#include <cinttypes>

#include "common/bytes.h"
#include "common/file.h"
#include "common/report.h"
#include "main/slot_table.h"
#include "wav/wav.h"

namespace {

void report(FILE* log, const std::string& text) { say_and_note(log, "%s", text.c_str()); }

}  // namespace

uint32_t read_wav_file(FILE* log, const std::string& path, uint8_t* sample_buffer,
                       WavHeader& header, size_t* header_bytes) {
    const char* name = path.c_str();
    if (header_bytes != nullptr) *header_bytes = 0;
    FileHandle file = open_file(path, "rb");
    if (!file) {
        const std::string why = system_reason();
        say_and_note(log, "error opening wav file: %s\n", name);
        report(log, reason_line(path, why));
        return 0;
    }
    // Header and data are read in two calls straight into their places.
    setvbuf(file.get(), nullptr, _IONBF, 0);
    const size_t header_read = fread(header.data(), 1, kWavHeaderSize, file.get());
    if (header_bytes != nullptr) *header_bytes = header_read;
    if (header_read < kWavHeaderSize) {
        const std::string why = ferror(file.get()) != 0
                                    ? system_reason()
                                    : "the file holds only " + std::to_string(header_read) +
                                          " bytes, less than the 44 bytes of a WAV header";
        say_and_note(log, "error reading wav file: %s %i\n", name, static_cast<int>(header_read));
        report(log, reason_line(path, why));
        return 0;
    }
    // A header of another form is refused by the caller, which explains what
    // it holds; its data size would only be misread here.
    if (check_wav_header(header) == 0) return 0;
    // The data length comes from the data size field; the RIFF size is not
    // trusted, since programs disagree on what it counts.
    const uint32_t data_length = get_le32(header.data() + 40);
    static_assert(kMaxWavDataLength + 32 < kSampleBufferSize, "an entry fits the sample buffer");
    if (data_length > kMaxWavDataLength) {
        say_and_note(log, "error: wav data too big for sample_buffer: %s %" PRIu32 " bytes\n", name,
                     data_length);
        say_and_note(log, "  a sound may hold at most %" PRIu32 " bytes of samples (about 190 seconds)\n",
                     kMaxWavDataLength);
        return 0;
    }
    const size_t data_read = fread(sample_buffer, 1, data_length, file.get());
    if (data_read < data_length) {
        const std::string why = ferror(file.get()) != 0
                                    ? system_reason()
                                    : "its data chunk declares " + std::to_string(data_length) +
                                          " bytes, but only " + std::to_string(data_read) +
                                          " follow the header";
        say_and_note(log, "error reading wav file2: %s %i\n", name, static_cast<int>(data_read));
        report(log, reason_line(path, why));
        return 0;
    }
    return data_length;
}
