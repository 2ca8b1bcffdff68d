// convert_sound on files made here: by sox (and sndfile-convert, opusdec
// where a case needs them; a case skips where one is missing), or byte by
// byte in code. Converted sounds are checked against sox's own conversion of
// the same file. The end-to-end test of --convert (tests/e2e/
// named_files_test.cpp) compares the common forms through the built binary;
// the table here holds the forms it does not. Every test skips in a build
// without conversion.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "tests/support/files.h"
#include "tests/support/sox_compare.h"
#include "tests/support/tool.h"
#include "wav/convert.h"
#include "wav/wav.h"

namespace {

namespace fs = std::filesystem;

// As much as the tool's sample buffer takes for one sound.
constexpr uint32_t kCapacity = kMaxWavDataLength;
// Bytes after the capacity that a conversion must leave as they are.
constexpr size_t kGuard = 4096;
constexpr uint8_t kGuardByte = 0xA5;
constexpr double kPi = 3.14159265358979323846;

// Runs a shell command quietly; true when it succeeded.
bool run(const std::string& command) {
    int status = 0;
    shell("(" + command + ") >/dev/null 2>&1", status);
    return status == 0;
}

void add_le16(Bytes& bytes, uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void add_le32(Bytes& bytes, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

using Chunk = std::pair<std::string, Bytes>;

// A RIFF WAVE file of these chunks, each padded to an even length.
Bytes riff_wave(const std::vector<Chunk>& chunks) {
    Bytes body = {'W', 'A', 'V', 'E'};
    for (const auto& [id, data] : chunks) {
        body.insert(body.end(), id.begin(), id.end());
        add_le32(body, static_cast<uint32_t>(data.size()));
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() % 2 != 0) body.push_back(0);
    }
    Bytes file = {'R', 'I', 'F', 'F'};
    add_le32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Chunk fmt_chunk(uint16_t format_tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes fmt;
    add_le16(fmt, format_tag);
    add_le16(fmt, channels);
    add_le32(fmt, rate);
    add_le32(fmt, rate * channels * bits / 8);
    add_le16(fmt, static_cast<uint16_t>(channels * bits / 8));
    add_le16(fmt, bits);
    return {"fmt ", fmt};
}

// A LIST INFO chunk naming the program that wrote the file.
Chunk list_chunk() {
    const std::string name = "a sound tool";  // written with its NUL: 13 bytes, padded
    Bytes info = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T'};
    add_le32(info, static_cast<uint32_t>(name.size() + 1));
    info.insert(info.end(), name.begin(), name.end());
    info.insert(info.end(), {0, 0});
    return {"LIST", info};
}

// Samples as a float WAV file holds them.
Bytes float_data(const std::vector<float>& samples) {
    Bytes data;
    for (const float sample : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof(bits));
        add_le32(data, bits);
    }
    return data;
}

Bytes pcm16_data(const std::vector<int16_t>& samples) {
    Bytes data;
    for (const int16_t sample : samples) add_le16(data, static_cast<uint16_t>(sample));
    return data;
}

struct Outcome {
    ConvertStatus status = ConvertStatus::kNotBuilt;
    ConvertedSound sound;
    std::string why;
    Bytes data;  // the sample bytes written
    bool guard_intact = false;
};

// A stdio stream as the bytes to convert (a test's stream that fails on
// purpose, too).
class StreamBytes final : public ByteSource {
public:
    explicit StreamBytes(FILE* file) : file_(file) {
        if (fseeko(file_, 0, SEEK_END) == 0) size_ = static_cast<uint64_t>(ftello(file_));
    }
    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, void* data, size_t count, size_t& got, std::string* why) override {
        got = 0;
        if (fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        got = std::fread(data, 1, count, file_);
        if (got < count && std::ferror(file_) != 0) {
            *why = std::strerror(errno);
            std::clearerr(file_);
            return false;
        }
        return true;
    }

private:
    FILE* file_;
    uint64_t size_ = 0;
};

Outcome convert(ByteSource& source, uint32_t capacity = kCapacity) {
    Outcome outcome;
    Bytes buffer(size_t{capacity} + kGuard, kGuardByte);
    Failure failure;
    outcome.status = convert_sound(source, buffer.data(), capacity, outcome.sound, failure);
    outcome.why = failure.reason;
    outcome.guard_intact =
        std::all_of(buffer.begin() + capacity, buffer.end(), [](uint8_t b) { return b == kGuardByte; });
    const size_t written = std::min<size_t>(outcome.sound.data_length, capacity);
    outcome.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(written));
    return outcome;
}

Outcome convert(FILE* file, uint32_t capacity = kCapacity) {
    StreamBytes source(file);
    return convert(source, capacity);
}

Outcome convert(const std::string& path, uint32_t capacity = kCapacity) {
    FileBytes source;
    std::string why;
    if (!source.open(path, &why)) throw std::runtime_error("cannot open " + path + ": " + why);
    return convert(source, capacity);
}

// ---------------------------------------------------------------------------

// One kind of file, made by `make` (its output named {out}; {dir} is the
// temporary directory). The reference is sox's conversion of the file, or
// of what `decode` makes of it ({in}, {out}) where sox cannot read the kind.
struct SoxCase {
    const char* name;
    std::string make;
    std::string format;  // what convert_sound calls it
    int sample_rate;
    int channels;
    std::string decode = "";
    std::string sox_effects = "";  // after the reference's output name, in place of -c 2
};

std::string substitute(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// The programs a shell command starts: the first word of each part.
std::vector<std::string> programs_in(const std::string& command) {
    std::vector<std::string> programs;
    size_t at = 0;
    while (at < command.size()) {
        const size_t start = command.find_first_not_of(" &|;", at);
        if (start == std::string::npos) break;
        const size_t end = command.find(' ', start);
        programs.push_back(command.substr(start, end - start));
        const size_t next = command.find("&&", start);
        at = next == std::string::npos ? command.size() : next + 2;
    }
    return programs;
}

const SoxCase kSoxCases[] = {
    {"Unsigned8Bit8kHz", "sox -n -r 8000 -c 1 -b 8 -e unsigned {out}.wav synth 2 sine 300 gain -6", "WAV, 8-bit PCM",
     8000, 1},
    // sox writes 24 bits as WAVE_FORMAT_EXTENSIBLE.
    {"Extensible24Bit96kHz", "sox -n -r 96000 -c 2 -b 24 {out}.wav synth 2 sine 300 sine 4000 gain -6",
     "WAV, 24-bit PCM", 96000, 2},
    {"FourChannelsMixed", "sox -n -r 22050 -c 4 -b 16 {out}.wav synth 2 sine 300 sine 500 sine 700 sine 900 gain -6",
     "WAV, 16-bit PCM", 22050, 4, "", "remix - -"},
    // Already at the archive's rate and 16 bits, but mixed all the same.
    {"FourChannelsAtArchiveRate",
     "sox -n -r 11025 -c 4 -b 16 {out}.wav synth 2 sine 300 sine 500 sine 700 sine 900 gain -6", "WAV, 16-bit PCM",
     11025, 4, "", "remix - -"},
    {"ImaAdpcm", "sox -n -r 22050 -c 1 -e ima-adpcm {out}.wav synth 2 sine 300 gain -6", "WAV, IMA ADPCM", 22050, 1},
    {"ULaw8kHz", "sox -n -r 8000 -c 1 -e u-law {out}.wav synth 2 sine 300 gain -6", "WAV, u-law", 8000, 1},
    {"Aiff", "sox -n -r 44100 -c 2 -b 16 {out}.aiff synth 2 sine 300 sine 500 gain -6", "AIFF, 16-bit PCM", 44100, 2},
    {"Opus",
     "sox -n -r 48000 -c 2 -b 16 {dir}/source.wav synth 2 sine 300 sine 500 gain -10 && "
     "sndfile-convert -opus {dir}/source.wav {out}.opus",
     "Opus", 48000, 2, "opusdec --quiet --float {in} {out}"},
    {"ToneSweep", "sox -n -r 44100 -c 1 {out}.wav synth 3 sine 100-5000 gain -3", "WAV, 32-bit PCM", 44100, 1},
    // Noise fills the band up to the filter's edge, where a resampler set
    // up otherwise than sox's differs most.
    {"WhiteNoise", "sox -n -r 44100 -c 1 -b 16 {out}.wav synth 3 whitenoise gain -6", "WAV, 16-bit PCM", 44100, 1},
};

void PrintTo(const SoxCase& c, std::ostream* os) { *os << c.name; }

class MatchesSox : public ::testing::TestWithParam<SoxCase> {
protected:
    void SetUp() override {
        if (!conversion_available()) GTEST_SKIP() << "this build cannot convert";
    }
};

class Convert : public ::testing::Test {
protected:
    void SetUp() override {
        if (!conversion_available()) GTEST_SKIP() << "this build cannot convert";
    }
};

TEST_P(MatchesSox, SameLengthAndAtMostMinus50DbDifference) {
    const SoxCase& c = GetParam();
    std::vector<std::string> needed = programs_in(c.make);
    needed.emplace_back("sox");
    if (!c.decode.empty()) needed.push_back(programs_in(c.decode).front());
    for (const std::string& program : needed) {
        if (!have_program(program)) GTEST_SKIP() << program << " is not installed";
    }
    TempDir dir;
    const std::string made_base = dir / "made";
    const std::string make = substitute(substitute(c.make, "{out}", made_base), "{dir}", dir.path());
    // sox without a format's library (libsox-fmt-mp3) cannot write it.
    if (!run(make)) GTEST_SKIP() << "cannot make the file: " << make;
    std::string made;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().stem() == "made") made = entry.path().string();
    }
    ASSERT_FALSE(made.empty());

    std::string sox_input = made;
    if (!c.decode.empty()) {
        sox_input = dir / "decoded.wav";
        ASSERT_TRUE(run(substitute(substitute(c.decode, "{in}", made), "{out}", sox_input)));
    }
    const std::string reference = dir / "reference.wav";
    const std::string channels = c.sox_effects.empty() ? "-c 2" : "";
    ASSERT_TRUE(run("sox " + sox_input + " -r 11025 " + channels + " -b 16 -e signed-integer " + reference + " " +
                    c.sox_effects));

    const Outcome out = convert(made);
    ASSERT_EQ(out.status, ConvertStatus::kOk) << out.why;
    EXPECT_EQ(out.sound.format, c.format);
    EXPECT_EQ(out.sound.sample_rate, c.sample_rate);
    EXPECT_EQ(out.sound.channels, c.channels);
    EXPECT_FALSE(out.sound.exact);
    EXPECT_TRUE(out.guard_intact);

    const std::vector<int16_t> ours = samples_of(out.data);
    const std::vector<int16_t> theirs = wav_samples(reference);
    ASSERT_FALSE(theirs.empty());
    const size_t our_frames = ours.size() / 2;
    const size_t their_frames = theirs.size() / 2;
    EXPECT_LE(std::max(our_frames, their_frames) - std::min(our_frames, their_frames), 1u)
        << our_frames << " frames, sox " << their_frames;
    const double db = difference_db(ours, theirs);
    EXPECT_LE(db, -50.0);
    RecordProperty("difference_db", std::to_string(db));
}

INSTANTIATE_TEST_SUITE_P(Kinds, MatchesSox, ::testing::ValuesIn(kSoxCases),
                         [](const ::testing::TestParamInfo<SoxCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------

// Sound already in the archive's rate, 16 bits or fewer in 1 or 2 channels,
// is taken over sample for sample, whatever chunks surround it; mono goes
// to both channels.
TEST_F(Convert, TakesArchiveRateSamplesOverExactly) {
    const std::vector<int16_t> stereo = samples_of(sample_bytes(size_t{4} * 3000, 12345));
    const std::vector<int16_t> mono(stereo.begin(), stereo.begin() + 3001);
    std::vector<int16_t> mono_doubled;
    for (const int16_t s : mono) mono_doubled.insert(mono_doubled.end(), {s, s});
    Bytes unsigned8;
    std::vector<int16_t> unsigned8_doubled;
    for (int i = 0; i < 256; ++i) {
        unsigned8.push_back(static_cast<uint8_t>(i));
        const auto s = static_cast<int16_t>((i - 128) * 256);
        unsigned8_doubled.insert(unsigned8_doubled.end(), {s, s});
    }
    const Chunk junk = {"JUNK", Bytes(27, 0)};  // odd: padded
    const Chunk trailing = {"id3 ", Bytes(10, 7)};

    struct Case {
        const char* what;
        Bytes file;
        std::string format;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {"stereo 16-bit amid other chunks",
         riff_wave({junk, fmt_chunk(1, 2, 11025, 16), list_chunk(), {"data", pcm16_data(stereo)}, trailing}),
         "WAV, 16-bit PCM", stereo},
        {"mono 16-bit, odd length", riff_wave({fmt_chunk(1, 1, 11025, 16), {"data", pcm16_data(mono)}}),
         "WAV, 16-bit PCM", mono_doubled},
        {"mono unsigned 8-bit", riff_wave({fmt_chunk(1, 1, 11025, 8), {"data", unsigned8}}), "WAV, 8-bit PCM",
         unsigned8_doubled},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_file(dir / "a.wav", c.file);
        const Outcome out = convert(dir / "a.wav");
        ASSERT_EQ(out.status, ConvertStatus::kOk) << out.why;
        EXPECT_TRUE(out.sound.exact);
        EXPECT_EQ(out.sound.format, c.format);
        EXPECT_EQ(out.sound.sample_rate, 11025);
        EXPECT_EQ(out.sound.clipped, 0u);
        EXPECT_EQ(samples_of(out.data), c.expected);
        EXPECT_TRUE(out.guard_intact);
    }
}

// The libraries are loaded once, and say which versions they are; a
// second load tells how the first went.
TEST_F(Convert, LoadsTheLibrariesAndNamesTheirVersions) {
    Failure failure;
    ASSERT_TRUE(load_conversion(failure)) << failure.path << ": " << failure.reason;
    EXPECT_TRUE(failure.empty());
    EXPECT_TRUE(load_conversion(failure));
    const std::string versions = conversion_libraries();
    EXPECT_EQ(versions.rfind("libsndfile-", 0), 0u) << versions;
    EXPECT_NE(versions.find(",soxr-"), std::string::npos) << versions;
    EXPECT_EQ(versions.find(' '), std::string::npos) << versions;
}

// A float sound at 44.1 kHz, resampled and dithered: the same bytes every
// time, with another file converted in between (the dither restarts with
// each file). (That the environment cannot change them is tested end to
// end: run control clears what libsoxr would take from it.)
TEST_F(Convert, SameInputGivesSameBytes) {
    std::vector<float> sweep(44100);
    for (size_t i = 0; i < sweep.size(); ++i) {
        const double t = static_cast<double>(i) / 44100;
        sweep[i] = static_cast<float>(0.5 * std::sin(2 * kPi * (200 + 2000 * t) * t));
    }
    TempDir dir;
    put_file(dir / "sweep.wav", riff_wave({fmt_chunk(3, 1, 44100, 32), {"data", float_data(sweep)}}));
    put_file(dir / "other.wav",
             riff_wave({fmt_chunk(3, 1, 22050, 32), {"data", float_data(std::vector<float>(5000, 0.25f))}}));

    const Outcome first = convert(dir / "sweep.wav");
    ASSERT_EQ(first.status, ConvertStatus::kOk) << first.why;
    ASSERT_EQ(first.data.size(), 11025u * 4);
    ASSERT_EQ(convert(dir / "other.wav").status, ConvertStatus::kOk);
    EXPECT_EQ(convert(dir / "sweep.wav").data, first.data);
}

TEST_F(Convert, RefusesWhatLibsndfileCannotRead) {
    const Bytes noise = sample_bytes(4096, 99);
    Bytes riff_noise = {'R', 'I', 'F', 'F', 0, 16, 0, 0, 'W', 'A', 'V', 'E'};
    riff_noise.insert(riff_noise.end(), noise.begin(), noise.end());
    const std::pair<const char*, Bytes> cases[] = {
        {"random bytes", noise},
        {"empty", {}},
        {"RIFF WAVE then random bytes", riff_noise},
    };
    TempDir dir;
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        put_file(dir / "x.wav", bytes);
        const Outcome out = convert(dir / "x.wav");
        EXPECT_EQ(out.status, ConvertStatus::kUndecodable);
        EXPECT_FALSE(out.why.empty());
        EXPECT_EQ(out.sound.data_length, 0u);
        EXPECT_TRUE(out.guard_intact);
    }
}

// Known lengths are judged before decoding; a length libsndfile does not
// know (a FLAC stream whose header says 0 samples) while writing. Nothing
// is written past the capacity either way.
TEST_F(Convert, RefusesWhatDoesNotFit) {
    TempDir dir;
    put_file(dir / "long.wav", riff_wave({fmt_chunk(1, 1, 8000, 16),
                                          {"data", pcm16_data(std::vector<int16_t>(size_t{200} * 8000, 1000))}}));
    put_file(dir / "second.wav",
             riff_wave({fmt_chunk(1, 1, 8000, 16), {"data", pcm16_data(std::vector<int16_t>(8000, 1000))}}));
    const bool have_flac =
        have_program("sox") && run("sox -n -r 44100 -c 2 -b 16 " + dir / "unknown.flac" + " synth 3 sine 300");
    if (have_flac) {
        Bytes flac = file_bytes(dir / "unknown.flac");
        // STREAMINFO's 36-bit count of samples, at bit 4 of byte 21 on.
        flac[21] &= 0xF0;
        std::fill(flac.begin() + 22, flac.begin() + 26, 0);
        put_file(dir / "unknown.flac", flac);
    }

    struct Case {
        const char* file;
        uint32_t capacity;
        ConvertStatus status;
        uint32_t data_length;
        double seconds;  // at least
    };
    const Case cases[] = {
        {"long.wav", kCapacity, ConvertStatus::kTooLong, 200 * 11025 * 4, 200},
        {"second.wav", 11025 * 4, ConvertStatus::kOk, 11025 * 4, 1},
        {"second.wav", 11025 * 4 - 1, ConvertStatus::kTooLong, 11025 * 4, 1},
        {"unknown.flac", 100001, ConvertStatus::kTooLong, 100002, 100000.0 / 4 / 11025},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ", capacity " + std::to_string(c.capacity));
        if (std::string(c.file) == "unknown.flac" && !have_flac) continue;  // no sox, no FLAC
        const Outcome out = convert(dir / c.file, c.capacity);
        EXPECT_EQ(out.status, c.status) << out.why;
        EXPECT_EQ(out.sound.data_length, c.data_length);
        EXPECT_GE(out.sound.seconds, c.seconds);
        EXPECT_TRUE(out.guard_intact);
    }
}

// Clipping is counted per output sample after dither: a stereo float file
// at the archive's rate with 10 + 5 samples beyond full scale; and a mono
// one at 44.1 kHz, resampled, whose clips count in both channels.
TEST_F(Convert, CountsClippedSamples) {
    std::vector<float> stereo(size_t{2} * 1000, 0.25f);
    for (size_t i = 0; i < 10; ++i) stereo[2 * (100 + i)] = 1.25f;
    for (size_t i = 0; i < 5; ++i) stereo[2 * (500 + i) + 1] = -2.0f;
    std::vector<float> loud(44100);
    for (size_t i = 0; i < loud.size(); ++i)
        loud[i] = static_cast<float>(1.5 * std::sin(static_cast<double>(i) * 0.05));
    TempDir dir;
    put_file(dir / "stereo.wav", riff_wave({fmt_chunk(3, 2, 11025, 32), {"data", float_data(stereo)}}));
    put_file(dir / "loud.wav", riff_wave({fmt_chunk(3, 1, 44100, 32), {"data", float_data(loud)}}));

    const Outcome stereo_out = convert(dir / "stereo.wav");
    ASSERT_EQ(stereo_out.status, ConvertStatus::kOk) << stereo_out.why;
    EXPECT_EQ(stereo_out.sound.clipped, 15u);
    const std::vector<int16_t> samples = samples_of(stereo_out.data);
    EXPECT_EQ(samples[size_t{2} * 100], 32767);
    EXPECT_EQ(samples[size_t{2} * 500 + 1], -32768);

    const Outcome loud_out = convert(dir / "loud.wav");
    ASSERT_EQ(loud_out.status, ConvertStatus::kOk) << loud_out.why;
    const std::vector<int16_t> loud_samples = samples_of(loud_out.data);
    const auto at_limit = static_cast<uint64_t>(
        std::count_if(loud_samples.begin(), loud_samples.end(), [](int16_t s) { return s == 32767 || s == -32768; }));
    EXPECT_GT(loud_out.sound.clipped, 1000u);
    EXPECT_EQ(loud_out.sound.clipped % 2, 0u);
    EXPECT_LE(loud_out.sound.clipped, at_limit);
}

// A sound quieter than one step of 16 bits lives on in the dither: a 1 kHz
// sine of 0.4 steps, resampled from 44.1 kHz, comes out as noise whose 1 kHz
// part has that amplitude. Rounded without dither, it would be silence.
TEST_F(Convert, DitherKeepsASoundQuieterThanOneStep) {
    std::vector<float> quiet(size_t{3} * 44100);
    for (size_t i = 0; i < quiet.size(); ++i) {
        const double t = static_cast<double>(i) / 44100;
        quiet[i] = static_cast<float>(0.4 / 32768 * std::sin(2 * kPi * 1000 * t));
    }
    TempDir dir;
    put_file(dir / "quiet.wav", riff_wave({fmt_chunk(3, 1, 44100, 32), {"data", float_data(quiet)}}));
    const Outcome out = convert(dir / "quiet.wav");
    ASSERT_EQ(out.status, ConvertStatus::kOk) << out.why;
    const std::vector<int16_t> samples = samples_of(out.data);
    const size_t frames = samples.size() / 2;
    ASSERT_GT(frames, 11025u);
    double sine_part = 0;
    double cosine_part = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double phase = 2 * kPi * 1000 * static_cast<double>(i) / 11025;
        sine_part += samples[2 * i] * std::sin(phase);
        cosine_part += samples[2 * i] * std::cos(phase);
    }
    const double amplitude = 2 * std::hypot(sine_part, cosine_part) / static_cast<double>(frames);
    EXPECT_NEAR(amplitude, 0.4, 0.05);
}

// The dither is triangular and one step wide each way: silence comes out
// as -1, 0 and +1 only, a quarter of the samples not 0 (the two uniform
// numbers differ by more than half a step that often).
TEST_F(Convert, DitherOfSilenceIsAtMostOneStep) {
    TempDir dir;
    put_file(dir / "silence.wav", riff_wave({fmt_chunk(3, 2, 11025, 32),
                                             {"data", float_data(std::vector<float>(size_t{2} * 40000, 0.0f))}}));
    const Outcome out = convert(dir / "silence.wav");
    ASSERT_EQ(out.status, ConvertStatus::kOk) << out.why;
    const std::vector<int16_t> samples = samples_of(out.data);
    ASSERT_EQ(samples.size(), size_t{2} * 40000);
    const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
    EXPECT_EQ(*lowest, -1);
    EXPECT_EQ(*highest, 1);
    const auto not_zero = std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s != 0; });
    EXPECT_NEAR(static_cast<double>(not_zero) / static_cast<double>(samples.size()), 0.25, 0.01);
}

#ifdef __GLIBC__
// A stream that fails to read once `limit` bytes have been read from it.
struct FailingStream {
    FILE* file;
    size_t left;
};

ssize_t failing_read(void* cookie, char* buffer, size_t size) {
    auto* stream = static_cast<FailingStream*>(cookie);
    if (stream->left == 0) {
        errno = EIO;
        return -1;
    }
    const size_t got = std::fread(buffer, 1, std::min(size, stream->left), stream->file);
    stream->left -= got;
    return static_cast<ssize_t>(got);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
    auto* stream = static_cast<FailingStream*>(cookie);
    if (fseeko(stream->file, *offset, whence) != 0) return -1;
    *offset = ftello(stream->file);
    return 0;
}
#endif

TEST_F(Convert, ReportsAReadThatFailsPartWay) {
#ifndef __GLIBC__
    GTEST_SKIP() << "needs glibc's fopencookie";
#else
    TempDir dir;
    put_file(dir / "a.wav", riff_wave({fmt_chunk(1, 1, 44100, 16),
                                       {"data", pcm16_data(std::vector<int16_t>(size_t{10} * 44100, 500))}}));
    FailingStream stream{std::fopen((dir / "a.wav").c_str(), "rb"), 100000};
    ASSERT_NE(stream.file, nullptr);
    cookie_io_functions_t functions{};
    functions.read = failing_read;
    functions.seek = failing_seek;
    FILE* file = fopencookie(&stream, "rb", functions);
    ASSERT_NE(file, nullptr);
    const Outcome out = convert(file);
    std::fclose(file);
    std::fclose(stream.file);
    EXPECT_EQ(out.status, ConvertStatus::kReadError);
    EXPECT_NE(out.why.find(std::strerror(EIO)), std::string::npos) << out.why;
    EXPECT_TRUE(out.guard_intact);
#endif
}

// Float samples beyond full scale, infinities too, are clipped to full
// scale as they are read, as sox does: ten +Inf and ten -Inf at 44.1 kHz
// convert exactly as ten +1.0 and ten -1.0 do, and the full-scale samples
// that come out are as few as sox's (held beyond full scale, the
// resampler's filter rang around them and hundreds clipped).
TEST_F(Convert, ClipsFloatSamplesBeyondFullScaleAsTheyAreRead) {
    const auto burst = [](float high, float low) {
        std::vector<float> samples(4410, 0.0f);
        samples.insert(samples.end(), 10, high);
        samples.insert(samples.end(), 10, low);
        samples.insert(samples.end(), 4410, 0.0f);
        return riff_wave({fmt_chunk(3, 1, 44100, 32), {"data", float_data(samples)}});
    };
    const float inf = std::numeric_limits<float>::infinity();
    TempDir dir;
    put_file(dir / "inf.wav", burst(inf, -inf));
    put_file(dir / "huge.wav", burst(1e30f, -1e30f));
    put_file(dir / "full.wav", burst(1.0f, -1.0f));
    const Outcome full = convert(dir / "full.wav");
    ASSERT_EQ(full.status, ConvertStatus::kOk) << full.why;
    for (const char* name : {"inf.wav", "huge.wav"}) {
        SCOPED_TRACE(name);
        const Outcome out = convert(dir / name);
        ASSERT_EQ(out.status, ConvertStatus::kOk) << out.why;
        EXPECT_TRUE(out.data == full.data);
        EXPECT_EQ(out.sound.clipped, full.sound.clipped);
    }
    const auto at_full_scale = [](const std::vector<int16_t>& samples) {
        return std::count_if(samples.begin(), samples.end(), [](int16_t s) { return s == 32767 || s == -32768; });
    };
    const long ours = at_full_scale(samples_of(full.data));
    if (!have_program("sox")) GTEST_SKIP() << "sox is not installed";
    ASSERT_TRUE(run("sox -R " + dir / "inf.wav" + " -r 11025 -c 2 -b 16 -e signed-integer " + dir / "sox.wav"));
    const long theirs = at_full_scale(wav_samples(dir / "sox.wav"));
    RecordProperty("full_scale_samples", std::to_string(ours) + ", sox " + std::to_string(theirs));
    EXPECT_LE(ours, theirs + 4) << "sox: " << theirs;
}

}  // namespace
