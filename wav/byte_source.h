// Bytes for a parser to read: in memory, or in a file. The WAV parser and
// the conversion read through a ByteSource and never touch a file
// themselves, so that they can be tested and fuzzed on bytes alone; a file
// is one thin wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

class ByteSource {
public:
    ByteSource() = default;
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // How many bytes there are.
    virtual uint64_t size() const = 0;
    // Reads up to `count` bytes from `offset` on into `data`; `got` says
    // how many came, fewer only where the bytes end. False when reading
    // failed, with the system's reason in `why`.
    [[nodiscard]] virtual bool read_at(uint64_t offset, void* data, size_t count, size_t& got, std::string* why) = 0;
};

// Bytes in memory, which the caller keeps while this is read.
class ByteSpan final : public ByteSource {
public:
    ByteSpan(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    [[nodiscard]] bool read_at(uint64_t offset, void* data, size_t count, size_t& got, std::string* why) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A plain file, read without a stdio buffer: every read goes straight into
// the caller's memory, and reads that follow each other go without a seek.
class FileBytes final : public ByteSource {
public:
    // Opens a plain file to read (never a directory, FIFO or device) and
    // learns its size.
    [[nodiscard]] bool open(const std::string& path, std::string* why);
    uint64_t size() const override { return size_; }
    [[nodiscard]] bool read_at(uint64_t offset, void* data, size_t count, size_t& got, std::string* why) override;

private:
    static constexpr uint64_t kUnknown = UINT64_MAX;
    File file_;
    uint64_t size_ = 0;
    uint64_t position_ = kUnknown;  // where the next read starts without a seek
};
