// Sounds compared with what sox makes: the samples of a WAV file and the
// difference between two sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sample/archive_builder.h"

// Offset of a chunk's 8-byte header in a RIFF WAVE file; 0 when missing.
size_t find_chunk(const Bytes& file, const char* id);
// 16-bit little-endian samples.
std::vector<int16_t> samples_of(const Bytes& bytes);
// The samples of a 16-bit PCM WAV file as sox writes it.
std::vector<int16_t> wav_samples(const std::string& path);
// Energy of the difference over the energy of the reference, in dB, over
// the samples both have; minus infinity where they are equal.
double difference_db(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference);
