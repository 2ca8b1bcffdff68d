#include <cstdint>
#include <cstring>
#include <string>

#include "common/file.h"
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

enum class WavWrite { kOk, kWriteFailed, kNotCreated };

// Writes one slot's WAV file; every failure is reported in the run log.
WavWrite write_wav(const std::string& path, const uint8_t* samples, uint32_t data_length,
                   FILE* log) {
    WavHeader header{};
    make_wav_header(1, 2, 11025, 16, data_length, header);
    FileHandle wav = open_file(path, "wb");
    if (!wav) {
        fprintf(log, "\ncant create output file\n");
        return WavWrite::kNotCreated;
    }
    // Two writes straight from header and samples: a stdio buffer would
    // only copy the bytes once more. Two, not one, so that a failure is
    // told apart exactly, whatever a C library reports of a partial write.
    setvbuf(wav.get(), nullptr, _IONBF, 0);
    bool ok = true;
    if (fwrite(header.data(), 1, header.size(), wav.get()) < header.size()) {
        fprintf(log, "\ncouldnt write wav-header\n");
        ok = false;
    }
    if (fwrite(samples, 1, data_length, wav.get()) < data_length) {
        fprintf(log, "\ncouldnt write wav data\n");
        ok = false;
    }
    // A full disk may only show when the buffered bytes are written out.
    if (!close_file(wav) && ok) {
        fprintf(log, "\ncouldnt write wav data\n");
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
                 char** file_names, char** titles) {
    FileHandle sound = open_file(old_sound_path, "rb");
    if (!sound) {
        printf("cant find UO sound file\n");
        return 1;
    }
    // Each entry is read whole, straight into the sample buffer.
    setvbuf(sound.get(), nullptr, _IONBF, 0);
    // Where the stream stands: entries mostly follow each other, and then
    // no seek is needed.
    uint64_t position = 0;
    int error = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const Location& where = locations[i];
        if (where.offset == kEmptyOffset) continue;
        // A slot whose entry cannot be read whole gets no WAV file at all, so
        // that no WAV file ever holds bytes of another sound.
        const bool in_place = where.offset == position;
        position = kUnknownPosition;  // until the entry has been read whole
        if (!in_place && !seek_to(sound.get(), where.offset)) {
            fprintf(log, "error seeking into sound file\n");
            error = 1;
            continue;
        }
        const size_t got = fread(sample_buffer, 1, where.length, sound.get());
        if (got < where.length) {
            fprintf(log, "error reading sound file, index: %i read: %i\n", i,
                    static_cast<int>(got));
            error = 1;
            continue;
        }
        position = uint64_t{where.offset} + where.length;
        if (where.length < kTitleSize) {
            fprintf(log, "error: sound entry shorter than its title field, index: %i length: %i\n",
                    i, static_cast<int>(where.length));
            error = 1;
            continue;
        }
        const std::string title = title_of(sample_buffer);
        const uint32_t data_length = where.length - static_cast<uint32_t>(kTitleSize);
        fprintf(log, "title: %s", title.c_str());

        const std::string file_name = wav_file_name(i, title);
        const WavWrite written =
            write_wav(new_dir_prefix + file_name, sample_buffer + kTitleSize, data_length, log);
        if (written != WavWrite::kOk) error = 1;
        if (written == WavWrite::kNotCreated) continue;
        fprintf(log, " offset: %u length: %i index: %i\n", static_cast<unsigned>(where.offset),
                static_cast<int>(data_length), i);
        printf(".");
        set_name(titles[i], title.c_str());
        set_name(file_names[i], file_name.c_str());
    }
    printf("\n");
    return error;
}
