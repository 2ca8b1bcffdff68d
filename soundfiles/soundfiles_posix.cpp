// POSIX side of the sound-file module.
#ifndef _WIN32
#include "soundfiles/soundfiles.h"

// Only the separator is not allowed in a POSIX name; white space is allowed
// but cannot be written in a patch line.
bool title_byte_fits_file_name(unsigned char c) {
    return c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' &&
           c != '\r';
}
#endif
