// Writes a benchmark archive shaped like a real game's sound archive:
//   DIR/old/soundidx.mul, DIR/old/sound.mul   3,000 sounds in 4,096 slots, empty
//                                             slots between them; most sounds of
//                                             5 KB to 200 KB, a few of several MB,
//                                             the biggest 4 MiB; 150 MiB in all
//   DIR/patch/patch_list.txt                  replaces 50 of the sounds
//   DIR/patch/new_sound_NN.wav                the 50 replacement WAV files
// COUNT (default 3,000) sounds instead, their total size in proportion.
// SCALE (1, 2, 4, ...) multiplies the archive's size: the small sounds grow
// by SCALE and take up what the big ones cannot, for no sound grows past
// 4 MiB. So the tool's memory, which follows the biggest sound, can be
// compared between scales.
// The sounds are the same on every run: the generator's random numbers start
// from a fixed seed.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sample/archive_builder.h"
#include "slots/slot_table.h"
#include "soundfiles/archive.h"

namespace {

// How many sounds: 3,000 unless the command line asks for another count.
int sound_count = 3000;
constexpr int kReplacedCount = 50;
constexpr double kTotalBytes = 150.0 * 1024 * 1024;  // at scale 1
constexpr double kSmallMin = 5.0 * 1024;
constexpr double kSmallMax = 200.0 * 1024;
constexpr uint32_t kBiggest = 4 * 1024 * 1024;  // at scale 1
// The few big sounds besides the biggest one, in MiB at scale 1.
constexpr double kBigSizes[] = {0.6, 0.8, 1.0, 1.2, 1.5, 1.8, 2.0, 2.4, 2.8, 3.2, 3.6};
constexpr int kBigCount = static_cast<int>(sizeof(kBigSizes) / sizeof(kBigSizes[0])) + 1;

const char* const kWords[] = {"sword", "door",  "step",   "bird",    "wolf", "magic", "spell",
                              "coins", "drip",  "splash", "thunder", "bell", "horse", "dragon",
                              "arrow", "chest", "fire",   "water",   "wind", "ghost", "crowd"};

// xorshift64*: small and the same on every platform.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

uint32_t whole_frames(double bytes) {
    return static_cast<uint32_t>(bytes / 4.0) * 4;  // stereo 16-bit: 4 bytes a frame
}

// Small sizes lie in [low, high], log-distributed and leaning to the low
// end by the power `lean`: low * (high / low) ^ (u ^ lean).
double small_size(double u, double lean, double low, double high) {
    return low * std::pow(high / low, std::pow(u, lean));
}

// Sample byte counts of all sounds, the big ones spread among the small.
std::vector<uint32_t> sound_sizes(Random& random, double scale) {
    std::vector<uint32_t> big;
    big.push_back(kBiggest);
    for (double mib : kBigSizes) big.push_back(whole_frames(mib * 1024 * 1024));
    double big_total = 0;
    for (uint32_t& size : big) {
        size = std::min(whole_frames(static_cast<double>(size) * scale), kBiggest);
        big_total += static_cast<double>(size + kTitleSize);
    }
    const int small_count = sound_count - kBigCount;
    std::vector<double> draws(small_count);
    for (double& u : draws) u = random.unit();
    const double low = kSmallMin * scale;
    const double high = std::min(kSmallMax * scale, static_cast<double>(kBiggest));
    const double wanted = kTotalBytes * scale * sound_count / 3000.0 - big_total - small_count * double{kTitleSize};
    // A larger lean makes the small sounds smaller: find the one that fills
    // the wanted total.
    double lean_low = 0.05;
    double lean_high = 20.0;
    for (int step = 0; step < 60; ++step) {
        const double lean = (lean_low + lean_high) / 2;
        double sum = 0;
        for (double u : draws) sum += small_size(u, lean, low, high);
        if (sum > wanted) {
            lean_low = lean;
        } else {
            lean_high = lean;
        }
    }
    std::vector<uint32_t> sizes;
    for (double u : draws) sizes.push_back(whole_frames(small_size(u, lean_low, low, high)));
    // Put the big sounds at random places among the small ones.
    for (uint32_t size : big) {
        const auto at = static_cast<long>(random.next() % (sizes.size() + 1));
        sizes.insert(sizes.begin() + at, size);
    }
    return sizes;
}

// sound_count different slots in ascending order, empty slots between them.
std::vector<int> used_slots(Random& random) {
    std::vector<int> slots(kSlotCount);
    for (int i = 0; i < kSlotCount; ++i) slots[i] = i;
    for (int i = kSlotCount - 1; i > 0; --i) {
        std::swap(slots[i], slots[random.next() % static_cast<uint64_t>(i + 1)]);
    }
    slots.resize(sound_count);
    std::sort(slots.begin(), slots.end());
    return slots;
}

// Noise-like sample bytes; each sound takes its bytes from its own place.
Bytes noise_pool(Random& random) {
    Bytes pool(kBiggest + 65536);
    for (size_t i = 0; i + 8 <= pool.size(); i += 8) {
        const uint64_t v = random.next();
        for (int b = 0; b < 8; ++b) pool[i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    return pool;
}

bool write_archive(const std::string& old_dir, const std::vector<int>& slots, const std::vector<uint32_t>& sizes,
                   const Bytes& pool, Random& random) {
    File data;
    if (!data.open(old_dir + "/sound.mul", "wb", nullptr)) return false;
    std::vector<IndexRecord> records = empty_index();
    uint32_t offset = 0;
    bool ok = true;
    for (int i = 0; i < sound_count && ok; ++i) {
        const std::string title =
            std::to_string(i) + "_" + kWords[random.next() % (sizeof(kWords) / sizeof(kWords[0]))] + ".wav";
        const Bytes field = title_field(title);
        const uint32_t length = static_cast<uint32_t>(kTitleSize) + sizes[i];
        records[slots[i]] = {offset, length, static_cast<uint16_t>(slots[i] + 1), 0};
        offset += length;
        ok = data.write(field.data(), field.size(), nullptr) &&
             data.write(pool.data() + random.next() % 65536, sizes[i], nullptr);
    }
    ok = data.close(nullptr) && ok;
    return ok && write_file(old_dir + "/soundidx.mul", index_file(records));
}

bool write_patch(const std::string& patch_dir, const std::vector<int>& slots, const std::vector<uint32_t>& sizes,
                 const Bytes& pool, Random& random) {
    std::string list;
    for (int n = 0; n < kReplacedCount; ++n) {
        // Every 60th sound, spread over the whole archive; a replacement has
        // the size of its neighbour.
        const int i = n * (sound_count / kReplacedCount) + 7;
        const uint32_t size = sizes[(i + 1) % sound_count];
        const std::string name = "new_sound_" + std::to_string(n) + ".wav";
        const size_t from = random.next() % 65536;
        const Bytes samples(pool.begin() + static_cast<long>(from), pool.begin() + static_cast<long>(from + size));
        if (!write_file(patch_dir + "/" + name, wav_file(samples))) return false;
        list += std::to_string(slots[i]) + "#" + name + "\n";
    }
    return write_file(patch_dir + "/patch_list.txt", Bytes(list.begin(), list.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4 || argv[1][0] == '-') {
        // An option such as --help is never taken for a directory name.
        printf("usage: make_bench_archive DIR [SCALE [COUNT]]\n");
        return argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) ? 0 : 1;
    }
    const std::string dir = argv[1];
    const double scale = argc == 3 ? strtod(argv[2], nullptr) : 1.0;
    if (!(scale >= 0.1 && scale <= 16)) {
        printf("SCALE must lie between 0.1 and 16\n");
        return 1;
    }
    if (argc == 4) {
        sound_count = atoi(argv[3]);
        if (sound_count < 100 || sound_count > 4000) {
            printf("COUNT must lie between 100 and 4000\n");
            return 1;
        }
    }
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/old").c_str(), 0755);
    mkdir((dir + "/patch").c_str(), 0755);

    Random random;
    const std::vector<int> slots = used_slots(random);
    const std::vector<uint32_t> sizes = sound_sizes(random, scale);
    const Bytes pool = noise_pool(random);
    if (!write_archive(dir + "/old", slots, sizes, pool, random) ||
        !write_patch(dir + "/patch", slots, sizes, pool, random)) {
        printf("cannot write the benchmark archive into %s\n", dir.c_str());
        return 1;
    }
    uint64_t total = 0;
    int small = 0;
    for (uint32_t size : sizes) {
        total += size + kTitleSize;
        if (size + kTitleSize >= size_t{5120} && size + kTitleSize <= size_t{204800}) ++small;  // 5 KiB to 200 KiB
    }
    printf("%d sounds, %.1f MiB, biggest %u bytes, %d of 5 KiB to 200 KiB, %d replaced\n", sound_count,
           static_cast<double>(total) / (1024 * 1024), *std::max_element(sizes.begin(), sizes.end()), small,
           kReplacedCount);
    return 0;
}
