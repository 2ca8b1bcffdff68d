// The conversion's first part: decoding with libsndfile. libsndfile reads
// the sound through its virtual I/O from a ByteSource; what it decodes
// comes out in blocks of floating point (full scale 1.0) in 1 or 2
// channels, or as 16-bit integers where those are exact. Only the
// conversion uses this (convert.h is the interface).
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wav/byte_source.h"

// A sound that libsndfile opened from a ByteSource. It reads from the
// source's start, and it stays at one address while open: libsndfile
// holds a pointer to it.
class OpenSound {
public:
    OpenSound() = default;
    ~OpenSound();
    OpenSound(const OpenSound&) = delete;
    OpenSound& operator=(const OpenSound&) = delete;

    // Opens the sound; false with libsndfile's reason in `why`. A WAV file
    // whose data size a writer that streamed left at 0 is read to its end
    // (libsndfile would find no samples in it).
    [[nodiscard]] bool open(ByteSource& source, std::string& why);
    const SF_INFO& info() const { return info_; }

    // Read up to `frames` frames; fewer at the end of the sound or where
    // reading failed (read_failure() tells which).
    size_t read_shorts(int16_t* samples, size_t frames);
    size_t read_doubles(double* samples, size_t frames);
    // After a short read: why reading failed, or nothing where the sound
    // simply ended.
    std::string read_failure() const;

    // libsndfile's access to the source (its virtual I/O calls these).
    sf_count_t source_size() const;
    sf_count_t seek(sf_count_t offset, int whence);
    sf_count_t read(void* buffer, sf_count_t count);
    sf_count_t tell() const { return static_cast<sf_count_t>(position_); }

private:
    SNDFILE* sf_ = nullptr;
    SF_INFO info_{};
    ByteSource* source_ = nullptr;
    uint64_t position_ = 0;
    std::string failure_;  // the reason of the first read that failed
    // When >= 0: the offset of 4 bytes that reading shows as `patch_`
    // (little-endian) in place of what the source holds there.
    int64_t patch_at_ = -1;
    uint32_t patch_ = 0;
};

// What the file holds, short and human: "Ogg Vorbis", "FLAC", "MP3",
// "Opus", "AIFF, 16-bit PCM", "WAV, 24-bit PCM", "WAV, 32-bit float",
// "WAV, IMA ADPCM", "WAV, u-law" ...
std::string describe_format(int format);
// Encodings whose samples are integers of 16 bits or fewer: libsndfile's
// 16-bit reading gives them exactly, with nothing to round.
bool is_16_bits_or_fewer(int format);

// Reads the sound in blocks as floating point (full scale 1.0) and brings
// each block to the channels that go on: mono and stereo stay as they are;
// three or more channels are mixed in equal parts into one, which later
// goes to both output channels (a surround layout has no one right way
// down to two, and the equal mix keeps every channel audible).
class Decoder {
public:
    explicit Decoder(OpenSound& sound);

    // 1 (mono, or the mix of 3 or more) or 2.
    int out_channels() const { return channels_ == 2 ? 2 : 1; }
    size_t block_frames() const { return block_frames_; }

    // Reads up to `frames` frames (at most a block); 0 at the end or on
    // failure (then failed()). The samples are at data().
    size_t read(size_t frames);

    const double* data() const { return buffer_.data(); }
    uint64_t frames_read() const { return frames_read_; }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    double tame(double value) const;
    void mix(size_t frames);

    OpenSound& sound_;
    size_t channels_;
    size_t block_frames_;
    // Floating point files hold values beyond full scale: clipped to it.
    bool clip_;
    std::vector<double> buffer_;
    uint64_t frames_read_ = 0;
    std::string failure_;
};
