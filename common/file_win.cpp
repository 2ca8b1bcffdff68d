// Windows side of common/file.h.
#ifdef _WIN32
#include <windows.h>

#include <cstdio>

#include "common/file.h"

bool seek_to(FILE* f, uint64_t offset) {
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    // A plain rename does not replace an existing file on Windows.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#endif
