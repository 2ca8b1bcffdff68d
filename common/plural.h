// A count and the word for what is counted, in the plural where the count
// is not 1: "1 file", "3 files".
#pragma once

#include <cstdint>
#include <string>

inline std::string plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }
