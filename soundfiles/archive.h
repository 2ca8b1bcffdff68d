// The archive's format: "soundidx.mul", 12-byte IndexRecords, and
// "sound.mul", SoundEntries of a 32-byte title field and the samples; and
// the names of the WAV files that phase1 extracts. All numbers are
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

constexpr size_t kIndexRecordSize = 12;
constexpr size_t kTitleSize = 32;
using IndexRecordBytes = std::array<uint8_t, kIndexRecordSize>;
using TitleField = std::array<uint8_t, kTitleSize>;

struct IndexRecord {
    uint32_t offset;
    uint32_t length;       // of the whole entry, title field included
    uint16_t slot_number;  // slot index + 1
    uint16_t reserved;
};

IndexRecordBytes encode_index_record(const IndexRecord& record);
IndexRecord decode_index_record(const IndexRecordBytes& bytes);

// The title field of an entry: the title's bytes, zero-padded or cut at 32.
TitleField make_title_field(const std::string& title);
// The title in an entry's title field: its bytes up to the first zero
// byte, at most 32.
std::string title_in_field(const uint8_t* field);

// True when an entry of `length` bytes starting at `offset` still ends
// within what a 32-bit offset can address.
bool fits_in_sound_file(uint64_t offset, uint64_t length);

// The name of the WAV file that phase1 writes for a slot: "i_", the slot
// index, "_" and the title, with every byte that a patch line cannot carry
// (white space) or that the system's names do not allow turned into "_",
// and on Windows a dot at the end, which Windows would drop, as well.
// So a name never leaves the new directory, and a patch line can always
// name it.
std::string wav_file_name(int slot, const std::string& title, NameRules rules = kNameRules);

// True when `name` is named as phase1 names a slot's file: "i_", a slot
// index written as phase1 writes it (0 to 4095, no leading zero), "_" and
// anything; `slot` is then that index.
bool slot_of_wav_file_name(const std::string& name, int& slot);

// The names in the directory `dir` that are `name` in other letter case
// (ASCII letters only), in their order: what a copy from a Windows disc
// may give the game's pair ("SOUNDIDX.MUL", "Sound.mul") on a file system
// that tells letter case apart. None where the directory cannot be listed.
std::vector<std::string> names_in_other_case(const std::string& dir, const std::string& name);

// True when phase1 may keep this byte of a title in a file name.
bool title_byte_fits_file_name(unsigned char c, NameRules rules);
