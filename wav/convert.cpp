// Converts a sound file of any form libsndfile reads into the archive's
// form, in blocks: decode (libsndfile) -> channels to 1 or 2 -> resample to
// 11,025 Hz (libsoxr, when the rate differs) -> dither to 16 bits -> two
// channels, little-endian, straight into the caller's buffer. Memory stays
// the same whatever the input's length: a block of decoded samples, a block
// of resampled ones, and the resampler's own state.
#include "wav/convert.h"

#if defined(BREVALT_HAVE_CONVERT) && BREVALT_HAVE_CONVERT

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

int seek64(FILE* f, int64_t offset, int whence) { return seek_stream_64(f, offset, whence); }
int64_t tell64(FILE* f) { return tell_stream_64(f); }

constexpr int kArchiveRate = 11025;
constexpr uint32_t kArchiveFrameBytes = 4;  // 2 channels of 16 bits

// Rates outside this range are refused: no sound file holds them in
// earnest, and libsoxr does not resample ratios far beyond them (from 1 Hz
// or from 4 MHz it gives no output at all).
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;

// Samples (not frames) decoded per block, so that a file of many channels
// takes no more memory than a stereo one.
constexpr size_t kBlockSamples = 8192;
// Frames per block that the resampler hands out.
constexpr size_t kResampledFrames = 4096;

// Decoded values beyond this (a float file's garbage) are held to it, and
// NaN becomes 0: infinities or NaN in the resampler's filter would silence
// everything around them. The output clips long before.
constexpr double kLargestValue = 1000.0;

// --- libsndfile's access to the caller's FILE* -------------------------------

struct FileSource {
    FILE* file = nullptr;
    bool failed = false;  // a read met an error, not the end of the file
    int error = 0;        // errno of that read
    // When >= 0: the offset of 4 bytes that reading shows as `patch`
    // (little-endian) in place of what the file holds there.
    int64_t patch_at = -1;
    uint32_t patch = 0;
};

sf_count_t source_length(void* user) {
    FILE* f = static_cast<FileSource*>(user)->file;
    const int64_t here = tell64(f);
    if (here < 0 || seek64(f, 0, SEEK_END) != 0) return -1;
    const int64_t end = tell64(f);
    if (seek64(f, here, SEEK_SET) != 0) return -1;
    return end;
}

sf_count_t source_seek(sf_count_t offset, int whence, void* user) {
    FILE* f = static_cast<FileSource*>(user)->file;
    if (seek64(f, offset, whence) != 0) return -1;
    return tell64(f);
}

sf_count_t source_read(void* buffer, sf_count_t count, void* user) {
    auto* source = static_cast<FileSource*>(user);
    if (count <= 0) return 0;
    const size_t wanted = static_cast<size_t>(count);
    const int64_t start = source->patch_at >= 0 ? tell64(source->file) : -1;
    const size_t got = fread(buffer, 1, wanted, source->file);
    if (got < wanted && ferror(source->file) != 0 && !source->failed) {
        source->failed = true;
        source->error = errno;
    }
    if (start >= 0) {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < 4; ++i) {
            const int64_t at = source->patch_at + i - start;
            if (at >= 0 && at < static_cast<int64_t>(got)) {
                bytes[at] = static_cast<uint8_t>(source->patch >> (8 * i));
            }
        }
    }
    return static_cast<sf_count_t>(got);
}

sf_count_t source_write(const void*, sf_count_t, void*) { return 0; }

sf_count_t source_tell(void* user) { return tell64(static_cast<FileSource*>(user)->file); }

// After a short read: why reading failed, or nothing when the file simply
// ended.
std::string read_failure(SNDFILE* sf, const FileSource& source) {
    if (source.failed) return std::string("the file could not be read: ") + strerror(source.error);
    if (sf_error(sf) != SF_ERR_NO_ERROR) return sf_strerror(sf);
    return {};
}

// A WAV file from a writer that streams, and never went back to fill in the
// sizes, can say 0 for the size of its data chunk; libsndfile takes that
// at its word and finds no samples. (The other streaming mark, 0xFFFFFFFF,
// it already takes as "to the end of the file".) When the data chunk says 0
// and bytes follow it, reading shows the length of the rest of the file in
// its place. The file is left at offset 0.
void mend_empty_data_size(FileSource& source) {
    FILE* f = source.file;
    const int64_t length = source_length(&source);
    uint8_t header[12];
    if (length < 0 || fread(header, 1, sizeof(header), f) != sizeof(header) ||
        memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0) {
        seek64(f, 0, SEEK_SET);
        return;
    }
    int64_t at = sizeof(header);
    // A bound on the chunks looked at, against a file of endless tiny ones.
    for (int chunks = 0; chunks < 1000 && at + 8 <= length; ++chunks) {
        uint8_t chunk[8];
        if (seek64(f, at, SEEK_SET) != 0 || fread(chunk, 1, sizeof(chunk), f) != sizeof(chunk)) break;
        const uint32_t size = static_cast<uint32_t>(chunk[4]) | static_cast<uint32_t>(chunk[5]) << 8 |
                              static_cast<uint32_t>(chunk[6]) << 16 | static_cast<uint32_t>(chunk[7]) << 24;
        if (memcmp(chunk, "data", 4) == 0) {
            const int64_t rest = length - (at + 8);
            if (size == 0 && rest > 0) {
                source.patch_at = at + 4;
                source.patch = rest > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(rest);
            }
            break;
        }
        at += 8 + static_cast<int64_t>(size) + static_cast<int64_t>(size & 1);
    }
    seek64(f, 0, SEEK_SET);
}

class SoundFile {
public:
    explicit SoundFile(SNDFILE* sf) : sf_(sf) {}
    ~SoundFile() { sf_close(sf_); }
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

private:
    SNDFILE* sf_;
};

// --- What the file holds, in words -------------------------------------------

std::string libsndfile_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr) {
        return info.name;
    }
    char text[32];
    snprintf(text, sizeof(text), "format 0x%X", static_cast<unsigned>(format));
    return text;
}

std::string container_name(int major) {
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "Wave64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_OGG: return "Ogg";
        default: return libsndfile_name(major);
    }
}

std::string encoding_name(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM: return "Microsoft ADPCM";
        case SF_FORMAT_GSM610: return "GSM 6.10";
        case SF_FORMAT_VORBIS: return "Vorbis";
        case SF_FORMAT_OPUS: return "Opus";
        case SF_FORMAT_MPEG_LAYER_I: return "MP1";
        case SF_FORMAT_MPEG_LAYER_II: return "MP2";
        case SF_FORMAT_MPEG_LAYER_III: return "MP3";
        default: return libsndfile_name(subtype);
    }
}

std::string describe_format(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (major == SF_FORMAT_FLAC) return "FLAC";
    if (major == SF_FORMAT_MPEG) return encoding_name(subtype);
    if (major == SF_FORMAT_OGG && subtype == SF_FORMAT_VORBIS) return "Ogg Vorbis";
    if (major == SF_FORMAT_OGG && subtype == SF_FORMAT_OPUS) return "Opus";
    return container_name(major) + ", " + encoding_name(subtype);
}

// Encodings whose samples are integers of 16 bits or fewer: libsndfile's
// 16-bit reading gives them exactly, with nothing to round.
bool is_16_bits_or_fewer(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16:
        case SF_FORMAT_ALAC_16: return true;
        default: return false;
    }
}

// --- Decoding ----------------------------------------------------------------

// Reads the file in blocks as floating point (full scale 1.0) and brings
// each block to the channels that go on: mono and stereo stay as they are;
// three or more channels are mixed in equal parts into one, which later
// goes to both output channels (a surround layout has no one right way
// down to two, and the equal mix keeps every channel audible).
class Decoder {
public:
    Decoder(SNDFILE* sf, const FileSource& source, int channels)
        : sf_(sf),
          source_(source),
          channels_(static_cast<size_t>(channels)),
          block_frames_(std::max<size_t>(1, kBlockSamples / static_cast<size_t>(channels))),
          buffer_(block_frames_ * channels_) {}

    // 1 (mono, or the mix of 3 or more) or 2.
    int out_channels() const { return channels_ == 2 ? 2 : 1; }
    size_t block_frames() const { return block_frames_; }

    // Reads up to `frames` frames (at most a block); 0 at the end or on
    // failure (then failed()). The samples are at data().
    size_t read(size_t frames) {
        frames = std::min(frames, block_frames_);
        const sf_count_t got = sf_readf_double(sf_, buffer_.data(), static_cast<sf_count_t>(frames));
        if (got < 0 || static_cast<size_t>(got) < frames) {
            failure_ = read_failure(sf_, source_);
            if (failed()) return 0;
        }
        const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
        frames_read_ += n;
        for (size_t i = 0; i < n * channels_; ++i) buffer_[i] = tame(buffer_[i]);
        if (channels_ > 2) mix(n);
        return n;
    }

    const double* data() const { return buffer_.data(); }
    uint64_t frames_read() const { return frames_read_; }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }

private:
    static double tame(double value) {
        if (std::isnan(value)) return 0.0;
        return std::min(std::max(value, -kLargestValue), kLargestValue);
    }

    void mix(size_t frames) {
        for (size_t f = 0; f < frames; ++f) {
            const double* frame = &buffer_[f * channels_];
            double sum = 0.0;
            for (size_t c = 0; c < channels_; ++c) sum += frame[c];
            buffer_[f] = sum / static_cast<double>(channels_);
        }
    }

    SNDFILE* sf_;
    const FileSource& source_;
    size_t channels_;
    size_t block_frames_;
    std::vector<double> buffer_;
    uint64_t frames_read_ = 0;
    std::string failure_;
};

// --- Output ------------------------------------------------------------------

// The dither's random numbers: xorshift64 (Marsaglia) from a fixed seed,
// restarted for every file, all in integers, so that the same input gives
// the same bytes on every machine.
class Random {
public:
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 32);
    }

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// Writes frames of the archive's form into the caller's buffer, never past
// its capacity.
class Writer {
public:
    Writer(uint8_t* out, uint32_t capacity) : out_(out), room_(capacity / kArchiveFrameBytes) {}

    // Frames of 1 or 2 channels, full scale 1.0, reduced to 16 bits with
    // TPDF dither. False when they did not all fit (those that fit are
    // written).
    bool put(const double* samples, size_t frames, int channels) {
        for (size_t f = 0; f < frames; ++f) {
            if (written_ == room_) return false;
            if (channels == 2) {
                const int16_t left = quantize(samples[2 * f]);
                const int16_t right = quantize(samples[2 * f + 1]);
                put_frame(left, right);
            } else {
                const uint64_t clipped_before = clipped_;
                const int16_t value = quantize(samples[f]);
                if (clipped_ != clipped_before) ++clipped_;  // it clips in both channels
                put_frame(value, value);
            }
        }
        return true;
    }

    // Frames of 1 or 2 channels of 16-bit samples, taken as they are.
    bool put_exact(const int16_t* samples, size_t frames, int channels) {
        for (size_t f = 0; f < frames; ++f) {
            if (written_ == room_) return false;
            if (channels == 2) {
                put_frame(samples[2 * f], samples[2 * f + 1]);
            } else {
                put_frame(samples[f], samples[f]);
            }
        }
        return true;
    }

    uint32_t length() const { return written_ * kArchiveFrameBytes; }
    uint64_t clipped() const { return clipped_; }

private:
    // Scales to 16 bits, adds triangular dither of +-1 LSB (the difference
    // of two uniform numbers, each 32 bits, exact in a double), rounds and
    // clips.
    int16_t quantize(double sample) {
        const int64_t a = random_.next();
        const int64_t b = random_.next();
        const double dither = static_cast<double>(a - b) * (1.0 / 4294967296.0);
        double value = std::floor(sample * 32768.0 + dither + 0.5);
        if (std::isnan(value)) value = 0.0;
        if (value > 32767.0) {
            ++clipped_;
            return 32767;
        }
        if (value < -32768.0) {
            ++clipped_;
            return -32768;
        }
        return static_cast<int16_t>(value);
    }

    void put_frame(int16_t left, int16_t right) {
        uint8_t* p = out_ + static_cast<size_t>(written_) * kArchiveFrameBytes;
        const auto l = static_cast<uint16_t>(left);
        const auto r = static_cast<uint16_t>(right);
        p[0] = static_cast<uint8_t>(l & 0xFF);
        p[1] = static_cast<uint8_t>(l >> 8);
        p[2] = static_cast<uint8_t>(r & 0xFF);
        p[3] = static_cast<uint8_t>(r >> 8);
        ++written_;
    }

    uint8_t* out_;
    uint32_t room_;  // frames
    uint32_t written_ = 0;
    uint64_t clipped_ = 0;
    Random random_;
};

// --- Resampling --------------------------------------------------------------

// libsoxr reads these from the environment at every soxr_create, and they
// override what the program asks for: the SIMD or the plain engine, the DFT
// sizes, the coefficient table's size and interpolation. Each can change
// the resampled values, so they are removed before the resampler is made;
// the output then depends on the input alone. (On x86-64 libsoxr takes its
// SSE engine on every CPU at this precision; only its 64-bit engine, not
// used here, chooses by CPU between AVX and plain code.)
void clear_resampler_overrides() {
    static const char* const kNames[] = {
        "SOXR_USE_SIMD",     "SOXR_USE_SIMD32", "SOXR_USE_SIMD64",  "SOXR_MIN_DFT_SIZE",
        "SOXR_LARGE_DFT_SIZE", "SOXR_COEFS_SIZE", "SOXR_COEF_INTERP", "SOXR_NOSMALLINTOPT",
    };
    for (const char* name : kNames) {
        if (getenv(name) != nullptr) unset_environment(name);
    }
}

// The resampler as sox's `rate` effect sets it up by default ("high"
// quality): 20 bits of precision (about 120 dB of rejection), linear phase,
// a pass band that ends 3 dB down at 95% of the lower rate's Nyquist
// frequency (flat, within 0.01 dB, to about 91.4%), and no aliasing above
// it. libsoxr's SOXR_HQ recipe with SOXR_LINEAR_PHASE gives these values; they
// are written out so that the output does not follow libsoxr's defaults.
//
// The engine works in double precision. In single precision, the filter
// that libsoxr designs with the system's maths library came out a float's
// last bit apart between Linux and Windows, and that moved about one
// sample in 3,000 by 1 LSB after dithering; in double precision the
// difference is some 10^-17, far below what can move a 16-bit sample.
soxr_quality_spec_t resampler_quality() {
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    quality.precision = 20;
    quality.phase_response = 50;
    quality.flags |= SOXR_DOUBLE_PRECISION;
    // How far the 3 dB point lies past the 0 dB point, relative to the
    // transition band, for a filter of that rejection (the relation sox
    // uses for its bandwidth option): with the rejection r = 20 * 20 *
    // log10(2) dB, 1.6e-6 r^2 - 7.5e-4 r + 0.646 = 0.57888948. Written as a
    // number, not computed, so that no maths library can make it differ.
    quality.passband_end = 1.0 - 0.05 / 0.5788894802229065;
    quality.stopband_begin = 1.0;
    return quality;
}

class Resampler {
public:
    Resampler(int input_rate, int channels, std::string& why) {
        clear_resampler_overrides();
        const soxr_quality_spec_t quality = resampler_quality();
        // Floating point in and out: the dither is ours, since libsoxr's
        // own 16-bit output seeds its dither from the clock.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_ = soxr_create(input_rate, kArchiveRate, static_cast<unsigned>(channels), &error,
                            &io, &quality, &runtime);
        if (soxr_ == nullptr) why = soxr_strerror(error);
    }
    ~Resampler() { soxr_delete(soxr_); }
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    soxr_t get() const { return soxr_; }

private:
    soxr_t soxr_ = nullptr;
};

// libsoxr's input function: the next decoded block, 0 frames at the end,
// no data on failure.
size_t supply_block(void* state, soxr_in_t* data, size_t requested) {
    auto* decoder = static_cast<Decoder*>(state);
    const size_t frames = decoder->read(requested);
    *data = decoder->failed() ? nullptr : decoder->data();
    return frames;
}

uint32_t saturate(uint64_t bytes) {
    return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
}

double seconds_of(uint64_t frames, int rate) {
    return static_cast<double>(frames) / static_cast<double>(rate);
}

// The conversion of one open file.
class Conversion {
public:
    Conversion(SNDFILE* sf, const SF_INFO& info, const FileSource& source, uint8_t* out,
               uint32_t capacity, ConvertedSound& result, std::string& why)
        : sf_(sf), info_(info), source_(source), writer_(out, capacity), capacity_(capacity),
          result_(result), why_(why) {}

    // With `decode` false, only what the file's header tells is looked at.
    ConvertStatus run(bool decode) {
        const bool resample = info_.samplerate != kArchiveRate;
        result_.exact = !resample && info_.channels <= 2 && is_16_bits_or_fewer(info_.format);

        result_.length_known = info_.frames > 0 && info_.frames < SF_COUNT_MAX;
        if (result_.length_known) {
            const auto frames = static_cast<uint64_t>(info_.frames);
            result_.seconds = seconds_of(frames, info_.samplerate);
            const uint64_t needed = output_bytes(frames, resample);
            result_.data_length = saturate(needed);
            if (needed > capacity_) return ConvertStatus::kTooLong;
        }
        if (!decode) return ConvertStatus::kOk;

        if (result_.exact) return copy();
        Decoder decoder(sf_, source_, info_.channels);
        return resample ? resample_all(decoder) : pass_all(decoder);
    }

private:
    // The bytes the output of `frames` input frames takes: libsoxr gives
    // the input's length times the ratio, rounded to the nearest frame.
    uint64_t output_bytes(uint64_t frames, bool resample) const {
        if (frames > UINT64_MAX / kArchiveRate / kArchiveFrameBytes) return UINT64_MAX;
        uint64_t out_frames = frames;
        if (resample) {
            const auto rate = static_cast<uint64_t>(info_.samplerate);
            out_frames = (frames * kArchiveRate + rate / 2) / rate;
        }
        return out_frames * kArchiveFrameBytes;
    }

    ConvertStatus copy() {
        const size_t channels = static_cast<size_t>(info_.channels);
        const size_t block = kBlockSamples / channels;
        std::vector<int16_t> buffer(block * channels);
        uint64_t frames_read = 0;
        for (;;) {
            const sf_count_t got = sf_readf_short(sf_, buffer.data(), static_cast<sf_count_t>(block));
            if (got < static_cast<sf_count_t>(block)) {
                const std::string failure = read_failure(sf_, source_);
                if (!failure.empty()) return read_error(failure);
            }
            if (got <= 0) break;
            frames_read += static_cast<uint64_t>(got);
            if (!writer_.put_exact(buffer.data(), static_cast<size_t>(got), info_.channels)) {
                return too_long(frames_read);
            }
        }
        return done(frames_read);
    }

    ConvertStatus pass_all(Decoder& decoder) {
        for (;;) {
            const size_t got = decoder.read(decoder.block_frames());
            if (decoder.failed()) return read_error(decoder.failure());
            if (got == 0) break;
            if (!writer_.put(decoder.data(), got, decoder.out_channels())) {
                return too_long(decoder.frames_read());
            }
        }
        return done(decoder.frames_read());
    }

    ConvertStatus resample_all(Decoder& decoder) {
        const int channels = decoder.out_channels();
        Resampler resampler(info_.samplerate, channels, why_);
        if (resampler.get() == nullptr) return ConvertStatus::kReadError;
        soxr_error_t error =
            soxr_set_input_fn(resampler.get(), supply_block, &decoder, decoder.block_frames());
        std::vector<double> resampled(kResampledFrames * static_cast<size_t>(channels));
        while (error == nullptr) {
            const size_t got = soxr_output(resampler.get(), resampled.data(), kResampledFrames);
            if (decoder.failed()) return read_error(decoder.failure());
            error = soxr_error(resampler.get());
            if (error != nullptr || got == 0) break;
            if (!writer_.put(resampled.data(), got, channels)) {
                return too_long(decoder.frames_read());
            }
        }
        if (error != nullptr) return read_error(soxr_strerror(error));
        return done(decoder.frames_read());
    }

    ConvertStatus done(uint64_t frames_read) {
        result_.seconds = seconds_of(frames_read, info_.samplerate);
        result_.data_length = writer_.length();
        result_.clipped = writer_.clipped();
        return ConvertStatus::kOk;
    }

    // The output passed the capacity: how long the input is, is known only
    // as far as it was read.
    ConvertStatus too_long(uint64_t frames_read) {
        const double seconds = seconds_of(frames_read, info_.samplerate);
        result_.seconds = std::max(result_.seconds, seconds);
        result_.data_length = saturate(static_cast<uint64_t>(capacity_) + 1);
        result_.clipped = writer_.clipped();
        return ConvertStatus::kTooLong;
    }

    ConvertStatus read_error(const std::string& reason) {
        why_ = reason;
        result_.data_length = writer_.length();
        return ConvertStatus::kReadError;
    }

    SNDFILE* sf_;
    const SF_INFO& info_;
    const FileSource& source_;
    Writer writer_;
    uint32_t capacity_;
    ConvertedSound& result_;
    std::string& why_;
};

// Opens the file with libsndfile and converts it, or with `out` null only
// looks at what its header tells.
ConvertStatus open_and_convert(FILE* file, uint8_t* out, uint32_t capacity, ConvertedSound& result,
                               std::string& why) {
    result = ConvertedSound{};
    why.clear();

    FileSource source;
    source.file = file;
    mend_empty_data_size(source);
    SF_VIRTUAL_IO io{};
    io.get_filelen = source_length;
    io.seek = source_seek;
    io.read = source_read;
    io.write = source_write;
    io.tell = source_tell;
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (sf == nullptr) {
        why = sf_strerror(nullptr);
        return ConvertStatus::kUndecodable;
    }
    const SoundFile sound(sf);
    sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);

    result.format = describe_format(info.format);
    result.sample_rate = info.samplerate;
    result.channels = info.channels;
    if (info.samplerate < kLowestRate || info.samplerate > kHighestRate) {
        why = "its sample rate, " + std::to_string(info.samplerate) +
              " Hz, is outside what can be converted (" + std::to_string(kLowestRate) + " to " +
              std::to_string(kHighestRate) + " Hz)";
        return ConvertStatus::kUndecodable;
    }
    if (info.channels < 1) {
        why = "it has no channels";
        return ConvertStatus::kUndecodable;
    }
    return Conversion(sf, info, source, out, capacity, result, why).run(out != nullptr);
}

}  // namespace

bool conversion_available() { return true; }

ConvertStatus convert_sound(FILE* file, uint8_t* out, uint32_t capacity, ConvertedSound& result,
                            std::string& why) {
    return open_and_convert(file, out, capacity, result, why);
}

ConvertStatus inspect_sound(FILE* file, uint32_t capacity, ConvertedSound& result, std::string& why) {
    return open_and_convert(file, nullptr, capacity, result, why);
}

#else  // built without libsndfile and libsoxr

bool conversion_available() { return false; }

ConvertStatus convert_sound(FILE*, uint8_t*, uint32_t, ConvertedSound& result, std::string& why) {
    result = ConvertedSound{};
    why = "this build of brevalt cannot convert sound files (it was made without libsndfile and libsoxr)";
    return ConvertStatus::kNotBuilt;
}

ConvertStatus inspect_sound(FILE* file, uint32_t capacity, ConvertedSound& result, std::string& why) {
    return convert_sound(file, nullptr, capacity, result, why);
}

#endif
