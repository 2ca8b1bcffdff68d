// Runs a command and appends its wall time, peak memory and the bytes it
// wrote to files to a file:
//   bench_exec RESULT_FILE COMMAND [ARGS...]
// writes one line "SECONDS MAX_RSS_KIB EXIT_STATUS BYTES_WRITTEN". The bytes
// written are the kernel's count of file output blocks (512 bytes each),
// charged when the command's writes reach the page cache. The command
// inherits standard input and output, so the caller redirects them.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_exec RESULT_FILE COMMAND [ARGS...]\n");
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        // interrupted by a signal: wait again
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds =
        static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* out = fopen(argv[1], "a");
    if (out == nullptr) {
        perror(argv[1]);
        return 2;
    }
    fprintf(out, "%.6f %ld %d %ld\n", seconds, usage.ru_maxrss, exit_status, usage.ru_oublock * 512);
    return fclose(out) == 0 ? 0 : 2;
}
