/*
 * Builds a throwaway ext4 file system in a loop-mounted image file, and moves the tool's clock
 * through an LD_PRELOAD library. LoopMount's constructor makes a temporary directory, an image and
 * a mount point, then mount_image attaches a loop device and mounts it. remount and the destructor
 * both go through unmount, and the destructor also removes the directory. Any failure leaves path_
 * empty and a reason in why_.
 */
#include "tests/support/steer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/tool.h"

namespace {

// Both output streams are captured, so a failing command's message can go into why_. Trailing
// newlines and spaces are stripped, which leaves a device name from losetup usable as it is.
std::string run_command(const std::string& command, int& status) {
    std::string out = shell(command + " 2>&1", status);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

LoopMount::LoopMount(Kind kind, int megabytes) {
    if (geteuid() != 0) {
        why_ = "loop mounts need root";
        return;
    }
    if (!have_program("mkfs.ext4") || !have_program("losetup")) {
        why_ = "mkfs.ext4 or losetup is not installed";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "brevalt-loop-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        why_ = "no temporary directory";
        return;
    }
    dir_ = pattern;
    image_ = dir_ + "/image";
    int status = 0;
    // For 64 megabytes and kExt4WholeSeconds this runs truncate -s 64M on the image, then
    // mkfs.ext4 -q -F -I 128 on it; kExt4 leaves out -I 128.
    const std::string made =
        run_command("truncate -s " + std::to_string(megabytes) + "M '" + image_ + "' && mkfs.ext4 -q -F " +
                        (kind == Kind::kExt4WholeSeconds ? "-I 128 " : "") + "'" + image_ + "'",
                    status);
    if (status != 0) {
        why_ = "mkfs.ext4 failed: " + made;
        return;
    }
    std::filesystem::create_directory(dir_ + "/mnt");
    mount_image();
}

bool LoopMount::mount_image() {
    int status = 0;
    const std::string device = run_command("losetup --find --show '" + image_ + "'", status);
    if (status != 0) {
        why_ = "no loop device: " + device;
        path_.clear();
        return false;
    }
    const std::string mounted = run_command("mount '" + device + "' '" + dir_ + "/mnt'", status);
    if (status != 0) {
        why_ = "mount failed: " + mounted;
        run_command("losetup -d '" + device + "'", status);
        path_.clear();
        return false;
    }
    device_ = device;
    path_ = dir_ + "/mnt";
    // Opened to every user, so a run that does not act as root can still create files in the new
    // root.
    chmod(path_.c_str(), 0777);
    return true;
}

void LoopMount::unmount() {
    int status = 0;
    if (!path_.empty()) run_command("umount '" + path_ + "'", status);
    if (!device_.empty()) run_command("losetup -d '" + device_ + "'", status);
    path_.clear();
    device_.clear();
}

bool LoopMount::remount() {
    if (!ready()) return false;
    // The image gets its next loop device before this one is given up, so
    // that the file system comes back under another device number.
    int status = 0;
    const std::string next = run_command("losetup --find --show '" + image_ + "'", status);
    if (status != 0) {
        why_ = "no second loop device: " + next;
        return false;
    }
    // unmount clears device_, but next is held in a local, so the second device survives and
    // becomes device_ below.
    unmount();
    const std::string mounted = run_command("mount '" + next + "' '" + dir_ + "/mnt'", status);
    if (status != 0) {
        why_ = "mount failed: " + mounted;
        run_command("losetup -d '" + next + "'", status);
        return false;
    }
    device_ = next;
    path_ = dir_ + "/mnt";
    return true;
}

LoopMount::~LoopMount() {
    unmount();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void wait_for_a_new_second() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // into is the part of the current second already gone: at 12.300 s it is 300 ms, so the sleep
    // lasts 705 ms and ends just past 13 s.
    const auto into = now - std::chrono::duration_cast<std::chrono::seconds>(now);
    std::this_thread::sleep_for(std::chrono::seconds(1) - into + std::chrono::milliseconds(5));
}

// BREVALT_CLOCK_SHIM is a path fixed when the tests are built.
std::string clock_shim_library() { return BREVALT_CLOCK_SHIM; }

std::string clock_preload() { return "LD_PRELOAD=" + clock_shim_library(); }

RunLimits clock_shifted(int64_t milliseconds, RunLimits limits) {
    limits.environment.push_back(clock_preload());
    limits.environment.push_back("BREVALT_TEST_CLOCK_SHIFT_MS=" + std::to_string(milliseconds));
    return limits;
}

bool tool_clock_steerable() { return !under_wine(); }
