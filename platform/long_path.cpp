#include "platform/long_path.h"

#include <vector>

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// The parts of a path after its root, "." and ".." resolved; ".." stops at
// the root.
void add_parts(const std::string& path, size_t from, std::vector<std::string>& parts) {
    std::string part;
    for (size_t i = from; i <= path.size(); ++i) {
        if (i < path.size() && !is_separator(path[i])) {
            part += path[i];
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (part != "." && !part.empty()) {
            // Windows drops the dots and blanks that end a part of a plain
            // path; the long form would keep them.
            while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
            if (!part.empty()) parts.push_back(part);
        }
        part.clear();
    }
}

// The root of an absolute path ("C:" or "\\server\share") and where the
// rest begins.
std::string root_of(const std::string& path, size_t& rest) {
    if (is_drive(path)) {
        rest = 2;
        return path.substr(0, 2);
    }
    // \\server\share
    size_t at = 2;
    while (at < path.size() && is_separator(path[at])) ++at;
    const size_t server_end = path.find_first_of("\\/", at);
    if (server_end == std::string::npos) {
        rest = path.size();
        return "\\\\" + path.substr(at);
    }
    size_t share_end = path.find_first_of("\\/", server_end + 1);
    if (share_end == std::string::npos) share_end = path.size();
    rest = share_end;
    return "\\\\" + path.substr(at, server_end - at) + "\\" + path.substr(server_end + 1, share_end - server_end - 1);
}

}  // namespace

std::string windows_long_path(const std::string& path, const std::string& current_directory) {
    if (path.compare(0, 4, "\\\\?\\") == 0 || path.compare(0, 4, "\\\\.\\") == 0) return path;
    const bool unc = path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
    const bool drive_absolute = is_drive(path) && path.size() >= 3 && is_separator(path[2]);
    std::string absolute;
    if (unc || drive_absolute) {
        absolute = path;
    } else if (is_drive(path)) {
        // "C:name": relative to that drive's current directory, which is
        // only known for the current drive.
        const bool same_drive = is_drive(current_directory) && (current_directory[0] | 0x20) == (path[0] | 0x20);
        absolute = same_drive ? current_directory + "\\" + path.substr(2) : path.substr(0, 2) + "\\" + path.substr(2);
    } else if (!path.empty() && is_separator(path[0])) {
        size_t rest = 0;
        absolute = root_of(current_directory, rest) + path;  // "\name": the current drive's root
    } else {
        absolute = current_directory + "\\" + path;
    }
    size_t rest = 0;
    const std::string root = root_of(absolute, rest);
    std::vector<std::string> parts;
    add_parts(absolute, rest, parts);
    std::string long_path = root[0] == '\\' ? "\\\\?\\UNC\\" + root.substr(2) : "\\\\?\\" + root;
    for (const std::string& part : parts) long_path += "\\" + part;
    if (parts.empty()) long_path += "\\";
    return long_path;
}
