// How the whole-run fuzz target cuts one input into an archive and a patch
// list, and how the seed writer puts them together: a 16-bit little-endian
// length of the index, one of the patch list, then the index bytes, the
// patch list bytes, and the rest of the input as the data file. Lengths
// that run past the input's end take what is there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

struct RunInput {
    std::vector<uint8_t> index;
    std::vector<uint8_t> patch_list;
    std::vector<uint8_t> data;
};

inline RunInput split_run_input(const uint8_t* bytes, size_t size) {
    RunInput input;
    if (size < 4) return input;
    size_t index_size = static_cast<size_t>(bytes[0] | (bytes[1] << 8));
    size_t patch_size = static_cast<size_t>(bytes[2] | (bytes[3] << 8));
    size_t at = 4;
    index_size = std::min(index_size, size - at);
    input.index.assign(bytes + at, bytes + at + index_size);
    at += index_size;
    patch_size = std::min(patch_size, size - at);
    input.patch_list.assign(bytes + at, bytes + at + patch_size);
    at += patch_size;
    input.data.assign(bytes + at, bytes + size);
    return input;
}

inline std::vector<uint8_t> join_run_input(const RunInput& input) {
    std::vector<uint8_t> bytes = {
        static_cast<uint8_t>(input.index.size()), static_cast<uint8_t>(input.index.size() >> 8),
        static_cast<uint8_t>(input.patch_list.size()), static_cast<uint8_t>(input.patch_list.size() >> 8)};
    bytes.insert(bytes.end(), input.index.begin(), input.index.end());
    bytes.insert(bytes.end(), input.patch_list.begin(), input.patch_list.end());
    bytes.insert(bytes.end(), input.data.begin(), input.data.end());
    return bytes;
}
