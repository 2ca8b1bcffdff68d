/*
 * Reads the 16-bit samples out of a WAV file and measures how far one sound strays from a
 * reference, as an energy ratio in decibels. wav_samples finds the data chunk with find_chunk and
 * hands its bytes to samples_of; difference_db then compares two such sample lists.
 */
#include "tests/support/sox_compare.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/bytes.h"
#include "tests/support/files.h"

size_t find_chunk(const Bytes& file, const char* id) {
    // Chunks begin after the 12-byte RIFF header, so a found chunk is never at offset 0 and 0 can
    // mean missing.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        if (std::equal(id, id + 4, file.begin() + static_cast<long>(at))) return at;
        const uint32_t size = get_le32(file.data() + at + 4);
        // An odd-sized chunk is followed by a pad byte: a chunk of size 17 puts the next header 26
        // bytes on.
        at += 8 + size + (size & 1);
    }
    return 0;
}

std::vector<int16_t> samples_of(const Bytes& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(get_le16(bytes.data() + 2 * i));
    }
    return samples;
}

std::vector<int16_t> wav_samples(const std::string& path) {
    const Bytes file = file_bytes(path);
    const size_t data = find_chunk(file, "data");
    if (data == 0) return {};
    // A data chunk that claims more bytes than the file holds is cut to the bytes that are there.
    const size_t length = std::min<size_t>(get_le32(file.data() + data + 4), file.size() - data - 8);
    return samples_of(
        Bytes(file.begin() + static_cast<long>(data + 8), file.begin() + static_cast<long>(data + 8 + length)));
}

double difference_db(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    const size_t n = std::min(ours.size(), reference.size());
    double difference = 0;
    double signal = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(ours[i]) - reference[i];
        difference += d * d;
        signal += static_cast<double>(reference[i]) * reference[i];
    }
    if (difference == 0) return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(difference / signal);
}
