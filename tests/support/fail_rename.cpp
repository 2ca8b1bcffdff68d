// Faults to inject into the tool, loaded with LD_PRELOAD. The calls that
// fail, fail with EIO ("Input/output error"); every other call goes
// through, at once unless a rename is made slow.
//
// BREVALT_TEST_FAIL_RENAME_TO=TAIL: rename() (or renameat2()) fails when it would put a
// temporary file (a name holding ".tmp") in place of a file whose name
// ends in TAIL.
//
// BREVALT_TEST_FAIL=RULE;RULE;... for a fault of several steps, each RULE
// one of
//   rename FROM>TO   rename() of a name ending in FROM to one ending in TO
//   unlink PATH      unlink() or remove() of a name ending in PATH
// and either followed by "@N" to fail only the Nth call that it matches
// (counted from 1 in each process) instead of every one.
//
// BREVALT_TEST_SIGNAL_AT_RENAME=SIGNUM TAIL: rename() of a file to a name
// ending in TAIL first sends the process the signal SIGNUM, then goes
// through: a request to stop that comes at that very step.
//
// BREVALT_TEST_SLOW_RENAME=TAIL BEFORE AFTER: rename() of a file to a name
// ending in TAIL waits BEFORE milliseconds, renames, and waits AFTER
// milliseconds more: a slow disk at that step, so that the clock moves on
// between what the tool does before it and after it.
#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const char* text, const char* tail, size_t tail_size) {
    const size_t n = strlen(text);
    return n >= tail_size && strncmp(text + n - tail_size, tail, tail_size) == 0;
}

constexpr int kMaxRules = 16;
// How many calls each rule of BREVALT_TEST_FAIL has matched so far.
int g_matched[kMaxRules] = {};

// True when a rule of BREVALT_TEST_FAIL of this kind ("rename" or
// "unlink") says that the call on `first` (and `second`, for a rename)
// fails.
bool rule_fails(const char* kind, const char* first, const char* second) {
    const char* rules = getenv("BREVALT_TEST_FAIL");
    if (rules == nullptr) return false;
    bool fails = false;
    int number = 0;
    for (const char* rule = rules; *rule != '\0' && number < kMaxRules; ++number) {
        const char* end = strchr(rule, ';');
        if (end == nullptr) end = rule + strlen(rule);
        while (*rule == ' ') ++rule;
        const size_t kind_size = strlen(kind);
        if (strncmp(rule, kind, kind_size) == 0 && rule[kind_size] == ' ') {
            const char* pattern = rule + kind_size + 1;
            const char* at = static_cast<const char*>(memchr(pattern, '@', static_cast<size_t>(end - pattern)));
            const char* pattern_end = at != nullptr ? at : end;
            const long nth = at != nullptr ? strtol(at + 1, nullptr, 10) : 0;
            const char* arrow =
                static_cast<const char*>(memchr(pattern, '>', static_cast<size_t>(pattern_end - pattern)));
            bool matches = false;
            if (second == nullptr && arrow == nullptr) {
                matches = ends_with(first, pattern, static_cast<size_t>(pattern_end - pattern));
            } else if (second != nullptr && arrow != nullptr) {
                matches = ends_with(first, pattern, static_cast<size_t>(arrow - pattern)) &&
                          ends_with(second, arrow + 1, static_cast<size_t>(pattern_end - arrow - 1));
            }
            if (matches) {
                ++g_matched[number];
                if (nth == 0 || nth == g_matched[number]) fails = true;
            }
        }
        rule = *end == ';' ? end + 1 : end;
    }
    return fails;
}

}  // namespace

namespace {

// True when the rules say that this rename fails.
bool rename_fails(const char* from, const char* to) {
    const char* target = getenv("BREVALT_TEST_FAIL_RENAME_TO");
    if (target != nullptr && strstr(from, ".tmp") != nullptr && ends_with(to, target, strlen(target))) {
        return true;
    }
    return rule_fails("rename", from, to);
}

void wait_milliseconds(long milliseconds) {
    if (milliseconds <= 0) return;
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The milliseconds to wait before and after a rename to `to`: none unless
// BREVALT_TEST_SLOW_RENAME says so.
void rename_delays(const char* to, long& before, long& after) {
    before = 0;
    after = 0;
    const char* slow = getenv("BREVALT_TEST_SLOW_RENAME");
    if (slow == nullptr) return;
    const char* end = strchr(slow, ' ');
    if (end == nullptr || !ends_with(to, slow, static_cast<size_t>(end - slow))) return;
    char* rest = nullptr;
    before = strtol(end, &rest, 10);
    after = strtol(rest, nullptr, 10);
}

void signal_at_rename(const char* to) {
    const char* signal_at = getenv("BREVALT_TEST_SIGNAL_AT_RENAME");
    if (signal_at == nullptr) return;
    char* tail = nullptr;
    const long signal_number = strtol(signal_at, &tail, 10);
    while (*tail == ' ') ++tail;
    if (ends_with(to, tail, strlen(tail))) raise(static_cast<int>(signal_number));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using RenameFunction = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    if (rename_fails(from, to)) {
        errno = EIO;
        return -1;
    }
    signal_at_rename(to);
    long before = 0;
    long after = 0;
    rename_delays(to, before, after);
    wait_milliseconds(before);
    const int result = real(from, to);
    const int saved = errno;
    wait_milliseconds(after);
    errno = saved;
    return result;
}

// The rename that refuses to replace a file goes through here.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    using RenameFunction = int (*)(int, const char*, int, const char*, unsigned);
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "renameat2"));
    if (rename_fails(from, to)) {
        errno = EIO;
        return -1;
    }
    signal_at_rename(to);
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* path) {
    using UnlinkFunction = int (*)(const char*);
    static const auto real = reinterpret_cast<UnlinkFunction>(dlsym(RTLD_NEXT, "unlink"));
    if (rule_fails("unlink", path, nullptr)) {
        errno = EIO;
        return -1;
    }
    return real(path);
}

extern "C" int remove(const char* path) {
    using RemoveFunction = int (*)(const char*);
    static const auto real = reinterpret_cast<RemoveFunction>(dlsym(RTLD_NEXT, "remove"));
    if (rule_fails("unlink", path, nullptr)) {
        errno = EIO;
        return -1;
    }
    return real(path);
}
