// The tool's own files in the new directory that it writes whole at once
// (the page of every sound): each goes through a temporary name that the
// journal knows before the file exists, and a rename, so that a file of
// that name is never half written and a killed run's temporary file is
// tidied by the next run (leftovers.h knows the temporary names).
#pragma once

#include <string>

#include "soundfiles/journal.h"

// The page of every slot's sound, in the new directory.
constexpr const char* kPageName = "BRV_SOUNDS.html";

// Puts `bytes` in the new directory `dir` as `name`, in place of what that
// name held: written whole under the temporary name "NAME.PID.tmp", which
// the journal is told before it is created and once it is gone, then
// renamed. False with the reason in `why` where it could not be put in
// place; the temporary file is then removed, and the name keeps what it
// held.
[[nodiscard]] bool write_own_file(const std::string& dir, const std::string& name, const std::string& bytes,
                                  Journal& journal, std::string& why);
