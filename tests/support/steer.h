// Steering what the tool sees of time and of file systems, instead of
// waiting for the clock: a clock moved for the tool alone, and file systems
// of other kinds.
//
// A file system of its own for a test, in an image file loop-mounted on a
// directory: for the cases that need what another file system does than
// the one the tests run on (times in whole seconds, inode numbers handed
// to the next file at once, a device number that changes when the disk is
// mounted again). Needs root, loop devices and mkfs.ext4; where any is
// missing, ready() is false and why() says so, for the test to skip.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/tool.h"

class LoopMount {
public:
    enum class Kind {
        kExt4,              // times to the nanosecond, birth times
        kExt4WholeSeconds,  // 128-byte inodes: times in whole seconds, as ext3 keeps them
    };
    explicit LoopMount(Kind kind, int megabytes = 64);
    ~LoopMount();
    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    bool ready() const { return !path_.empty(); }
    const std::string& why() const { return why_; }
    // The mounted file system's root.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Unmounts it and mounts it again through another loop device: the
    // same files, under another device number, as a disk plugged in again.
    bool remount();

private:
    bool mount_image();
    void unmount();

    std::string dir_;  // holds the image and the mount point
    std::string image_;
    std::string device_;
    std::string path_;
    std::string why_;
};

// Waits until the wall clock has just begun a new second, so that what a
// test does next falls within one second of a file system whose times are
// whole seconds.
void wait_for_a_new_second();

// Limits under which the tool's wall clock reads `milliseconds` later than
// it is (earlier, where negative): files made before the run look long
// settled to it, or made just now. Not under Wine, whose clock the preload
// does not reach: tool_clock_steerable() tells.
RunLimits clock_shifted(int64_t milliseconds, RunLimits limits = {});
// "LD_PRELOAD=" and the library that moves the clock (clock_shim.cpp), for
// RunLimits::environment beside its settings: BREVALT_TEST_CLOCK_SHIFT_MS,
// or BREVALT_TEST_SLOW_SYNC_MS for a slow disk.
std::string clock_preload();
// That library's path.
std::string clock_shim_library();
bool tool_clock_steerable();
