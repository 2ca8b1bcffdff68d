/*
 * Starts the tool under test as a child process and collects what it prints, choosing the binary,
 * Wine, a wrapper command and strace from environment variables. start_tool builds the argument
 * list (wrapper words, then the Wine program, then the binary, then arguments passed through
 * tool_path), forks, sets limits and signals in the child, and returns the pid with the read end
 * of a standard-output pipe. finish_tool drains that pipe, reaps the child and turns CRLF into LF.
 * read_output_until may read part of the output in between, and run_tool calls the two halves in
 * order. shell and have_program run other commands through sh.
 */
#include "tests/support/tool.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "tests/support/files.h"

std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    // Each single quote ends the quoted word, adds an escaped quote and opens a new one, so it's
    // becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char* wine_program() {
    const char* wine = getenv("BREVALT_TEST_WINE");
    // An empty BREVALT_TEST_WINE counts as unset.
    return wine != nullptr && *wine != '\0' ? wine : nullptr;
}

std::string tool_binary() {
    // Made absolute once, before any test changes the directory.
    static const std::string binary = [] {
        const char* name = getenv("BREVALT_TEST_BINARY");
        // Without the variable, the path compiled in as BREVALT_BINARY is used as it stands and is
        // not made absolute.
        if (name == nullptr || *name == '\0') return std::string(BREVALT_BINARY);
        return std::filesystem::absolute(name).string();
    }();
    return binary;
}

bool under_wine() { return wine_program() != nullptr; }

// Windows text streams end their lines with CRLF.
std::string without_carriage_returns(std::string text) {
    if (!under_wine()) return text;
    // After each erase the search resumes at the kept LF, so every CRLF pair loses one byte:
    // "a\r\nb\r\n" becomes "a\nb\n".
    size_t at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    return text;
}

std::string sep() { return under_wine() ? "\\" : "/"; }

std::string tool_path(const std::string& path) {
    // Relative paths, options and empty strings pass unchanged; only a leading '/' marks a path to
    // map.
    if (!under_wine() || path.empty() || path[0] != '/') return path;
    std::string windows = "Z:" + path;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return windows;
}

std::string wine_command() {
    if (!under_wine()) return std::string();
    // The shell expands WINEDEBUG when the command runs: it keeps a value the caller already has
    // and falls back to -all.
    return "env WINEDEBUG=\"${WINEDEBUG:--all}\" " + shell_quoted(wine_program());
}

std::string tool_command() {
    std::string binary = shell_quoted(tool_binary());
    if (!under_wine()) return binary;
    return wine_command() + " " + binary;
}

std::string traced_tool_command(const std::string& strace_options) {
    // ASAN_OPTIONS keeps what the environment sets and gets detect_leaks=0 appended, with a colon
    // only when there was a value before. strace_options are not quoted, so they may hold several
    // words.
    return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace " + strace_options + " " +
           tool_command();
}

std::vector<std::string> test_wrapper() {
    std::vector<std::string> words;
    const char* wrapper = getenv("BREVALT_TEST_WRAPPER");
    // A variable that is set but blank also gives no words, because the stream yields none.
    if (wrapper == nullptr) return words;
    std::istringstream split(wrapper);
    std::string word;
    while (split >> word) words.push_back(word);
    return words;
}

bool under_test_wrapper() { return !test_wrapper().empty(); }

bool tool_converts() {
    // Runs the tool once per process with --convert in an empty temporary directory and looks for
    // the refusal that a build without conversion prints; any other output counts as able to
    // convert.
    static const bool converts = [] {
        TempDir dir;
        const RunResult run = run_tool({"--convert", "a", "b"}, dir.path());
        return run.out.find("this build of brevalt cannot convert") == std::string::npos;
    }();
    return converts;
}

namespace {

// Sets the limits in a child process before it starts a program.
void apply_limits(const RunLimits& limits) {
    // A zero limit leaves RLIMIT_FSIZE as inherited. The soft and hard limits are set alike, so an
    // unprivileged program cannot raise them.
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

// The shell's redirection creates the probe file, and a nonzero shell exit status means the
// creation failed.
bool creation_refused(const std::string& dir, const RunLimits& limits) {
    const std::string probe = dir + "/creation-probe";
    const pid_t pid = fork();
    if (pid == 0) {
        apply_limits(limits);
        // A fresh program, so that the dropped capabilities count.
        execl("/bin/sh", "sh", "-c", "exec 2>/dev/null; : >\"$1\"", "sh", probe.c_str(), static_cast<char*>(nullptr));
        // This line is reached only when exec fails; 127 then also reads as refused.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    std::error_code ignored;
    // The probe is removed whether or not it was made, and a missing file is not an error.
    std::filesystem::remove(probe, ignored);
    // A shell killed by a signal counts as not refused.
    return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) != 0;
}

StartedTool start_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits) {
    // The strings stay in copies so that the child can hand execvp pointers into them.
    std::vector<std::string> copies;
    if (under_wine()) copies.push_back(wine_program());
    copies.push_back(limits.binary.empty() ? tool_binary() : limits.binary);
    for (const std::string& arg : args) copies.push_back(tool_path(arg));
    const std::vector<std::string> wrapper = test_wrapper();
    // The wrapper's words go in front, so the wrapper runs Wine or the binary, as in valgrind -q
    // brevalt args.
    copies.insert(copies.begin(), wrapper.begin(), wrapper.end());
    int out_pipe[2];
    // Without a pipe no output could be read, so the test process aborts.
    if (pipe(out_pipe) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(out_pipe[0]);
        // Standard error is not redirected and goes wherever the test's own goes.
        dup2(out_pipe[1], STDOUT_FILENO);
        close(out_pipe[1]);
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        // Exit status 126 marks a working directory the child could not enter.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        // A write past the file-size limit then fails like one on a full disk
        // instead of killing the process.
        signal(SIGXFSZ, SIG_IGN);
        // Ignored dispositions survive exec, so these are reset in case the test process ignores
        // them; ignored_signals then overrides some of them.
        for (const int stop : {SIGINT, SIGTERM, SIGHUP}) signal(stop, SIG_DFL);
        for (const int ignored : limits.ignored_signals) signal(ignored, SIG_IGN);
        // A seconds value of 0 cancels the alarm and leaves no time limit. Otherwise SIGALRM's
        // default action ends the process.
        alarm(limits.seconds);
        if (limits.address_space != 0) {
            const rlimit lim{limits.address_space, limits.address_space};
            setrlimit(RLIMIT_AS, &lim);
        }
        apply_limits(limits);
        // putenv keeps the string it is given rather than a copy, hence the strdup copies, which
        // live until exec.
        for (const std::string& setting : limits.environment) putenv(strdup(setting.c_str()));
        // An overwrite flag of 0 leaves alone a WINEDEBUG that the environment or a setting
        // already gives.
        if (under_wine()) setenv("WINEDEBUG", "-all", 0);
        std::vector<char*> argv;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // execvp searches PATH for a bare first word, such as a wrapper or wine.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes its write end so that reading reaches end of file once the child and its
    // descendants close theirs.
    close(out_pipe[1]);
    return StartedTool{pid, out_pipe[0]};
}

RunResult finish_tool(const StartedTool& tool) {
    RunResult result;
    char chunk[4096];
    ssize_t got = 0;
    // Reading stops at end of file or when a read fails.
    while ((got = read(tool.out_fd, chunk, sizeof chunk)) > 0) {
        result.out.append(chunk, static_cast<size_t>(got));
    }
    close(tool.out_fd);
    int wstatus = 0;
    waitpid(tool.pid, &wstatus, 0);
    // A killed run gets status -1 and its signal number; a normal exit gets signal 0.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    result.out = without_carriage_returns(result.out);
    return result;
}

// Bytes read past text stay in seen, and finish_tool's result does not repeat them.
bool read_output_until(const StartedTool& tool, std::string& seen, const std::string& text) {
    while (seen.find(text) == std::string::npos) {
        pollfd ready{tool.out_fd, POLLIN, 0};
        // Each wait for data lasts at most 60 seconds; a timeout or a poll error ends the search.
        if (poll(&ready, 1, 60000) <= 0) return false;
        char chunk[4096];
        const ssize_t got = read(tool.out_fd, chunk, sizeof chunk);
        // A result of 0 means the tool closed its output before text appeared.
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

bool have_program(const std::string& name) {
    int status = 0;
    // name goes into the command unquoted.
    shell("command -v " + name + " >/dev/null 2>&1", status);
    return status == 0;
}

std::string shell(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, status is -1 and the output is empty.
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
