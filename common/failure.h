// Why a step failed: the one thing that every layer above the platform
// hands up when it fails. The layer that finds the trouble fills it in and
// returns false; it prints nothing. Run control alone turns a Failure into
// the lines the tool prints, so each failure is told once, by one owner.
//
// The platform layer below hands up only the system's reason (a
// `std::string* why`), which the layer above puts into `reason`.
#pragma once

#include <string>
#include <vector>

struct Failure {
    // What failed, in the tool's own words: whole lines, each ending in a
    // line break (the first line is often a message of the tool's first
    // versions, kept word for word).
    std::string what;
    // The file it concerns, and why: the system's reason, or what is wrong
    // with the file. Printed after `what` as "  PATH: REASON".
    std::string path;
    std::string reason;
    // The step stopped because the disk (or a quota, or a limit on a
    // file's size) had no room for more.
    bool out_of_space = false;
    // A step that tells every problem in one run (the files a patch list
    // names) lists them here, each as whole lines, in the order found.
    std::vector<std::string> problems;
    // What kind of trouble with a file, where run control words kinds
    // apart.
    enum class Kind { kOther, kUnopened, kUnreadable };
    Kind kind = Kind::kOther;
    // The run log gets the lines as well as the console (most failures of
    // the phases); false for what the console alone says.
    bool log_too = true;

    // Fills in what, path and reason; false, so that a step can end with
    // `return failure.set(...)`.
    bool set(std::string what_failed, std::string file = std::string(), std::string why = std::string());
    // The lines as the tool prints them: `what`, then the reason line where
    // there is a path (or a reason alone, indented), then every problem.
    std::string text() const;
    bool empty() const { return what.empty() && reason.empty() && problems.empty(); }
};

// The line that follows a message about a file that cannot be opened,
// created, read, written or replaced: "  PATH: REASON\n".
std::string reason_line(const std::string& path, const std::string& reason);
