#include "tests/support/test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/bytes.h"

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevalt-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restore write permission where a test took it away, then remove.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    read_file(path, bytes);
    return bytes;
}

std::string file_text(const std::string& path) {
    const Bytes bytes = file_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

void put_file(const std::string& path, const std::string& text) {
    put_file(path, Bytes(text.begin(), text.end()));
}

void put_file(const std::string& path, const Bytes& bytes) {
    if (!write_file(path, bytes)) abort();
}

Bytes sample_bytes(size_t size, unsigned seed) {
    Bytes bytes(size);
    unsigned state = seed * 2654435761U + 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245U + 12345U;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void write_old_archive(const std::string& dir, const std::vector<SoundSpec>& sounds) {
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    make_dir(dir + "/old");
    make_dir(dir + "/new");
    put_file(dir + "/old/soundidx.mul", index);
    put_file(dir + "/old/sound.mul", data);
}

Bytes index_record(uint32_t offset, uint32_t length, uint16_t slot_number, uint16_t reserved) {
    Bytes bytes(12);
    put_le32(bytes.data(), offset);
    put_le32(bytes.data() + 4, length);
    put_le16(bytes.data() + 8, slot_number);
    put_le16(bytes.data() + 10, reserved);
    return bytes;
}

RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd,
                   const RunLimits& limits) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[1]);
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // A write past the file-size limit then fails like one on a full disk
        // instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        alarm(120);
        if (limits.address_space != 0) {
            const rlimit lim{limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        if (limits.file_size != 0) {
            const rlimit lim{limits.file_size, limits.file_size};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        std::vector<char*> argv;
        std::string binary = BREVALT_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    RunResult result;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(out_pipe[0], chunk, sizeof chunk)) > 0) {
        result.out.append(chunk, static_cast<size_t>(got));
    }
    close(out_pipe[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

std::string banner() {
    return std::string("brevalt ") + BREVALT_VERSION + " - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n";
}

bool have_program(const std::string& name) {
    int status = 0;
    shell("command -v " + name + " >/dev/null 2>&1", status);
    return status == 0;
}

std::string shell(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return out;
    }
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    const int wstatus = pclose(pipe);
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

std::string run_head(const std::string& old_dir, const std::string& new_dir, int sound_count,
                     uint32_t biggest) {
    return banner() + "Old UO-sounds directory: " + old_dir + "\nNew UO-sounds directory: " +
           new_dir + "\n\nreading index file\ndone\n\nnumber of wav files in old sound files: " +
           std::to_string(sound_count) + "\nbiggest old sample: " + std::to_string(biggest) +
           " bytes\n\nphase1: extracting wav files from old sound-mul files\n";
}
