// Fuzzes the WAV parser with the input as the bytes of a WAV file, in
// memory (no file per input): read_wav, then check_wav_header on the
// header it read, the walk to the data chunk, and the judgement of a file
// that a patch line names (without conversion), both as it is looked at
// and as it is read.
//
// read_wav must deliver exactly the data size field's count of bytes
// behind the 44-byte header when the header has the accepted form, the
// file holds them and they are no more than a sound may hold, and refuse
// the file otherwise; check_wav_header must accept exactly the headers that
// make_wav_header writes for the one accepted form, whatever their RIFF and
// data sizes. A named file is taken exactly when read_wav reads samples
// that are whole frames (or any, for a file that phase1 extracted), and a
// refused one always says why.
#include <cstring>

#include "common/bytes.h"
#include "fuzz/fuzz_support.h"
#include "slots/slot_table.h"
#include "wav/sound_file.h"
#include "wav/wav.h"

namespace {

uint8_t* g_sample_buffer = nullptr;

bool is_accepted_form(const WavHeader& header) {
    const WavHeader made = accepted_wav_header(get_le32(header.data() + 40));
    return memcmp(header.data(), made.data(), 4) == 0 &&
           memcmp(header.data() + 8, made.data() + 8, kWavHeaderSize - 8) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_sample_buffer = new uint8_t[kSampleBufferSize];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteSpan source(data, size);
    WavHeader header{};
    WavData wav;
    Failure failure;
    const bool read = read_wav(source, "new/a.wav", g_sample_buffer, header, wav, failure);

    bool expected = false;
    if (size >= kWavHeaderSize) {
        const uint32_t declared = get_le32(data + 40);
        expected = is_accepted_form(header) && declared <= kMaxWavDataLength && size - kWavHeaderSize >= declared;
        FUZZ_CHECK(memcmp(header.data(), data, kWavHeaderSize) == 0);
        FUZZ_CHECK(check_wav_header(header) == is_accepted_form(header));
        // Only a header of another form is refused without a word.
        FUZZ_CHECK(failure.empty() == (read || !is_accepted_form(header)));
    }
    FUZZ_CHECK(read == expected);
    if (read) {
        FUZZ_CHECK(wav.length == get_le32(data + 40));
        FUZZ_CHECK(memcmp(g_sample_buffer, data + kWavHeaderSize, wav.length) == 0);
    }

    // The data chunk, where the walk finds one, is where its header says.
    DataChunk chunk;
    if (find_data_chunk(source, chunk)) {
        FUZZ_CHECK(chunk.start >= 20 && chunk.start <= size);
        FUZZ_CHECK(memcmp(data + chunk.start - 8, "data", 4) == 0);
        FUZZ_CHECK(get_le32(data + chunk.start - 4) == chunk.size);
        const DataExtent extent = data_extent(chunk, size);
        const bool fits = chunk.size <= size - chunk.start;
        FUZZ_CHECK(extent != DataExtent::kInFile || fits);
        FUZZ_CHECK(extent != DataExtent::kCut || (!fits && chunk.size != 0 && chunk.size != 0xFFFFFFFF));
    }

    const bool whole_frames = read && wav.length > 0 && wav.length % kWavFrameBytes == 0;
    for (const bool extracted : {false, true}) {
        for (const SoundUse use : {SoundUse::kLook, SoundUse::kRead}) {
            SoundTaken taken;
            Failure refused;
            const bool taken_ok = load_sound(source, NamedFile{"new/a.wav", "a.wav", extracted}, SoundFileOptions{},
                                             use, g_sample_buffer, taken, refused);
            FUZZ_CHECK(taken_ok == (whole_frames || (extracted && read && wav.length > 0)));
            FUZZ_CHECK(taken_ok == refused.empty());
            FUZZ_CHECK(!taken.by_conversion);
            if (taken_ok) FUZZ_CHECK(taken.length == wav.length);
        }
    }
    return 0;
}
