#include <bitset>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/interrupt.h"
#include "common/report.h"
#include "patch/patch.h"
#include "soundfiles/soundfiles.h"
#include "wav/wav.h"

namespace {

// The new archive is written under names of this run's own and only put in
// place of "soundidx.mul" and "sound.mul" once it is complete, so a failed
// or interrupted run never leaves a broken archive or destroys the result
// of an earlier run, and two runs at once do not write into each other's
// files.
struct NewFiles {
    PairNames written;
    FileHandle index;
    FileHandle sound;

    explicit NewFiles(const std::string& new_dir_prefix) {
        const std::string suffix = "." + std::to_string(process_number()) + ".tmp";
        written = {new_dir_prefix + "sound.mul" + suffix, new_dir_prefix + "soundidx.mul" + suffix};
    }
    // Closes and removes both temporary files.
    void discard() {
        index.reset();
        sound.reset();
        remove_file(written.index);
        remove_file(written.sound);
    }
};

bool write_all(FILE* f, const uint8_t* data, size_t size) {
    return fwrite(data, 1, size, f) == size;
}

constexpr const char* kIndexWriteError = "\nerror writing new index file \n";
constexpr const char* kSoundWriteError = "\nerror writing new sound file \n";

// Writes all 4096 slots. Returns 0 on success, 1 after reporting a failure.
int write_slots(NewFiles& files, FILE* log, const std::string& new_dir_prefix,
                uint8_t* sample_buffer, char** file_names, char** titles,
                NewArchiveSummary& summary) {
    // A header in the accepted form until the first WAV file is read: a
    // file that cannot be read at all is then reported as such, as at every
    // later slot.
    WavHeader header{};
    make_wav_header(1, 2, 11025, 16, 0, header);
    uint32_t new_offset = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (interrupted()) return 1;
        const auto slot_number = static_cast<uint16_t>(i + 1);
        if (is_no_name(file_names[i])) {
            const IndexRecordBytes empty =
                encode_index_record({kEmptyOffset, kEmptyOffset, slot_number, 0});
            if (!write_all(files.index.get(), empty.data(), empty.size())) {
                report_file_error(Report::kLogThenConsole, log, kIndexWriteError, files.written.index);
                return 1;
            }
            continue;
        }
        // The samples go after the head room, the title field right in front
        // of them: one write puts out the whole entry.
        static_assert(kSampleHeadRoom >= kTitleSize, "the head room holds a title field");
        uint8_t* const samples = sample_buffer + kSampleHeadRoom;
        const std::string wav_path = new_dir_prefix + file_names[i];
        size_t header_bytes = 0;
        const uint32_t new_length = read_wav_file(log, wav_path, samples, header, &header_bytes);
        if (check_wav_header(header) == 0) {
            say_and_note(log, "no-uo-wav-error, name: %s\n", file_names[i]);
            say_and_note(log, "%s", explain_wav_header(wav_path, header, header_bytes).c_str());
            return 1;
        }
        note(log, "new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset,
             static_cast<int>(new_length), i);
        if (new_length == 0) {
            note_and_say(log, "\nerror reading wav-file %s\n", file_names[i]);
            return 1;
        }
        if (!fits_in_sound_file(new_offset, uint64_t{new_length} + kTitleSize)) {
            note_and_say(log, "\nnew sound file would grow past 4 GiB at %s\n", file_names[i]);
            return 1;
        }
        const IndexRecordBytes record = encode_index_record(
            {new_offset, new_length + static_cast<uint32_t>(kTitleSize), slot_number, 0});
        if (!write_all(files.index.get(), record.data(), record.size())) {
            report_file_error(Report::kLogThenConsole, log, kIndexWriteError, files.written.index);
            return 1;
        }
        new_offset += new_length + static_cast<uint32_t>(kTitleSize);

        uint8_t* const title_field = samples - kTitleSize;
        memset(title_field, 0, kTitleSize);
        memcpy(title_field, titles[i], strnlen(titles[i], kTitleSize));
        if (!write_all(files.sound.get(), title_field, kTitleSize + new_length)) {
            report_file_error(Report::kLogThenConsole, log, kSoundWriteError, files.written.sound);
            return 1;
        }
        ++summary.sounds;
        say_dot();
    }
    summary.sound_file_size = new_offset;
    return 0;
}

}  // namespace

int patch_sound_mul(const std::string& new_dir_prefix, FILE* log, uint8_t* sample_buffer,
                    char** file_names, char** titles, NewArchiveSummary* summary) {
    NewFiles files(new_dir_prefix);
    files.index = open_file(files.written.index, "wb");
    const std::string index_why = files.index ? std::string() : system_reason();
    files.sound = open_file(files.written.sound, "wb");
    const std::string sound_why = files.sound ? std::string() : system_reason();
    if (!files.index || !files.sound) {
        say("error creating new sound files\n");
        if (!files.index) say("%s", reason_line(files.written.index, index_why).c_str());
        if (!files.sound) say("%s", reason_line(files.written.sound, sound_why).c_str());
        files.discard();
        return 1;
    }
    // Title field and samples are written as they are; the index's small
    // records keep the stdio buffer.
    setvbuf(files.sound.get(), nullptr, _IONBF, 0);

    say("\nphase2: reading & parsing patch_file.txt\n\n");
    std::bitset<kSlotCount> held_sound;
    for (int i = 0; i < kSlotCount; ++i) held_sound[static_cast<size_t>(i)] = !is_no_name(file_names[i]);
    std::bitset<kSlotCount> named;
    if (read_patch_list(log, new_dir_prefix, file_names, titles, &named) == 0) {
        say_and_note(log, "error opening patch file\n");
        files.discard();
        return 1;
    }
    say("done\n");
    say("\nphase3: creating new sound files\n");

    NewArchiveSummary counted;
    if (write_slots(files, log, new_dir_prefix, sample_buffer, file_names, titles, counted) != 0) {
        files.discard();
        return 1;
    }
    if (!close_file(files.sound)) {
        report_file_error(Report::kLogThenConsole, log, kSoundWriteError, files.written.sound);
        files.discard();
        return 1;
    }
    if (!close_file(files.index)) {
        report_file_error(Report::kLogThenConsole, log, kIndexWriteError, files.written.index);
        files.discard();
        return 1;
    }
    if (interrupted()) {
        files.discard();
        return 1;
    }
    // Both files are complete: put them in place of the earlier pair.
    const std::string backup_suffix = "." + std::to_string(process_number()) + ".old";
    const PairNames target{new_dir_prefix + "sound.mul", new_dir_prefix + "soundidx.mul"};
    const PairNames backup{target.sound + backup_suffix, target.index + backup_suffix};
    std::string failed_path;
    std::string why;
    if (!replace_pair(files.written, target, backup, failed_path, why)) {
        note_and_say(log, "\nerror replacing sound.mul and soundidx.mul \n");
        note_and_say(log, "%s", reason_line(failed_path, why).c_str());
        return 1;
    }
    if (summary != nullptr) {
        *summary = counted;
        for (size_t i = 0; i < kSlotCount; ++i) {
            if (!named[i]) continue;
            const bool has_sound = !is_no_name(file_names[i]);
            summary->replaced += held_sound[i] && has_sound ? 1 : 0;
            summary->filled += !held_sound[i] && has_sound ? 1 : 0;
            summary->emptied += held_sound[i] && !has_sound ? 1 : 0;
        }
    }
    return 0;
}
