/*
 * Implements the helpers that the fuzz targets share: a failed check prints the broken condition
 * to standard error and aborts. The scratch directory is made once per process and removed at
 * exit. Standard output is sent to /dev/null, and whole files are written and read through
 * write_file and read_file.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

void fuzz_check_failed(const char* condition, const char* file, int line) {
    fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    abort();
}

namespace {

std::string g_scratch;

// Errors are taken into an error_code, so the exit handler never throws.
void remove_scratch() {
    std::error_code ignored;
    if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ignored);
}

}  // namespace

const std::string& scratch_dir() {
    // The directory is made only on the first call, so atexit registers the removal once.
    if (g_scratch.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/brevalt-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        g_scratch = pattern;
        atexit(remove_scratch);
    }
    return g_scratch;
}

void silence_stdout() {
    // Flushing first lets any buffered output reach the old standard output before descriptor 1 is
    // pointed at /dev/null.
    fflush(stdout);
    const int null_out = open("/dev/null", O_WRONLY);
    if (null_out < 0 || dup2(null_out, STDOUT_FILENO) < 0) abort();
    close(null_out);
}

void put_bytes(const std::string& path, const uint8_t* data, size_t size) { put_bytes(path, Bytes(data, data + size)); }

void put_bytes(const std::string& path, const Bytes& bytes) {
    if (!write_file(path, bytes)) {
        perror(path.c_str());
        abort();
    }
}

Bytes get_bytes(const std::string& path) {
    Bytes bytes;
    // Cleared so that a failed read yields no bytes, whatever read_file left in the buffer.
    if (!read_file(path, bytes)) bytes.clear();
    return bytes;
}
