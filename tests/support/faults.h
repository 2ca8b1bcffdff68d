// Faults from outside the tool, put in while it runs: system calls that
// fail, or stop or slow the tool (the preloaded shim, fail_rename.cpp),
// and an old archive that the test hands over a sound at a time (a FIFO),
// so that the tool stays where the test wants it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sample/archive_builder.h"

// "LD_PRELOAD=" and the shim of fail_rename.cpp, for RunLimits::environment
// beside the settings that say which calls fail (see there).
std::string fault_preload();

// An old archive of `count` sounds ("s0", "s1", ... in slots 0 up, each of
// `sound_bytes` sample bytes) whose data file is a FIFO that the test
// fills a sound at a time, so that the tool stays in phase1 until the test
// lets it go on: no clock tells where the tool is. The
// test's handle on the FIFO reads and writes, so the FIFO has a writer from
// the start: the tool's reads wait for the test whenever the tool opens
// it, and a write after the tool has ended raises no SIGPIPE. The FIFO is
// made to hold as little as the system allows; a sound longer than that
// (each_sound_fills_the_fifo()) is handed over only as the tool reads it.
class FedOldArchive {
public:
    FedOldArchive(const std::string& dir, int count, size_t sound_bytes = 100);
    ~FedOldArchive();
    FedOldArchive(const FedOldArchive&) = delete;
    FedOldArchive& operator=(const FedOldArchive&) = delete;

    bool ready() const;
    const std::vector<ArchiveSound>& sounds() const { return sounds_; }
    size_t count() const { return sounds_.size(); }
    // The sounds handed over whole.
    size_t given() const { return entry_bytes_ == 0 ? 0 : given_bytes_ / entry_bytes_; }
    bool each_sound_fills_the_fifo() const { return entry_bytes_ > fifo_bytes_ + 1; }

    // Hands over what is left of the next sound. With sounds that fill the
    // FIFO, the tool is then reading that sound, or done with it. False
    // when there is none, when writing fails, or when the process `tool`
    // ends before the FIFO has taken it.
    bool give_next(int tool);
    // The same but for the sound's last byte: the tool is then surely in
    // the middle of that sound (with sounds that fill the FIFO).
    bool give_next_but_its_last_byte(int tool);
    // No more sounds: the tool's next read meets the end of the file.
    void end();

private:
    bool give(size_t bytes, int tool);

    std::vector<ArchiveSound> sounds_;
    Bytes data_;
    size_t entry_bytes_ = 0;
    size_t fifo_bytes_ = 0;
    size_t given_bytes_ = 0;
    int fifo_ = -1;
};

// Under Wine, brevalt_hold_file.exe (tests/support/hold_file_win.cpp, which
// .ci/windows.sh builds and names in BREVALT_TEST_HOLD_FILE) started on a
// path: holds that file open without sharing its deletion, as a running
// game holds its sound.mul (kFile), or holds that directory's lock as a run
// of brevalt with other rights does, which this run may not open (kLock).
// It holds until release() or the object goes.
class WineHolder {
public:
    enum class What { kFile, kLock };
    WineHolder(What what, const std::string& path);
    ~WineHolder() { release(); }
    WineHolder(const WineHolder&) = delete;
    WineHolder& operator=(const WineHolder&) = delete;

    // Whether it holds; else why not, for a test to skip or fail with.
    bool holding() const { return holding_; }
    const std::string& why() const { return why_; }
    // Lets go, and waits until it has.
    void release();

private:
    int pid_ = -1;
    int in_ = -1;   // its standard input: a line, or its end, lets go
    int out_ = -1;  // its standard output
    bool holding_ = false;
    std::string why_;
};
