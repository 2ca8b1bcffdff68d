// Shared by the platform's own files (file.cpp and the one implementation
// that the build picks); nothing outside platform/ includes it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// The system's reason why the call just made failed: strerror, or the
// Windows error text. Only right after the failing call.
std::string system_reason();
// True when the call just made failed for want of space.
bool system_out_of_space();
// Clears the records that system_reason() reads, so that the reason read
// after a failed call is that call's own.
void clear_system_errors();

// Writes a flushed stream's bytes through to the disk.
bool sync_stream(FILE* stream);
// Positions a stream at an absolute offset that may exceed 2^31.
bool seek_stream(FILE* stream, uint64_t offset);

// Unbuffered descriptors to write: -1 or false on failure, with the
// system's records set for system_reason().
int raw_create_new(const std::string& path);
long long raw_write(int fd, const void* data, size_t size);
bool raw_seek(int fd, uint64_t offset);
bool raw_sync(int fd);
bool raw_close(int fd);
// Cuts a descriptor's file to `size` bytes.
bool raw_truncate(int fd, uint64_t size);

// Taking a lock that another process may hold, without a blocking call,
// for which a request to stop would not end the wait: `attempt` tries once
// and says how that went. While the lock is busy, with `wait` it is tried
// again every 50 ms, and `busy` is called once when the waiting starts,
// until it is taken, cannot be taken (kFailed) or a request to stop comes
// (kStopped); without `wait` a busy lock returns kBusy at once.
enum class LockAttempt { kTaken, kBusy, kFailed, kStopped };
LockAttempt take_lock(const std::function<LockAttempt()>& attempt, bool wait, const std::function<void()>& busy);
// Sleeps for a while, for take_lock().
void pause_milliseconds(int milliseconds);
