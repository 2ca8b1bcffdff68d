// The tool's system calls as strace sees them: a run traced, or stopped
// at a chosen call, and its trace read back. For tests where what reaches
// the disk, and in what order, is the point.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Why strace cannot follow the tool here (under Wine or a wrapper, not
// installed, not allowed to trace); empty where it can.
std::string why_no_strace();

// One system call of a trace written with -y: its name, its arguments as
// strace shows them (a descriptor with the path behind it,
// "3</tmp/x/new/a.tmp>"), and its result.
struct SystemCall {
    std::string name;
    std::string args;
    long long result = -1;
    std::string line;  // as strace wrote it
    // The arguments hold this text.
    bool names(const std::string& text) const { return args.find(text) != std::string::npos; }
    // The path of the descriptor that the call is on ("3</tmp/x/a>" first);
    // empty where it is on none.
    std::string descriptor_path() const;
};

// The calls of a trace written by strace -qq -y, with or without -f.
std::vector<SystemCall> calls_of_trace(const std::string& trace);

// Runs the tool with `args` in `cwd` under strace with `options` (e.g.
// "-e trace=openat"; -f -qq -y are given), standard input from /dev/null and
// its output to /dev/null, and returns its calls; `status` gets strace's
// exit status, which is the tool's.
std::vector<SystemCall> traced_run(const std::string& cwd, const std::vector<std::string>& args,
                                   const std::string& options, int* status = nullptr);

// Runs the tool with `args` in `cwd`, killed (SIGKILL) as it enters its
// `number`th call (counted from 1) named `name`: that call never happens.
void run_killed_at(const std::string& cwd, const std::vector<std::string>& args, const std::string& name, int number);

// The index of the first call from `from` on for which `matches` holds,
// and of the last one; -1 where there is none.
int first_call(const std::vector<SystemCall>& calls, const std::function<bool(const SystemCall&)>& matches,
               int from = 0);
int last_call(const std::vector<SystemCall>& calls, const std::function<bool(const SystemCall&)>& matches);
// The calls as strace wrote them, for a failure message.
std::string trace_text(const std::vector<SystemCall>& calls);
