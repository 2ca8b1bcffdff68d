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
