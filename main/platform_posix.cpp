// POSIX side of main/platform.h.
#ifndef _WIN32
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/interrupt.h"
#include "common/report.h"
#include "main/platform.h"

const char* const kPathSeparator = "/";

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void wait_for_key() {
    if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return;
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSAFLUSH drops the keys typed during the run: only a key pressed
    // from now on ends the wait.
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return;
    say("press a key to close\n");
    flush_console();
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // A Ctrl-C that comes just before poll() starts would not interrupt it:
    // the wait looks at the request to stop four times a second as well.
    while (!interrupted()) {
        const int ready = poll(&input, 1, 250);
        if (ready == 0) continue;
        if (ready > 0) {
            // The key is read, so that the shell does not get it; the rest of
            // a key that sends several bytes (an arrow key) is dropped.
            char key[16];
            if (read(STDIN_FILENO, key, sizeof key) < 0) {
                // nothing to do: the wait is over either way
            }
            tcflush(STDIN_FILENO, TCIFLUSH);
            break;
        }
        if (ready < 0 && errno == EINTR) continue;
        break;  // no input to wait on
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}
#endif
