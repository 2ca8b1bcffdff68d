/*
 * Fills in a Failure and renders it: set stores the three texts and returns false, and text joins
 * what, a reason line and every problem.
 */
#include "common/failure.h"

#include <utility>

bool Failure::set(std::string what_failed, std::string file, std::string why) {
    what = std::move(what_failed);
    path = std::move(file);
    reason = std::move(why);
    return false;
}

std::string Failure::text() const {
    std::string lines = what;
    if (!path.empty()) {
        lines += reason_line(path, reason);
    } else if (!reason.empty()) {
        lines += "  " + reason + "\n";
    }
    for (const std::string& problem : problems) lines += problem;
    return lines;
}

std::string reason_line(const std::string& path, const std::string& reason) {
    return "  " + path + ": " + reason + "\n";
}
