#include <cstdio>
#include <cstring>
#include <string>

#include "common/file.h"
#include "patch/patch.h"
#include "soundfiles/soundfiles.h"
#include "wav/wav.h"

namespace {

// The new archive is written under these names and only renamed to
// "soundidx.mul" and "sound.mul" once it is complete, so a failed run never
// leaves a broken archive or destroys the result of an earlier run.
constexpr const char* kTempIndexName = "soundidx.mul.tmp";
constexpr const char* kTempSoundName = "sound.mul.tmp";

void report_log_then_console(FILE* log, const char* format, const char* text = "") {
    fprintf(log, format, text);
    printf(format, text);
}

struct NewFiles {
    std::string index_path;
    std::string sound_path;
    FileHandle index;
    FileHandle sound;

    // Closes and removes both temporary files.
    void discard() {
        index.reset();
        sound.reset();
        std::remove(index_path.c_str());
        std::remove(sound_path.c_str());
    }
};

bool write_all(FILE* f, const uint8_t* data, size_t size) {
    return fwrite(data, 1, size, f) == size;
}

// Writes all 4096 slots. Returns 0 on success, 1 after reporting a failure.
int write_slots(NewFiles& files, FILE* log, const std::string& new_dir_prefix,
                uint8_t* sample_buffer, char** file_names, char** titles) {
    WavHeader header{};
    uint32_t new_offset = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        const auto slot_number = static_cast<uint16_t>(i + 1);
        if (is_no_name(file_names[i])) {
            const IndexRecordBytes empty =
                encode_index_record({kEmptyOffset, kEmptyOffset, slot_number, 0});
            if (!write_all(files.index.get(), empty.data(), empty.size())) {
                report_log_then_console(log, "\nerror writing new index file \n");
                return 1;
            }
            continue;
        }
        // The samples go after the head room, the title field right in front
        // of them: one write puts out the whole entry.
        static_assert(kSampleHeadRoom >= kTitleSize, "the head room holds a title field");
        uint8_t* const samples = sample_buffer + kSampleHeadRoom;
        const uint32_t new_length =
            read_wav_file(log, new_dir_prefix + file_names[i], samples, header);
        if (check_wav_header(header) == 0) {
            printf("no-uo-wav-error, name: %s\n", file_names[i]);
            fprintf(log, "no-uo-wav-error, name: %s\n", file_names[i]);
            return 1;
        }
        fprintf(log, "new_offset: %u new_length: %i index: %i\n", static_cast<unsigned>(new_offset),
                static_cast<int>(new_length), i);
        if (new_length == 0) {
            report_log_then_console(log, "\nerror reading wav-file %s\n", file_names[i]);
            return 1;
        }
        if (!fits_in_sound_file(new_offset, uint64_t{new_length} + kTitleSize)) {
            report_log_then_console(log, "\nnew sound file would grow past 4 GiB at %s\n",
                                    file_names[i]);
            return 1;
        }
        const IndexRecordBytes record = encode_index_record(
            {new_offset, new_length + static_cast<uint32_t>(kTitleSize), slot_number, 0});
        if (!write_all(files.index.get(), record.data(), record.size())) {
            report_log_then_console(log, "\nerror writing new index file \n");
            return 1;
        }
        new_offset += new_length + static_cast<uint32_t>(kTitleSize);

        uint8_t* const title_field = samples - kTitleSize;
        memset(title_field, 0, kTitleSize);
        memcpy(title_field, titles[i], strnlen(titles[i], kTitleSize));
        if (!write_all(files.sound.get(), title_field, kTitleSize + new_length)) {
            report_log_then_console(log, "\nerror writing new sound file \n");
            return 1;
        }
        printf(".");
    }
    return 0;
}

}  // namespace

int patch_sound_mul(const std::string& new_dir_prefix, FILE* log, uint8_t* sample_buffer,
                    char** file_names, char** titles) {
    NewFiles files;
    files.index_path = new_dir_prefix + kTempIndexName;
    files.sound_path = new_dir_prefix + kTempSoundName;
    files.index = open_file(files.index_path, "wb");
    files.sound = open_file(files.sound_path, "wb");
    if (!files.index || !files.sound) {
        printf("error creating new sound files\n");
        files.discard();
        return 1;
    }
    // Title field and samples are written as they are; the index's small
    // records keep the stdio buffer.
    setvbuf(files.sound.get(), nullptr, _IONBF, 0);

    printf("\nphase2: reading & parsing patch_file.txt\n\n");
    if (read_patch_list(log, new_dir_prefix, file_names, titles) == 0) {
        printf("error opening patch file\n");
        fprintf(log, "error opening patch file\n");
        files.discard();
        return 1;
    }
    printf("done\n");
    printf("\nphase3: creating new sound files\n");

    if (write_slots(files, log, new_dir_prefix, sample_buffer, file_names, titles) != 0) {
        files.discard();
        return 1;
    }
    if (!close_file(files.sound)) {
        report_log_then_console(log, "\nerror writing new sound file \n");
        files.discard();
        return 1;
    }
    if (!close_file(files.index)) {
        report_log_then_console(log, "\nerror writing new index file \n");
        files.discard();
        return 1;
    }
    // Both files are complete: put them in place, the data file first.
    if (!replace_file(files.sound_path, new_dir_prefix + "sound.mul") ||
        !replace_file(files.index_path, new_dir_prefix + "soundidx.mul")) {
        report_log_then_console(log, "\nerror replacing sound.mul and soundidx.mul \n");
        files.discard();
        return 1;
    }
    return 0;
}
