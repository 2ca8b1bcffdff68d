#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "soundfiles/soundfiles.h"
#include "wav/wav.h"

namespace {

// The title is the field's bytes up to the first zero byte, at most 32.
std::string title_of(const uint8_t* entry) {
    const auto* text = reinterpret_cast<const char*>(entry);
    return std::string(text, strnlen(text, kTitleSize));
}

// No offset a 32-bit index record can name.
constexpr uint64_t kUnknownPosition = UINT64_MAX;

// True when the file at `path` holds exactly these bytes, header and
// samples, and nothing more. Reads through a small buffer of its own.
bool holds_exactly(const std::string& path, const WavHeader& header, const uint8_t* samples,
                   uint32_t data_length) {
    FileHandle file = open_file(path, "rb");
    if (!file) return false;
    setvbuf(file.get(), nullptr, _IONBF, 0);
    static std::array<uint8_t, 65536> chunk;
    if (fread(chunk.data(), 1, header.size(), file.get()) != header.size() ||
        memcmp(chunk.data(), header.data(), header.size()) != 0) {
        return false;
    }
    for (uint32_t at = 0; at < data_length;) {
        const size_t want = std::min<size_t>(chunk.size(), data_length - at);
        if (fread(chunk.data(), 1, want, file.get()) != want ||
            memcmp(chunk.data(), samples + at, want) != 0) {
            return false;
        }
        at += static_cast<uint32_t>(want);
    }
    return fread(chunk.data(), 1, 1, file.get()) == 0 && ferror(file.get()) == 0;
}

enum class WavWrite { kOk, kWriteFailed, kNotCreated };

// Writes one slot's WAV file, unless the file already holds exactly these
// bytes: then it is left alone, modification time and all. Every failure
// is reported in the run log.
WavWrite write_wav(const std::string& path, const uint8_t* samples, uint32_t data_length,
                   FILE* log) {
    WavHeader header{};
    make_wav_header(1, 2, 11025, 16, data_length, header);
    if (holds_exactly(path, header, samples, data_length)) return WavWrite::kOk;
    FileHandle wav = open_file(path, "wb");
    if (!wav) {
        report_file_error(Report::kLog, log, "\ncant create output file\n", path);
        return WavWrite::kNotCreated;
    }
    // Two writes straight from header and samples: a stdio buffer would
    // only copy the bytes once more. Two, not one, so that a failure is
    // told apart exactly, whatever a C library reports of a partial write.
    setvbuf(wav.get(), nullptr, _IONBF, 0);
    bool ok = true;
    if (fwrite(header.data(), 1, header.size(), wav.get()) < header.size()) {
        report_file_error(Report::kLog, log, "\ncouldnt write wav-header\n", path);
        ok = false;
    }
    if (fwrite(samples, 1, data_length, wav.get()) < data_length) {
        report_file_error(Report::kLog, log, "\ncouldnt write wav data\n", path);
        ok = false;
    }
    // A full disk may only show when the buffered bytes are written out.
    if (!close_file(wav) && ok) {
        report_file_error(Report::kLog, log, "\ncouldnt write wav data\n", path);
        ok = false;
    }
    return ok ? WavWrite::kOk : WavWrite::kWriteFailed;
}

}  // namespace

std::string wav_file_name(int slot, const std::string& title) {
    std::string name = "i_" + std::to_string(slot) + "_" + title;
    for (size_t i = name.size() - title.size(); i < name.size(); ++i) {
        if (!title_byte_fits_file_name(static_cast<unsigned char>(name[i]))) name[i] = '_';
    }
    return name;
}

int extract_wavs(const std::string& old_sound_path, const std::string& new_dir_prefix,
                 FILE* log, uint8_t* sample_buffer, const Location* locations,
                 char** file_names, char** titles, const std::vector<FileId>& user_files) {
    FileHandle sound = open_file(old_sound_path, "rb");
    if (!sound) {
        report_file_error(Report::kConsole, nullptr, "cant find UO sound file\n", old_sound_path);
        return 1;
    }
    // Each entry is read whole, straight into the sample buffer.
    setvbuf(sound.get(), nullptr, _IONBF, 0);
    // Where the stream stands: entries mostly follow each other, and then
    // no seek is needed.
    uint64_t position = 0;
    int error = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (interrupted()) {
            error = 1;
            break;
        }
        const Location& where = locations[i];
        if (where.offset == kEmptyOffset) continue;
        // A slot whose entry cannot be read whole gets no WAV file at all, so
        // that no WAV file ever holds bytes of another sound.
        const bool in_place = where.offset == position;
        position = kUnknownPosition;  // until the entry has been read whole
        if (!in_place && !seek_to(sound.get(), where.offset)) {
            report_file_error(Report::kLog, log, "error seeking into sound file\n", old_sound_path);
            error = 1;
            continue;
        }
        const size_t got = fread(sample_buffer, 1, where.length, sound.get());
        if (got < where.length) {
            const std::string why =
                ferror(sound.get()) != 0
                    ? system_reason()
                    : "the file holds only " + std::to_string(got) + " of this sound's " +
                          std::to_string(where.length) + " bytes, which start at byte " +
                          std::to_string(where.offset);
            clearerr(sound.get());
            note(log, "error reading sound file, index: %i read: %i\n", i, static_cast<int>(got));
            note(log, "%s", reason_line(old_sound_path, why).c_str());
            error = 1;
            continue;
        }
        position = uint64_t{where.offset} + where.length;
        if (where.length < kTitleSize) {
            note(log, "error: sound entry shorter than its title field, index: %i length: %i\n", i,
                 static_cast<int>(where.length));
            error = 1;
            continue;
        }
        const std::string title = title_of(sample_buffer);
        const uint32_t data_length = where.length - static_cast<uint32_t>(kTitleSize);
        note(log, "title: %s", title.c_str());

        const std::string file_name = wav_file_name(i, title);
        const std::string path = new_dir_prefix + file_name;
        // A file that a patch line names is the user's own: it is never
        // overwritten, whatever name it has.
        FileId id;
        const bool users_file = !user_files.empty() && file_id(path, id) &&
                                std::binary_search(user_files.begin(), user_files.end(), id);
        WavWrite written = WavWrite::kOk;
        if (!users_file) {
            written = write_wav(path, sample_buffer + kTitleSize, data_length, log);
        }
        if (written != WavWrite::kOk) error = 1;
        if (written == WavWrite::kNotCreated) continue;
        note(log, " offset: %" PRIu32 " length: %i index: %i\n", where.offset,
             static_cast<int>(data_length), i);
        if (users_file) {
            note(log, "kept %s: patch_list.txt names it, so it is not overwritten\n",
                 file_name.c_str());
        }
        say_dot();
        set_name(titles[i], title.c_str());
        set_name(file_names[i], file_name.c_str());
    }
    say("\n");
    return error;
}
