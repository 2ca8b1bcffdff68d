// POSIX side of main/platform.h.
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "main/platform.h"

const char* const kPathSeparator = "/";

bool same_directory(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void wait_for_key() {
    if (isatty(STDIN_FILENO) == 0) return;
    // Without canonical mode a single key makes the input readable; poll()
    // then blocks until that happens and the key stays in the input.
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (poll(&input, 1, -1) < 0) {
        // interrupted by a signal: wait again
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
#endif
