// The archive: "soundidx.mul" (12-byte IndexRecords) and "sound.mul"
// (SoundEntries: a 32-byte title field, then the samples).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file.h"
#include "main/slot_table.h"

constexpr size_t kIndexRecordSize = 12;
constexpr size_t kTitleSize = 32;
using IndexRecordBytes = std::array<uint8_t, kIndexRecordSize>;

struct IndexRecord {
    uint32_t offset;
    uint32_t length;
    uint16_t slot_number;  // slot index + 1
    uint16_t reserved;
};

IndexRecordBytes encode_index_record(const IndexRecord& record);
IndexRecord decode_index_record(const IndexRecordBytes& bytes);

// Reads the old index into `locations` (every slot starts empty) and returns
// the number of slots that hold a sound; 0 on failure.
uint16_t read_index_file(const std::string& old_index_path, Location* locations);

// phase1: writes one WAV file per located slot into the new directory and
// records its file name and title. A file that already holds exactly the
// bytes it would get is left alone; a file among `user_files` (the files
// that patch lines name, sorted) is never overwritten. 0 on success, 1 when
// anything failed or a request to stop came.
int extract_wavs(const std::string& old_sound_path, const std::string& new_dir_prefix,
                 FILE* log, uint8_t* sample_buffer, const Location* locations,
                 char** file_names, char** titles, const std::vector<FileId>& user_files);

// What the new archive holds, for the summary at the end of a run.
struct NewArchiveSummary {
    int sounds = 0;    // slots with a sound
    int replaced = 0;  // slots with a sound before the patch list that a patch line named
    int filled = 0;    // empty slots that a patch line gave a sound
    int emptied = 0;   // slots with a sound that a patch line emptied
    uint64_t sound_file_size = 0;
};

// phase2 and phase3: applies the patch list and writes the new archive.
// 0 on success, 1 on failure; on failure an earlier archive in the new
// directory stays as it was. The sample buffer has kSampleHeadRoom +
// kSampleBufferSize bytes, as the slot table's.
int patch_sound_mul(const std::string& new_dir_prefix, FILE* log, uint8_t* sample_buffer,
                    char** file_names, char** titles, NewArchiveSummary* summary = nullptr);

// Puts a new pair, written under temporary names, in place of "sound.mul"
// and "soundidx.mul": the directory ends with the complete new pair, or,
// when any step fails, with exactly the pair it had before (or none), and in
// either case without the temporary files. The earlier pair waits under the
// backup names until the new pair is in place. On failure `failed_path` and
// `reason` tell which step failed. `rename` is rename_file but in tests.
struct PairNames {
    std::string sound;
    std::string index;
};
bool replace_pair(const PairNames& written, const PairNames& target, const PairNames& backup,
                  std::string& failed_path, std::string& reason,
                  bool (*rename)(const std::string&, const std::string&) = rename_file);

// True when an entry of `length` bytes starting at `offset` still ends
// within what a 32-bit offset can address.
bool fits_in_sound_file(uint64_t offset, uint64_t length);

// The name of the WAV file that phase1 writes for a slot: "i_", the slot
// index, "_" and the title, with every byte that a patch line cannot carry
// (white space) or that the platform does not allow in a file name turned
// into "_". So a name never leaves the new directory, and a patch line can
// always name it.
std::string wav_file_name(int slot, const std::string& title);

// True when phase1 may keep this byte of a title in a file name
// (platform-specific: soundfiles_posix.cpp / soundfiles_win.cpp).
bool title_byte_fits_file_name(unsigned char c);
