#include "wav/libraries.h"

#include "platform/platform.h"

#if !defined(BREVALT_SNDFILE_NAME) || !defined(BREVALT_SOXR_NAME)
#error "the build names the files of libsndfile and libsoxr (BREVALT_SNDFILE_NAME, BREVALT_SOXR_NAME)"
#endif

namespace {

// What the first load found, for the rest of the process.
struct Loaded {
    bool tried = false;
    bool ok = false;
    std::string library;  // the file name of the library that failed
    std::string why;
    ConversionCalls calls;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

// Sets `function` to the function of that name in `library`.
template <typename Function>
bool find(const SharedLibrary& library, const char* name, Function& function, std::string& why) {
    function = reinterpret_cast<Function>(library.function(name, &why));
    return function != nullptr;
}

// Each function by the name of the member it goes to, which is the
// library's own name for it.
#define BREVALT_FIND(function) find(library, #function, calls.function, why)

bool load_sndfile(ConversionCalls& calls, std::string& why) {
    SharedLibrary library;
    return library.load(BREVALT_SNDFILE_NAME, &why) && BREVALT_FIND(sf_open_virtual) && BREVALT_FIND(sf_close) &&
           BREVALT_FIND(sf_command) && BREVALT_FIND(sf_error) && BREVALT_FIND(sf_strerror) &&
           BREVALT_FIND(sf_readf_short) && BREVALT_FIND(sf_readf_double) && BREVALT_FIND(sf_version_string);
}

bool load_soxr(ConversionCalls& calls, std::string& why) {
    SharedLibrary library;
    return library.load(BREVALT_SOXR_NAME, &why) && BREVALT_FIND(soxr_quality_spec) && BREVALT_FIND(soxr_io_spec) &&
           BREVALT_FIND(soxr_runtime_spec) && BREVALT_FIND(soxr_create) && BREVALT_FIND(soxr_set_input_fn) &&
           BREVALT_FIND(soxr_output) && BREVALT_FIND(soxr_error) && BREVALT_FIND(soxr_delete) &&
           BREVALT_FIND(soxr_version);
}

#undef BREVALT_FIND

}  // namespace

bool load_conversion_libraries(std::string& library, std::string& why) {
    Loaded& state = loaded();
    if (!state.tried) {
        state.tried = true;
        // A library that is loaded stays loaded, whatever comes after: the
        // table is used only where both are complete.
        ConversionCalls calls;
        if (!load_sndfile(calls, state.why)) {
            state.library = BREVALT_SNDFILE_NAME;
        } else if (!load_soxr(calls, state.why)) {
            state.library = BREVALT_SOXR_NAME;
        } else {
            state.calls = calls;
            state.ok = true;
        }
    }
    library = state.library;
    why = state.why;
    return state.ok;
}

const ConversionCalls& lib() { return loaded().calls; }
