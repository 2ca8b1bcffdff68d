/*
 * Builds the faults a test puts into a running tool. FedOldArchive writes a real old archive,
 * keeps the bytes of its data file, and puts a FIFO in that file's place; give_next() and
 * give_next_but_its_last_byte() then write those bytes on through give(), which waits for room in
 * the FIFO or for the tool to end, and end() closes the FIFO so that the tool reads end of file.
 * WineHolder starts the holding program under Wine with its standard input and output on pipes,
 * waits for its first line, and on release() closes its input, waits for "released", and reaps the
 * process.
 */
#include "tests/support/faults.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/tool.h"

std::string fault_preload() { return std::string("LD_PRELOAD=") + BREVALT_FAIL_RENAME; }

FedOldArchive::FedOldArchive(const std::string& dir, int count, size_t sound_bytes) {
    for (int slot = 0; slot < count; ++slot) {
        sounds_.push_back({slot, "s" + std::to_string(slot), sample_bytes(sound_bytes, static_cast<unsigned>(slot))});
    }
    write_old_archive(dir, sounds_);
    const std::string path = dir + "/old/sound.mul";
    data_ = file_bytes(path);
    // Each sound's entry is its sample bytes plus a fixed 32; ready() checks this against the size
    // of the archive that was built, so a different layout leaves ready() false.
    entry_bytes_ = 32 + sound_bytes;
    // The data file is swapped for a FIFO at the same path; if mkfifo or open fails, fifo_ stays
    // -1 and ready() is false.
    std::remove(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) return;
    // Opened for reading and writing, so open does not block waiting for a reader. O_NONBLOCK
    // makes a full FIFO answer EAGAIN, which give() then waits on with poll.
    fifo_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0) return;
    // As small as it gets: one page.
    (void)fcntl(fifo_, F_SETPIPE_SZ, 1);
    const int fifo_bytes = fcntl(fifo_, F_GETPIPE_SZ);
    // If the size cannot be read, SIZE_MAX - 1 makes fifo_bytes_ + 1 equal SIZE_MAX, so
    // each_sound_fills_the_fifo() is never true and nothing overflows.
    fifo_bytes_ = fifo_bytes > 0 ? static_cast<size_t>(fifo_bytes) : SIZE_MAX - 1;
}

FedOldArchive::~FedOldArchive() { end(); }

bool FedOldArchive::ready() const { return fifo_ >= 0 && data_.size() == count() * entry_bytes_; }

bool FedOldArchive::give_next(int tool) {
    if (fifo_ < 0 || given_bytes_ == data_.size()) return false;
    // Writes up to the end of the current entry. With 132-byte entries and 200 bytes given, 200 %
    // 132 = 68, so 64 bytes go and given_bytes_ ends at 264.
    return give(entry_bytes_ - given_bytes_ % entry_bytes_, tool);
}

bool FedOldArchive::give_next_but_its_last_byte(int tool) {
    // False when the tool already stands one byte short of an entry's end, since there would be
    // nothing to give. With 132-byte entries and 131 given, it refuses.
    if (fifo_ < 0 || given_bytes_ == data_.size() || given_bytes_ % entry_bytes_ == entry_bytes_ - 1) return false;
    return give(entry_bytes_ - 1 - given_bytes_ % entry_bytes_, tool);
}

bool FedOldArchive::give(size_t bytes, int tool) {
    // Told by a descriptor of the process when it ends, so that a tool
    // that has ended does not leave the test waiting for ever.
    int ended = -1;
    bool ok = true;
    while (ok && bytes > 0) {
        // A write may take only part of the bytes; the loop goes on from given_bytes_.
        const ssize_t written = write(fifo_, data_.data() + given_bytes_, bytes);
        if (written > 0) {
            given_bytes_ += static_cast<size_t>(written);
            bytes -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR) {
            ok = false;
            break;
        }
#ifdef SYS_pidfd_open
        // The pidfd is opened once, and only when the FIFO is full. If it cannot be opened, ended
        // stays -1 and the poll below falls back to its timeout.
        if (ended < 0) ended = static_cast<int>(syscall(SYS_pidfd_open, tool, 0));
#endif
        pollfd ready[2] = {{fifo_, POLLOUT, 0}, {ended, POLLIN, 0}};
        // Where the system cannot tell when the tool ends, a minute
        // without room in the FIFO counts as its end.
        const int got = poll(ready, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 60000);
        // A poll that times out or fails, or a pidfd that turns readable because the tool ended,
        // ends the loop with false.
        ok = got > 0 && (ended < 0 || ready[1].revents == 0);
    }
    if (ended >= 0) close(ended);
    return ok;
}

void FedOldArchive::end() {
    if (fifo_ >= 0) close(fifo_);
    fifo_ = -1;
}

namespace {

// What `fd` gives until it has given `text`, ends, or gives nothing for a
// minute.
std::string read_until(int fd, const std::string& text) {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        char chunk[256];
        // A poll that times out or fails gives 0 and stops the loop, so `seen` may lack `text`.
        const ssize_t got = poll(&ready, 1, 60000) > 0 ? read(fd, chunk, sizeof chunk) : 0;
        if (got <= 0) break;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return seen;
}

}  // namespace

WineHolder::WineHolder(What what, const std::string& path) {
    const char* program = getenv("BREVALT_TEST_HOLD_FILE");
    if (!under_wine() || program == nullptr || *program == '\0') {
        why_ = "BREVALT_TEST_HOLD_FILE names no program that holds files under Wine (.ci/windows.sh builds one)";
        return;
    }
    std::vector<std::string> args = {wine_program(), std::filesystem::absolute(program).string()};
    if (what == What::kLock) args.emplace_back("--lock");
    args.push_back(tool_path(path));
    int in_pipe[2];
    int out_pipe[2];
    // With O_CLOEXEC the parent's pipe ends close in the child at exec. The dup2 copies clear that
    // flag, so stdin and stdout survive the exec.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        // The 0 keeps any WINEDEBUG already set.
        setenv("WINEDEBUG", "-all", 0);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // If exec fails, the parent reads end of file at once, `seen` is empty, and holding_ stays
        // false.
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // Its first line says whether it holds.
    const std::string seen = read_until(out_, "\n");
    holding_ = seen.rfind("holding", 0) == 0;
    if (!holding_) why_ = "brevalt_hold_file.exe did not hold " + path + ": " + seen;
}

void WineHolder::release() {
    if (pid_ <= 0) return;
    // Closing the holder's standard input gives it end of file, its sign to let go.
    close(in_);
    // It has let go once it says so (or ends).
    (void)read_until(out_, "released");
    close(out_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    holding_ = false;
}
