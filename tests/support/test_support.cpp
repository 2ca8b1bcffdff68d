/*
 * Shared test helpers: temporary directories, starting the tool natively or under Wine with
 * resource limits, fixtures that lay out old and new archive directories, checks on which
 * sound.mul and soundidx.mul pair a directory holds, and the exact lines the tool is expected to
 * print. start_tool forks and execs the tool with its standard output on a pipe, finish_tool reads
 * that pipe to its end and reaps the child, and run_tool chains the two. Several helpers turn
 * Linux paths and CRLF line ends into, or out of, what a Windows build shows, depending on
 * BREVALT_TEST_WINE.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "common/bytes.h"

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevalt-test-XXXXXX").string();
    // A failure aborts: every later step would work in a directory that does not exist.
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
    // The iterator does not yield its own root, so the root is widened on its own.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    read_file(path, bytes);
    return bytes;
}

namespace {

// Windows text streams end their lines with CRLF.
std::string without_carriage_returns(std::string text) {
    // Only a Windows build writes CRLF, so native output is returned untouched; each \r\n becomes
    // \n, while a lone \r stays.
    if (!under_wine()) return text;
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    return text;
}

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    // Each single quote becomes '\'' (close, an escaped quote, reopen), so it's turns into
    // 'it'\''s' for sh.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char* wine_program() {
    const char* wine = getenv("BREVALT_TEST_WINE");
    // An unset variable and an empty one both mean that the tool runs natively.
    return wine != nullptr && *wine != '\0' ? wine : nullptr;
}

}  // namespace

std::string tool_binary() {
    // Made absolute once, before any test changes the directory.
    static const std::string binary = [] {
        const char* name = getenv("BREVALT_TEST_BINARY");
        // Falls back to the BREVALT_BINARY macro when the variable is unset or empty.
        if (name == nullptr || *name == '\0') return std::string(BREVALT_BINARY);
        return std::filesystem::absolute(name).string();
    }();
    return binary;
}

bool under_wine() { return wine_program() != nullptr; }

std::string sep() { return under_wine() ? "\\" : "/"; }

std::string tool_path(const std::string& path) {
    // Relative paths and native runs pass unchanged; an absolute /tmp/x becomes Z:\tmp\x.
    if (!under_wine() || path.empty() || path[0] != '/') return path;
    std::string windows = "Z:" + path;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return windows;
}

std::string wine_command() {
    if (!under_wine()) return std::string();
    // WINEDEBUG keeps a value the caller's shell already set and otherwise becomes -all.
    return "env WINEDEBUG=\"${WINEDEBUG:--all}\" " + shell_quoted(wine_program());
}

std::string tool_command() {
    std::string binary = shell_quoted(tool_binary());
    if (!under_wine()) return binary;
    return wine_command() + " " + binary;
}

std::string traced_tool_command(const std::string& strace_options) {
    // detect_leaks=0 is added to any ASAN_OPTIONS already set, with a colon only when there were
    // some.
    return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace " + strace_options + " " +
           tool_command();
}

std::string file_text(const std::string& path) {
    const Bytes bytes = file_bytes(path);
    return without_carriage_returns(std::string(bytes.begin(), bytes.end()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

void put_file(const std::string& path, const std::string& text) { put_file(path, Bytes(text.begin(), text.end())); }

void put_file(const std::string& path, const Bytes& bytes) {
    // A test cannot go on without its input file, so a failed write aborts.
    if (!write_file(path, bytes)) abort();
}

Bytes sample_bytes(size_t size, unsigned seed) {
    Bytes bytes(size);
    // The same size and seed always give the same bytes. Seed 0 starts from state 1, and each byte
    // is bits 16 to 23 of the state after one multiply-add step.
    unsigned state = seed * 2654435761U + 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245U + 12345U;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

void write_old_archive(const std::string& dir, const std::vector<ArchiveSound>& sounds) {
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    // The new directory is made empty beside the old one; Scene removes it again where a test
    // wants none.
    make_dir(dir + "/old");
    make_dir(dir + "/new");
    put_file(dir + "/old/soundidx.mul", index);
    put_file(dir + "/old/sound.mul", data);
}

// Lays out one 12-byte index entry, little-endian: offset at byte 0, length at 4, slot number at 8
// and reserved at 10.
Bytes index_record(uint32_t offset, uint32_t length, uint16_t slot_number, uint16_t reserved) {
    Bytes bytes(12);
    put_le32(bytes.data(), offset);
    put_le32(bytes.data() + 4, length);
    put_le16(bytes.data() + 8, slot_number);
    put_le16(bytes.data() + 10, reserved);
    return bytes;
}

namespace {

constexpr const char* kEarlierIndex = "index of an earlier run";
constexpr const char* kEarlierSounds = "sounds of an earlier run";

// What a file that should hold `expected` holds instead, for a failure
// message: its text when it is short, its size otherwise.
std::string what_it_holds(const std::string& path) {
    // A missing file is reported before file_text, so the message never shows the bytes of a file
    // that is not there.
    if (!file_exists(path)) return "it is missing";
    const std::string text = file_text(path);
    // Text of 64 characters or fewer is quoted whole; longer text gives only its size, so a
    // message never carries a whole archive.
    if (text.size() <= 64) return "it holds \"" + text + "\"";
    return "it holds " + std::to_string(text.size()) + " bytes";
}

}  // namespace

void put_earlier_pair(const std::string& dir) {
    // Writes two short marker texts as the pair; holds_earlier_pair and keeps_earlier_pair_apart
    // compare against the same constants.
    put_file(dir + "/soundidx.mul", kEarlierIndex);
    put_file(dir + "/sound.mul", kEarlierSounds);
}

testing::AssertionResult holds_pair(const std::string& dir, const Bytes& sound, const Bytes& index) {
    std::string differs;
    for (const auto& [name, bytes] :
         {std::pair<std::string, const Bytes*>{"soundidx.mul", &index}, {"sound.mul", &sound}}) {
        const std::string path = dir + "/" + name;
        // Every mismatching file is listed rather than just the first, so one message shows both
        // files.
        if (!file_exists(path) || file_bytes(path) != *bytes) {
            differs += "\n" + path + " is not the earlier pair's (" + std::to_string(bytes->size()) +
                       " bytes): " + what_it_holds(path);
        }
    }
    if (differs.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not the earlier pair:" << differs;
}

testing::AssertionResult holds_earlier_pair(const std::string& dir) {
    return holds_pair(dir, Bytes(kEarlierSounds, kEarlierSounds + strlen(kEarlierSounds)),
                      Bytes(kEarlierIndex, kEarlierIndex + strlen(kEarlierIndex)));
}

testing::AssertionResult keeps_pair_apart(const std::string& dir, const Bytes& sound, const Bytes& index) {
    std::string faults;
    // Records, for each file, whether the earlier bytes are still under the plain name; the check
    // for a mixed pair below reads this.
    bool in_place[2] = {false, false};
    const std::pair<std::string, const Bytes*> files[2] = {{"sound.mul", &sound}, {"soundidx.mul", &index}};
    for (int k = 0; k < 2; ++k) {
        const auto& [name, bytes] = files[k];
        in_place[k] = file_exists(dir + "/" + name) && file_bytes(dir + "/" + name) == *bytes;
        bool found = in_place[k];
        // A backup is the plain name followed by .PID.old or .yours- and digits and dashes:
        // sound.mul.123.old matches, sound.mul.tmp does not.
        static const std::regex backup(R"(\.[0-9]+\.old|\.yours-[0-9-]+)");
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
            const std::string entry_name = entry.path().filename().string();
            // rfind(name, 0) == 0 is a prefix test; the rest of the name must match the backup
            // pattern whole, and the file's bytes must equal the earlier file's.
            if (entry_name.rfind(name, 0) == 0 && std::regex_match(entry_name.substr(name.size()), backup) &&
                file_bytes(entry.path().string()) == *bytes) {
                found = true;
            }
        }
        // A file counts as kept when its bytes are found either in place or under any backup name.
        if (!found) faults += "\nthe earlier " + name + " is lost: it is neither " + name + " nor a backup";
    }
    // A mixed pair is both plain files present with only one of them the earlier one, e.g. the new
    // sound.mul beside the earlier soundidx.mul.
    if (file_exists(dir + "/sound.mul") && file_exists(dir + "/soundidx.mul") && in_place[0] != in_place[1]) {
        faults += "\n" + dir + " holds one file of the earlier pair beside one of another: sound.mul " +
                  what_it_holds(dir + "/sound.mul") + ", soundidx.mul " + what_it_holds(dir + "/soundidx.mul");
    }
    if (faults.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the earlier pair is not kept apart:" << faults;
}

testing::AssertionResult keeps_earlier_pair_apart(const std::string& dir) {
    return keeps_pair_apart(dir, Bytes(kEarlierSounds, kEarlierSounds + strlen(kEarlierSounds)),
                            Bytes(kEarlierIndex, kEarlierIndex + strlen(kEarlierIndex)));
}

Archive archive_of(std::vector<ArchiveSound> sounds) {
    // Sorted by slot first, so two lists of the same sounds in different orders give the same
    // archive.
    std::sort(sounds.begin(), sounds.end(),
              [](const ArchiveSound& a, const ArchiveSound& b) { return a.slot < b.slot; });
    Archive archive;
    build_archive(sounds, archive.index, archive.data);
    return archive;
}

testing::AssertionResult holds_archive(const std::string& dir, const Archive& archive) {
    std::string differs;
    for (const auto& [name, expected] :
         {std::pair<std::string, const Bytes*>{"soundidx.mul", &archive.index}, {"sound.mul", &archive.data}}) {
        const std::string path = dir + "/" + name;
        const Bytes bytes = file_bytes(path);
        // A missing file is told apart by file_exists only to word the message; its bytes still
        // count as different.
        if (bytes != *expected) {
            differs += "\n" + path + " differs from the expected one: " +
                       (file_exists(path) ? std::to_string(bytes.size()) + " bytes" : std::string("missing")) + ", " +
                       std::to_string(expected->size()) + " expected";
        }
    }
    if (differs.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not the expected archive:" << differs;
}

void expect_new_archive(const std::string& dir, const Archive& archive) {
    // 49152 bytes is 4096 entries of 12 bytes, the same index size that pair_line counts.
    EXPECT_EQ(file_bytes(dir + "/soundidx.mul").size(), 49152u);
    EXPECT_TRUE(holds_archive(dir, archive));
    // No sound.mul.* or soundidx.mul.* file may be left over, other than the .yours- ones.
    EXPECT_EQ(temporary_files(dir), "");
}

Scene::Scene(const std::vector<ArchiveSound>& sounds, const std::string& new_dir) {
    write_old_archive(dir.path(), sounds);
    // write_old_archive made new; it is removed here, so only a test that names new_dir gets that
    // directory, with the marker pair and an empty patch list.
    std::filesystem::remove(dir / "new");
    if (!new_dir.empty()) {
        make_dir(dir / new_dir);
        put_earlier_pair(dir / new_dir);
        put_file(dir / (new_dir + "/patch_list.txt"), "");
    }
    // The old pair is kept in memory for expect_untouched to compare against.
    old_index = file_bytes(dir / "old/soundidx.mul");
    old_data = file_bytes(dir / "old/sound.mul");
}

void Scene::build_earlier_pair(const std::vector<ArchiveSound>& sounds, const std::string& new_dir) {
    // A pair that differs from what the tests build next: the first sound
    // left out.
    std::filesystem::remove(dir / (new_dir + "/sound.mul"));
    std::filesystem::remove(dir / (new_dir + "/soundidx.mul"));
    // Needs at least one sound, because it reads front(). Its slot is listed with #no_name for
    // this one run, and the list is emptied again afterwards, so later runs start from an empty
    // patch list.
    put_file(dir / (new_dir + "/patch_list.txt"), std::to_string(sounds.front().slot) + "#no_name\n");
    const RunResult built = run_tool({"old", new_dir}, dir.path());
    // On failure the tool's output goes into the message.
    EXPECT_EQ(built.status, 0) << built.out;
    put_file(dir / (new_dir + "/patch_list.txt"), "");
    earlier_sound = file_bytes(dir / (new_dir + "/sound.mul"));
    earlier_index = file_bytes(dir / (new_dir + "/soundidx.mul"));
}

void Scene::expect_untouched(const std::string& what, const std::string& new_dir) const {
    EXPECT_TRUE(file_bytes(dir / "old/soundidx.mul") == old_index) << what;
    EXPECT_TRUE(file_bytes(dir / "old/sound.mul") == old_data) << what;
    if (!new_dir.empty()) {
        EXPECT_TRUE(holds_earlier_pair(dir / new_dir)) << what;
        EXPECT_EQ(temporary_files(dir / new_dir), "") << what;
    }
}

std::vector<std::string> test_wrapper() {
    std::vector<std::string> words;
    const char* wrapper = getenv("BREVALT_TEST_WRAPPER");
    // An unset variable gives no wrapper. The value is split on whitespace, so a word with spaces
    // in it cannot be passed.
    if (wrapper == nullptr) return words;
    std::istringstream split(wrapper);
    std::string word;
    while (split >> word) words.push_back(word);
    return words;
}

bool under_test_wrapper() { return !test_wrapper().empty(); }

namespace {

// Sets the limits in a child process before it starts a program.
void apply_limits(const RunLimits& limits) {
    // 0 means no limit. The soft and hard limits are both set, so the child cannot raise them
    // back.
    if (limits.file_size != 0) {
        const rlimit lim{limits.file_size, limits.file_size};
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    if (limits.obey_permissions) {
        // Taken out of the bounding set, the capabilities are not regained
        // when root starts the program. Fails harmlessly for other users,
        // who never had them.
        prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
}

}  // namespace

bool creation_refused(const std::string& dir, const RunLimits& limits) {
    const std::string probe = dir + "/creation-probe";
    // Probes in a forked child, so the dropped capabilities and the file-size limit never reach
    // the test process itself.
    const pid_t pid = fork();
    if (pid == 0) {
        apply_limits(limits);
        // A fresh program, so that the dropped capabilities count.
        execl("/bin/sh", "sh", "-c", "exec 2>/dev/null; : >\"$1\"", "sh", probe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    // Only a normal exit with a non-zero status counts as refused; a child killed by a signal
    // gives false. The probe is removed in either case.
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0;
}

StartedTool start_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits) {
    std::vector<std::string> copies;
    // The argv is wine when under Wine, then the tool, then its arguments with absolute paths in
    // Windows form; the words of BREVALT_TEST_WRAPPER go before all of them.
    if (under_wine()) copies.push_back(wine_program());
    copies.push_back(limits.binary.empty() ? tool_binary() : limits.binary);
    for (const std::string& arg : args) copies.push_back(tool_path(arg));
    const std::vector<std::string> wrapper = test_wrapper();
    copies.insert(copies.begin(), wrapper.begin(), wrapper.end());
    int out_pipe[2];
    if (pipe(out_pipe) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[1]);
        // Standard input is /dev/null, so a tool that reads its input gets end of file at once
        // instead of waiting.
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        // Status 126 marks a directory the child could not enter, and 127 a program it could not
        // start.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // A write past the file-size limit then fails like one on a full disk
        // instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        // Ignored signals stay ignored across exec, so the default action is set again in case the
        // test process ignores these.
        for (const int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
        for (const int ignored : limits.ignored_signals) signal(ignored, SIG_IGN);
        // With seconds at 0 no alarm is set; otherwise SIGALRM ends the tool after that many
        // seconds, and finish_tool reports it as the signal.
        alarm(limits.seconds);
        if (limits.address_space != 0) {
            const rlimit lim{limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        apply_limits(limits);
        // putenv keeps the very pointer it is given, hence a strdup copy that outlives setting.
        for (const std::string& setting : limits.environment) putenv(strdup(setting.c_str()));
        // Overwrite 0 keeps a WINEDEBUG that the environment or the limits already set.
        if (under_wine()) setenv("WINEDEBUG", "-all", 0);
        std::vector<char*> argv;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    // The caller owns out_fd and must hand the result to finish_tool, which closes it and reaps
    // the child.
    return StartedTool{pid, out_pipe[0]};
}

RunResult finish_tool(const StartedTool& tool) {
    RunResult result;
    char chunk[4096];
    ssize_t got = 0;
    // Reads until end of file, which comes once every process holding the pipe's write end has
    // closed it.
    while ((got = read(tool.out_fd, chunk, sizeof chunk)) > 0) {
        result.out.append(chunk, static_cast<size_t>(got));
    }
    close(tool.out_fd);
    int wstatus = 0;
    waitpid(tool.pid, &wstatus, 0);
    // A killed tool gets status -1 and its signal; a normal exit gets signal 0.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    result.out = without_carriage_returns(result.out);
    return result;
}

bool read_output_until(const StartedTool& tool, std::string& seen, const std::string& text) {
    while (seen.find(text) == std::string::npos) {
        pollfd ready{tool.out_fd, POLLIN, 0};
        // A minute with no output, end of file or a read error gives false. seen keeps whatever
        // did arrive, so a later call can go on from it.
        if (poll(&ready, 1, 60000) <= 0) return false;
        char chunk[4096];
        const ssize_t got = read(tool.out_fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return true;
}

RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits) {
    RunResult result = finish_tool(start_tool(args, cwd, limits));
    // Now and then, on a busy machine, Wine ends with exit status 1 before
    // the program has printed a byte; brevalt itself never ends so (its
    // first line is its banner, and it exits 0 or 255). That run is started
    // once more, and the test's output says so.
    if (under_wine() && result.status == 1 && result.out.empty()) {
        std::fprintf(stderr, "note: wine ended with status 1 before brevalt.exe printed anything; started again\n");
        result = finish_tool(start_tool(args, cwd, limits));
    }
    return result;
}

namespace {

// What `fd` gives until it has given `text`, ends, or gives nothing for a
// minute.
std::string read_until(int fd, const std::string& text) {
    std::string seen;
    while (seen.find(text) == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        char chunk[256];
        // A poll timeout or error counts as 0 bytes and ends the loop just as end of file does.
        const ssize_t got = poll(&ready, 1, 60000) > 0 ? read(fd, chunk, sizeof chunk) : 0;
        if (got <= 0) break;
        seen.append(chunk, static_cast<size_t>(got));
    }
    return seen;
}

}  // namespace

WineHolder::WineHolder(What what, const std::string& path) {
    const char* program = getenv("BREVALT_TEST_HOLD_FILE");
    // Without Wine or the helper program, why_ says so and holding_ stays false, for the test to
    // skip.
    if (!under_wine() || program == nullptr || *program == '\0') {
        why_ = "BREVALT_TEST_HOLD_FILE names no program that holds files under Wine (.ci/windows.sh builds one)";
        return;
    }
    // The arguments are wine, the helper's absolute path, --lock for a lock, and then the path in
    // Windows form.
    std::vector<std::string> args = {wine_program(), std::filesystem::absolute(program).string()};
    if (what == What::kLock) args.emplace_back("--lock");
    args.push_back(tool_path(path));
    int in_pipe[2];
    int out_pipe[2];
    // O_CLOEXEC keeps these pipe ends out of the program that is started; dup2 gives it stdin and
    // stdout copies without the flag.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) abort();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        setenv("WINEDEBUG", "-all", 0);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    // Its first line says whether it holds.
    const std::string seen = read_until(out_, "\n");
    // The helper's first line is holding or cannot hold: with an error number; anything else, or
    // nothing within a minute, means not held.
    holding_ = seen.rfind("holding", 0) == 0;
    if (!holding_) why_ = "brevalt_hold_file.exe did not hold " + path + ": " + seen;
}

void WineHolder::release() {
    if (pid_ <= 0) return;
    // Closing its input ends the helper's wait for a line; it then lets go and writes released.
    close(in_);
    // It has let go once it says so (or ends).
    (void)read_until(out_, "released");
    close(out_);
    waitpid(pid_, nullptr, 0);
    // With pid_ at -1, a second release does nothing.
    pid_ = -1;
    holding_ = false;
}

FedOldArchive::FedOldArchive(const std::string& dir, int count, size_t sound_bytes) {
    for (int slot = 0; slot < count; ++slot) {
        // Slot k holds sample_bytes(sound_bytes, k), so every sound differs from the others and
        // the same call gives the same sounds again.
        sounds_.push_back({slot, "s" + std::to_string(slot), sample_bytes(sound_bytes, static_cast<unsigned>(slot))});
    }
    write_old_archive(dir, sounds_);
    const std::string path = dir + "/old/sound.mul";
    data_ = file_bytes(path);
    // ready() checks that data_ is exactly count() entries of entry_bytes_; give_next relies on
    // that to stop at an entry's end.
    entry_bytes_ = 32 + sound_bytes;
    std::remove(path.c_str());
    // sound.mul is swapped for a FIFO of the same name, so the tool reads the archive only as fast
    // as give writes data_ into it.
    if (mkfifo(path.c_str(), 0600) != 0) return;
    // Opened read-write, so the open does not wait for a reader; O_NONBLOCK makes a write into a
    // full FIFO fail with EAGAIN, which give waits out.
    fifo_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_ < 0) return;
    // As small as it gets: one page.
    (void)fcntl(fifo_, F_SETPIPE_SZ, 1);
    const int fifo_bytes = fcntl(fifo_, F_GETPIPE_SZ);
    fifo_bytes_ = fifo_bytes > 0 ? static_cast<size_t>(fifo_bytes) : SIZE_MAX - 1;
}

FedOldArchive::~FedOldArchive() { end(); }

bool FedOldArchive::ready() const { return fifo_ >= 0 && data_.size() == count() * entry_bytes_; }

bool FedOldArchive::give_next(int tool) {
    if (fifo_ < 0 || given_bytes_ == data_.size()) return false;
    // Gives the rest of the current entry: with sound_bytes 1024 an entry is 1056 bytes, so after
    // 1000 bytes given it gives 56.
    return give(entry_bytes_ - given_bytes_ % entry_bytes_, tool);
}

bool FedOldArchive::give_next_but_its_last_byte(int tool) {
    // Stops one byte short of the entry's end; where only that byte is left there is nothing to
    // give, and it returns false.
    if (fifo_ < 0 || given_bytes_ == data_.size() || given_bytes_ % entry_bytes_ == entry_bytes_ - 1) return false;
    return give(entry_bytes_ - 1 - given_bytes_ % entry_bytes_, tool);
}

bool FedOldArchive::give(size_t bytes, int tool) {
    // Told by a descriptor of the process when it ends, so that a tool
    // that has ended does not leave the test waiting for ever.
    int ended = -1;
    bool ok = true;
    while (ok && bytes > 0) {
        // Writes as much as the FIFO has room for; a short write loops round for the rest.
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
        // pidfd_open gives a descriptor that becomes readable when the tool ends; it is opened
        // once, the first time the FIFO is full.
        if (ended < 0) ended = static_cast<int>(syscall(SYS_pidfd_open, tool, 0));
#endif
        pollfd ready[2] = {{fifo_, POLLOUT, 0}, {ended, POLLIN, 0}};
        // Where the system cannot tell when the tool ends, a minute
        // without room in the FIFO counts as its end.
        const int got = poll(ready, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 60000);
        // Any readiness on the pidfd, even together with room in the FIFO, counts as the tool's
        // end and stops with false.
        ok = got > 0 && (ended < 0 || ready[1].revents == 0);
    }
    if (ended >= 0) close(ended);
    return ok;
}

void FedOldArchive::end() {
    // Closing the only writing end lets the tool's reads see end of file; a second call does
    // nothing.
    if (fifo_ >= 0) close(fifo_);
    fifo_ = -1;
}

std::string banner() {
    return std::string("brevalt ") + BREVALT_VERSION +
           " - rebuilds sound.mul and soundidx.mul with your own WAV files\n\n";
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool have_program(const std::string& name) {
    int status = 0;
    // Status 0 from command -v means the shell found name as a program on PATH or as a builtin.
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
    // Only standard output is captured; status is -1 where the command could not be started or did
    // not exit normally.
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return out;
}

std::string summary_line(int sounds, int replaced, int filled, int emptied, uint64_t sound_bytes) {
    // Only the sound count switches between singular and plural; the slot counts always read as
    // plural.
    return "new archive: " + std::to_string(sounds) + (sounds == 1 ? " sound" : " sounds") +
           "; the patch list replaced " + std::to_string(replaced) + ", filled " + std::to_string(filled) +
           " and emptied " + std::to_string(emptied) + " slots; new sound.mul: " + std::to_string(sound_bytes) +
           " bytes\n";
}

std::string page_line(const std::string& new_dir) {
    return "listen to every sound: " + tool_path(new_dir) + sep() + "BRV_SOUNDS.html\n";
}

std::string pair_line(const std::string& old_dir, const std::string& new_dir, uint64_t sound_bytes) {
    // Adds an index of 4096 entries of 12 bytes; sizes below 1 MiB show in KB, so 0 sound bytes
    // give 49152 bytes, 48.0 KB.
    const uint64_t pair_bytes = sound_bytes + 4096 * 12;
    char size[32];
    if (pair_bytes < 1024 * 1024) {
        snprintf(size, sizeof size, "%.1f KB", static_cast<double>(pair_bytes) / 1024);
    } else {
        snprintf(size, sizeof size, "%.1f MB", static_cast<double>(pair_bytes) / (1024 * 1024));
    }
    return "the new pair is in " + new_dir + ": soundidx.mul and sound.mul (" + size +
           "); to put it into the game, close the game and run: brevalt --install " + old_dir + " " + new_dir + "\n";
}

std::string missing_file_line(const std::string& path) {
    // Under Wine the tool words a missing file as Windows does; natively, it uses strerror's text
    // for ENOENT.
    return "  " + path + ": " + (under_wine() ? "File not found." : std::string(strerror(ENOENT))) + "\n";
}

std::string unchanged_with_pair(const std::string& old_dir, const std::string& new_dir) {
    return "the game's directory " + old_dir + ", and the soundidx.mul and sound.mul in " + new_dir +
           ", are as they were before this run\n";
}

std::string unchanged_without_pair(const std::string& old_dir, const std::string& new_dir) {
    return "the game's directory " + old_dir + " is as it was, and " + new_dir +
           " has no soundidx.mul and sound.mul, as before this run\n";
}

const std::string kUnchangedWithPair = unchanged_with_pair("old", "new");
const std::string kUnchangedWithoutPair = unchanged_without_pair("old", "new");

const char* const kWineAccessDenied = "Access denied.";
// Wine reports a write past the file-size limit, which stands for a full
// disk in the tests, as an invalid argument.
const char* const kWineFileTooLarge = "Invalid argument";
const char* const kWinePathNotFound = "Path not found.";

std::string without_pids(const std::string& text) {
    static const std::regex pid(R"(\.[0-9]+\.(tmp|old))");
    // A process id in a temporary or backup name becomes PID: sound.mul.4711.tmp reads
    // sound.mul.PID.tmp.
    return std::regex_replace(text, pid, ".PID.$1");
}

std::string temporary_files(const std::string& dir) {
    std::string names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        // An earlier pair that brevalt did not build is kept on purpose,
        // under names of its own: kept_files() lists those.
        if ((name.rfind("sound.mul.", 0) == 0 || name.rfind("soundidx.mul.", 0) == 0) &&
            name.find(".yours-") == std::string::npos) {
            names += name + "\n";
        }
    }
    return names;
}

std::string without_dates(const std::string& text) {
    // .yours- followed by eight digits, a dash, six digits and an optional dash-and-number suffix
    // becomes .yours-DATE.
    static const std::regex date(R"(\.yours-[0-9]{8}-[0-9]{6}(-[0-9]+)?)");
    return std::regex_replace(text, date, ".yours-DATE");
}

std::string kept_pair_line(const std::string& new_dir) {
    return "kept the earlier sound.mul and soundidx.mul in " + new_dir +
           ", which brevalt did not build, as sound.mul.yours-DATE and soundidx.mul.yours-DATE; delete them if you "
           "do not need them\n";
}

std::string kept_files(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        // Only the part before .yours- is kept, so sound.mul.yours-X lists as sound.mul; sorting
        // makes the list independent of directory order.
        if (name.find(".yours-") != std::string::npos) names.push_back(name.substr(0, name.find(".yours-")));
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    return list;
}

std::string run_head(const std::string& old_dir, const std::string& new_dir, int sound_count, uint32_t biggest) {
    // Must equal the tool's opening output byte for byte: banner, both directories, the sound
    // count and the biggest sample.
    return banner() + "Old UO-sounds directory: " + old_dir + "\nNew UO-sounds directory: " + new_dir +
           "\n\nreading index file\ndone\n\nnumber of wav files in old sound files: " + std::to_string(sound_count) +
           "\nbiggest old sample: " + std::to_string(biggest) +
           " bytes\n\nphase1: extracting wav files from old sound-mul files\n";
}

size_t find_chunk(const Bytes& file, const char* id) {
    size_t at = 12;
    while (at + 8 <= file.size()) {
        if (std::equal(id, id + 4, file.begin() + static_cast<long>(at))) return at;
        const uint32_t size = get_le32(file.data() + at + 4);
        // The pad byte after an odd-sized chunk is skipped as well.
        at += 8 + size + (size & 1);
    }
    return 0;
}

std::vector<int16_t> samples_of(const Bytes& bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(get_le16(bytes.data() + 2 * i));
    }
    return samples;
}

std::vector<int16_t> wav_samples(const std::string& path) {
    const Bytes file = file_bytes(path);
    const size_t data = find_chunk(file, "data");
    if (data == 0) return {};
    // A data chunk that claims more than the file holds is read only to the file's end.
    const size_t length = std::min<size_t>(get_le32(file.data() + data + 4), file.size() - data - 8);
    return samples_of(
        Bytes(file.begin() + static_cast<long>(data + 8), file.begin() + static_cast<long>(data + 8 + length)));
}

double difference_db(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference) {
    // Samples past the end of the shorter sound are not counted.
    const size_t n = std::min(ours.size(), reference.size());
    double difference = 0;
    double signal = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(ours[i]) - reference[i];
        difference += d * d;
        signal += static_cast<double>(reference[i]) * reference[i];
    }
    // Equal sounds over their shared length, two empty ones included, give minus infinity instead
    // of a logarithm of 0.
    if (difference == 0) return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(difference / signal);
}

bool tool_converts() {
    // Runs the tool once per test process and keeps whether this build can convert, judged by its
    // reply to --convert.
    static const bool converts = [] {
        TempDir dir;
        const RunResult run = run_tool({"--convert", "a", "b"}, dir.path());
        // a and b do not exist in the empty directory; any output without the refusal message
        // counts as a build that converts.
        return run.out.find("this build of brevalt cannot convert") == std::string::npos;
    }();
    return converts;
}
