// A 64-bit hash of a byte stream, to tell whether a file still holds the
// bytes it held without keeping them: xxHash's XXH3-64 (third_party/xxhash),
// so that the same bytes give the same value on every platform and in every
// version, however they are cut into pieces. Not meant against someone who
// makes collisions on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Hasher {
public:
    Hasher();
    void update(const void* data, size_t size);
    uint64_t digest() const;
    // Starts again, as a new Hasher.
    void reset();

private:
    // XXH3's streaming state, kept here so that a Hasher needs no
    // allocation; hash.cpp checks that it fits.
    alignas(64) unsigned char state_[640];
};

uint64_t hash_bytes(const void* data, size_t size);
uint64_t hash_text(const std::string& text);

// The hash of a plain file's bytes, read through a small buffer, and how
// many there were; false where it cannot be opened or read whole.
[[nodiscard]] bool hash_file(const std::string& path, uint64_t& hash, uint64_t& size);
