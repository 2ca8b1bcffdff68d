// POSIX side of the sound-file module.
#ifndef _WIN32
#include <cstring>

#include "soundfiles/soundfiles.h"

bool title_is_safe_file_name(const char* title) { return strchr(title, '/') == nullptr; }
#endif
