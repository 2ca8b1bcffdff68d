// The clock as the tool sees it, moved by the tests, loaded with
// LD_PRELOAD: BREVALT_TEST_CLOCK_SHIFT_MS=N makes the wall clock read N
// milliseconds later (or earlier, for a negative N) than it is, so that a
// test can make the files around it look long settled, or made just now,
// without waiting. File times themselves come from the system and are not
// moved. Every other clock goes through.
#include <dlfcn.h>
#include <time.h>

#include <cstdlib>

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
    using ClockFunction = int (*)(clockid_t, struct timespec*);
    static const auto real = reinterpret_cast<ClockFunction>(dlsym(RTLD_NEXT, "clock_gettime"));
    const int result = real(clock, now);
    const char* shift = getenv("BREVALT_TEST_CLOCK_SHIFT_MS");
    if (result != 0 || shift == nullptr || (clock != CLOCK_REALTIME && clock != CLOCK_REALTIME_COARSE)) {
        return result;
    }
    const long long nanoseconds =
        static_cast<long long>(now->tv_sec) * 1000000000LL + now->tv_nsec + strtoll(shift, nullptr, 10) * 1000000LL;
    now->tv_sec = static_cast<time_t>(nanoseconds / 1000000000LL);
    now->tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return result;
}

// BREVALT_TEST_SLOW_SYNC_MS=N: every fdatasync() and fsync() first waits N
// milliseconds, as a slow disk's would, so that a run lasts as long as a
// test needs.
namespace {

void wait_as_a_slow_disk() {
    const char* slow = getenv("BREVALT_TEST_SLOW_SYNC_MS");
    if (slow == nullptr) return;
    const long long ms = strtoll(slow, nullptr, 10);
    struct timespec pause = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

}  // namespace

extern "C" int fdatasync(int fd) {
    using SyncFunction = int (*)(int);
    static const auto real = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, "fdatasync"));
    wait_as_a_slow_disk();
    return real(fd);
}

extern "C" int fsync(int fd) {
    using SyncFunction = int (*)(int);
    static const auto real = reinterpret_cast<SyncFunction>(dlsym(RTLD_NEXT, "fsync"));
    wait_as_a_slow_disk();
    return real(fd);
}
