#include "soundfiles/extract.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "soundfiles/archive.h"
#include "wav/wav.h"

namespace {

// No offset a 32-bit index record can name.
constexpr uint64_t kUnknownPosition = UINT64_MAX;

// True when the file at `path` holds exactly these bytes, header and
// samples, and nothing more. Reads through a small buffer of its own.
bool holds_exactly(const std::string& path, const WavHeader& header, const uint8_t* samples,
                   uint32_t data_length) {
    File file;
    if (!file.open(path, "rb", nullptr)) return false;
    file.unbuffered();
    static std::array<uint8_t, 65536> chunk;
    size_t got = 0;
    if (!file.read(chunk.data(), header.size(), got, nullptr) || got != header.size() ||
        memcmp(chunk.data(), header.data(), header.size()) != 0) {
        return false;
    }
    for (uint32_t at = 0; at < data_length;) {
        const size_t want = std::min<size_t>(chunk.size(), data_length - at);
        if (!file.read(chunk.data(), want, got, nullptr) || got != want ||
            memcmp(chunk.data(), samples + at, want) != 0) {
            return false;
        }
        at += static_cast<uint32_t>(want);
    }
    return file.read(chunk.data(), 1, got, nullptr) && got == 0;
}

enum class WavWrite { kOk, kWriteFailed, kNotCreated };

// Writes one slot's WAV file, unless the file already holds exactly these
// bytes: then it is left alone, modification time and all. Every failure
// is reported in the run log.
WavWrite write_wav(const std::string& path, const uint8_t* samples, uint32_t data_length,
                   Report& report) {
    const WavHeader header = accepted_wav_header(data_length);
    if (holds_exactly(path, header, samples, data_length)) return WavWrite::kOk;
    // The first line of each message is the tool's wording of old.
    File wav;
    std::string why;
    if (!wav.open(path, "wb", &why)) {
        report.note("\ncant create output file\n%s", reason_line(path, why).c_str());
        return WavWrite::kNotCreated;
    }
    // Two writes straight from header and samples: a stdio buffer would
    // only copy the bytes once more. Two, not one, so that a failure is
    // told apart exactly, whatever a C library reports of a partial write.
    wav.unbuffered();
    bool ok = true;
    if (!wav.write(header.data(), header.size(), &why)) {
        report.note("\ncouldnt write wav-header\n%s", reason_line(path, why).c_str());
        ok = false;
    }
    if (!wav.write(samples, data_length, &why)) {
        report.note("\ncouldnt write wav data\n%s", reason_line(path, why).c_str());
        ok = false;
    }
    // A full disk may only show when the buffered bytes are written out.
    if (!wav.close(&why) && ok) {
        report.note("\ncouldnt write wav data\n%s", reason_line(path, why).c_str());
        ok = false;
    }
    return ok ? WavWrite::kOk : WavWrite::kWriteFailed;
}

}  // namespace

bool extract_wavs(const std::string& old_sound_path, const std::string& new_dir_prefix,
                  SlotTable& slots, const std::vector<FileId>& users_files, Report& report) {
    File sound;
    std::string why;
    if (!sound.open(old_sound_path, "rb", &why)) {
        report.say("cant find UO sound file\n%s", reason_line(old_sound_path, why).c_str());
        return false;
    }
    // Each entry is read whole, straight into the sample buffer.
    sound.unbuffered();
    uint8_t* const entry = slots.samples();
    // Where the stream stands: entries mostly follow each other, and then
    // no seek is needed.
    uint64_t position = 0;
    bool ok = true;
    for (int i = 0; i < kSlotCount; ++i) {
        if (interrupted()) {
            ok = false;
            break;
        }
        const Location where = slots.location(i);
        if (where.offset == kEmptyOffset) continue;
        // A slot whose entry cannot be read whole gets no WAV file at all, so
        // that no WAV file ever holds bytes of another sound.
        const bool in_place = where.offset == position;
        position = kUnknownPosition;  // until the entry has been read whole
        if (!in_place && !sound.seek(where.offset, &why)) {
            report.note("error seeking into sound file\n%s", reason_line(old_sound_path, why).c_str());
            ok = false;
            continue;
        }
        size_t got = 0;
        std::string read_why;
        if (!sound.read(entry, where.length, got, &read_why) || got < where.length) {
            if (read_why.empty()) {
                read_why = "the file holds only " + std::to_string(got) + " of this sound's " +
                           std::to_string(where.length) + " bytes, which start at byte " +
                           std::to_string(where.offset);
            }
            report.note("error reading sound file, index: %i read: %i\n", i, static_cast<int>(got));
            report.note("%s", reason_line(old_sound_path, read_why).c_str());
            ok = false;
            continue;
        }
        position = uint64_t{where.offset} + where.length;
        if (where.length < kTitleSize) {
            report.note("error: sound entry shorter than its title field, index: %i length: %i\n", i,
                        static_cast<int>(where.length));
            ok = false;
            continue;
        }
        const std::string title = title_in_field(entry);
        const uint32_t data_length = where.length - static_cast<uint32_t>(kTitleSize);
        report.note("title: %s", title.c_str());

        const std::string file_name = wav_file_name(i, title);
        const std::string path = new_dir_prefix + file_name;
        // A file that a patch line names is the user's own: it is never
        // overwritten, whatever name it has.
        FileId id;
        const bool users_file = !users_files.empty() && file_id(path, id) &&
                                std::binary_search(users_files.begin(), users_files.end(), id);
        WavWrite written = WavWrite::kOk;
        if (!users_file) written = write_wav(path, entry + kTitleSize, data_length, report);
        if (written != WavWrite::kOk) ok = false;
        if (written == WavWrite::kNotCreated) continue;
        report.note(" offset: %" PRIu32 " length: %i index: %i\n", where.offset,
                    static_cast<int>(data_length), i);
        if (users_file) {
            report.note("kept %s: patch_list.txt names it, so it is not overwritten\n", file_name.c_str());
        }
        report.dot();
        slots.set_title(i, title);
        slots.set_file_name(i, file_name);
    }
    report.say("\n");
    return ok;
}
