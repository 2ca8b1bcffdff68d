/*
 * Tests the text given for a WAV header that is not in the accepted form, the sox command proposed
 * to convert such a file, and the advice printed once for all files that want converting. Each
 * header case starts from an accepted 44-byte header (PCM, 2 channels, 11025 Hz, 16 bits), edits
 * some of its bytes and passes a count of bytes read. explain_wav_header must then give exactly
 * one line, and sox_reads must agree with whether that line names Opus.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/bytes.h"
#include "wav/wav.h"

namespace {

// The data length is fixed at 1000, so the cases differ only in the form fields.
WavHeader header_of(int16_t format_tag, int16_t channels, int32_t sample_rate, int8_t bits_per_sample) {
    WavHeader h{};
    make_wav_header(format_tag, channels, sample_rate, bits_per_sample, 1000, h);
    return h;
}

// Only the four id characters are copied, not the terminating NUL, and the reference to a 5-char
// array lets only 4-character literals bind.
void put_id(WavHeader& h, size_t at, const char (&id)[5]) { memcpy(h.data() + at, id, 4); }

}  // namespace

TEST(ExplainWavHeader, SaysWhatTheFileHoldsInsteadOfTheAcceptedForm) {
    const std::string path = "/home/me/sounds/bell.wav";
    const std::string holds = "  " + path + " holds format tag ";
    // header_bytes is the count reported as read; bytes past it hold an accepted header and must
    // not change the explanation.
    struct Case {
        const char* what;
        std::function<void(WavHeader&)> edit;
        size_t header_bytes;
        std::string explanation;  // one line
    };
    const Case cases[] = {
        {"mono", [](WavHeader& h) { h = header_of(1, 1, 11025, 16); }, 44,
         holds + "1 (PCM), 1 channel, 11025 samples per second, 16 bits per sample\n"},
        {"44100 Hz", [](WavHeader& h) { h = header_of(1, 2, 44100, 16); }, 44,
         holds + "1 (PCM), 2 channels, 44100 samples per second, 16 bits per sample\n"},
        {"8-bit", [](WavHeader& h) { h = header_of(1, 2, 11025, 8); }, 44,
         holds + "1 (PCM), 2 channels, 11025 samples per second, 8 bits per sample\n"},
        {"floating point", [](WavHeader& h) { h = header_of(3, 2, 11025, 32); }, 44,
         holds + "3 (floating point), 2 channels, 11025 samples per second, 32 bits per sample\n"},
        // The extension after the 16 bytes (size 22, 16 valid bits) is no
        // chunk and must not be reported as one.
        {"extensible",
         [](WavHeader& h) {
             // A tag of -2 is the 16-bit pattern 0xFFFE, which the explanation prints unsigned as
             // 65534.
             h = header_of(-2, 2, 48000, 24);
             // The format chunk size at byte 16 becomes 40, and bytes 36 and 38 take the extension
             // size and valid bits, where the 16-byte layout puts the data id.
             put_le32(h.data() + 16, 40);
             put_le16(h.data() + 36, 22);
             put_le16(h.data() + 38, 24);
         },
         44,
         holds + "65534 (extensible), 2 channels, 48000 samples per second, 24 bits per sample, "
                 "in a format chunk of 40 bytes\n"},
        {"18-byte format chunk, otherwise accepted",
         [](WavHeader& h) {
             // Only the format chunk size differs from the accepted form; writing a zero extension
             // size at byte 36 overwrites the start of the data id, yet the line names only the
             // 18-byte chunk.
             put_le32(h.data() + 16, 18);
             put_le16(h.data() + 36, 0);
         },
         44,
         holds + "1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, in a format "
                 "chunk of 18 bytes\n"},
        {"LIST chunk before the data", [](WavHeader& h) { put_id(h, 36, "LIST"); }, 44,
         holds + "1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, and a \"LIST\" chunk where "
                 "the data chunk must be\n"},
        {"JUNK chunk before the format", [](WavHeader& h) { put_id(h, 12, "JUNK"); }, 44,
         "  " + path + " has a \"JUNK\" chunk where the format chunk must be\n"},
        {"unprintable chunk id where the data must be",
         [](WavHeader& h) {
             // Printable bytes such as 'a' are shown as they are; the others are shown as \x with
             // two upper-case hex digits.
             const uint8_t id[4] = {0x01, 'a', 0x7F, 0xE9};
             memcpy(h.data() + 36, id, 4);
         },
         44,
         holds + "1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, and a "
                 "\"\\x01a\\x7F\\xE9\" chunk where the data chunk must be\n"},
        {"NUL in the format chunk's id", [](WavHeader& h) { h[15] = 0; }, 44,
         "  " + path + " has a \"fmt\\x00\" chunk where the format chunk must be\n"},
        {"quote and backslash in a chunk id", [](WavHeader& h) { put_id(h, 12, "a\"\\b"); }, 44,
         "  " + path + " has a \"a\\x22\\x5Cb\" chunk where the format chunk must be\n"},
        // Other forms, told by their first bytes.
        {"an Ogg file", [](WavHeader& h) { put_id(h, 0, "OggS"); }, 44,
         "  " + path + " is an Ogg file, not a RIFF WAVE file\n"},
        {"an Ogg Opus file",
         [](WavHeader& h) {
             // Byte 28 is where the payload of a first Ogg page with one segment begins: 27 header
             // bytes plus 1 segment-table byte.
             put_id(h, 0, "OggS");
             memcpy(h.data() + 28, "OpusHead", 8);
         },
         44, "  " + path + " is an Ogg Opus file, not a RIFF WAVE file\n"},
        {"an Ogg Vorbis file",
         [](WavHeader& h) {
             // A Vorbis identification packet starts with type byte 1 followed by "vorbis".
             put_id(h, 0, "OggS");
             memcpy(h.data() + 28, "\x01vorbis", 7);
         },
         44, "  " + path + " is an Ogg Vorbis file, not a RIFF WAVE file\n"},
        {"a FLAC file", [](WavHeader& h) { put_id(h, 0, "fLaC"); }, 44,
         "  " + path + " is a FLAC file, not a RIFF WAVE file\n"},
        {"an MP3 file with a tag", [](WavHeader& h) { put_id(h, 0, "ID3\x04"); }, 44,
         "  " + path + " is an MP3 file, not a RIFF WAVE file\n"},
        {"an MP3 file without one",
         [](WavHeader& h) {
             // 0xFF 0xFB is an MPEG audio frame sync with no ID3 tag in front of it.
             h[0] = 0xFF;
             h[1] = 0xFB;
         },
         44, "  " + path + " is an MP3 file, not a RIFF WAVE file\n"},
        {"an AIFF file",
         [](WavHeader& h) {
             put_id(h, 0, "FORM");
             put_id(h, 8, "AIFF");
         },
         44, "  " + path + " is an AIFF file, not a RIFF WAVE file\n"},
        {"an Ogg Opus file of which 30 bytes were read",
         [](WavHeader& h) {
             // With only 30 bytes read, "OpusHead" at 28 to 35 lies partly past the end, so only
             // "OggS" counts and the file is told as plain Ogg.
             put_id(h, 0, "OggS");
             memcpy(h.data() + 28, "OpusHead", 8);
         },
         30, "  " + path + " is an Ogg file, not a RIFF WAVE file\n"},
        {"RIFF but not WAVE", [](WavHeader& h) { put_id(h, 8, "AVI "); }, 44,
         "  " + path + " is not a RIFF WAVE file\n"},
        // A header read only in part: the rest of the buffer still holds an
        // accepted header (of an earlier file) and must not be read.
        {"empty file", [](WavHeader&) {}, 0, "  " + path + " is not a RIFF WAVE file\n"},
        {"11 bytes: WAVE not read", [](WavHeader&) {}, 11, "  " + path + " is not a RIFF WAVE file\n"},
        {"12 bytes", [](WavHeader&) {}, 12, "  " + path + " ends inside its header, after 12 bytes\n"},
        {"43 bytes", [](WavHeader&) {}, 43, "  " + path + " ends inside its header, after 43 bytes\n"},
    };
    // A fresh accepted header for each case keeps one case's edits out of the next.
    for (const Case& c : cases) {
        WavHeader h = header_of(1, 2, 11025, 16);
        c.edit(h);
        EXPECT_EQ(explain_wav_header(path, h, c.header_bytes), c.explanation) << c.what;
        // Debian's sox reads every form but Opus.
        EXPECT_EQ(sox_reads(h, c.header_bytes), c.explanation.find("Opus") == std::string::npos) << c.what;
    }
}

// Each sox command quotes both paths, so names with spaces stay whole.
TEST(ExplainWavHeader, ConvertedFileLiesBesideTheRefusedOne) {
    struct Case {
        std::string path;
        std::string converted;
    };
    // Only an extension on the last path component is dropped, whatever its case: "v1.2" and
    // "snd.d" are directories, and "my bell.old.wav" loses only ".wav".
    const Case cases[] = {
        {"bell.wav", "bell_11025.wav"},
        {"/snd/bell.WAV", "/snd/bell_11025.wav"},
        {"/snd/bell", "/snd/bell_11025.wav"},
        {"/snd/my bell.old.wav", "/snd/my bell.old_11025.wav"},
        {"/snd/v1.2/bell", "/snd/v1.2/bell_11025.wav"},
        {"C:\\snd.d\\bell", "C:\\snd.d\\bell_11025.wav"},
        {"C:\\snd.d\\bell.wav", "C:\\snd.d\\bell_11025.wav"},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(sox_command(c.path, name),
                  "sox \"" + c.path + "\" -r 11025 -c 2 -b 16 -e signed-integer \"" + c.converted + "\"")
            << c.path;
        // The name to put in patch_list.txt is the part after the last '/' or '\'.
        EXPECT_EQ(name, c.converted.substr(c.converted.find_last_of("/\\") + 1)) << c.path;
    }
}

// The count picks "it" or "these N files" wording, and an empty path leaves out the sox example.
TEST(ExplainWavHeader, TheAdviceForFilesThatWantConvertingIsGivenOnce) {
    const std::string takes =
        "  the archive takes format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, and the "
        "data right after a 16-byte format chunk\n";
    const std::string sox =
        "    sox \"new/bell.ogg\" -r 11025 -c 2 -b 16 -e signed-integer \"new/bell_11025.wav\"\n"
        "    and name bell_11025.wav in patch_list.txt\n";
    EXPECT_EQ(conversion_advice(1, true, "new/bell.ogg"),
              takes +
                  "  run brevalt with --convert to convert it, or convert it yourself and name the converted file in "
                  "patch_list.txt:\n" +
                  sox);
    EXPECT_EQ(conversion_advice(16, true, "new/bell.ogg"),
              takes +
                  "  run brevalt with --convert to convert these 16 files, or convert each yourself and name the "
                  "converted file in patch_list.txt, for example:\n" +
                  sox);
    // A size never filled in is no other form; sox reads no Opus.
    EXPECT_EQ(conversion_advice(2, false, ""), "  run brevalt with --convert to convert these 2 files\n");
    EXPECT_EQ(conversion_advice(1, true, ""), takes + "  run brevalt with --convert to convert it\n");
}
