/*
 * Computes XXH3-64 hashes of memory, text and files. A Hasher keeps XXH3's streaming state in its
 * own aligned buffer, built in place and then reset, so bytes can be fed in pieces. With
 * BREVALT_XXH3_DISPATCH defined, the one-shot and update calls go to xxHash's dispatcher;
 * otherwise macros map them to the plain inline functions.
 */
#include "common/hash.h"

#include <new>
#include <vector>

#include "platform/platform.h"

#define XXH_INLINE_ALL
#include "third_party/xxhash/xxhash.h"

#ifdef BREVALT_XXH3_DISPATCH
// xxHash's dispatcher (third_party/xxhash/xxh_x86dispatch.c): the same
// functions with the widest vectors the processor has. Declared here as it
// defines them: its own header declares them static where xxHash is
// compiled inline.
extern "C" {
XXH64_hash_t XXH3_64bits_dispatch(const void* input, size_t len);
XXH_errorcode XXH3_64bits_update_dispatch(XXH3_state_t* state, const void* input, size_t len);
}
#else
#define XXH3_64bits_dispatch XXH3_64bits
#define XXH3_64bits_update_dispatch XXH3_64bits_update
#endif

namespace {

// std::launder yields a usable pointer to the state object that the constructor placed in the byte
// buffer.
XXH3_state_t* state_of(unsigned char* bytes) { return std::launder(reinterpret_cast<XXH3_state_t*>(bytes)); }
const XXH3_state_t* state_of(const unsigned char* bytes) {
    return std::launder(reinterpret_cast<const XXH3_state_t*>(bytes));
}

}  // namespace

Hasher::Hasher() {
    static_assert(sizeof(XXH3_state_t) <= sizeof(state_), "XXH3's state fits the Hasher");
    static_assert(alignof(XXH3_state_t) <= 64, "XXH3's state is aligned in the Hasher");
    // The state object must exist in the buffer before reset fills it.
    new (state_) XXH3_state_t;
    reset();
}

void Hasher::reset() { (void)XXH3_64bits_reset(state_of(state_)); }

void Hasher::update(const void* data, size_t size) {
    // An empty piece is skipped, so a null pointer with size zero never reaches xxHash.
    if (size > 0) (void)XXH3_64bits_update_dispatch(state_of(state_), data, size);
}

uint64_t Hasher::digest() const { return XXH3_64bits_digest(state_of(state_)); }

uint64_t hash_bytes(const void* data, size_t size) { return XXH3_64bits_dispatch(data, size); }

uint64_t hash_text(const std::string& text) { return hash_bytes(text.data(), text.size()); }

bool hash_file(const std::string& path, uint64_t& hash, uint64_t& size) {
    File file;
    if (!file.open_plain(path, "rb", nullptr)) return false;
    file.unbuffered();
    std::vector<uint8_t> chunk(65536);
    Hasher hasher;
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        // A read error returns false, leaving hash and size untouched.
        if (!file.read(chunk.data(), chunk.size(), got, nullptr)) return false;
        if (got == 0) break;
        hasher.update(chunk.data(), got);
        total += got;
    }
    hash = hasher.digest();
    size = total;
    return true;
}
