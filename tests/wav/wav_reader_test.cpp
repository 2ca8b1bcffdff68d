#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "slots/slot_table.h"
#include "tests/support/test_support.h"
#include "wav/wav.h"

namespace {

struct ReadOutcome {
    bool read;
    uint32_t length;
    std::string problem;
};

class WavReader : public ::testing::Test {
protected:
    ReadOutcome read(const std::string& name) {
        WavData data;
        std::string problem = "stale";
        const bool read = read_wav_file(dir / name, buffer.data(), header, data, problem);
        return ReadOutcome{read, data.length, problem};
    }

    TempDir dir;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kSampleBufferSize);
    WavHeader header{};
};

}  // namespace

TEST_F(WavReader, ReadsDataLengthFromTheDataSizeField) {
    const Bytes samples = sample_bytes(1000, 1);
    Bytes riff36 = wav_file(samples);  // as phase1 writes it and audio programs do
    Bytes riff40 = riff36;
    put_le32(riff40.data() + 4, 1040);  // the older RIFF size of this tool
    Bytes extra = riff36;
    extra.insert(extra.end(), {1, 2, 3, 4, 5});
    for (const Bytes& file : {riff36, riff40, extra}) {
        put_file(dir / "a.wav", file);
        // A buffer that does not hold the samples yet: each case must read them.
        std::fill(buffer.begin(), buffer.end(), uint8_t{0x5A});
        header.fill(0x5A);
        const ReadOutcome out = read("a.wav");
        EXPECT_TRUE(out.read);
        EXPECT_EQ(out.length, 1000u);
        EXPECT_EQ(out.problem, "");
        EXPECT_EQ(0, memcmp(buffer.data(), samples.data(), samples.size()));
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    }
}

TEST_F(WavReader, ReportsEachFailureWithItsCount) {
    const Bytes good = wav_file(sample_bytes(100, 2));
    Bytes too_big = good;
    put_le32(too_big.data() + 40, kMaxWavDataLength + 1);
    Bytes longer_than_file = good;
    put_le32(longer_than_file.data() + 40, 150);
    struct Case {
        const char* what;
        Bytes file;
        std::string message;  // %s is the path
    };
    const std::string short_header = "  %s: the file holds only %i bytes, less than the 44 bytes of a WAV header\n";
    const auto holds = [&](int bytes) {
        std::string text = short_header;
        text.replace(text.find("%i"), 2, std::to_string(bytes));
        return text;
    };
    const Case cases[] = {
        {"empty", {}, "error reading wav file: %s 0\n" + holds(0)},
        {"7 bytes", Bytes(good.begin(), good.begin() + 7), "error reading wav file: %s 7\n" + holds(7)},
        {"43 bytes", Bytes(good.begin(), good.begin() + 43), "error reading wav file: %s 43\n" + holds(43)},
        {"data cut short", longer_than_file,
         "error reading wav file2: %s 100\n"
         "  %s: its data chunk declares 150 bytes, but only 100 follow the header\n"},
        // Here the file holds less than the size says: the size is wrong,
        // which the caller explains, not the sound too long.
        {"a data size of more than a sound may hold", too_big,
         "error: wav data too big for sample_buffer: %s 8399968 bytes\n"},
    };
    for (const Case& c : cases) {
        put_file(dir / "bad.wav", c.file);
        const ReadOutcome out = read("bad.wav");
        std::string expected = c.message;
        for (size_t at = 0; (at = expected.find("%s", at)) != std::string::npos;) {
            expected.replace(at, 2, dir / "bad.wav");
        }
        EXPECT_FALSE(out.read) << c.what;
        EXPECT_EQ(out.problem, expected) << c.what;
    }
}

TEST_F(WavReader, AnEmptyDataChunkIsReadAndAnotherFormIsLeftToTheCaller) {
    put_file(dir / "empty.wav", wav_file({}));
    const ReadOutcome empty = read("empty.wav");
    EXPECT_TRUE(empty.read);
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.problem, "");
    // Mono: the header is read, refused without a word, and kept for the
    // caller's explanation.
    Bytes mono = wav_file(sample_bytes(8, 1));
    mono[22] = 1;
    put_file(dir / "mono.wav", mono);
    const ReadOutcome other = read("mono.wav");
    EXPECT_FALSE(other.read);
    EXPECT_EQ(other.problem, "");
    EXPECT_TRUE(std::equal(header.begin(), header.end(), mono.begin()));
}

TEST_F(WavReader, MissingFileLeavesTheHeaderBufferAlone) {
    header.fill(0x5A);
    const ReadOutcome out = read("missing.wav");
    EXPECT_FALSE(out.read);
    EXPECT_EQ(out.problem, "error opening wav file: " + (dir / "missing.wav") + "\n  " +
                               (dir / "missing.wav") + ": No such file or directory\n");
    for (uint8_t b : header) EXPECT_EQ(b, 0x5A);
}

TEST_F(WavReader, ShortHeaderReplacesOnlyTheBytesRead) {
    header.fill(0x5A);
    const Bytes good = wav_file(sample_bytes(10, 3));
    put_file(dir / "short.wav", Bytes(good.begin(), good.begin() + 20));
    EXPECT_FALSE(read("short.wav").read);
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 20, good.begin()));
    EXPECT_EQ(header[20], 0x5A);
}
