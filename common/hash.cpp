#include "common/hash.h"

#include <cstring>

#include "common/bytes.h"

namespace {

constexpr uint64_t kMultiplier1 = 0x87C37B91114253D5ULL;
constexpr uint64_t kMultiplier2 = 0x4CF5AD432745937FULL;

uint64_t rotate_left(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// The final mixing of MurmurHash3: every input bit reaches every output bit.
uint64_t avalanche(uint64_t value) {
    value ^= value >> 33;
    value *= 0xFF51AFD7ED558CCDULL;
    value ^= value >> 33;
    value *= 0xC4CEB9FE1A85EC53ULL;
    value ^= value >> 33;
    return value;
}

}  // namespace

void Hasher::mix(uint64_t word) {
    state_ ^= rotate_left(word * kMultiplier1, 31) * kMultiplier2;
    state_ = rotate_left(state_, 27) * 5 + 0x52DCE729;
}

void Hasher::update(const uint8_t* data, size_t size) {
    length_ += size;
    if (tail_size_ > 0) {
        const size_t take = size < 8 - tail_size_ ? size : 8 - tail_size_;
        memcpy(tail_ + tail_size_, data, take);
        tail_size_ += take;
        data += take;
        size -= take;
        if (tail_size_ < 8) return;
        mix(get_le64(tail_));
        tail_size_ = 0;
    }
    for (; size >= 8; data += 8, size -= 8) mix(get_le64(data));
    memcpy(tail_, data, size);
    tail_size_ = size;
}

uint64_t Hasher::digest() const {
    uint64_t last = 0;
    for (size_t i = tail_size_; i > 0; --i) last = (last << 8) | tail_[i - 1];
    return avalanche(state_ ^ (rotate_left(last * kMultiplier2, 33) * kMultiplier1) ^ length_);
}
