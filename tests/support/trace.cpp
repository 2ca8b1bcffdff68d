/*
 * Runs the tool under strace through the shell and turns the trace file into SystemCall records
 * that tests search by index. traced_run writes the trace into the working directory, parses it
 * with calls_of_trace and deletes it. run_killed_at has strace inject SIGKILL at a chosen call and
 * keeps no trace. first_call and last_call scan the parsed list with a predicate, and trace_text
 * joins the lines again for failure messages.
 */
#include "tests/support/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/tool.h"

std::string why_no_strace() {
    if (under_wine()) return "strace follows Linux system calls";
    if (under_test_wrapper()) return "strace would follow the wrapper";
    if (!have_program("strace")) return "strace is not installed";
    // The checks run in this order. The trial trace runs once per process and its answer is kept.
    static const bool can_trace = [] {
        int status = 0;
        // Tracing true shows whether tracing is permitted here; strace being on PATH is checked
        // above.
        shell("strace -o /dev/null true 2>/dev/null", status);
        return status == 0;
    }();
    return can_trace ? "" : "strace cannot trace here";
}

std::string SystemCall::descriptor_path() const {
    const size_t open = args.find('<');
    const size_t close = args.find('>');
    // The arguments must start with a number followed directly by '<', with '>' after it:
    // "3</tmp/a>, 4" gives /tmp/a, while "AT_FDCWD, ..." gives an empty string.
    if (open == 0 || open == std::string::npos || close == std::string::npos || close < open ||
        args.find_first_not_of("0123456789") != open) {
        return "";
    }
    return args.substr(open + 1, close - open - 1);
}

std::vector<SystemCall> calls_of_trace(const std::string& trace) {
    std::vector<SystemCall> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // "PID " first under -f.
        const size_t start = line.find_first_not_of("0123456789 ");
        const size_t open = line.find('(', start);
        // rfind takes the last ") = ", so the same text inside a quoted argument does not cut the
        // arguments short.
        const size_t close = line.rfind(") = ");
        if (start == std::string::npos || open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        SystemCall call;
        call.name = line.substr(start, open - start);
        call.args = line.substr(open + 1, close - open - 1);
        // A failing call's "-1 ENOENT ..." gives -1, and a result strtoll cannot read gives 0.
        call.result = std::strtoll(line.c_str() + close + 4, nullptr, 10);
        call.line = line;
        calls.push_back(call);
    }
    return calls;
}

namespace {

std::string command_words(const std::vector<std::string>& args) {
    std::string words;
    for (const std::string& arg : args) words += " " + shell_quoted(arg);
    return words;
}

}  // namespace

std::vector<SystemCall> traced_run(const std::string& cwd, const std::vector<std::string>& args,
                                   const std::string& options, int* status) {
    const std::string trace = cwd + "/brevalt-test-trace.txt";
    int ended = 0;
    // -y makes strace show each descriptor's path, which descriptor_path relies on; -f follows
    // child processes; -o keeps the trace apart from the tool's own output.
    shell("cd " + shell_quoted(cwd) + " && " +
              traced_tool_command("-f -qq -y -o " + shell_quoted(trace) + " " + options) + command_words(args) +
              " </dev/null >/dev/null 2>&1",
          ended);
    if (status != nullptr) *status = ended;
    std::vector<SystemCall> calls = calls_of_trace(file_text(trace));
    std::remove(trace.c_str());
    return calls;
}

void run_killed_at(const std::string& cwd, const std::vector<std::string>& args, const std::string& name, int number) {
    int status = 0;
    shell("cd " + shell_quoted(cwd) + " && " +
              traced_tool_command("-f -qq -o /dev/null -e trace=" + name + " -e inject=" + name +
                                  ":signal=KILL:when=" + std::to_string(number)) +
              command_words(args) + " </dev/null >/dev/null 2>&1",
          status);
}

int first_call(const std::vector<SystemCall>& calls, const std::function<bool(const SystemCall&)>& matches, int from) {
    // A negative from counts as 0.
    for (size_t at = static_cast<size_t>(std::max(from, 0)); at < calls.size(); ++at) {
        if (matches(calls[at])) return static_cast<int>(at);
    }
    return -1;
}

int last_call(const std::vector<SystemCall>& calls, const std::function<bool(const SystemCall&)>& matches) {
    // Counting down with at-- > 0 visits the last index first and ends without wrapping below
    // zero, even on an empty list.
    for (size_t at = calls.size(); at-- > 0;) {
        if (matches(calls[at])) return static_cast<int>(at);
    }
    return -1;
}

std::string trace_text(const std::vector<SystemCall>& calls) {
    std::string text;
    for (const SystemCall& call : calls) text += call.line + "\n";
    return text;
}
