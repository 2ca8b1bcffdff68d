// Fuzzes convert_sound with the input as a sound file of any kind, read
// from memory (the conversion reads through a ByteSource, whose reads past
// the end give nothing, as a file's do), into a buffer of 1 MB followed by
// a guard region. Nothing may be written past the capacity; what the
// status says must hold (a length within the capacity for a sound that
// fits, beyond it for one that does not, a reason for a refusal); and a
// second conversion of the same input must give the same outcome and the
// same bytes.
//
// libmpg123 writes its complaints about damaged MP3 data to standard
// error; -close_fd_mask=2 keeps them out of the fuzzer's output.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "wav/convert.h"

namespace {

constexpr uint32_t kCapacity = 1 << 20;
constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;

struct Run {
    ConvertStatus status = ConvertStatus::kNotBuilt;
    ConvertedSound sound;
    std::string why;
};

// Converts the sound from its start into `buffer` (capacity plus guard).
Run convert(ByteSource& source, std::vector<uint8_t>& buffer) {
    Run run;
    std::fill(buffer.begin() + kCapacity, buffer.end(), kGuardByte);
    Failure failure;
    run.status = convert_sound(source, buffer.data(), kCapacity, run.sound, failure);
    run.why = failure.reason;
    for (size_t i = kCapacity; i < buffer.size(); ++i) FUZZ_CHECK(buffer[i] == kGuardByte);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> first(kCapacity + kGuard);
    static std::vector<uint8_t> second(kCapacity + kGuard);
    ByteSpan source(data, size);
    const Run a = convert(source, first);
    switch (a.status) {
        case ConvertStatus::kOk:
            FUZZ_CHECK(a.sound.data_length <= kCapacity);
            FUZZ_CHECK(a.sound.data_length % 4 == 0);
            FUZZ_CHECK(a.sound.clipped <= a.sound.data_length / 2);
            FUZZ_CHECK(a.sound.seconds >= 0);
            FUZZ_CHECK(a.why.empty());
            break;
        case ConvertStatus::kTooLong: FUZZ_CHECK(a.sound.data_length > kCapacity); break;
        case ConvertStatus::kUndecodable:
        case ConvertStatus::kReadError: FUZZ_CHECK(!a.why.empty()); break;
        case ConvertStatus::kNotBuilt: FUZZ_CHECK(!"a build that converts returned kNotBuilt"); break;
        case ConvertStatus::kNotLoaded: FUZZ_CHECK(!"libsndfile or libsoxr could not be loaded"); break;
    }
    if (a.status == ConvertStatus::kOk) {
        FUZZ_CHECK(a.sound.channels >= 1);
        FUZZ_CHECK(!a.sound.format.empty());
    }

    const Run b = convert(source, second);
    FUZZ_CHECK(b.status == a.status);
    FUZZ_CHECK(b.why == a.why);
    FUZZ_CHECK(b.sound.data_length == a.sound.data_length);
    FUZZ_CHECK(b.sound.clipped == a.sound.clipped);
    FUZZ_CHECK(b.sound.format == a.sound.format);
    if (a.status == ConvertStatus::kOk) {
        FUZZ_CHECK(memcmp(first.data(), second.data(), a.sound.data_length) == 0);
    }
    return 0;
}
