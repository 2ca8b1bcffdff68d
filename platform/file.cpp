// The parts of files that both platforms do alike, through the C library.
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace {

// Shared File code and helpers for both platforms, built on the C library. A File holds either a
// stdio stream (from open and its kin) or a raw descriptor (from create_new or open_append), and
// each method takes its branch by whether `raw_` is set. Each method clears the system's error
// records before its call, so a reason it reports belongs to that call. A failed write keeps its
// reason and out-of-space flag in the object, so close() can still report it. This helper leaves
// `why` untouched when the caller passed null.
void set(std::string* why, std::string reason) {
    if (why != nullptr) *why = std::move(reason);
}

}  // namespace

// The current file is closed first, errors ignored; the source is left with nothing open, so its
// destructor closes nothing.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        discard();
        stream_ = other.stream_;
        raw_ = other.raw_;
        write_error_ = std::move(other.write_error_);
        out_of_space_ = other.out_of_space_;
        other.stream_ = nullptr;
        other.raw_ = -1;
    }
    return *this;
}

bool File::create_new(const std::string& path, std::string* why) {
    discard();
    clear_system_errors();
    raw_ = raw_create_new(path);
    if (raw_ < 0) set(why, system_reason());
    return raw_ >= 0;
}

void File::unbuffered() {
    if (stream_ != nullptr) setvbuf(stream_, nullptr, _IONBF, 0);
}

bool File::read(void* data, size_t size, size_t& got, std::string* why) {
    clear_system_errors();
    // A raw descriptor is only for writing, so reading it is refused.
    if (raw_ >= 0) {
        got = 0;
        set(why, "not open for reading");
        return false;
    }
    got = fread(data, 1, size, stream_);
    // A short read with no error set is the end of the file and returns true; clearing the
    // indicator after a read error keeps close() from taking it for a failed write.
    if (got < size && ferror(stream_) != 0) {
        set(why, system_reason());
        clearerr(stream_);
        return false;
    }
    return true;
}

bool File::write(const void* data, size_t size, std::string* why) {
    clear_system_errors();
    if (raw_ >= 0) {
        size_t done = 0;
        // A raw write may take fewer bytes than asked: for 10 bytes, a call that writes 6 is
        // followed by one for the other 4. A result of zero or less stops the loop.
        while (done < size) {
            const long long n = raw_write(raw_, static_cast<const char*>(data) + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done == size) return true;
        // Kept so that close() can still report a failed write.
        write_error_ = system_reason();
        out_of_space_ = system_out_of_space();
        set(why, write_error_);
        return false;
    }
    if (fwrite(data, 1, size, stream_) == size) return true;
    write_error_ = system_reason();
    out_of_space_ = system_out_of_space();
    set(why, write_error_);
    return false;
}

bool File::seek(uint64_t offset, std::string* why) {
    clear_system_errors();
    if (raw_ >= 0 ? raw_seek(raw_, offset) : seek_stream(stream_, offset)) return true;
    set(why, system_reason());
    return false;
}

bool File::sync(std::string* why) {
    clear_system_errors();
    if (raw_ >= 0 ? raw_sync(raw_) : fflush(stream_) == 0 && sync_stream(stream_)) return true;
    out_of_space_ = system_out_of_space();
    set(why, system_reason());
    return false;
}

bool File::close(std::string* why) {
    if (raw_ >= 0) {
        const int fd = raw_;
        raw_ = -1;
        clear_system_errors();
        // Even when the descriptor closes, an earlier failed write makes the close false.
        if (raw_close(fd)) return write_error_.empty();
        out_of_space_ = system_out_of_space();
        set(why, system_reason());
        return false;
    }
    FILE* stream = stream_;
    stream_ = nullptr;
    // Closing with nothing open returns false.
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

bool File::truncate(uint64_t size, std::string* why) {
    clear_system_errors();
    // Only a raw descriptor can be cut; a stream gets a fixed reason.
    if (raw_ >= 0 && raw_truncate(raw_, size)) return true;
    set(why, raw_ >= 0 ? system_reason() : "not open to append to");
    return false;
}

void File::discard() {
    if (stream_ != nullptr) fclose(stream_);
    if (raw_ >= 0) (void)raw_close(raw_);
    stream_ = nullptr;
    raw_ = -1;
}

bool read_whole_file(const std::string& path, std::string& bytes, bool& open_failed, std::string* why) {
    bytes.clear();
    File file;
    open_failed = !file.open(path, "rb", why);
    if (open_failed) return false;
    char chunk[65536];
    size_t got = 0;
    // Reading stops at the first chunk shorter than 64 KiB; a 65536-byte file takes a second read
    // that gets 0.
    do {
        if (!file.read(chunk, sizeof chunk, got, why)) return false;
        bytes.append(chunk, got);
    } while (got == sizeof chunk);
    return true;
}

LockAttempt take_lock(const std::function<LockAttempt()>& attempt, bool wait, const std::function<void()>& busy) {
    // `waiting` is set only after the first pass, so `busy` is called once, before the first 50 ms
    // pause.
    for (bool waiting = false;; waiting = true) {
        const LockAttempt taken = attempt();
        if (taken != LockAttempt::kBusy || !wait) return taken;
        if (interrupted()) return LockAttempt::kStopped;
        if (!waiting) busy();
        pause_milliseconds(50);
    }
}
