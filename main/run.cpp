#include "main/run.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "main/platform.h"
#include "main/slot_table.h"
#include "soundfiles/soundfiles.h"

#ifndef BREVALT_VERSION
#define BREVALT_VERSION "0"
#endif

namespace {

constexpr int kFailure = -1;

// Every path after the slot table exists ends here.
int finish(SlotTable& table, int status) {
    release_slot_table(table);
    fflush(stdout);
    wait_for_key();
    return status;
}

// The run once the slot table exists; returns the exit status.
int run_with_table(int argc, char** argv, SlotTable& table) {
    printf("brevalt %s - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n",
           BREVALT_VERSION);
    if (argc != 3) {
        printf("error: instead of 2 parameters you have given %i\n", argc - 1);
        printf("usage: brevalt.exe old_sound_dir new_sound_dir\n");
        return kFailure;
    }
    const std::string old_sound_dir = argv[1];
    const std::string new_sound_dir = argv[2];
    // Equal texts, or two names of one directory: phase3 would otherwise
    // write the new archive over the one it reads from.
    if (old_sound_dir == new_sound_dir || same_directory(old_sound_dir, new_sound_dir)) {
        printf("error: old_sound_dir & new_sound_dir have to differ\n");
        return kFailure;
    }
    const std::string old_index_path = old_sound_dir + kPathSeparator + "soundidx.mul";
    const std::string old_sound_path = old_sound_dir + kPathSeparator + "sound.mul";
    printf("Old UO-sounds directory: %s\nNew UO-sounds directory: %s\n\n", argv[1], argv[2]);
    printf("reading index file\n");

    const uint16_t sound_count = read_index_file(old_index_path, table.locations);
    if (sound_count == 0) {
        printf("error reading index file\n");
        return kFailure;
    }
    printf("done\n\nnumber of wav files in old sound files: %i\n", sound_count);

    uint32_t biggest = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Location& where = table.locations[slot];
        if (where.offset != kEmptyOffset && where.length > biggest) biggest = where.length;
    }
    printf("biggest old sample: %i bytes\n", static_cast<int>(biggest));
    if (biggest >= kSampleBufferSize) {
        printf("sample_buffer underlow\n");
        return kFailure;
    }

    printf("\nphase1: extracting wav files from old sound-mul files\n");
    FILE* log = fopen("BRV_LOG.txt", "w");
    if (log == nullptr) {
        printf("couldnt open logfile");
        return kFailure;
    }
    const std::string new_dir_prefix = new_sound_dir + kPathSeparator;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (table.locations[slot].offset == kEmptyOffset) {
            set_name(table.file_names[slot], kNoName);
            set_name(table.titles[slot], kNoName);
        }
    }

    int status = 0;
    if (extract_wavs(old_sound_path, new_dir_prefix, log, table.sample_buffer, table.locations,
                     table.file_names, table.titles) != 0) {
        printf("error extracting wavs\n");
        status = kFailure;
    } else if (patch_sound_mul(new_dir_prefix, log, table.sample_buffer, table.file_names,
                               table.titles) != 0) {
        printf("error patching sound mul file\n");
        status = kFailure;
    } else {
        printf("\ndone\n");
    }
    // The archive does not depend on the log, so a log that could not be
    // written is only mentioned.
    if (fclose(log) != 0) printf("warning: BRV_LOG.txt could not be written completely\n");
    return status;
}

}  // namespace

int run_brevalt(int argc, char** argv) {
    SlotTable table;
    if (!create_slot_table(table)) {
        printf("memory allocation error\n");
        fflush(stdout);
        wait_for_key();
        return kFailure;
    }
    const int status = run_with_table(argc, argv, table);
    return finish(table, status);
}
