// A failure to inject into the tool, loaded with LD_PRELOAD: rename() fails
// with EIO when it would put a temporary file (a name holding ".tmp") in
// place of a file whose name ends in $BREVALT_TEST_FAIL_RENAME_TO. Every
// other rename, the restoring of an earlier file among them, goes through.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const char* text, const char* tail) {
    const size_t n = strlen(text);
    const size_t m = strlen(tail);
    return n >= m && strcmp(text + n - m, tail) == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    using RenameFunction = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<RenameFunction>(dlsym(RTLD_NEXT, "rename"));
    const char* target = getenv("BREVALT_TEST_FAIL_RENAME_TO");
    if (target != nullptr && strstr(from, ".tmp") != nullptr && ends_with(to, target)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}
