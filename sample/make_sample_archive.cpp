// Writes a small sample archive to try the tool on:
//   DIR/old/soundidx.mul, DIR/old/sound.mul   a dozen short synthesized sounds
//   DIR/new/patch_list.txt                    replaces one sound, fills one empty slot
//   DIR/new/my_whistle.wav, DIR/new/my_drum.wav
// Then: brevalt DIR/old DIR/new
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "sample/archive_builder.h"

#ifdef _WIN32
#include <direct.h>
// On POSIX the new directory gets mode 0755; _mkdir takes no mode.
#define make_dir(path) _mkdir(path)
#else
#define make_dir(path) mkdir(path, 0755)
#endif

namespace {

// Matches the 11025 Hz rate of the accepted WAV form, so the durations below hold on playback.
constexpr double kRate = 11025.0;
constexpr double kPi = 3.14159265358979323846;

// Stereo 16-bit samples of a tone that glides from f0 to f1 and fades out.
Bytes tone(double seconds, double f0, double f1, double noise = 0.0) {
    // For example, 0.4 seconds gives 4410 frames, and at four bytes per frame (two 16-bit
    // channels) that is 17640 bytes.
    const int frames = static_cast<int>(seconds * kRate);
    Bytes out;
    out.reserve(static_cast<size_t>(frames) * 4);
    double phase = 0.0;
    // A fixed seed makes every run produce the same hiss and so the same files.
    unsigned seed = 12345;
    for (int n = 0; n < frames; ++n) {
        const double t = n / static_cast<double>(frames);
        // The phase grows by the current frequency, which moves in a straight line from f0 to f1
        // across the sound.
        phase += 2.0 * kPi * (f0 + (f1 - f0) * t) / kRate;
        seed = seed * 1103515245U + 12345U;
        // Bits 16 to 30 of the generator give 0 to 32767; dividing by 16384 and subtracting 1
        // spreads them over about -1 to 1, scaled by noise.
        const double hiss = noise * ((static_cast<double>((seed >> 16) & 0x7FFF) / 16384.0) - 1.0);
        // Tone and hiss are weighted so their sum stays within 1 in size. The (1 - t) factor fades
        // the sound to silence, and the peak of 12000 stays inside the int16_t range.
        const double value = (std::sin(phase) * (1.0 - noise) + hiss) * (1.0 - t) * 12000.0;
        const auto sample = static_cast<int16_t>(value);
        for (int channel = 0; channel < 2; ++channel) {
            // Little-endian, with the same sample written to both channels.
            out.push_back(static_cast<uint8_t>(sample & 0xFF));
            out.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage =
        "usage: make_sample_archive DIR\n"
        "writes a sample archive of a dozen sounds into DIR/old, and a patch list with two\n"
        "WAV files into DIR/new; then: brevalt DIR/old DIR/new\n";
    // Help goes to standard output with exit code 0; any other bad call prints the same text and
    // returns 1.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s", usage.c_str());
        return 0;
    }
    // A directory that starts with "-" is most likely a mistyped option.
    if (argc != 2 || argv[1][0] == '-') {
        printf("%s", usage.c_str());
        return 1;
    }
    const std::string dir = argv[1];
    const std::string old_dir = dir + "/old";
    const std::string new_dir = dir + "/new";
    // The results are not checked: a directory that already exists fails here without harm, and
    // any real failure shows up when a write below fails.
    make_dir(dir.c_str());
    make_dir(old_dir.c_str());
    make_dir(new_dir.c_str());

    // Slot 6 stays empty between the sounds.
    const std::vector<ArchiveSound> sounds = {
        {0, "bell.wav", tone(0.4, 880, 870)},
        {1, "door_open.wav", tone(0.3, 200, 120, 0.3)},
        {2, "door_close.wav", tone(0.25, 150, 90, 0.4)},
        {3, "bird.wav", tone(0.3, 2000, 3200)},
        {4, "sword_hit.wav", tone(0.2, 600, 300, 0.7)},
        {5, "drip.wav", tone(0.15, 1200, 400)},
        {7, "thunder.wav", tone(0.5, 60, 40, 0.8)},
        {8, "coins.wav", tone(0.2, 2500, 2400, 0.2)},
        {9, "footstep.wav", tone(0.1, 100, 80, 0.6)},
        {10, "magic.wav", tone(0.5, 300, 1500)},
        {11, "wolf.wav", tone(0.5, 500, 700, 0.1)},
        {12, "splash.wav", tone(0.3, 800, 200, 0.9)},
    };
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    // Each line names a slot and a file: slot 3 already holds a sound, while slot 6 is absent from
    // the list above.
    const std::string patch_list =
        "3#my_whistle.wav\n"
        "6#my_drum.wav\n";
    // The || chain stops at the first failed write, and the rest are not attempted.
    if (!write_file(old_dir + "/soundidx.mul", index) || !write_file(old_dir + "/sound.mul", data) ||
        !write_file(new_dir + "/my_whistle.wav", wav_file(tone(0.4, 1500, 1700))) ||
        !write_file(new_dir + "/my_drum.wav", wav_file(tone(0.3, 90, 50, 0.5))) ||
        !write_file(new_dir + "/patch_list.txt", Bytes(patch_list.begin(), patch_list.end()))) {
        printf("cannot write the sample archive into %s\n", dir.c_str());
        return 1;
    }
    printf("sample archive written: %s (12 sounds), patch list and two WAV files in %s\n", old_dir.c_str(),
           new_dir.c_str());
    return 0;
}
