// The parts of files that both platforms do alike, through the C library.
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

void set(std::string* why, std::string reason) {
    if (why != nullptr) *why = std::move(reason);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        discard();
        stream_ = other.stream_;
        write_error_ = std::move(other.write_error_);
        out_of_space_ = other.out_of_space_;
        other.stream_ = nullptr;
    }
    return *this;
}

bool File::open(const std::string& path, const char* mode, std::string* why) {
    discard();
    clear_system_errors();
    stream_ = open_stream(path, mode);
    if (stream_ == nullptr) set(why, system_reason());
    return stream_ != nullptr;
}

void File::unbuffered() {
    if (stream_ != nullptr) setvbuf(stream_, nullptr, _IONBF, 0);
}

bool File::read(void* data, size_t size, size_t& got, std::string* why) {
    clear_system_errors();
    got = fread(data, 1, size, stream_);
    if (got < size && ferror(stream_) != 0) {
        set(why, system_reason());
        clearerr(stream_);
        return false;
    }
    return true;
}

bool File::write(const void* data, size_t size, std::string* why) {
    clear_system_errors();
    if (fwrite(data, 1, size, stream_) == size) return true;
    write_error_ = system_reason();
    out_of_space_ = system_out_of_space();
    set(why, write_error_);
    return false;
}

bool File::seek(uint64_t offset, std::string* why) {
    clear_system_errors();
    if (seek_stream(stream_, offset)) return true;
    set(why, system_reason());
    return false;
}

bool File::sync(std::string* why) {
    clear_system_errors();
    if (fflush(stream_) == 0 && sync_stream(stream_)) return true;
    out_of_space_ = system_out_of_space();
    set(why, system_reason());
    return false;
}

bool File::close(std::string* why) {
    FILE* stream = stream_;
    stream_ = nullptr;
    if (stream == nullptr) return false;
    // An error of an earlier write stays in the stream's error indicator.
    const bool written = ferror(stream) == 0;
    clear_system_errors();
    const bool closed = fclose(stream) == 0;
    if (!closed) {
        out_of_space_ = system_out_of_space();
        set(why, system_reason());
    } else if (!written) {
        set(why, write_error_);
    }
    return closed && written;
}

void File::discard() {
    if (stream_ != nullptr) fclose(stream_);
    stream_ = nullptr;
}

bool read_whole_file(const std::string& path, std::string& bytes, bool& open_failed,
                     std::string* why) {
    bytes.clear();
    File file;
    open_failed = !file.open(path, "rb", why);
    if (open_failed) return false;
    char chunk[65536];
    size_t got = 0;
    do {
        if (!file.read(chunk, sizeof chunk, got, why)) return false;
        bytes.append(chunk, got);
    } while (got == sizeof chunk);
    return true;
}
