// The 44-byte WAV header that the tool writes and accepts, and the reader of
// one WAV file.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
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

// 1 when the header is 16-bit PCM, 2 channels, 11025 Hz in the one layout
// the tool knows; 0 otherwise. The RIFF size and data size are not tested.
int16_t check_wav_header(const WavHeader& header);

// Reads a WAV file's 44 header bytes into `header` and its data (length from
// the data size field) into `sample_buffer`. Returns the data length, 0 on
// failure; messages go to the console and then the run log. A header that
// check_wav_header refuses ends the reading without a message: the caller
// tests the header and explains.
// `header_bytes`, when given, gets how many header bytes came from the file.
uint32_t read_wav_file(FILE* log, const std::string& path, uint8_t* sample_buffer,
                       WavHeader& header, size_t* header_bytes = nullptr);

// Why check_wav_header refused the header of the file at `path`, of which
// `header_bytes` bytes were read: what the file holds (format tag,
// channels, samples per second and bits per sample; or the chunk that
// stands where the format or the data must be; or that it is no RIFF WAVE
// file at all), what the archive takes, the sox command that converts the
// file, and the name to put in the patch list then. Indented lines, each
// ending in a line break.
std::string explain_wav_header(const std::string& path, const WavHeader& header,
                               size_t header_bytes);
