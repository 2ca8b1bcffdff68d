// A 64-bit hash of a byte stream, to tell whether two files hold the same
// bytes without keeping either: the same bytes give the same value on every
// platform, however they are cut into pieces. Not meant against someone
// who makes collisions on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

class Hasher {
public:
    void update(const uint8_t* data, size_t size);
    uint64_t digest() const;

private:
    void mix(uint64_t word);

    uint64_t state_ = 0x9E3779B97F4A7C15ULL;
    uint64_t length_ = 0;
    uint8_t tail_[8] = {};
    size_t tail_size_ = 0;
};
