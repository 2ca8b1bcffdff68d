#include <gtest/gtest.h>

#include <algorithm>

#include "wav/wav.h"

namespace {

WavHeader accepted(uint32_t data_length = 1000) { return accepted_wav_header(data_length); }

}  // namespace

TEST(MakeWavHeader, WritesTheStandardHeaderFor1000DataBytes) {
    // The RIFF size is the file's length less 8: 1000 + 36 = 0x40C.
    const WavHeader expected = {0x52, 0x49, 0x46, 0x46, 0x0C, 0x04, 0x00, 0x00, 0x57, 0x41, 0x56,
                                0x45, 0x66, 0x6D, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00,
                                0x02, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x04,
                                0x00, 0x10, 0x00, 0x64, 0x61, 0x74, 0x61, 0xE8, 0x03, 0x00, 0x00};
    WavHeader h;
    h.fill(0xAA);  // every byte is written, none is read
    make_wav_header(1, 2, 11025, 16, 1000, h);
    EXPECT_EQ(h, expected);
}

TEST(MakeWavHeader, DerivesRatesFromItsArguments) {
    // The headers that the tests and the explanations of refused files
    // build: mono, 8-bit and other rates.
    struct Case {
        int16_t channels;
        int32_t rate;
        int8_t bits;
        uint32_t byte_rate;
        uint16_t block_align;
    };
    const Case cases[] = {
        {1, 22050, 8, 22050, 1},
        {1, 11025, 16, 22050, 2},
        {2, 44100, 16, 176400, 4},
    };
    for (const Case& c : cases) {
        WavHeader h{};
        make_wav_header(1, c.channels, c.rate, c.bits, 0, h);
        EXPECT_EQ(h[28] | (h[29] << 8) | (h[30] << 16), static_cast<int>(c.byte_rate));
        EXPECT_EQ(h[32] | (h[33] << 8), c.block_align);
        EXPECT_EQ(h[34], static_cast<uint8_t>(c.bits));
        EXPECT_EQ(h[35], 0);
        // data length 0: RIFF size 36, data size 0
        EXPECT_EQ(h[4], 36);
        EXPECT_EQ(h[40], 0);
    }
}

TEST(CheckWavHeader, AcceptsTheFormWhateverTheSizeFields) {
    EXPECT_TRUE(check_wav_header(accepted()));
    EXPECT_TRUE(check_wav_header(accepted(0)));
    WavHeader h = accepted();
    h[4] = 0x10;  // the older RIFF size, data length + 40
    h[41] = 0x99;
    EXPECT_TRUE(check_wav_header(h));
}

TEST(CheckWavHeader, RefusesEveryTestedByteThatDiffers) {
    // Every byte of 0-3 and 8-39 is tested: change each one in turn.
    for (size_t i = 0; i < kWavHeaderSize; ++i) {
        WavHeader h = accepted();
        h[i] ^= 0x01;
        const bool tested = i < 4 || (i >= 8 && i < 40);
        EXPECT_EQ(check_wav_header(h), !tested) << "byte " << i;
    }
}

TEST(CheckWavHeader, RefusesOtherFormats) {
    struct Case {
        const char* what;
        int16_t tag;
        int16_t channels;
        int32_t rate;
        int8_t bits;
    };
    const Case cases[] = {{"mono", 1, 1, 11025, 16},
                          {"22050 Hz", 1, 2, 22050, 16},
                          {"44100 Hz", 1, 2, 44100, 16},
                          {"8 bit", 1, 2, 11025, 8},
                          {"not PCM", 3, 2, 11025, 16}};
    for (const Case& c : cases) {
        WavHeader h{};
        make_wav_header(c.tag, c.channels, c.rate, c.bits, 100, h);
        EXPECT_FALSE(check_wav_header(h)) << c.what;
    }
    // Lower-case "riff", and another chunk where "data" belongs.
    for (const auto& [at, tag] : {std::pair<size_t, const char*>{0, "riff"}, {36, "LIST"}}) {
        WavHeader h = accepted();
        std::copy_n(tag, 4, h.begin() + static_cast<long>(at));
        EXPECT_FALSE(check_wav_header(h)) << tag;
    }
    WavHeader fmt18 = accepted();
    fmt18[16] = 18;
    EXPECT_FALSE(check_wav_header(fmt18));
}
