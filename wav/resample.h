// The conversion's second part: resampling to 11,025 Hz with libsoxr, set
// up as sox's `rate` effect is, and reduction to 16 bits with triangular
// dither that is the same on every run, written in the archive's form.
// Only the conversion uses this (convert.h is the interface).
#pragma once

#include <soxr.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wav/wav.h"

constexpr int kArchiveRate = 11025;

// The environment variables through which libsoxr overrides what a
// program asks for (see convert.h).
std::vector<const char*> resampler_overrides();

// libsoxr's resampler from `input_rate` to the archive's rate, in double
// precision, fed by an input function.
class Resampler {
public:
    // get() is null where libsoxr refused; `why` then says why.
    Resampler(int input_rate, int channels, std::string& why);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    soxr_t get() const { return soxr_; }

private:
    soxr_t soxr_ = nullptr;
};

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
    Writer(uint8_t* out, uint32_t capacity) : out_(out), room_(capacity / kWavFrameBytes) {}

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

    uint32_t length() const { return written_ * kWavFrameBytes; }
    uint64_t clipped() const { return clipped_; }

private:
    // Scales to 16 bits, adds triangular dither of +-1 LSB (the difference
    // of two uniform numbers, each 32 bits, exact in a double), rounds and
    // clips. A sample at or beyond full scale (where a float file's louder
    // samples are clipped to as they are read) has no room for the dither:
    // it becomes the full-scale value and counts as clipped, as sox counts
    // it.
    int16_t quantize(double sample) {
        // Drawn for every sample, so that no sample's clipping moves the
        // dither of the others.
        const int64_t a = random_.next();
        const int64_t b = random_.next();
        if (sample >= 1.0 || sample <= -1.0) {
            ++clipped_;
            return sample > 0 ? 32767 : -32768;
        }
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
        uint8_t* p = out_ + static_cast<size_t>(written_) * kWavFrameBytes;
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
