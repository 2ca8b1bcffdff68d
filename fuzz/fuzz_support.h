// Shared by the fuzz targets: a private scratch directory per process, the
// input as a file, and a check that aborts, so
// that libFuzzer keeps the input that broke an invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sample/archive_builder.h"

#define FUZZ_CHECK(condition)                                                \
    do {                                                                     \
        if (!(condition)) fuzz_check_failed(#condition, __FILE__, __LINE__); \
    } while (0)

[[noreturn]] void fuzz_check_failed(const char* condition, const char* file, int line);

// Creates this process's scratch directory under $TMPDIR (or /tmp) on the
// first call and removes it with everything in it when the process exits.
// Several fuzzing processes can so run side by side.
const std::string& scratch_dir();

// Standard output to /dev/null: the procedures report on the console, and
// libFuzzer's own output goes to standard error.
void silence_stdout();

// Writes the bytes as a whole file; aborts when that fails, since the
// target would otherwise test something else than the input.
void put_bytes(const std::string& path, const uint8_t* data, size_t size);
void put_bytes(const std::string& path, const Bytes& bytes);
// The file's bytes; none when it cannot be read.
Bytes get_bytes(const std::string& path);
