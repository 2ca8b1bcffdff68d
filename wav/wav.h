// WAV files: the one 44-byte header that the tool writes and accepts, the
// reader of one WAV file, and the explanation of a header of another form.
// Knows nothing of the archive or the slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kWavHeaderSize = 44;
// The most sample bytes one sound may hold: its archive entry (a 32-byte
// title field and the samples) must stay below the 8,400,000 bytes that
// reading an archive accepts, so that every archive the tool writes reads
// back.
constexpr uint32_t kMaxWavDataLength = 8399967;
using WavHeader = std::array<uint8_t, kWavHeaderSize>;

// Fills all 44 bytes of `header`. The RIFF size is the standard one, the
// file's length less 8 (data length + 36).
void make_wav_header(int16_t format_tag, int16_t channels, int32_t sample_rate,
                     int8_t bits_per_sample, uint32_t data_length, WavHeader& header);
// The header of the archive's form: 16-bit PCM, 2 channels, 11025 Hz.
WavHeader accepted_wav_header(uint32_t data_length);

// True when the header is 16-bit PCM, 2 channels, 11025 Hz in the one
// layout the tool knows. The RIFF size and data size are not tested.
[[nodiscard]] bool check_wav_header(const WavHeader& header);

// What reading a WAV file found.
struct WavData {
    uint32_t length = 0;      // sample bytes read (from the data size field)
    size_t header_bytes = 0;  // header bytes that came from the file
    uint64_t file_size = 0;   // the whole file's, where known
};

// Reads a WAV file's 44 header bytes into `header` and its data into
// `samples` (at most kMaxWavDataLength bytes). True when the header has the
// accepted form and all its data was read; an empty data chunk is read
// too. Otherwise `problem` holds the lines that say what went wrong, for
// the console and the run log, or is empty when the header has another
// form: the caller explains that (explain_wav_header). `header` keeps what
// it held where the file gave no bytes for it.
[[nodiscard]] bool read_wav_file(const std::string& path, uint8_t* samples, WavHeader& header,
                                 WavData& data, std::string& problem);

// Why check_wav_header refused the header of the file at `path`, of which
// `header_bytes` bytes were read: what the file holds (format tag,
// channels, samples per second and bits per sample; or the chunk that
// stands where the format or the data must be; or that it is no RIFF WAVE
// file at all), what the archive takes, the sox command that converts the
// file, the name to put in the patch list then, and that --convert does it
// as well. Indented lines, each ending in a line break.
std::string explain_wav_header(const std::string& path, const WavHeader& header,
                               size_t header_bytes);

// The sox command that converts the file at `path` into the archive's form,
// and the name of the file it writes, beside it.
std::string sox_command(const std::string& path, std::string& converted_name);
