#include "wav/resample.h"

#include "wav/libraries.h"

namespace {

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
    soxr_quality_spec_t quality = lib().soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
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

}  // namespace

// libsoxr reads these from the environment at every soxr_create, and they
// override what the program asks for: the SIMD or the plain engine, the DFT
// sizes, the coefficient table's size and interpolation. Each can change
// the resampled values. (On x86-64 libsoxr takes its SSE engine on every
// CPU at this precision; only its 64-bit engine, not used here, chooses by
// CPU between AVX and plain code.)
std::vector<const char*> resampler_overrides() {
    return {"SOXR_USE_SIMD",       "SOXR_USE_SIMD32", "SOXR_USE_SIMD64",  "SOXR_MIN_DFT_SIZE",
            "SOXR_LARGE_DFT_SIZE", "SOXR_COEFS_SIZE", "SOXR_COEF_INTERP", "SOXR_NOSMALLINTOPT"};
}

Resampler::Resampler(int input_rate, int channels, std::string& why) {
    const soxr_quality_spec_t quality = resampler_quality();
    // Floating point in and out: the dither is ours, since libsoxr's own
    // 16-bit output seeds its dither from the clock.
    const soxr_io_spec_t io = lib().soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_runtime_spec_t runtime = lib().soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ =
        lib().soxr_create(input_rate, kArchiveRate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (soxr_ == nullptr) why = soxr_strerror(error);
}

Resampler::~Resampler() { lib().soxr_delete(soxr_); }
