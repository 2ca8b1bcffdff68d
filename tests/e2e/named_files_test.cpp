// The files that a patch list names, end to end: all of them are looked at
// before anything of the new archive is written, so that one run tells
// every problem; each refused file is explained with what it holds and what
// to do; and with --convert a file of another form is converted to the
// archive's form (compared with sox's own conversion of the same file),
// while a file of the archive's form is still taken byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/files.h"
#include "tests/support/sox_compare.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"
#include "wav/wav.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const std::string kPhase3 = "\nphase3: creating new sound files\n";
const std::string kArchiveTakes =
    "  the archive takes format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, "
    "and the data right after a 16-byte format chunk\n";

// The advice after one file that --convert would take, where sox reads it.
std::string convert_one(const std::string& path, const std::string& converted_name) {
    return "  run brevalt with --convert to convert it, or convert it yourself and name the converted file in "
           "patch_list.txt:\n"
           "    sox \"" +
           path + "\" -r 11025 -c 2 -b 16 -e signed-integer \"new" + sep() + converted_name + "\"\n    and name " +
           converted_name + " in patch_list.txt\n";
}

// The line after a refusal of `count` named files.
std::string nothing_written(int count) {
    return count == 1 ? "1 file that patch_list.txt names cannot be used as it is: see above; nothing of the "
                        "new archive was written\n"
                      : std::to_string(count) +
                            " files that patch_list.txt names cannot be used as they are: see above; nothing "
                            "of the new archive was written\n";
}

// What the console says after the phase3 line.
std::string after_phase3(const std::string& out) {
    const size_t at = out.find(kPhase3);
    return at == std::string::npos ? "(no phase3 line in: " + out + ")" : out.substr(at + kPhase3.size());
}

std::string last_chars(const std::string& text, size_t n) {
    return text.substr(text.size() - std::min(n, text.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Runs a shell command quietly; true when it succeeded.
bool succeeds(const std::string& command) {
    int status = 0;
    shell("(" + command + ") >/dev/null 2>&1", status);
    return status == 0;
}

const char* const kCannotConvert = "this build of brevalt cannot convert (--convert)";

// A WAV file with a 44-byte header of this form and these data bytes; the
// header's data size says how long the data is.
Bytes wav_of(int16_t format_tag, int16_t channels, int32_t rate, int8_t bits, const Bytes& data) {
    WavHeader header{};
    make_wav_header(format_tag, channels, rate, bits, static_cast<uint32_t>(data.size()), header);
    Bytes bytes(header.size() + data.size());
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<long>(header.size()));
    return bytes;
}

// 16-bit samples of a sine, `seconds` long, in one channel.
Bytes sine_bytes(int rate, double seconds, double hz, double amplitude) {
    const auto frames = static_cast<size_t>(rate * seconds);
    Bytes bytes(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double value = amplitude * std::sin(2 * kPi * hz * static_cast<double>(i) / rate);
        put_le16(bytes.data() + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
    }
    return bytes;
}

// --- RIFF chunks --------------------------------------------------------------

// `file` with `chunk` put in at byte `at`, and the RIFF size made to fit.
Bytes with_chunk_at(const Bytes& file, size_t at, const Bytes& chunk) {
    Bytes changed(file.size() + chunk.size());
    std::copy(file.begin(), file.begin() + static_cast<long>(at), changed.begin());
    std::copy(chunk.begin(), chunk.end(), changed.begin() + static_cast<long>(at));
    std::copy(file.begin() + static_cast<long>(at), file.end(), changed.begin() + static_cast<long>(at + chunk.size()));
    put_le32(changed.data() + 4, static_cast<uint32_t>(changed.size() - 8));
    return changed;
}

// A LIST INFO chunk naming the program that wrote the file, in front of the
// data chunk, as many editors write it.
Bytes with_list_chunk(const Bytes& file) {
    const std::string list("LIST\x1a\0\0\0INFOISFT\x0e\0\0\0a sound tool\0\0", 34);
    return with_chunk_at(file, find_chunk(file, "data"), Bytes(list.begin(), list.end()));
}

// The RIFF and data sizes that a writer which streams leaves: `size` in both.
Bytes with_sizes(const Bytes& file, uint32_t size) {
    Bytes changed = file;
    put_le32(changed.data() + 4, size);
    put_le32(changed.data() + find_chunk(file, "data") + 4, size);
    return changed;
}
Bytes with_sizes_ffffffff(const Bytes& file) { return with_sizes(file, 0xFFFFFFFF); }
Bytes with_sizes_zero(const Bytes& file) { return with_sizes(file, 0); }

// A PCM file's 16-byte format chunk made a WAVE_FORMAT_EXTENSIBLE one of 40
// bytes (sub-format PCM, front left and right).
Bytes as_extensible(const Bytes& file) {
    Bytes changed = with_chunk_at(file, 36, Bytes(24, 0));
    uint8_t* fmt = changed.data() + 12;
    put_le32(fmt + 4, 40);
    put_le16(fmt + 8, 0xFFFE);
    put_le16(fmt + 24, 22);                  // extension size
    put_le16(fmt + 26, get_le16(fmt + 22));  // valid bits
    put_le32(fmt + 28, 3);                   // channel mask
    const uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::copy(pcm, pcm + 16, fmt + 32);
    return changed;
}

// --- The new archive, read back -------------------------------------------------

struct Entry {
    std::string title;
    Bytes samples;
};

// The sounds of the archive in `dir`, by slot: the index's 12-byte records
// (offset, length, slot number, reserved), each entry a 32-byte title field
// and the samples.
std::map<int, Entry> entries_of(const std::string& dir) {
    const Bytes index = file_bytes(dir + "/soundidx.mul");
    const Bytes data = file_bytes(dir + "/sound.mul");
    std::map<int, Entry> entries;
    for (size_t slot = 0; 12 * slot + 12 <= index.size(); ++slot) {
        const uint32_t offset = get_le32(index.data() + 12 * slot);
        const uint32_t length = get_le32(index.data() + 12 * slot + 4);
        if (offset == 0xFFFFFFFF || length < 32 || uint64_t{offset} + length > data.size()) continue;
        const auto start = data.begin() + static_cast<long>(offset);
        const auto title_end = std::find(start, start + 32, 0);
        entries[static_cast<int>(slot)] = {std::string(start, title_end), Bytes(start + 32, start + length)};
    }
    return entries;
}

// The first line of a conversion's report, up to the seconds.
std::string converted_start(const std::string& name, const std::string& format, int rate, int channels) {
    return "converted " + name + ": " + format + ", " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
           (channels == 1 ? " channel, " : " channels, ");
}
const std::string kConvertedEnd = " s -> 11025 Hz, 2 channels, 16 bits";

// What the tool says of a file of the archive's form whose header promises
// 1.46 s (64,384 bytes) and which holds 0.11 s (4,852 bytes).
std::string cut_short_says(const std::string& path) {
    return "error reading wav file2: " + path +
           " 4852\n"
           "  " +
           path +
           ": its data chunk declares 64384 bytes, but only 4852 follow the header\n"
           "\nerror reading wav-file cut_short.wav\n"
           "  " +
           path +
           " is cut short: its data chunk promises 64384 bytes of samples (1.46 s), but the file "
           "holds only 4852 of them (0.11 s); it was not written or copied to its end: make or copy it again\n";
}

// And of one whose data is 3 bytes.
std::string odd_size_says(const std::string& path) {
    return "\nerror reading wav-file odd_size.wav\n"
           "  " +
           path +
           " says its data holds 3 bytes, which is no whole number of 4-byte frames (2 channels "
           "of 16 bits): the file is damaged; make or save it again\n";
}

}  // namespace

// Three unfit files (one named by two slots) and two good ones, over an
// earlier pair: every problem is told, in slot order, with its explanation,
// and then nothing is written.
TEST(NamedFiles, EveryProblemIsToldInOneRunAndNothingIsWritten) {
    Scene scene({{0, "zero", sample_bytes(64, 1)}, {1, "one", sample_bytes(32, 2)}});
    const TempDir& dir = scene.dir;
    put_file(dir / "new/good1.wav", wav_file(sample_bytes(400, 3)));
    put_file(dir / "new/good2.wav", wav_file(sample_bytes(800, 4)));
    put_file(dir / "new/mono.wav", wav_of(1, 1, 11025, 16, sample_bytes(400, 5)));
    put_file(dir / "new/empty.wav", wav_file({}));
    put_file(dir / "new/patch_list.txt",
             "1#good1.wav\n2#mono.wav\n3#missing.wav\n4#good2.wav\n5#mono.wav\n6#empty.wav\n");

    const RunResult run = run_tool({"old", "new"}, dir.path());
    const std::string mono = "new" + sep() + "mono.wav";
    const std::string missing = "new" + sep() + "missing.wav";
    // What to do with the file that --convert would take comes once, after
    // every problem.
    const std::string reports =
        "no-uo-wav-error, name: mono.wav\n"
        "  " +
        mono +
        " holds format tag 1 (PCM), 1 channel, 11025 samples per second, 16 bits per sample\n"
        "error opening wav file: " +
        missing + "\n" + missing_file_line(missing) +
        "\nerror reading wav-file missing.wav\n"
        "\nerror reading wav-file empty.wav\n"
        "  new" +
        sep() +
        "empty.wav holds a WAV header and no samples: make the sound again, or name "
        "no_name in its patch line to empty the slot\n" +
        kArchiveTakes + convert_one(mono, "mono_11025.wav");
    EXPECT_EQ(after_phase3(run.out),
              reports + "error patching sound mul file\n" + nothing_written(3) + kUnchangedWithPair + page_line("new"));
    EXPECT_EQ(run.status, 255);
    const std::string log = file_text(dir / "BRV_LOG.txt");
    const std::string log_tail = reports + nothing_written(3) + kUnchangedWithPair;
    EXPECT_EQ(last_chars(log, log_tail.size()), log_tail);
    scene.expect_untouched("after a run that refused three files");
}

// A WAV file of the archive's form whose data size is wrong: one line says
// what the file holds and what to do. With --convert, the two whose size a
// streaming writer never filled in are read to their end instead, and land
// in the archive sample for sample (what sox makes of them, too: their form
// is the archive's).
TEST(NamedFiles, AWrongDataSizeIsExplained) {
    struct Case {
        const char* name;
        Bytes file;
        std::string says;  // the console's lines after the phase3 line
    };
    Bytes zero_size = wav_file(sample_bytes(4000, 6));
    put_le32(zero_size.data() + 4, 0);
    put_le32(zero_size.data() + 40, 0);
    Bytes unknown_size = wav_file(sample_bytes(13000, 7));
    put_le32(unknown_size.data() + 4, 0xFFFFFFFF);
    put_le32(unknown_size.data() + 40, 0xFFFFFFFF);
    // A header that promises 1.46 s, on a file that holds 0.11 s of it.
    Bytes cut_short = wav_file(sample_bytes(64384, 8));
    cut_short.resize(44 + 4852);
    const Bytes odd_size = wav_file(sample_bytes(3, 9));
    const auto path = [](const std::string& name) { return "new" + sep() + name + ".wav"; };
    const auto convert_it = [&path](const std::string& name) {
        return "the program that wrote it never filled in the size\n" + convert_one(path(name), name + "_11025.wav");
    };
    const Case cases[] = {
        {"no_samples", wav_file({}),
         "\nerror reading wav-file no_samples.wav\n"
         "  " +
             path("no_samples") +
             " holds a WAV header and no samples: make the sound again, or name "
             "no_name in its patch line to empty the slot\n"},
        {"zero_size", zero_size,
         "\nerror reading wav-file zero_size.wav\n"
         "  " +
             path("zero_size") +
             " says its data is empty, but 4000 bytes follow its header: " + convert_it("zero_size")},
        {"unknown_size", unknown_size,
         // Not told that a sound may hold no more: the size is wrong, not the sound too long.
         "error: wav data too big for sample_buffer: " + path("unknown_size") +
             " 4294967295 bytes\n"
             "\nerror reading wav-file unknown_size.wav\n"
             "  " +
             path("unknown_size") +
             " says its data holds 4294967295 bytes, but only 13000 follow its "
             "header: " +
             convert_it("unknown_size")},
        {"cut_short", cut_short, cut_short_says(path("cut_short"))},
        {"odd_size", odd_size, odd_size_says(path("odd_size"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene({{0, "zero", sample_bytes(64, 1)}});
        const std::string name = std::string(c.name) + ".wav";
        put_file(scene.dir / ("new/" + name), c.file);
        put_file(scene.dir / "new/patch_list.txt", "1#" + name + "\n");
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        EXPECT_EQ(after_phase3(run.out), c.says + "error patching sound mul file\n" + nothing_written(1) +
                                             kUnchangedWithPair + page_line("new"));
        EXPECT_EQ(run.status, 255);
        const std::string log_tail = c.says + nothing_written(1) + kUnchangedWithPair;
        EXPECT_EQ(last_chars(file_text(scene.dir / "BRV_LOG.txt"), log_tail.size()), log_tail);
        scene.expect_untouched("after the refusal");
    }

    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    put_file(scene.dir / "new/zero_size.wav", zero_size);
    put_file(scene.dir / "new/unknown_size.wav", unknown_size);
    // Converting changes nothing for a file cut short or of no whole frames.
    put_file(scene.dir / "new/cut_short.wav", cut_short);
    put_file(scene.dir / "new/odd_size.wav", odd_size);
    put_file(scene.dir / "new/patch_list.txt", "1#cut_short.wav\n2#odd_size.wav\n");
    const RunResult refused = run_tool({"--convert", "old", "new"}, scene.dir.path());
    EXPECT_EQ(after_phase3(refused.out), cut_short_says(path("cut_short")) + odd_size_says(path("odd_size")) +
                                             "error patching sound mul file\n" + nothing_written(2) +
                                             kUnchangedWithPair + page_line("new"));
    EXPECT_EQ(refused.status, 255);
    scene.expect_untouched("after refusing a file cut short and one of no whole frames");

    put_file(scene.dir / "new/patch_list.txt", "1#zero_size.wav\n2#unknown_size.wav\n");
    const RunResult run = run_tool({"--convert", "old", "new"}, scene.dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("converted 2 files to the archive's form\n" + page_line("new") + "the new pair is in new: "),
              std::string::npos)
        << run.out;
    const Bytes zero_size_samples(zero_size.begin() + 44, zero_size.end());
    const Bytes unknown_size_samples(unknown_size.begin() + 44, unknown_size.end());
    expect_new_archive(scene.dir / "new", archive_of({{0, "zero", sample_bytes(64, 1)},
                                                      {1, "zero_size.wav", zero_size_samples},
                                                      {2, "unknown_size.wav", unknown_size_samples}}));
}

// Files of many forms, made by sox (and espeak-ng), all named in one patch
// list and converted in one run: each slot holds what sox's own conversion
// of the file makes (with its dither repeatable, -R), give or take a frame
// and at least 50 dB below the signal; the console tells each conversion on a line of its own, and their
// number after the summary. A file of the archive's form beside them is
// taken byte for byte.
TEST(NamedFiles, ConvertMakesWhatSoxMakes) {
    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    if (!have_program("sox")) GTEST_SKIP() << "sox is not installed";
    struct Row {
        const char* name;
        std::string make;               // a shell command; {out} is the file's path
        Bytes (*change)(const Bytes&);  // then applied to the file, where not null
        std::string format;
        int rate;
        int channels;
        // Frames by which sox's length may differ: sox's MP3 reader (libmad)
        // drops the stream's last MPEG frame, 1,152 samples at 44.1 kHz.
        size_t frame_slack = 1;
    };
    const std::string two_tones = " synth 2 sine 300 sine 2500 gain -6";
    const Row rows[] = {
        {"mono_48000.wav", "sox -n -r 48000 -c 1 -b 16 {out} synth 2 sine 440 gain -6", nullptr, "WAV, 16-bit PCM",
         48000, 1},
        {"stereo_22050.wav", "sox -n -r 22050 -c 2 -b 16 {out}" + two_tones, nullptr, "WAV, 16-bit PCM", 22050, 2},
        // At the archive's rate: taken over sample for sample.
        {"unsigned_8_bits.wav", "sox -n -r 11025 -c 2 -b 8 -e unsigned {out}" + two_tones, nullptr, "WAV, 8-bit PCM",
         11025, 2},
        {"pcm_24_bits.wav", "sox -n -r 96000 -c 2 -b 24 -t wavpcm {out}" + two_tones, nullptr, "WAV, 24-bit PCM", 96000,
         2},
        {"float_32_bits.wav", "sox -n -r 44100 -c 2 -e floating-point -b 32 {out}" + two_tones, nullptr,
         "WAV, 32-bit float", 44100, 2},
        {"extensible.wav", "sox -n -r 11025 -c 2 -b 16 {out}" + two_tones, as_extensible, "WAV, 16-bit PCM", 11025, 2},
        {"list_chunk.wav", "sox -n -r 44100 -c 2 -b 16 {out}" + two_tones, with_list_chunk, "WAV, 16-bit PCM", 44100,
         2},
        {"data_size_ffffffff.wav", "sox -n -r 44100 -c 2 -b 16 {out}" + two_tones, with_sizes_ffffffff,
         "WAV, 16-bit PCM", 44100, 2},
        {"data_size_0.wav", "sox -n -r 44100 -c 2 -b 16 {out}" + two_tones, with_sizes_zero, "WAV, 16-bit PCM", 44100,
         2},
        {"tones.flac", "sox -n -r 44100 -c 2 -b 16 {out}" + two_tones, nullptr, "FLAC", 44100, 2},
        {"tones.ogg", "sox -n -r 44100 -c 2 {out}" + two_tones, nullptr, "Ogg Vorbis", 44100, 2},
        {"tones.mp3", "sox -n -r 44100 -c 2 {out}" + two_tones, nullptr, "MP3", 44100, 2, 1152 / 4},
        {"speech.wav", "espeak-ng -w {out} \"Every sound the archive holds was once a file like this one.\"", nullptr,
         "WAV, 16-bit PCM", 22050, 1},
    };
    Scene scene({{0, "zero", sample_bytes(64, 1)}, {1, "one", sample_bytes(32, 2)}});
    const TempDir& dir = scene.dir;
    make_dir(dir / "made");
    std::string patch_list;
    std::vector<const Row*> made;  // in slot order from slot 1
    for (const Row& row : rows) {
        const std::string program = row.make.substr(0, row.make.find(' '));
        const std::string path = dir / ("made/" + std::string(row.name));
        std::string make = row.make;
        make.replace(make.find("{out}"), 5, quoted(path));
        // sox without a format's library (libsox-fmt-mp3) cannot write it.
        if (!have_program(program) || !succeeds(make)) {
            RecordProperty(std::string("not_made_") + row.name, make);
            continue;
        }
        const Bytes bytes = file_bytes(path);
        put_file(dir / ("new/" + std::string(row.name)), row.change != nullptr ? row.change(bytes) : bytes);
        made.push_back(&row);
        patch_list += std::to_string(made.size()) + "#" + row.name + "\n";
    }
    ASSERT_FALSE(made.empty());
    const int as_is_slot = static_cast<int>(made.size()) + 1;
    const Bytes as_is = sample_bytes(4000, 8);
    put_file(dir / "new/as_is.wav", wav_file(as_is));
    patch_list += std::to_string(as_is_slot) + "#as_is.wav\n";
    put_file(dir / "new/patch_list.txt", patch_list);

    const RunResult run = run_tool({"--convert", "old", "new"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    const std::map<int, Entry> entries = entries_of(dir / "new");
    const std::vector<std::string> console_lines = lines_of(run.out);
    const std::vector<std::string> log_lines = lines_of(file_text(dir / "BRV_LOG.txt"));
    std::string not_alone;  // the conversion lines that are no line of their own on the console
    for (size_t i = 0; i < made.size(); ++i) {
        const Row& row = *made[i];
        SCOPED_TRACE(row.name);
        const std::string reference = dir / ("made/" + std::string(row.name) + ".11025.wav");
        ASSERT_TRUE(succeeds("sox -R " + quoted(dir / ("made/" + std::string(row.name))) +
                             " -r 11025 -c 2 -b 16 -e signed-integer " + quoted(reference)));
        const std::vector<int16_t> theirs = wav_samples(reference);
        ASSERT_FALSE(theirs.empty());
        const auto entry = entries.find(static_cast<int>(i) + 1);
        ASSERT_NE(entry, entries.end());
        EXPECT_EQ(entry->second.title, row.name);
        const std::vector<int16_t> ours = samples_of(entry->second.samples);
        const size_t our_frames = ours.size() / 2;
        const size_t their_frames = theirs.size() / 2;
        EXPECT_LE(std::max(our_frames, their_frames) - std::min(our_frames, their_frames), row.frame_slack)
            << our_frames << " frames, sox " << their_frames;
        const double db = difference_db(ours, theirs);
        EXPECT_LE(db, -50.0);
        RecordProperty(std::string("difference_db_") + row.name, std::to_string(db));

        // "converted NAME: FORMAT, RATE Hz, N channels, S.SS s -> ...", with
        // the input's length: the output's, within the rounding of both.
        const std::string start = converted_start(row.name, row.format, row.rate, row.channels);
        const size_t at = run.out.find(start);
        ASSERT_NE(at, std::string::npos) << run.out;
        const size_t from = at + start.size();
        const std::string rest = run.out.substr(from, run.out.find('\n', from) - from);
        EXPECT_TRUE(ends_with(rest, kConvertedEnd)) << rest;
        const double seconds = std::stod(rest);
        EXPECT_NEAR(seconds, static_cast<double>(our_frames) / 11025, 0.006) << rest;
        const std::string line = start + rest;
        if (std::count(console_lines.begin(), console_lines.end(), line) != 1) not_alone += line + "\n";
        EXPECT_EQ(std::count(log_lines.begin(), log_lines.end(), line), 1) << line;
    }
    EXPECT_TRUE(not_alone.empty()) << "these conversion lines are no lines of their own on the console:\n"
                                   << not_alone << "after the phase3 line it says:\n"
                                   << after_phase3(run.out);
    const auto entry = entries.find(as_is_slot);
    ASSERT_NE(entry, entries.end());
    EXPECT_TRUE(entry->second.samples == as_is);
    EXPECT_EQ(run.out.find("converted as_is.wav"), std::string::npos);
    const uint64_t sound_bytes = file_bytes(dir / "new/sound.mul").size();
    const int count = static_cast<int>(made.size());
    const std::string summary = summary_line(count + 2, 1, count, 0, sound_bytes) + kept_pair_line("new") +
                                "converted " + std::to_string(count) + (count == 1 ? " file" : " files") +
                                " to the archive's form\n";
    EXPECT_TRUE(ends_with(without_dates(run.out),
                          "\ndone\n" + summary + page_line("new") + pair_line("old", "new", sound_bytes)))
        << run.out;
    EXPECT_TRUE(
        ends_with(without_dates(file_text(dir / "BRV_LOG.txt")), summary + pair_line("old", "new", sound_bytes)));
    EXPECT_EQ(temporary_files(dir / "new"), "");
}

// The same mono file is refused, explained as ever, when --convert is not
// given, and converted when it is.
TEST(NamedFiles, WithoutConvertAFileOfAnotherFormIsRefused) {
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    const TempDir& dir = scene.dir;
    put_file(dir / "new/mono.wav", wav_of(1, 1, 48000, 16, sine_bytes(48000, 1.0, 440, 8000)));
    put_file(dir / "new/patch_list.txt", "1#mono.wav\n");
    const RunResult refused = run_tool({"old", "new"}, dir.path());
    const std::string path = "new" + sep() + "mono.wav";
    EXPECT_EQ(after_phase3(refused.out),
              "no-uo-wav-error, name: mono.wav\n"
              "  " +
                  path + " holds format tag 1 (PCM), 1 channel, 48000 samples per second, 16 bits per sample\n" +
                  kArchiveTakes + convert_one(path, "mono_11025.wav") + "error patching sound mul file\n" +
                  nothing_written(1) + kUnchangedWithPair + page_line("new"));
    EXPECT_EQ(refused.status, 255);
    scene.expect_untouched("after the run without --convert");

    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    const RunResult converted = run_tool({"--convert", "old", "new"}, dir.path());
    EXPECT_EQ(converted.status, 0) << converted.out;
    const std::string line = converted_start("mono.wav", "WAV, 16-bit PCM", 48000, 1) + "1.00" + kConvertedEnd;
    EXPECT_NE(converted.out.find(line + "\n"), std::string::npos) << converted.out;
    const std::map<int, Entry> entries = entries_of(dir / "new");
    ASSERT_EQ(entries.count(1), 1u);
    EXPECT_EQ(entries.at(1).samples.size(), 11025u * 4);
}

// Without --convert, files that it would take are listed each with what it
// holds, and what to do comes once after all: --convert, or sox for a
// file whose form sox reads; for Opus, which Debian's sox does not read,
// --convert alone.
TEST(NamedFiles, FilesThatWantConvertingAreListedAndTheAdviceComesOnce) {
    // The first page of an Ogg Opus stream, as far as the header goes.
    Bytes opus(60, 0);
    std::copy_n("OggS", 4, opus.begin());
    opus[26] = 1;
    std::copy_n("OpusHead", 8, opus.begin() + 28);
    Bytes open_size = wav_file(sample_bytes(400, 7));
    put_le32(open_size.data() + 40, 0);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> files;  // in patch list order
        std::string says;                                  // after the phase3 line
    };
    const auto at = [](const std::string& name) { return "new" + sep() + name; };
    const auto refused = [&at](const std::string& name, const std::string& holds) {
        return "no-uo-wav-error, name: " + name + "\n  " + at(name) + holds + "\n";
    };
    const Case cases[] = {
        {"three forms",
         {{"bear.opus", opus},
          {"mono.wav", wav_of(1, 1, 11025, 16, sample_bytes(400, 5))},
          {"open.wav", open_size},
          {"cd.wav", wav_of(1, 2, 44100, 16, sample_bytes(400, 6))}},
         refused("bear.opus", " is an Ogg Opus file, not a RIFF WAVE file") +
             refused("mono.wav", " holds format tag 1 (PCM), 1 channel, 11025 samples per second, 16 bits per sample") +
             "\nerror reading wav-file open.wav\n  " + at("open.wav") +
             " says its data is empty, but 400 bytes follow its header: the program that wrote it never filled in "
             "the size\n" +
             refused("cd.wav", " holds format tag 1 (PCM), 2 channels, 44100 samples per second, 16 bits per sample") +
             kArchiveTakes +
             "  run brevalt with --convert to convert these 4 files, or convert each yourself and name the "
             "converted file in patch_list.txt, for example:\n"
             "    sox \"" +
             at("mono.wav") + "\" -r 11025 -c 2 -b 16 -e signed-integer \"" + at("mono_11025.wav") +
             "\"\n    and name mono_11025.wav in patch_list.txt\n"},
        {"Opus alone",
         {{"bear.opus", opus}},
         refused("bear.opus", " is an Ogg Opus file, not a RIFF WAVE file") + kArchiveTakes +
             "  run brevalt with --convert to convert it\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene({{0, "zero", sample_bytes(64, 1)}});
        std::string list;
        int slot = 0;
        for (const auto& [name, bytes] : c.files) {
            put_file(scene.dir / ("new/" + name), bytes);
            list += std::to_string(++slot) + "#" + name + "\n";
        }
        put_file(scene.dir / "new/patch_list.txt", list);
        const RunResult run = run_tool({"old", "new"}, scene.dir.path());
        const int count = static_cast<int>(c.files.size());
        EXPECT_EQ(after_phase3(run.out), c.says + "error patching sound mul file\n" + nothing_written(count) +
                                             kUnchangedWithPair + page_line("new"));
        EXPECT_EQ(run.status, 255);
        EXPECT_TRUE(
            ends_with(file_text(scene.dir / "BRV_LOG.txt"), c.says + nothing_written(count) + kUnchangedWithPair));
        scene.expect_untouched(c.what);
    }
}

// With --convert, a file too long for the archive and one that cannot be
// decoded are refused, both in the look at every file before anything is
// written; a good file beside them is not converted.
TEST(NamedFiles, ConvertRefusesWhatDoesNotFitOrDecode) {
    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    const TempDir& dir = scene.dir;
    // 200 s of 8 kHz mono: 8,820,000 bytes in the archive's form.
    put_file(dir / "new/long.wav", wav_of(1, 1, 8000, 16, sine_bytes(8000, 200, 300, 8000)));
    put_file(dir / "new/x.ogg", sample_bytes(4096, 9));
    put_file(dir / "new/mono.wav", wav_of(1, 1, 48000, 16, sine_bytes(48000, 1.0, 440, 8000)));
    put_file(dir / "new/patch_list.txt", "1#long.wav\n2#mono.wav\n3#x.ogg\n");
    const RunResult run = run_tool({"--convert", "old", "new"}, dir.path());
    const std::string reports =
        "error: long.wav lasts 200.0 s, which converts to 8820000 bytes of samples or more; a sound may hold "
        "at most 8399967 bytes of samples (about 190 seconds)\n"
        "error: x.ogg cannot be converted: Format not recognised.\n";
    EXPECT_EQ(after_phase3(run.out),
              reports + "error patching sound mul file\n" + nothing_written(2) + kUnchangedWithPair + page_line("new"));
    EXPECT_EQ(run.status, 255);
    const std::string log_tail = reports + nothing_written(2) + kUnchangedWithPair;
    EXPECT_EQ(last_chars(file_text(dir / "BRV_LOG.txt"), log_tail.size()), log_tail);
    scene.expect_untouched("after the refusals");
}

// A FLAC stream whose header does not tell its length (its count of samples
// is 0, as a FLAC encoder that writes to a pipe leaves it) and that is too
// long is refused like one whose header tells: before anything is written,
// and counted among the files that cannot be used.
TEST(NamedFiles, ConvertRefusesATooLongFileWhoseHeaderHidesItsLength) {
    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    if (!have_program("sox")) GTEST_SKIP() << "sox is not installed";
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    const TempDir& dir = scene.dir;
    ASSERT_TRUE(succeeds("sox -n -r 8000 -c 1 -b 16 " + quoted(dir / "new/long.flac") + " synth 200 sine 300 gain -6"));
    Bytes flac = file_bytes(dir / "new/long.flac");
    ASSERT_GT(flac.size(), 26u);
    // STREAMINFO's 36-bit count of samples, from bit 4 of byte 21 on.
    flac[21] &= 0xF0;
    std::fill(flac.begin() + 22, flac.begin() + 26, 0);
    put_file(dir / "new/long.flac", flac);
    put_file(dir / "new/patch_list.txt", "1#long.flac\n");
    const RunResult run = run_tool({"--convert", "old", "new"}, dir.path());
    const std::string said = after_phase3(run.out);
    EXPECT_EQ(said.rfind("error: long.flac lasts ", 0), 0u) << said;
    EXPECT_TRUE(
        ends_with(said, "error patching sound mul file\n" + nothing_written(1) + kUnchangedWithPair + page_line("new")))
        << said;
    EXPECT_EQ(run.status, 255);
    scene.expect_untouched("after the refusal");
}

// The same files converted in three runs give the same archive, byte for
// byte: resampling and dither depend on the input alone, whatever the
// environment says to libsoxr.
TEST(NamedFiles, ConversionGivesTheSameBytesEveryRun) {
    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    TempDir dir;
    write_old_archive(dir.path(), {{0, "zero", sample_bytes(64, 1)}});
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"mono.wav", wav_of(1, 1, 48000, 16, sine_bytes(48000, 1.0, 440, 8000))},
        {"quiet.wav", wav_of(1, 1, 22050, 16, sine_bytes(22050, 1.0, 1000, 3))},
        {"noise.wav", wav_of(1, 2, 44100, 16, sample_bytes(size_t{44100} * 4, 10))},
    };
    // The third run with libsoxr told by the environment to take its plain
    // engine, other DFT sizes and another coefficient table, each of which
    // changed the values when the tool let it.
    const RunLimits overridden{0,
                               0,
                               false,
                               {"SOXR_USE_SIMD=0", "SOXR_COEF_INTERP=3", "SOXR_COEFS_SIZE=100", "SOXR_LARGE_DFT_SIZE=8",
                                "SOXR_MIN_DFT_SIZE=14"}};
    for (const char* new_dir : {"first", "second", "third"}) {
        make_dir(dir / new_dir);
        std::string patch_list;
        for (size_t i = 0; i < files.size(); ++i) {
            put_file(dir / (std::string(new_dir) + "/" + files[i].first), files[i].second);
            patch_list += std::to_string(i + 1) + "#" + files[i].first + "\n";
        }
        put_file(dir / (std::string(new_dir) + "/patch_list.txt"), patch_list);
        const RunResult run = run_tool({"--convert", "old", new_dir}, dir.path(),
                                       std::string(new_dir) == "third" ? overridden : RunLimits{});
        ASSERT_EQ(run.status, 0) << run.out;
    }
    EXPECT_EQ(entries_of(dir / "first").size(), 4u);
    for (const char* other : {"second", "third"}) {
        EXPECT_TRUE(file_bytes(dir / "first/sound.mul") == file_bytes(dir / other + "/sound.mul")) << other;
        EXPECT_TRUE(file_bytes(dir / "first/soundidx.mul") == file_bytes(dir / other + "/soundidx.mul")) << other;
    }
}

// A file of another form cut short (a mono 44.1 kHz file with a LIST chunk
// before its data, whose header promises 1.46 s and which holds 0.11 s) is
// refused as cut short: without --convert after the explanation of its
// form, with --convert instead of a conversion of what is left. sox, too,
// finds it cut short.
TEST(NamedFiles, AFileOfAnotherFormCutShortIsRefusedConvertingOrNot) {
    Bytes cut = with_list_chunk(wav_of(1, 1, 44100, 16, sine_bytes(44100, 1.46, 440, 8000)));
    const size_t data_at = find_chunk(cut, "data") + 8;
    ASSERT_EQ(get_le32(cut.data() + data_at - 4), 128772u);
    cut.resize(data_at + 9702);
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    const TempDir& dir = scene.dir;
    put_file(dir / "new/cut.wav", cut);
    put_file(dir / "new/patch_list.txt", "1#cut.wav\n");
    if (have_program("sox")) {
        int status = 0;
        const std::string said = shell("sox '" + (dir / "new/cut.wav") + "' -n 2>&1", status);
        EXPECT_NE(said.find("Premature EOF"), std::string::npos) << said;
    }
    const std::string path = "new" + sep() + "cut.wav";
    const std::string promises =
        "its data chunk promises 128772 bytes of samples (1.46 s), but the file holds "
        "only 9702 of them (0.11 s)";
    const RunResult refused = run_tool({"old", "new"}, dir.path());
    const std::string said = after_phase3(refused.out);
    EXPECT_EQ(said.rfind("no-uo-wav-error, name: cut.wav\n", 0), 0u) << said;
    // Cut short, it wants more than converting: no advice to convert it.
    EXPECT_TRUE(
        ends_with(said, "  " + path +
                            " holds format tag 1 (PCM), 1 channel, 44100 samples per second, 16 bits per sample, "
                            "and a \"LIST\" chunk where the data chunk must be\n"
                            "  " +
                            path + " is cut short, too: " + promises +
                            "; make or copy it again before converting it\n"
                            "error patching sound mul file\n" +
                            nothing_written(1) + kUnchangedWithPair + page_line("new")))
        << said;
    EXPECT_EQ(refused.status, 255);

    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    const RunResult converting = run_tool({"--convert", "old", "new"}, dir.path());
    const std::string line = "error: cut.wav is cut short: " + promises +
                             "; it was not written or copied to its end: make or copy it again\n";
    EXPECT_EQ(after_phase3(converting.out),
              line + "error patching sound mul file\n" + nothing_written(1) + kUnchangedWithPair + page_line("new"));
    EXPECT_EQ(converting.status, 255);
    EXPECT_TRUE(ends_with(file_text(dir / "BRV_LOG.txt"), line + nothing_written(1) + kUnchangedWithPair));
    scene.expect_untouched("after the refusals");
}

// Files that sox and espeak-ng wrote to a pipe, which cannot go back to
// fill in the sizes (they leave 0x7FFFF000, rounded down to whole blocks):
// no file cut short, but streams. With --convert each is read to its end,
// the one in the archive's form sample for sample; without, that one is
// told to have a size that was never filled in.
TEST(NamedFiles, FilesWrittenToAPipeAreStreamsNotCutShort) {
    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    if (!have_program("sox")) GTEST_SKIP() << "sox is not installed";
    struct Row {
        const char* name;
        std::string make;    // a shell command; {out} is the file's path
        uint32_t data_size;  // what the writer leaves in the data size
    };
    const Row rows[] = {
        {"archive_form.wav", "sox -n -r 11025 -c 2 -b 16 -t wav - synth 1 sine 440 gain -6 | cat > {out}", 0x7FFFF000},
        {"three_channels_24_bits.wav",
         "sox -n -r 22050 -c 3 -b 24 -t wav - synth 1 sine 300 sine 500 sine 700 gain -6 | cat > {out}", 0x7FFFEFFF},
        {"speech.wav", "espeak-ng --stdout \"Streamed to a pipe.\" | cat > {out}", 0x7FFFF000},
    };
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    const TempDir& dir = scene.dir;
    std::string patch_list;
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir / ("new/" + std::string(row.name));
        std::string make = row.make;
        make.replace(make.find("{out}"), 5, quoted(path));
        if (!have_program(make.substr(0, make.find(' '))) || !succeeds(make)) {
            RecordProperty(std::string("not_made_") + row.name, make);
            continue;
        }
        const Bytes file = file_bytes(path);
        const size_t data = find_chunk(file, "data");
        ASSERT_GT(data, 0u);
        EXPECT_EQ(get_le32(file.data() + data + 4), row.data_size);
        patch_list += std::to_string(++made) + "#" + row.name + "\n";
    }
    put_file(dir / "new/patch_list.txt", patch_list);
    const RunResult run = run_tool({"--convert", "old", "new"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("cut short"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("converted " + std::to_string(made) + (made == 1 ? " file" : " files") +
                           " to the archive's form\n" + page_line("new") + "the new pair is in new: "),
              std::string::npos)
        << run.out;
    const Bytes archive_form = file_bytes(dir / "new/archive_form.wav");
    const std::map<int, Entry> entries = entries_of(dir / "new");
    ASSERT_EQ(entries.count(1), 1u);
    EXPECT_TRUE(entries.at(1).samples == Bytes(archive_form.begin() + 44, archive_form.end()));

    put_file(dir / "new/patch_list.txt", "1#archive_form.wav\n");
    const RunResult refused = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(refused.status, 255);
    EXPECT_NE(refused.out.find("  new" + sep() + "archive_form.wav says its data holds 2147479552 bytes, but only " +
                               std::to_string(archive_form.size() - 44) +
                               " follow its header: the program that wrote it never filled in the size\n"),
              std::string::npos)
        << refused.out;
}

// A file that converts to no samples at all (a mono 44.1 kHz WAV file with
// an empty data chunk) is refused in the look at every file, before
// anything is written, and counted among the files that cannot be used.
TEST(NamedFiles, AFileThatConvertsToNothingIsRefusedBeforeAnythingIsWritten) {
    if (!tool_converts()) GTEST_SKIP() << kCannotConvert;
    Scene scene({{0, "zero", sample_bytes(64, 1)}});
    put_file(scene.dir / "new/empty.wav", wav_of(1, 1, 44100, 16, {}));
    put_file(scene.dir / "new/patch_list.txt", "1#empty.wav\n");
    const RunResult run = run_tool({"--convert", "old", "new"}, scene.dir.path());
    EXPECT_EQ(after_phase3(run.out),
              "error: empty.wav holds no samples to convert\n"
              "error patching sound mul file\n" +
                  nothing_written(1) + kUnchangedWithPair + page_line("new"));
    EXPECT_EQ(run.status, 255);
    scene.expect_untouched("after the refusal");
}
