// Shared by the tests: temporary directories, files, archives, and running
// the built brevalt binary as a user would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sample/archive_builder.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void make_dir(const std::string& path);
Bytes file_bytes(const std::string& path);  // empty when missing
std::string file_text(const std::string& path);
bool file_exists(const std::string& path);
void put_file(const std::string& path, const std::string& text);
void put_file(const std::string& path, const Bytes& bytes);

// Stereo 16-bit sample bytes of a given length, different for every seed.
Bytes sample_bytes(size_t size, unsigned seed);

// Writes old/soundidx.mul and old/sound.mul below `dir` and creates new/.
void write_old_archive(const std::string& dir, const std::vector<SoundSpec>& sounds);

// One raw 12-byte index record.
Bytes index_record(uint32_t offset, uint32_t length, uint16_t slot_number, uint16_t reserved = 0);

struct RunLimits {
    uint64_t address_space = 0;  // bytes; 0 = no limit
    uint64_t file_size = 0;      // bytes; 0 = no limit (a "full disk")
};

struct RunResult {
    std::string out;  // everything printed on standard output
    int status = -1;  // exit status, or -1 when killed by a signal
};

// Runs brevalt with these arguments in `cwd`, with standard input from
// /dev/null (not a terminal) and a time limit.
RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                   const RunLimits& limits = {});

// The expected console output of a run's first lines.
std::string banner();

// True when a program of this name is on the PATH.
bool have_program(const std::string& name);
// Runs a shell command, returns its standard output and sets `status`.
std::string shell(const std::string& command, int& status);

// The console text of a run up to and including the phase1 line.
std::string run_head(const std::string& old_dir, const std::string& new_dir, int sound_count,
                     uint32_t biggest);
