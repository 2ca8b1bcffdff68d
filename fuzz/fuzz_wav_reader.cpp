// Fuzzes read_wav_file with the input as a WAV file, then check_wav_header
// on the header it read. read_wav_file must deliver exactly the data size
// field's count of bytes behind the 44-byte header when the header has the
// accepted form, the file holds them and they are no more than a sound may
// hold, and refuse the file otherwise; check_wav_header must
// accept exactly the headers that make_wav_header writes for the one
// accepted form, whatever their RIFF and data sizes.
#include <cstring>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "slots/slot_table.h"
#include "wav/wav.h"

namespace {

uint8_t* g_sample_buffer = nullptr;
std::string g_path;

bool is_accepted_form(const WavHeader& header) {
    const WavHeader made = accepted_wav_header(get_le32(header.data() + 40));
    return memcmp(header.data(), made.data(), 4) == 0 &&
           memcmp(header.data() + 8, made.data() + 8, kWavHeaderSize - 8) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    silence_stdout();
    g_sample_buffer = new uint8_t[kSampleBufferSize];
    g_path = scratch_dir() + "/replacement.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    put_bytes(g_path, data, size);
    WavHeader header{};
    WavData wav;
    std::string problem;
    const bool read = read_wav_file(g_path, g_sample_buffer, header, wav, problem);

    bool expected = false;
    if (size >= kWavHeaderSize) {
        const uint32_t declared = get_le32(data + 40);
        expected = is_accepted_form(header) && declared <= kMaxWavDataLength &&
                   size - kWavHeaderSize >= declared;
        FUZZ_CHECK(memcmp(header.data(), data, kWavHeaderSize) == 0);
        FUZZ_CHECK(check_wav_header(header) == is_accepted_form(header));
        // Only a header of another form is refused without a word.
        FUZZ_CHECK(problem.empty() == (read || !is_accepted_form(header)));
    }
    FUZZ_CHECK(read == expected);
    if (read) {
        FUZZ_CHECK(wav.length == get_le32(data + 40));
        FUZZ_CHECK(memcmp(g_sample_buffer, data + kWavHeaderSize, wav.length) == 0);
    }
    return 0;
}
