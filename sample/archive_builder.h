// Builds archives and WAV files in the tool's formats: used by the sample
// archive program, the tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "soundfiles/archive.h"

using Bytes = std::vector<uint8_t>;

struct ArchiveSound {
    int slot;           // 0 to 4095
    std::string title;  // up to 32 bytes go into the title field
    Bytes samples;      // the raw sample bytes behind the title field
};

// The 32-byte title field: the title's bytes, zero-padded or cut at 32.
Bytes title_field(const std::string& title);

// The 4096 records of an index whose slots are all empty, in slot order.
std::vector<IndexRecord> empty_index();
// The bytes of "soundidx.mul" for these records.
Bytes index_file(const std::vector<IndexRecord>& records);

// The bytes of "soundidx.mul" and "sound.mul" for these sounds: 4096 records
// in slot order, the entries packed from byte 0 in the order given.
void build_archive(const std::vector<ArchiveSound>& sounds, Bytes& index, Bytes& data);

// A WAV file in the accepted form (16-bit PCM, 2 channels, 11025 Hz).
Bytes wav_file(const Bytes& samples);

bool write_file(const std::string& path, const Bytes& bytes);
bool read_file(const std::string& path, Bytes& bytes);
