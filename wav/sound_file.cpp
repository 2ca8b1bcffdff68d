#include "wav/sound_file.h"

#include <cinttypes>

#include "common/bytes.h"
#include "platform/platform.h"
#include "wav/convert.h"

namespace {

// What a file in the archive's form holds where its data size says no
// more than the file can hold, or nothing, and what to do; empty when it
// is as it should be.
std::string explain_data_size(const std::string& path, const WavHeader& header, const WavData& data) {
    if (data.file_size < kWavHeaderSize) return std::string();
    const uint32_t declared = get_le32(header.data() + 40);
    const uint64_t follow = data.file_size - kWavHeaderSize;
    std::string converted;
    const std::string convert = "; convert it with: " + sox_command(path, converted) +
                                " (or run brevalt with --convert) and name " + converted +
                                " in patch_list.txt\n";
    if (declared == 0 && follow == 0) {
        return "  " + path + " holds a WAV header and no samples: make the sound again, or name no_name "
               "in its patch line to empty the slot\n";
    }
    if (declared == 0) {
        return "  " + path + " says its data is empty, but " + std::to_string(follow) +
               " bytes follow its header: the program that wrote it never filled in the size" + convert;
    }
    if (declared > follow) {
        return "  " + path + " says its data holds " + std::to_string(declared) + " bytes, but only " +
               std::to_string(follow) + " follow its header: the program that wrote it never filled in "
               "the size" + convert;
    }
    return std::string();
}

// A file of the archive's form whose size was never filled in: libsndfile
// reads such a file to its end.
bool size_left_open(const WavHeader& header, const WavData& data) {
    if (!check_wav_header(header) || data.file_size < kWavHeaderSize) return false;
    const uint32_t declared = get_le32(header.data() + 40);
    return (declared == 0 && data.file_size > kWavHeaderSize) || declared > data.file_size - kWavHeaderSize;
}

std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Converts the file, or (with `out` null) only looks at whether it would
// convert; reports what it did or why not.
// `scratch` takes kMaxWavDataLength bytes where only a look is asked for.
bool convert_file(const std::string& path, const std::string& name, uint8_t* out, uint8_t* scratch,
                  uint32_t& length, Report& report) {
    // What conversion says stands on a line of its own, also amid dots.
    report.break_dots();
    File file;
    std::string why;
    if (!file.open_plain(path, "rb", &why)) {
        report.say_and_note("error opening wav file: %s\n%s", path.c_str(), reason_line(path, why).c_str());
        return false;
    }
    ConvertedSound sound;
    ConvertStatus status = out == nullptr ? inspect_sound(file.stream(), kMaxWavDataLength, sound, why)
                                          : convert_sound(file.stream(), out, kMaxWavDataLength, sound, why);
    // A file whose header does not tell its length (written to a pipe) is
    // converted to be looked at: only that tells whether it fits.
    if (out == nullptr && status == ConvertStatus::kOk && !sound.length_known) {
        rewind(file.stream());
        status = convert_sound(file.stream(), scratch, kMaxWavDataLength, sound, why);
    }
    switch (status) {
        case ConvertStatus::kOk:
            length = sound.data_length;
            if (out == nullptr) return true;
            if (length == 0) {
                report.say_and_note("error: %s holds no samples to convert\n", name.c_str());
                return false;
            }
            report.say_and_note("converted %s: %s, %i Hz, %s, %.2f s -> 11025 Hz, 2 channels, 16 bits%s\n",
                                name.c_str(), sound.format.c_str(), sound.sample_rate,
                                plural(sound.channels, "channel").c_str(), sound.seconds,
                                sound.clipped == 0
                                    ? ""
                                    : ("; " + std::to_string(sound.clipped) + " samples clipped").c_str());
            return true;
        case ConvertStatus::kTooLong:
            report.say_and_note("error: %s lasts %.1f s, which converts to %" PRIu32 " bytes of samples or more; "
                                "a sound may hold at most %" PRIu32 " bytes of samples (about 190 seconds)\n",
                                name.c_str(), sound.seconds, sound.data_length, kMaxWavDataLength);
            return false;
        case ConvertStatus::kUndecodable:
            report.say_and_note("error: %s cannot be converted: %s\n", name.c_str(), why.c_str());
            return false;
        default:
            report.say_and_note("error: %s could not be converted: %s\n", name.c_str(), why.c_str());
            return false;
    }
}

}  // namespace

void report_unread(const std::string& name, Report& report) {
    report.note_and_say("\nerror reading wav-file %s\n", name.c_str());
}

bool check_sound_file(const std::string& path, const std::string& name, const SoundFileOptions& options,
                      uint8_t* samples, Report& report) {
    // Looked at with a header of the archive's form, as if it came first.
    WavHeader header = accepted_wav_header(0);
    WavData data;
    std::string problem;
    const bool read = read_wav_file(path, samples, header, data, problem);
    if (read && data.length > 0) return true;
    const bool accepted = check_wav_header(header);
    if (options.convert && data.header_bytes == kWavHeaderSize && (!accepted || size_left_open(header, data))) {
        uint32_t length = 0;
        return convert_file(path, name, nullptr, samples, length, report);
    }
    if (!problem.empty()) report.say_and_note("%s", problem.c_str());
    // These lines are the tool's wording of old; what follows them is new.
    if (!accepted) {
        report.say_and_note("no-uo-wav-error, name: %s\n", name.c_str());
        report.say_and_note("%s", explain_wav_header(path, header, data.header_bytes).c_str());
        return false;
    }
    report_unread(name, report);
    if (data.header_bytes == kWavHeaderSize) {
        report.say_and_note("%s", explain_data_size(path, header, data).c_str());
    }
    return false;
}

SoundRead read_sound_file(const std::string& path, const std::string& name, const SoundFileOptions& options,
                          uint8_t* samples, WavHeader& header, uint32_t& length, Report& report) {
    length = 0;
    WavData data;
    std::string problem;
    const bool read = read_wav_file(path, samples, header, data, problem);
    if (read && data.length > 0) {
        length = data.length;
        return SoundRead::kRead;
    }
    if (options.convert && data.header_bytes == kWavHeaderSize &&
        (!check_wav_header(header) || size_left_open(header, data))) {
        // The header counts as the archive's form from here on, as after any
        // file that was read.
        header = accepted_wav_header(0);
        return convert_file(path, name, samples, samples, length, report) ? SoundRead::kConverted
                                                                           : SoundRead::kUnread;
    }
    if (!problem.empty()) report.say_and_note("%s", problem.c_str());
    if (!check_wav_header(header)) {
        report.say_and_note("no-uo-wav-error, name: %s\n", name.c_str());
        report.say_and_note("%s", explain_wav_header(path, header, data.header_bytes).c_str());
        return SoundRead::kRefused;
    }
    return SoundRead::kUnread;
}
