// WAV files: the one 44-byte header that the tool writes and accepts, the
// parser that reads a WAV file from bytes (a ByteSource: memory or a file),
// and the explanation of a header of another form. Knows nothing of the
// archive or the slots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/failure.h"
#include "wav/byte_source.h"

constexpr size_t kWavHeaderSize = 44;
// The bytes of one frame of the archive's form: 2 channels of 16 bits.
constexpr uint32_t kWavFrameBytes = 4;
// The most sample bytes one sound may hold: its archive entry (a 32-byte
// title field and the samples) must stay below the 8,400,000 bytes that
// reading an archive accepts, so that every archive the tool writes reads
// back.
constexpr uint32_t kMaxWavDataLength = 8399967;
using WavHeader = std::array<uint8_t, kWavHeaderSize>;

// Fills all 44 bytes of `header`. The RIFF size is the standard one, the
// file's length less 8 (data length + 36).
void make_wav_header(int16_t format_tag, int16_t channels, int32_t sample_rate, int8_t bits_per_sample,
                     uint32_t data_length, WavHeader& header);
// The header of the archive's form: 16-bit PCM, 2 channels, 11025 Hz.
WavHeader accepted_wav_header(uint32_t data_length);

// True when the header is 16-bit PCM, 2 channels, 11025 Hz in the one
// layout the tool knows. The RIFF size and data size are not tested.
[[nodiscard]] bool check_wav_header(const WavHeader& header);

// What reading a WAV file of the archive's form found.
struct WavData {
    uint32_t length = 0;      // sample bytes read (the data size field's count)
    size_t header_bytes = 0;  // header bytes that came from the file
    uint64_t file_size = 0;
};

// Reads the first 44 bytes of `source` into `header` (as many as it holds:
// the other bytes of `header` keep what they held) and, where they have the
// archive's form, the data into `samples` (at most kMaxWavDataLength
// bytes). True when the header has the archive's form and all its data was
// read; an empty data chunk is read too. Otherwise `failure` tells what
// went wrong, naming the file by `path`, or stays empty where the header
// has another form: the caller explains that (explain_wav_header).
[[nodiscard]] bool read_wav(ByteSource& source, const std::string& path, uint8_t* samples, WavHeader& header,
                            WavData& data, Failure& failure);

// The data chunk of a RIFF WAVE file.
struct DataChunk {
    uint64_t start = 0;        // offset of its first sample byte
    uint32_t size = 0;         // what its size field says
    uint16_t block_align = 0;  // of the format chunk in front of it; 0 where there is none
    uint32_t byte_rate = 0;    // likewise, bytes per second
};

// Walks the chunks of a RIFF WAVE file to its data chunk, each size field
// checked before the walk goes past it. False where the bytes are no RIFF
// WAVE file, the data chunk's header is not within the file or behind too
// many other chunks, or reading failed (a decoder that reads the file
// meets that again and says why).
[[nodiscard]] bool find_data_chunk(ByteSource& source, DataChunk& chunk);

// The data chunk of a header of the archive's form.
DataChunk accepted_data_chunk(const WavHeader& header);

// How a data chunk's size relates to the end of the file.
enum class DataExtent {
    kInFile,  // the file holds all of it
    // A writer that streamed to a pipe could not go back to fill in the
    // size: the data runs to the end of the file. Such writers leave 0,
    // 0xFFFFFFFF, or (sox, espeak-ng) 0x7FFFF000 rounded down to whole
    // blocks; a size of 0 counts as open even where nothing follows.
    kOpen,
    kCut,  // any other size past the end: the file was cut short
};
DataExtent data_extent(const DataChunk& chunk, uint64_t file_size);

// For a data chunk cut short: what it promises and what the file holds,
// "its data chunk promises N bytes of samples (S s), but the file holds
// only M of them (S s)" (the seconds where the format chunk tells them).
std::string cut_short(const DataChunk& chunk, uint64_t file_size);

// Why check_wav_header refused the header of the file at `path`, of which
// `header_bytes` bytes were read: what the file holds, in one indented
// line: format tag, channels, samples per second and bits per sample (and
// a chunk that stands where the data must be); or the chunk that stands
// where the format must be; or the form of a file that is no RIFF WAVE
// file (Ogg Opus, FLAC, MP3, ...), where its first bytes tell it.
std::string explain_wav_header(const std::string& path, const WavHeader& header, size_t header_bytes);

// Whether sox, as Debian builds it, reads the form of a file with this
// header: it has no handler for Opus.
bool sox_reads(const WavHeader& header, size_t header_bytes);

// The sox command that converts the file at `path` into the archive's form,
// and the name of the file it writes, beside it.
std::string sox_command(const std::string& path, std::string& converted_name);

// Said once after every file that is refused only because --convert was not
// given: what the archive takes (where `other_form`: a file's header is of
// another form), to run brevalt with --convert, and, where `sox_path` names
// one of them that sox reads, the sox command that converts it and the
// name to put in the patch list then. `files` counts them. Indented lines.
std::string conversion_advice(int files, bool other_form, const std::string& sox_path);
