// libsndfile and libsoxr, which the conversion calls through a table of
// their functions. A build that converts takes their headers (types,
// constants, declarations) but is not linked with them: they are loaded
// when a run first converts, so that a run that does not convert never
// loads them, nor the codecs that libsndfile brings with it. Only the
// conversion uses this (convert.h is the interface).
#pragma once

#include <sndfile.h>
#include <soxr.h>

#include <string>

// The functions the conversion calls, each under the library's own name and
// with the type of the library's own declaration. (soxr_strerror is a macro
// of soxr.h, not a function.)
struct ConversionCalls {
    // libsndfile
    decltype(&::sf_open_virtual) sf_open_virtual = nullptr;
    decltype(&::sf_close) sf_close = nullptr;
    decltype(&::sf_command) sf_command = nullptr;
    decltype(&::sf_error) sf_error = nullptr;
    decltype(&::sf_strerror) sf_strerror = nullptr;
    decltype(&::sf_readf_short) sf_readf_short = nullptr;
    decltype(&::sf_readf_double) sf_readf_double = nullptr;
    decltype(&::sf_version_string) sf_version_string = nullptr;
    // libsoxr
    decltype(&::soxr_quality_spec) soxr_quality_spec = nullptr;
    decltype(&::soxr_io_spec) soxr_io_spec = nullptr;
    decltype(&::soxr_runtime_spec) soxr_runtime_spec = nullptr;
    decltype(&::soxr_create) soxr_create = nullptr;
    decltype(&::soxr_set_input_fn) soxr_set_input_fn = nullptr;
    decltype(&::soxr_output) soxr_output = nullptr;
    decltype(&::soxr_error) soxr_error = nullptr;
    decltype(&::soxr_delete) soxr_delete = nullptr;
    decltype(&::soxr_version) soxr_version = nullptr;
};

// Loads libsndfile, then libsoxr, by the file names the build gives
// (BREVALT_SNDFILE_NAME, BREVALT_SOXR_NAME), and finds every function of
// the table in them: once per process, later calls tell how the first
// went. False with the file name of the library that could not be loaded,
// or that lacks a function, in `library`, and the reason in `why`.
[[nodiscard]] bool load_conversion_libraries(std::string& library, std::string& why);

// The table, every entry set, once load_conversion_libraries() has
// succeeded; not to be called before.
const ConversionCalls& lib();
