#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/plural.h"
#include "wav/wav.h"

namespace {

// A four-byte chunk identifier as text: printable ASCII as it is, other
// bytes as \xHH.
std::string chunk_id(const uint8_t* p) {
    std::string text = "\"";
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"' && p[i] != '\\') {
            text += static_cast<char>(p[i]);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", p[i]);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string format_name(uint16_t tag) {
    switch (tag) {
        case 1: return " (PCM)";
        case 3: return " (floating point)";
        case 6: return " (A-law)";
        case 7: return " (mu-law)";
        case 0xFFFE: return " (extensible)";
        default: return "";
    }
}

// The name that the sox command writes, beside the refused file.
std::string converted_name(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of("/\\");
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? path.substr(0, dot) : path) + "_11025.wav";
}

}  // namespace

std::string explain_wav_header(const std::string& path, const WavHeader& header, size_t header_bytes) {
    const uint8_t* h = header.data();
    std::string holds;
    if (header_bytes < 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
        holds = "  " + path + " is not a RIFF WAVE file\n";
    } else if (header_bytes < kWavHeaderSize) {
        holds = "  " + path + " ends inside its header, after " + std::to_string(header_bytes) + " bytes\n";
    } else if (memcmp(h + 12, "fmt ", 4) != 0) {
        holds = "  " + path + " has a " + chunk_id(h + 12) + " chunk where the format chunk must be\n";
    } else {
        const uint16_t tag = get_le16(h + 20);
        const uint32_t format_size = get_le32(h + 16);
        holds = "  " + path + " holds format tag " + std::to_string(tag) + format_name(tag) + ", " +
                plural(get_le16(h + 22), "channel") + ", " + std::to_string(get_le32(h + 24)) +
                " samples per second, " + std::to_string(get_le16(h + 34)) + " bits per sample";
        if (format_size != 16) holds += ", in a format chunk of " + std::to_string(format_size) + " bytes";
        holds += "\n";
        if (format_size == 16 && memcmp(h + 36, "data", 4) != 0) {
            holds += "  it has a " + chunk_id(h + 36) + " chunk where the data chunk must be\n";
        }
    }
    std::string converted;
    const std::string command = sox_command(path, converted);
    return holds +
           "  the archive takes format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits "
           "per sample, and the data right after a 16-byte format chunk\n"
           "  convert it with: " +
           command + "\n" + "  and name " + converted +
           " in patch_list.txt\n"
           "  or run brevalt with --convert to convert it\n";
}

std::string sox_command(const std::string& path, std::string& converted) {
    const std::string converted_path = converted_name(path);
    const size_t slash = converted_path.find_last_of("/\\");
    converted = converted_path.substr(slash == std::string::npos ? 0 : slash + 1);
    return "sox \"" + path + "\" -r 11025 -c 2 -b 16 -e signed-integer \"" + converted_path + "\"";
}
