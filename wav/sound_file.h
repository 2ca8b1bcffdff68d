// The sound files that patch lines name: looked at all together before
// anything of the new archive is written, then read (or converted) one by
// one into the sample buffer. Every problem goes to the console and the
// run log with what the file holds and what to do.
#pragma once

#include <cstdint>
#include <string>

#include "common/report.h"
#include "wav/wav.h"

// Converting files of another form (--convert) or not.
struct SoundFileOptions {
    bool convert = false;
};

// Looks at one file, `name` as the patch list gives it, `path` with its
// directory: that it opens and holds samples that fit, in the archive's
// form or (converting) in a form that converts. `samples` takes
// kMaxWavDataLength bytes while it looks. False after reporting a problem.
[[nodiscard]] bool check_sound_file(const std::string& path, const std::string& name,
                                    const SoundFileOptions& options, uint8_t* samples, Report& report);

enum class SoundRead {
    kRead,       // `length` sample bytes are in `samples`
    kConverted,  // the same, converted from another form
    kRefused,  // `header` holds a form the archive does not take; reported
    kUnread,   // reported; `header` has the archive's form, and no samples came
};

// Reads one file's samples into `samples`, converting a file of another
// form when the options say so. `header` is lent for the whole phase: it
// keeps what the last file gave where a file gives no header bytes.
SoundRead read_sound_file(const std::string& path, const std::string& name, const SoundFileOptions& options,
                          uint8_t* samples, WavHeader& header, uint32_t& length, Report& report);

// The line that tells that a sound is not in the file: kept wording.
void report_unread(const std::string& name, Report& report);
