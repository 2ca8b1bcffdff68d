// Windows side of the sound-file module.
#ifdef _WIN32
#include <cstring>

#include "soundfiles/soundfiles.h"

// Windows names take neither the separators nor <>:"|?* nor control bytes
// (white space among them); a blank cannot be written in a patch line.
bool title_byte_fits_file_name(unsigned char c) {
    return c >= 0x20 && c != ' ' && strchr("/\\:<>\"|?*", c) == nullptr;
}
#endif
