// The sound files that patch lines name: each is looked at before anything
// of the new archive is written (so that every problem is told in one run),
// then read (or converted) one by one into the sample buffer. Looking and
// reading take one path: what the look accepts, the reading takes. Nothing
// here prints: a problem comes back as a Failure, whose text() tells what
// the file holds and what to do.
#pragma once

#include <cstdint>
#include <string>

#include "common/failure.h"
#include "wav/byte_source.h"
#include "wav/convert.h"
#include "wav/wav.h"

// Converting files of another form (--convert) or not.
struct SoundFileOptions {
    bool convert = false;
};

// A file that a patch line names.
struct NamedFile {
    std::string path;  // with its directory, as messages show it
    std::string name;  // as the patch line gives it
    // phase1 extracted the file from the game's archive: its data is taken
    // at whatever length the game's entry had, whole frames or not.
    bool extracted = false;
};

// What a file gave.
struct SoundTaken {
    uint32_t length = 0;  // sample bytes at the start of the buffer
    // The file went to the conversion (also where that failed); what it
    // found is in `conversion`.
    bool by_conversion = false;
    ConvertedSound conversion;
    // Refused only because the options do not convert: --convert would take
    // it. Its header is of another form (else its data size is one that the
    // program that wrote it never filled in), and whether sox reads its form.
    // The advice (conversion_advice()) is the caller's to give, once for all
    // such files.
    bool needs_convert = false;
    bool other_form = false;
    bool sox_reads = true;
};

// Looks at the file as read_sound_file() would take it, without keeping
// its samples: that it opens and holds samples that fit, in the archive's
// form or (converting) in a form that converts. `scratch` takes
// kMaxWavDataLength bytes while it looks; `taken` says whether the file is
// refused only for want of --convert.
//
// A Failure's lines: `what` (with `path` and `reason` where the system or
// the file gives one) is the first thing that went wrong, in the tool's
// wording of old where there is one; `problems` are the lines that follow
// it: the tool's old line for a file that cannot be used, then what the
// file holds and what to do.
[[nodiscard]] bool look_at_sound_file(const NamedFile& file, const SoundFileOptions& options, uint8_t* scratch,
                                      SoundTaken& taken, Failure& failure);

// Reads one file's samples into `samples`, converting a file of another
// form when the options say so.
[[nodiscard]] bool read_sound_file(const NamedFile& file, const SoundFileOptions& options, uint8_t* samples,
                                   SoundTaken& taken, Failure& failure);

// The same two over bytes at hand, for tests and fuzzing.
enum class SoundUse { kLook, kRead };
[[nodiscard]] bool load_sound(ByteSource& source, const NamedFile& file, const SoundFileOptions& options, SoundUse use,
                              uint8_t* samples, SoundTaken& taken, Failure& failure);

// The line that tells what a conversion made, for the console and the run
// log: "converted NAME: FORMAT, RATE Hz, N channels, S s -> 11025 Hz, 2
// channels, 16 bits", with the samples that clipped.
std::string converted_line(const std::string& name, const ConvertedSound& sound);
