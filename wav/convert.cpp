// The driver of the conversion, in blocks: decode (decode.h) -> channels
// to 1 or 2 -> resample to 11,025 Hz (resample.h, when the rate differs) ->
// dither to 16 bits -> two channels, little-endian, straight into the
// caller's buffer. Memory stays the same whatever the input's length: a
// block of decoded samples, a block of resampled ones, and the resampler's
// own state.
#include "wav/convert.h"

#if defined(BREVALT_HAVE_CONVERT) && BREVALT_HAVE_CONVERT

#include <algorithm>
#include <vector>

#include "wav/decode.h"
#include "wav/libraries.h"
#include "wav/resample.h"

namespace {

// Rates outside this range are refused: no sound file holds them in
// earnest, and libsoxr does not resample ratios far beyond them (from 1 Hz
// or from 4 MHz it gives no output at all).
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;

// Samples (not frames) copied per block where they are taken over exactly.
constexpr size_t kBlockSamples = 8192;
// Frames per block that the resampler hands out.
constexpr size_t kResampledFrames = 4096;

// libsoxr's input function: the next decoded block, 0 frames at the end,
// no data on failure.
size_t supply_block(void* state, soxr_in_t* data, size_t requested) {
    auto* decoder = static_cast<Decoder*>(state);
    const size_t frames = decoder->read(requested);
    *data = decoder->failed() ? nullptr : decoder->data();
    return frames;
}

uint32_t saturate(uint64_t bytes) { return bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes); }

double seconds_of(uint64_t frames, int rate) { return static_cast<double>(frames) / static_cast<double>(rate); }

// The conversion of one open file.
class Conversion {
public:
    Conversion(OpenSound& sound, uint8_t* out, uint32_t capacity, ConvertedSound& result, std::string& why)
        : sound_(sound), info_(sound.info()), writer_(out, capacity), capacity_(capacity), result_(result), why_(why) {}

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
        Decoder decoder(sound_);
        return resample ? resample_all(decoder) : pass_all(decoder);
    }

private:
    // The bytes the output of `frames` input frames takes: libsoxr gives
    // the input's length times the ratio, rounded to the nearest frame.
    uint64_t output_bytes(uint64_t frames, bool resample) const {
        if (frames > UINT64_MAX / kArchiveRate / kWavFrameBytes) return UINT64_MAX;
        uint64_t out_frames = frames;
        if (resample) {
            const auto rate = static_cast<uint64_t>(info_.samplerate);
            out_frames = (frames * kArchiveRate + rate / 2) / rate;
        }
        return out_frames * kWavFrameBytes;
    }

    ConvertStatus copy() {
        const size_t channels = static_cast<size_t>(info_.channels);
        const size_t block = kBlockSamples / channels;
        std::vector<int16_t> buffer(block * channels);
        uint64_t frames_read = 0;
        for (;;) {
            const size_t got = sound_.read_shorts(buffer.data(), block);
            if (got < block) {
                const std::string failure = sound_.read_failure();
                if (!failure.empty()) return read_error(failure);
            }
            if (got == 0) break;
            frames_read += got;
            if (!writer_.put_exact(buffer.data(), got, info_.channels)) {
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
        soxr_error_t error = lib().soxr_set_input_fn(resampler.get(), supply_block, &decoder, decoder.block_frames());
        std::vector<double> resampled(kResampledFrames * static_cast<size_t>(channels));
        while (error == nullptr) {
            const size_t got = lib().soxr_output(resampler.get(), resampled.data(), kResampledFrames);
            if (decoder.failed()) return read_error(decoder.failure());
            error = lib().soxr_error(resampler.get());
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

    OpenSound& sound_;
    const SF_INFO& info_;
    Writer writer_;
    uint32_t capacity_;
    ConvertedSound& result_;
    std::string& why_;
};

// Opens the sound with libsndfile and converts it, or with `out` null only
// looks at what its header tells.
ConvertStatus open_and_convert(ByteSource& source, uint8_t* out, uint32_t capacity, ConvertedSound& result,
                               Failure& failure) {
    result = ConvertedSound{};
    failure = Failure{};
    if (!load_conversion(failure)) {
        failure.reason = failure.path + " could not be loaded: " + failure.reason;
        failure.path.clear();
        return ConvertStatus::kNotLoaded;
    }
    std::string& why = failure.reason;
    OpenSound sound;
    if (!sound.open(source, why)) return ConvertStatus::kUndecodable;
    const SF_INFO& info = sound.info();
    result.format = describe_format(info.format);
    result.sample_rate = info.samplerate;
    result.channels = info.channels;
    if (info.samplerate < kLowestRate || info.samplerate > kHighestRate) {
        why = "its sample rate, " + std::to_string(info.samplerate) + " Hz, is outside what can be converted (" +
              std::to_string(kLowestRate) + " to " + std::to_string(kHighestRate) + " Hz)";
        return ConvertStatus::kUndecodable;
    }
    if (info.channels < 1) {
        why = "it has no channels";
        return ConvertStatus::kUndecodable;
    }
    return Conversion(sound, out, capacity, result, why).run(out != nullptr);
}

}  // namespace

bool conversion_available() { return true; }

bool load_conversion(Failure& failure) {
    std::string library;
    std::string why;
    if (load_conversion_libraries(library, why)) return true;
    return failure.set(std::string(), library, why);
}

std::string conversion_libraries() {
    Failure unloaded;
    if (!load_conversion(unloaded)) return std::string();
    std::string libraries = lib().sf_version_string();
    libraries += std::string(",soxr-") + lib().soxr_version();
    for (char& c : libraries) {
        if (c == ' ') c = '_';
    }
    return libraries;
}

std::vector<const char*> conversion_environment_overrides() { return resampler_overrides(); }

ConvertStatus convert_sound(ByteSource& source, uint8_t* out, uint32_t capacity, ConvertedSound& result,
                            Failure& failure) {
    return open_and_convert(source, out, capacity, result, failure);
}

ConvertStatus inspect_sound(ByteSource& source, uint32_t capacity, ConvertedSound& result, Failure& failure) {
    return open_and_convert(source, nullptr, capacity, result, failure);
}

#else  // built without libsndfile and libsoxr

namespace {

const char* const kNotBuiltReason =
    "this build of brevalt cannot convert sound files (it was made without libsndfile and libsoxr)";

}  // namespace

bool conversion_available() { return false; }

bool load_conversion(Failure& failure) { return failure.set(std::string(), std::string(), kNotBuiltReason); }

std::string conversion_libraries() { return std::string(); }

std::vector<const char*> conversion_environment_overrides() { return {}; }

ConvertStatus convert_sound(ByteSource&, uint8_t*, uint32_t, ConvertedSound& result, Failure& failure) {
    result = ConvertedSound{};
    failure = Failure{};
    failure.reason = kNotBuiltReason;
    return ConvertStatus::kNotBuilt;
}

ConvertStatus inspect_sound(ByteSource& source, uint32_t capacity, ConvertedSound& result, Failure& failure) {
    return convert_sound(source, nullptr, capacity, result, failure);
}

#endif
