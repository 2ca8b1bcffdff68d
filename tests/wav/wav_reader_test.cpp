// The WAV parser over bytes in memory, and the thin file wrapper.
#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "slots/slot_table.h"
#include "tests/support/files.h"
#include "wav/wav.h"

namespace {

// What one call of read() reports: whether read_wav accepted the file, the data length it stored,
// and the text of the failure it filled in.
struct ReadOutcome {
    bool read;
    uint32_t length;
    std::string problem;  // the failure's lines
};

// The sample buffer and header live in the fixture, not in read(), so they keep what read_wav
// wrote into them and each test can check them after the call.
class WavReader : public ::testing::Test {
protected:
    // The failure starts with what set to "stale", so every expectation of an empty problem also
    // checks that read_wav clears or replaces what it was handed.
    ReadOutcome read(const Bytes& file, const std::string& path = "x/a.wav") {
        WavData data;
        Failure failure;
        failure.what = "stale";
        ByteSpan source(file.data(), file.size());
        // The path given here is the one the messages name, so the expected texts below put
        // "x/a.wav" wherever they hold %s.
        const bool read = read_wav(source, path, buffer.data(), header, data, failure);
        return ReadOutcome{read, data.length, failure.text()};
    }

    std::vector<uint8_t> buffer = std::vector<uint8_t>(kSampleBufferSize);
    WavHeader header{};
};

// Appends one RIFF chunk: the four-byte id, the little-endian length of the data, the data, and
// one zero pad byte when that length is odd. The size field keeps the unpadded length, so a
// 13-byte LIST chunk takes 8 + 13 + 1 = 22 bytes.
void add_chunk(Bytes& file, const char* id, const Bytes& data) {
    file.insert(file.end(), id, id + 4);
    Bytes size(4);
    put_le32(size.data(), static_cast<uint32_t>(data.size()));
    file.insert(file.end(), size.begin(), size.end());
    file.insert(file.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) file.push_back(0);
}

}  // namespace

// The three files differ only in the RIFF size field and in five trailing bytes, yet each must
// give 1000 bytes of samples. The length therefore comes from the data chunk's own size field, not
// from the RIFF size or the file's length.
TEST_F(WavReader, ReadsDataLengthFromTheDataSizeField) {
    const Bytes samples = sample_bytes(1000, 1);
    Bytes riff36 = wav_file(samples);  // as phase1 writes it and audio programs do
    Bytes riff40 = riff36;
    put_le32(riff40.data() + 4, 1040);  // the older RIFF size of this tool
    Bytes extra = riff36;
    extra.insert(extra.end(), {1, 2, 3, 4, 5});
    for (const Bytes& file : {riff36, riff40, extra}) {
        // A buffer that does not hold the samples yet: each case must read them.
        std::fill(buffer.begin(), buffer.end(), uint8_t{0x5A});
        header.fill(0x5A);
        const ReadOutcome out = read(file);
        EXPECT_TRUE(out.read);
        EXPECT_EQ(out.length, 1000u);
        EXPECT_EQ(out.problem, "");
        EXPECT_EQ(0, memcmp(buffer.data(), samples.data(), samples.size()));
        // The header array receives the first bytes of the file as they stand.
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
    }
}

TEST_F(WavReader, ReportsEachFailureWithItsCount) {
    const Bytes good = wav_file(sample_bytes(100, 2));
    Bytes too_big = good;
    // In wav_file's layout the data chunk's size field sits at offset 40, just before the samples
    // at 44.
    put_le32(too_big.data() + 40, kMaxWavDataLength + 1);
    // Unlike too_big, this file really holds one byte more than the limit. Both messages name
    // 8399968 bytes, which is kMaxWavDataLength + 1, so the limit is 8399967.
    Bytes too_long = wav_file(Bytes(kMaxWavDataLength + 1, 0));
    Bytes longer_than_file = good;
    // 150 declared against the 100 bytes held selects the "data cut short" message, whose count is
    // the bytes held.
    put_le32(longer_than_file.data() + 40, 150);
    struct Case {
        const char* what;
        Bytes file;
        std::string message;  // %s is the path
    };
    const auto holds = [](int bytes) {
        return "  %s: the file holds only " + std::to_string(bytes) +
               " bytes, less than the 44 bytes of a WAV header\n";
    };
    // The count on each first line is the file's size for short files, the bytes held for a cut
    // data chunk, and the declared size for a chunk that is too big.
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
        {"more data than a sound may hold", too_long,
         "error: wav data too big for sample_buffer: %s 8399968 bytes\n"
         "  a sound may hold at most 8399967 bytes of samples (about 190 seconds)\n"},
    };
    for (const Case& c : cases) {
        const ReadOutcome out = read(c.file);
        std::string expected = c.message;
        // The search resumes at the replacement, and "x/a.wav" holds no "%s", so the loop ends.
        for (size_t at = 0; (at = expected.find("%s", at)) != std::string::npos;) expected.replace(at, 2, "x/a.wav");
        EXPECT_FALSE(out.read) << c.what;
        EXPECT_EQ(out.problem, expected) << c.what;
    }
}

TEST_F(WavReader, AnEmptyDataChunkIsReadAndAnotherFormIsLeftToTheCaller) {
    const ReadOutcome empty = read(wav_file({}));
    EXPECT_TRUE(empty.read);
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty.problem, "");
    // Mono: the header is read, refused without a word, and kept for the
    // caller's explanation.
    Bytes mono = wav_file(sample_bytes(8, 1));
    // Byte 22 is the channel count in the 44-byte header, so this turns stereo into mono.
    mono[22] = 1;
    const ReadOutcome other = read(mono);
    EXPECT_FALSE(other.read);
    EXPECT_EQ(other.problem, "");
    EXPECT_TRUE(std::equal(header.begin(), header.end(), mono.begin()));
}

// A 20-byte file fails as too short, yet its 20 bytes still land in the header; byte 20 keeps the
// 0x5A fill.
TEST_F(WavReader, ShortHeaderReplacesOnlyTheBytesRead) {
    header.fill(0x5A);
    const Bytes good = wav_file(sample_bytes(10, 3));
    EXPECT_FALSE(read(Bytes(good.begin(), good.begin() + 20)).read);
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 20, good.begin()));
    EXPECT_EQ(header[20], 0x5A);
}

// The walk to the data chunk, and what its size says against the file's
// length: within the file, left open by a writer that streamed (0,
// 0xFFFFFFFF, or sox's and espeak-ng's 0x7FFFF000 rounded down to whole
// blocks), or cut short.
TEST(DataChunk, IsFoundAndItsSizeJudged) {
    // Builds a 16-byte PCM fmt body at 44100 Hz, with byte rate and block align derived from
    // channels and bits. For example, fmt(2, 16) gives 176400 bytes a second and a block of 4.
    const auto fmt = [](uint16_t channels, uint16_t bits) {
        Bytes body(16, 0);
        put_le16(body.data(), 1);
        put_le16(body.data() + 2, channels);
        put_le32(body.data() + 4, 44100);
        put_le32(body.data() + 8, 44100u * channels * bits / 8);
        put_le16(body.data() + 12, static_cast<uint16_t>(channels * bits / 8));
        put_le16(body.data() + 14, bits);
        return body;
    };
    // A RIFF WAVE file of these chunks, then a data chunk of `data` whose
    // size field says `declared`.
    const auto riff = [](const std::vector<std::pair<const char*, Bytes>>& chunks, size_t data, uint32_t declared) {
        Bytes file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        for (const auto& [id, body] : chunks) add_chunk(file, id, body);
        add_chunk(file, "data", Bytes(data, 7));
        // Points back past the data, its pad byte and the four-byte size field. With 9 data bytes
        // the field starts 9 + 1 + 4 = 14 bytes before the end.
        put_le32(file.data() + file.size() - data - (data % 2) - 4, declared);
        return file;
    };
    // The fields in the order a row reads best, not the tightest.
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* what;
        Bytes file;
        bool found;
        uint64_t start;
        DataExtent extent;
    };
    Bytes past_end = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    add_chunk(past_end, "fmt ", fmt(2, 16));
    add_chunk(past_end, "LIST", Bytes(10, 1));
    // The LIST chunk just added takes 8 + 10 bytes, so its size field starts 14 bytes before the
    // end.
    put_le32(past_end.data() + past_end.size() - 14, 1000);  // the LIST chunk says it runs past the end
    add_chunk(past_end, "data", Bytes(4, 7));
    Bytes many = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    // The walk is expected to give up before it reaches a data chunk behind 1000 empty chunks.
    for (int i = 0; i < 1000; ++i) add_chunk(many, "JUNK", {});
    add_chunk(many, "data", Bytes(4, 7));
    Bytes not_wave = riff({{"fmt ", fmt(2, 16)}}, 8, 8);
    memcpy(not_wave.data() + 8, "AVI ", 4);
    // With only a fmt chunk, data starts at 12 + 24 + 8 = 44. The padded case adds 8 + 13 + 1
    // bytes of LIST, so it starts at 66. The sox sizes are 0x7FFFF000 rounded down to whole
    // blocks: 0x7FFFEFFF is a multiple of the 9-byte block and 0x7FFFEFFE of the 10-byte one.
    // 0x7FFFF000 is not a multiple of 10, so that row is cut.
    const Case cases[] = {
        {"archive's form", riff({{"fmt ", fmt(2, 16)}}, 400, 400), true, 44, DataExtent::kInFile},
        {"bytes after the data", riff({{"fmt ", fmt(2, 16)}}, 400, 396), true, 44, DataExtent::kInFile},
        {"an odd chunk padded, then data", riff({{"fmt ", fmt(1, 8)}, {"LIST", Bytes(13, 1)}}, 9, 9), true, 66,
         DataExtent::kInFile},
        {"size 0", riff({{"fmt ", fmt(2, 16)}}, 400, 0), true, 44, DataExtent::kOpen},
        {"size 0, nothing follows", riff({{"fmt ", fmt(2, 16)}}, 0, 0), true, 44, DataExtent::kOpen},
        {"size 0xFFFFFFFF", riff({{"fmt ", fmt(2, 16)}}, 400, 0xFFFFFFFF), true, 44, DataExtent::kOpen},
        {"sox to a pipe, 16-bit stereo", riff({{"fmt ", fmt(2, 16)}}, 400, 0x7FFFF000), true, 44, DataExtent::kOpen},
        {"sox to a pipe, 24-bit 3 channels", riff({{"fmt ", fmt(3, 24)}}, 45, 0x7FFFEFFF), true, 44, DataExtent::kOpen},
        {"sox to a pipe, 16-bit 5 channels", riff({{"fmt ", fmt(5, 16)}}, 40, 0x7FFFEFFE), true, 44, DataExtent::kOpen},
        {"not sox's size for this block", riff({{"fmt ", fmt(5, 16)}}, 40, 0x7FFFF000), true, 44, DataExtent::kCut},
        {"one byte past the end", riff({{"fmt ", fmt(2, 16)}}, 400, 401), true, 44, DataExtent::kCut},
        {"1.46 s promised, 0.11 s held", riff({{"fmt ", fmt(2, 16)}}, 4800, 64512), true, 44, DataExtent::kCut},
        {"a chunk before the data runs past the end", past_end, false, 0, DataExtent::kInFile},
        {"1000 chunks before the data", many, false, 0, DataExtent::kInFile},
        {"no WAVE", not_wave, false, 0, DataExtent::kInFile},
        {"cut inside the RIFF header", Bytes{'R', 'I', 'F', 'F', 0, 0}, false, 0, DataExtent::kInFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteSpan source(c.file.data(), c.file.size());
        DataChunk chunk;
        ASSERT_EQ(find_data_chunk(source, chunk), c.found);
        // Rows that are not found leave start and extent unchecked.
        if (!c.found) continue;
        EXPECT_EQ(chunk.start, c.start);
        EXPECT_EQ(data_extent(chunk, c.file.size()), c.extent);
    }
}

TEST(DataChunk, CutShortTellsWhatWasPromisedAndWhatIsHeld) {
    WavHeader header = accepted_wav_header(64512);
    const DataChunk chunk = accepted_data_chunk(header);
    // The seconds are bytes over the chunk's byte rate: 64512 / 44100 rounds to 1.46 and 4800 /
    // 44100 to 0.11. The second argument is the whole file's size, so 44 + 4800 leaves 4800 sample
    // bytes.
    EXPECT_EQ(cut_short(chunk, 44 + 4800),
              "its data chunk promises 64512 bytes of samples (1.46 s), but the file holds only 4800 of them "
              "(0.11 s)");
    DataChunk no_rate = chunk;
    no_rate.byte_rate = 0;
    // With a byte rate of zero the message leaves the seconds out.
    EXPECT_EQ(cut_short(no_rate, 44 + 4800),
              "its data chunk promises 64512 bytes of samples, but the file holds only 4800 of them");
}

// The file wrapper reads at any offset, past the end too, and hands up
// the system's reason where the file cannot be opened.
TEST(FileBytes, ReadsAtAnyOffsetAndTellsWhyItCannotOpen) {
    TempDir dir;
    const Bytes bytes = sample_bytes(1000, 4);
    put_file(dir / "a.wav", bytes);
    FileBytes file;
    std::string why;
    ASSERT_TRUE(file.open(dir / "a.wav", &why)) << why;
    EXPECT_EQ(file.size(), 1000u);
    // Each row holds an offset, a count and the bytes expected. Reading 100 bytes at 990 yields
    // the 10 left before the end at 1000, and an offset of 5000 yields 0 while read_at still
    // returns true.
    for (const auto& [offset, count, expected] : {std::tuple<uint64_t, size_t, size_t>{500, 100, 100},
                                                  {600, 100, 100},
                                                  {0, 44, 44},
                                                  {990, 100, 10},
                                                  {5000, 10, 0}}) {
        Bytes got(count, 0);
        // Starts at 99 so the check shows that read_at sets n itself.
        size_t n = 99;
        ASSERT_TRUE(file.read_at(offset, got.data(), count, n, &why)) << why;
        ASSERT_EQ(n, expected) << offset;
        EXPECT_TRUE(
            std::equal(got.begin(), got.begin() + static_cast<long>(n), bytes.begin() + static_cast<long>(offset)))
            << offset;
    }
    FileBytes missing;
    EXPECT_FALSE(missing.open(dir / "missing.wav", &why));
    // For a missing file, why carries the system's text. A directory opens but is refused with the
    // wrapper's own message.
    EXPECT_EQ(why, "No such file or directory");
    FileBytes directory;
    EXPECT_FALSE(directory.open(dir.path(), &why));
    EXPECT_EQ(why, "a directory, not a file");
}
