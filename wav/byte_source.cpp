/*
 * Serves a parser's reads from memory or from a file; FileBytes tracks where the file stands, so
 * reads that follow each other skip the seek.
 */
#include "wav/byte_source.h"

#include <cstring>

bool ByteSpan::read_at(uint64_t offset, void* data, size_t count, size_t& got, std::string*) {
    got = 0;
    if (offset >= size_) return true;
    const uint64_t left = size_ - offset;
    // Reads are clipped to what is left: with size 10, offset 8 and count 4, got is 2; an offset
    // at or past the end gives 0 and still succeeds.
    got = left < count ? static_cast<size_t>(left) : count;
    if (got > 0) memcpy(data, data_ + offset, got);
    return true;
}

bool FileBytes::open(const std::string& path, std::string* why) {
    // Unknown makes the first read seek.
    position_ = kUnknown;
    if (!file_.open_plain(path, "rb", why)) return false;
    // Header and samples go straight into their places.
    file_.unbuffered();
    FileStamp stamp;
    if (file_stamp(file_, stamp)) {
        size_ = stamp.size;
        return true;
    }
    // Where the system gives no stamp, the end of the file tells the size.
    FILE* stream = file_.stream();
    const int64_t end = seek_stream_64(stream, 0, SEEK_END) == 0 ? tell_stream_64(stream) : -1;
    if (end < 0) {
        if (why != nullptr) *why = "its size cannot be found";
        file_.discard();
        return false;
    }
    size_ = static_cast<uint64_t>(end);
    return true;
}

bool FileBytes::read_at(uint64_t offset, void* data, size_t count, size_t& got, std::string* why) {
    got = 0;
    if (offset != position_) {
        // Marked unknown first, so a failed seek forces the next read to seek again.
        position_ = kUnknown;
        if (!file_.seek(offset, why)) return false;
        position_ = offset;
    }
    if (!file_.read(data, count, got, why)) {
        position_ = kUnknown;
        return false;
    }
    position_ += got;
    return true;
}
