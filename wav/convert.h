// Conversion of a sound file of any form that libsndfile reads into the one
// form the archive takes: 16-bit signed little-endian PCM, 2 interleaved
// channels, 11,025 samples per second. In three parts: decoding
// (decode.h, libsndfile), resampling and dither (resample.h, libsoxr), and
// the driver here, which runs them block by block. The two libraries are
// loaded when a run first converts, not linked (libraries.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/failure.h"
#include "wav/byte_source.h"

// True when this build can convert (it was built with libsndfile and libsoxr).
bool conversion_available();

// Loads libsndfile and libsoxr, once per process; later calls tell how the
// first went. The tool is not linked with them, so that a run that does
// not convert never loads them, nor the codecs that libsndfile brings:
// run control loads them before anything is written, and convert_sound
// and inspect_sound load them on their first call. False with the file name
// of the library that could not be loaded in `failure.path` and the
// system's reason in `failure.reason`, or where this build cannot convert
// at all, a reason that says so.
[[nodiscard]] bool load_conversion(Failure& failure);

// The versions of the conversion's libraries that this process loaded, as
// one word ("libsndfile-1.2.0,soxr-0.1.3"): a user may replace the DLLs,
// and with them what a file converts to. Loads them where they are not yet.
// Empty where this build cannot convert or they cannot be loaded.
std::string conversion_libraries();

// The environment variables through which libsoxr lets the environment
// override what the conversion asks for (its engine, its filter tables):
// each can change the converted bytes. Run control removes them once, at
// the start, so that the same file converts to the same bytes whatever the
// environment; the conversion itself leaves the environment alone. Empty
// in a build that cannot convert.
std::vector<const char*> conversion_environment_overrides();

// What a conversion found and made.
struct ConvertedSound {
    std::string format;   // what the file holds, short and human: "Ogg Vorbis", "FLAC", "MP3", "Opus", "AIFF, 16-bit
                          // PCM", "WAV, 24-bit PCM", "WAV, 32-bit float", "WAV, IMA ADPCM", "WAV, u-law" ...
    int sample_rate = 0;  // of the input
    int channels = 0;     // of the input
    double seconds = 0;   // length of the input
    uint32_t data_length = 0;  // sample bytes written to `out`
    uint64_t clipped = 0;      // output samples that clipped at 16 bits, each channel's counted
    // The samples were taken over unchanged: the input holds 16 bits or
    // fewer at 11,025 Hz in 1 or 2 channels, so nothing was resampled, mixed
    // or dithered (mono is still written to both channels).
    bool exact = false;
    // The file's header tells its length (a stream written to a pipe may
    // not): inspect_sound then knows whether it fits.
    bool length_known = false;
};

// How a conversion ended. The caller words each for the user, so the
// outcome is told apart; `failure.reason` says why where it failed.
enum class ConvertStatus {
    kOk,
    kUndecodable,  // libsndfile cannot read it (its reason), or a sample rate or channel count outside what the
                   // conversion takes (ours)
    kTooLong,    // converted, it would hold more than `capacity` bytes; `result.seconds` and `result.data_length` (the
                 // bytes it would need, or at least capacity+1 when the length is unknown; at most UINT32_MAX) say how
                 // much
    kReadError,  // reading failed part way
    kNotBuilt,   // this build has no conversion
    kNotLoaded,  // libsndfile or libsoxr could not be loaded (load_conversion); the reason names which
};

// Decodes the sound in `source` with libsndfile, reading from its start,
// and converts it to the archive's form: 11,025 Hz, 2 channels, 16-bit
// signed little-endian PCM, written to `out` from its start, at most
// `capacity` bytes. Nothing is written at or past out + capacity, whatever
// the outcome. The same input gives the same bytes on every run (with the
// environment cleared of conversion_environment_overrides()).
[[nodiscard]] ConvertStatus convert_sound(ByteSource& source, uint8_t* out, uint32_t capacity, ConvertedSound& result,
                                          Failure& failure);

// What convert_sound would find, from the file's header alone, without
// decoding: the form, and whether the sound fits `capacity` where the
// header tells its length (a length it does not tell passes, with
// `result.length_known` false). kOk, kUndecodable, kTooLong, kNotBuilt or
// kNotLoaded.
[[nodiscard]] ConvertStatus inspect_sound(ByteSource& source, uint32_t capacity, ConvertedSound& result,
                                          Failure& failure);
