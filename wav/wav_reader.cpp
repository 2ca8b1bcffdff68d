#include <cinttypes>

#include "common/bytes.h"
#include "common/report.h"
#include "platform/platform.h"
#include "wav/wav.h"

bool read_wav_file(const std::string& path, uint8_t* samples, WavHeader& header, WavData& data,
                   std::string& problem) {
    data = WavData{};
    problem.clear();
    // The first line of each problem is the tool's wording of old: scripts
    // and tests match it, so it stays as it is.
    File file;
    std::string why;
    if (!file.open_plain(path, "rb", &why)) {
        problem = "error opening wav file: " + path + "\n" + reason_line(path, why);
        return false;
    }
    FileStamp stamp;
    if (file_stamp(file, stamp)) data.file_size = stamp.size;
    // Header and data are read in two calls straight into their places.
    file.unbuffered();
    if (!file.read(header.data(), kWavHeaderSize, data.header_bytes, &why) ||
        data.header_bytes < kWavHeaderSize) {
        if (why.empty()) {
            why = "the file holds only " + std::to_string(data.header_bytes) +
                  " bytes, less than the 44 bytes of a WAV header";
        }
        problem = "error reading wav file: " + path + " " + std::to_string(data.header_bytes) + "\n" +
                  reason_line(path, why);
        return false;
    }
    // A header of another form is refused by the caller, which explains what
    // it holds; its data size would only be misread here.
    if (!check_wav_header(header)) return false;
    // The data length comes from the data size field; the RIFF size is not
    // trusted, since programs disagree on what it counts.
    const uint32_t length = get_le32(header.data() + 40);
    if (length > kMaxWavDataLength) {
        problem = "error: wav data too big for sample_buffer: " + path + " " + std::to_string(length) + " bytes\n";
        // Where the file holds less than its data size says, the size is
        // wrong, not the sound too long: the caller explains that.
        if (data.file_size == 0 || length <= data.file_size - kWavHeaderSize) {
            problem += "  a sound may hold at most " + std::to_string(kMaxWavDataLength) +
                       " bytes of samples (about 190 seconds)\n";
        }
        return false;
    }
    size_t got = 0;
    if (!file.read(samples, length, got, &why) || got < length) {
        if (why.empty()) {
            why = "its data chunk declares " + std::to_string(length) + " bytes, but only " +
                  std::to_string(got) + " follow the header";
        }
        problem = "error reading wav file2: " + path + " " + std::to_string(got) + "\n" +
                  reason_line(path, why);
        return false;
    }
    data.length = length;
    return true;
}
