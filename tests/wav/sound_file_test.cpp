// The files that patch lines name, judged from bytes in memory: what is
// taken, what is refused and the lines that say why. Looking at a file and
// reading it take one path, so every case is run both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "common/bytes.h"
#include "slots/slot_table.h"
#include "tests/support/files.h"
#include "wav/convert.h"
#include "wav/sound_file.h"

namespace {

const std::string kPath = "new/a.wav";

struct Loaded {
    bool taken = false;
    uint32_t length = 0;
    std::string text;
    bool needs_convert = false;
};

Loaded load(const Bytes& file, bool convert, bool extracted, SoundUse use, std::vector<uint8_t>& buffer) {
    ByteSpan source(file.data(), file.size());
    SoundTaken taken;
    Failure failure;
    Loaded loaded;
    loaded.taken = load_sound(source, NamedFile{kPath, "a.wav", extracted}, SoundFileOptions{convert}, use,
                              buffer.data(), taken, failure);
    loaded.length = taken.length;
    loaded.text = failure.text();
    loaded.needs_convert = taken.needs_convert;
    return loaded;
}

// The archive's form with `held` bytes of samples and a data size field
// that says `declared`.
Bytes archive_wav(size_t held, uint32_t declared) {
    Bytes file = wav_file(sample_bytes(held, 5));
    put_le32(file.data() + 40, declared);
    return file;
}

// A mono 16-bit file at 44.1 kHz, likewise.
Bytes mono_wav(size_t held, uint32_t declared) {
    Bytes file = archive_wav(held, declared);
    WavHeader header{};
    make_wav_header(1, 1, 44100, 16, declared, header);
    std::copy(header.begin(), header.end(), file.begin());
    return file;
}

}  // namespace

TEST(NamedSoundFile, WhatIsTakenAndWhyTheRestIsRefused) {
    const std::string unread = "\nerror reading wav-file a.wav\n";
    const std::string cut_1_46 =
        "its data chunk promises 64512 bytes of samples (1.46 s), but the file holds only 4800 of them (0.11 s)";
    // How a file of 4800 of its 64512 bytes is refused, whatever the options.
    const std::string cut_short =
        "error reading wav file2: new/a.wav 4800\n"
        "  new/a.wav: its data chunk declares 64512 bytes, but only 4800 follow the header\n" +
        unread + "  new/a.wav is cut short: " + cut_1_46 +
        "; it was not written or copied to its end: make or copy it again\n";
    const std::string mono_cut =
        "its data chunk promises 129024 bytes of samples (1.46 s), but the file holds only 9600 of them (0.11 s)";
    // What --convert would take is told in one line each; the advice that
    // follows all such files is the caller's.
    const std::string mono_holds =
        "no-uo-wav-error, name: a.wav\n"
        "  new/a.wav holds format tag 1 (PCM), 1 channel, 44100 samples per second, 16 bits per sample\n";
    struct Case {
        const char* what;
        Bytes file;
        bool convert;
        bool extracted;
        bool taken;
        uint32_t length;             // where taken
        std::string text;            // where refused
        bool needs_convert = false;  // refused only for want of --convert
    };
    const Case cases[] = {
        {"the archive's form", archive_wav(1000, 1000), false, false, true, 1000, ""},
        {"3 bytes of samples", archive_wav(3, 3), false, false, false, 0,
         unread + "  new/a.wav says its data holds 3 bytes, which is no whole number of 4-byte frames (2 channels "
                  "of 16 bits): the file is damaged; make or save it again\n"},
        {"3 bytes, converting", archive_wav(3, 3), true, false, false, 0,
         unread + "  new/a.wav says its data holds 3 bytes, which is no whole number of 4-byte frames (2 channels "
                  "of 16 bits): the file is damaged; make or save it again\n"},
        // The game's own entries may hold any length.
        {"3 bytes, extracted by phase1", archive_wav(3, 3), false, true, true, 3, ""},
        {"1001 bytes, extracted by phase1", archive_wav(1001, 1001), false, true, true, 1001, ""},
        {"cut short", archive_wav(4800, 64512), false, false, false, 0, cut_short},
        {"cut short, converting", archive_wav(4800, 64512), true, false, false, 0, cut_short},
        {"cut short, extracted by phase1", archive_wav(4800, 64512), false, true, false, 0, cut_short},
        {"cut short of more than a sound may hold", archive_wav(4800, 9000000), false, false, false, 0,
         "error: wav data too big for sample_buffer: new/a.wav 9000000 bytes\n" + unread +
             "  new/a.wav is cut short: its data chunk promises 9000000 bytes of samples (204.08 s), but the file "
             "holds only 4800 of them (0.11 s); it was not written or copied to its end: make or copy it "
             "again\n"},
        // sox and espeak-ng leave 0x7FFFF000 when they write to a pipe.
        {"streamed by sox", archive_wav(4800, 0x7FFFF000), false, false, false, 0,
         "error: wav data too big for sample_buffer: new/a.wav 2147479552 bytes\n" + unread +
             "  new/a.wav says its data holds 2147479552 bytes, but only 4800 follow its header: the program "
             "that wrote it never filled in the size\n",
         true},
        {"mono", mono_wav(4800, 4800), false, false, false, 0, mono_holds, true},
        {"mono cut short", mono_wav(9600, 129024), false, false, false, 0,
         mono_holds + "  new/a.wav is cut short, too: " + mono_cut + "; make or copy it again before converting it\n"},
        {"mono cut short, converting", mono_wav(9600, 129024), true, false, false, 0,
         "error: a.wav is cut short: " + mono_cut +
             "; it was not written or copied to its end: make or copy it again\n"},
    };
    std::vector<uint8_t> buffer(kSampleBufferSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.convert && !conversion_available()) continue;
        for (const SoundUse use : {SoundUse::kLook, SoundUse::kRead}) {
            std::fill(buffer.begin(), buffer.end(), uint8_t{0xA5});
            const Loaded loaded = load(c.file, c.convert, c.extracted, use, buffer);
            EXPECT_EQ(loaded.taken, c.taken);
            EXPECT_EQ(loaded.text, c.text);
            EXPECT_EQ(loaded.needs_convert, c.needs_convert);
            if (!c.taken || use == SoundUse::kLook) continue;
            EXPECT_EQ(loaded.length, c.length);
            EXPECT_EQ(0, memcmp(buffer.data(), c.file.data() + kWavHeaderSize, c.length));
        }
    }
}

// Converting, a file whose data size a streaming writer never filled in is
// read to its end: the same samples as it holds. One that converts to no
// samples at all is refused in the look already, before anything is
// written.
TEST(NamedSoundFile, AStreamIsReadToItsEndAndNothingIsRefusedInTheLook) {
    if (!conversion_available()) GTEST_SKIP() << "this build cannot convert";
    std::vector<uint8_t> buffer(kSampleBufferSize);
    for (const uint32_t declared : {0u, 0xFFFFFFFFu, 0x7FFFF000u}) {
        SCOPED_TRACE(declared);
        const Bytes file = archive_wav(4800, declared);
        EXPECT_TRUE(load(file, true, false, SoundUse::kLook, buffer).taken);
        const Loaded read = load(file, true, false, SoundUse::kRead, buffer);
        ASSERT_TRUE(read.taken) << read.text;
        ASSERT_EQ(read.length, 4800u);
        EXPECT_EQ(0, memcmp(buffer.data(), file.data() + kWavHeaderSize, 4800));
    }
    for (const SoundUse use : {SoundUse::kLook, SoundUse::kRead}) {
        const Loaded empty = load(mono_wav(0, 0), true, false, use, buffer);
        EXPECT_FALSE(empty.taken);
        EXPECT_EQ(empty.text, "error: a.wav holds no samples to convert\n");
    }
}
