// Windows side of the sound-file module.
#ifdef _WIN32
#include <cstring>

#include "soundfiles/soundfiles.h"

bool title_is_safe_file_name(const char* title) {
    return strpbrk(title, "/\\:") == nullptr;
}
#endif
