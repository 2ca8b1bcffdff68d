// Starting the tool under test as a user would: which binary, under Wine,
// under a wrapper such as valgrind, under strace; with limits, signals and
// settings; at once or in two halves. And other programs: the shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tool under test is the brevalt binary of this build, or the one that
// BREVALT_TEST_BINARY names. With BREVALT_TEST_WINE set (e.g. "wine") that
// binary is a Windows brevalt.exe, run by that program; the tests then expect
// what the Windows build does: "\\" as path separator, CRLF line ends in text
// output (run_tool and file_text turn them into "\n").
std::string tool_binary();
bool under_wine();
// The program that runs Windows programs (BREVALT_TEST_WINE); null when
// the tests do not run under Wine.
const char* wine_program();
// The text with CRLF line ends turned into "\n" under Wine; as it is
// elsewhere.
std::string without_carriage_returns(std::string text);
// The tool's path separator: "\\" under Wine, "/" otherwise.
std::string sep();
// An argument as run_tool hands it to the tool: under Wine an absolute POSIX
// path becomes the same path on drive Z: with backslashes, "/tmp/x" ->
// "Z:\\tmp\\x"; anything else stays as it is.
std::string tool_path(const std::string& path);
// The start of a shell command that runs the tool, quoted for sh.
std::string tool_command();
// Under Wine, the start of a shell command that runs a Windows program
// ("cmd /c ..."), quoted for sh; empty otherwise.
std::string wine_command();
// The start of a shell command that runs the tool under strace with these
// options. LeakSanitizer cannot work under a tracer, so a sanitized build
// goes without it there.
std::string traced_tool_command(const std::string& strace_options);

// BREVALT_TEST_WRAPPER, split at white space, e.g. "valgrind
// --leak-check=full --error-exitcode=99 -q": run_tool starts the tool under
// that command. Empty when the variable is unset.
std::vector<std::string> test_wrapper();
bool under_test_wrapper();

// True when the tool under test was built with --convert (the Windows build
// is made without it unless the conversion libraries were built for it).
bool tool_converts();

struct RunLimits {
    uint64_t address_space = 0;  // bytes; 0 = no limit
    uint64_t file_size = 0;      // bytes; 0 = no limit (a "full disk")
    // Permission bits hold for the tool even when it runs as root: it starts
    // without the capabilities that override them.
    bool obey_permissions = false;
    // Settings ("NAME=VALUE") added to the tool's environment.
    std::vector<std::string> environment = {};
    // Signals that the tool finds ignored when it starts, as under nohup
    // (SIGHUP) or in a shell script's background job (SIGINT). SIGINT,
    // SIGTERM and SIGHUP are otherwise at their default action, whatever
    // the test's own are.
    std::vector<int> ignored_signals = {};
    // The run is killed (SIGALRM) when it takes longer than this.
    unsigned seconds = 120;
    // The program to run in place of tool_binary(): a copy of it elsewhere.
    std::string binary = {};
};

// True when a process started with these limits is refused the creation of
// a file in `dir` (the file is removed again when it could be made).
bool creation_refused(const std::string& dir, const RunLimits& limits);

struct RunResult {
    std::string out;  // everything printed on standard output
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended the process, if one did
};

// Runs brevalt with these arguments in `cwd`, with standard input from
// /dev/null (not a terminal) and a time limit. Arguments pass through
// tool_path().
RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits = {});

// The same in two halves, for tests that do something while the tool runs:
// start_tool starts it and returns at once; finish_tool reads its output to
// the end and waits for it.
struct StartedTool {
    int pid;
    int out_fd;
};
StartedTool start_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits = {});
RunResult finish_tool(const StartedTool& tool);
// Reads the started tool's output into `seen` until it holds `text`; false
// when the tool ends first or nothing comes for a long while (a minute).
// finish_tool() then reads the rest.
bool read_output_until(const StartedTool& tool, std::string& seen, const std::string& text);

// True when a program of this name is on the PATH.
bool have_program(const std::string& name);
// Runs a shell command, returns its standard output and sets `status`.
std::string shell(const std::string& command, int& status);
// The text as one word of a shell command: in single quotes.
std::string shell_quoted(const std::string& text);
