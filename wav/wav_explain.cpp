/*
 * Turns a refused WAV header into one indented line that tells what the file holds, and builds the
 * advice and sox command for files that only want --convert. explain_wav_header first names a file
 * that is no RIFF WAVE file by its leading bytes through other_form. It then checks the header's
 * length, the place of the format chunk and its fields in turn, each step reading only bytes the
 * earlier steps proved were read. sox_reads reuses other_form, and conversion_advice reuses
 * sox_command, so the name the command writes and the name the advice asks for agree.
 */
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
        // Quote and backslash are escaped too, so the text between the quotes reads back
        // unambiguously: bytes 'd', 'a', 0, 0 give "da\x00\x00".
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

// Adds a name after the tag's number in the message; a tag without one gets nothing, so its number
// stands alone.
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
    // A dot counts as an extension only after the last slash or backslash: "a/b.ogg" gives
    // "a/b_11025.wav", while "old.d/b" keeps its whole path and gives "old.d/b_11025.wav".
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? path.substr(0, dot) : path) + "_11025.wav";
}

// What a file that is no RIFF WAVE file is, by its first bytes; empty
// where they tell nothing.
std::string other_form(const uint8_t* h, size_t header_bytes) {
    // Each test first checks that the identifier lies within the bytes read, so a short file never
    // matches on bytes the header buffer kept from before.
    const auto is = [&](size_t at, const char* id) {
        const size_t size = strlen(id);
        return at + size <= header_bytes && memcmp(h + at, id, size) == 0;
    };
    if (is(0, "OggS")) {
        // The first page holds the codec's first packet, after a 27-byte
        // page header and a segment table of one byte.
        if (is(28, "OpusHead")) return "an Ogg Opus file";
        if (is(28, "\x01vorbis")) return "an Ogg Vorbis file";
        // The string is split so that the hex escape ends after 7F instead of taking the F of FLAC
        // into it.
        if (is(28,
               "\x7F"
               "FLAC"))
            return "an Ogg FLAC file";
        return "an Ogg file";
    }
    if (is(0, "fLaC")) return "a FLAC file";
    // An ID3 tag, or else the MPEG frame sync (the first eleven bits set), marks an MP3.
    if (is(0, "ID3") || (header_bytes >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0)) return "an MP3 file";
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return "an AIFF file";
    if (is(0, ".snd")) return "an AU file";
    if (is(0, "caff")) return "a CAF file";
    if (is(0, "RF64")) return "an RF64 file";
    if (is(0, "riff")) return "a Wave64 file";
    return std::string();
}

}  // namespace

std::string explain_wav_header(const std::string& path, const WavHeader& header, size_t header_bytes) {
    const uint8_t* h = header.data();
    // A header too short to show both identifiers, or without them, is named by its other form
    // where other_form knows it.
    if (header_bytes < 12 || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0) {
        const std::string form = other_form(h, header_bytes);
        return "  " + path + " is " + (form.empty() ? "" : form + ", ") + "not a RIFF WAVE file\n";
    }
    // Only past this test are all fields up to byte 43 known to come from the file.
    if (header_bytes < kWavHeaderSize) {
        return "  " + path + " ends inside its header, after " + std::to_string(header_bytes) + " bytes\n";
    }
    if (memcmp(h + 12, "fmt ", 4) != 0) {
        return "  " + path + " has a " + chunk_id(h + 12) + " chunk where the format chunk must be\n";
    }
    const uint16_t tag = get_le16(h + 20);
    const uint32_t format_size = get_le32(h + 16);
    std::string holds = "  " + path + " holds format tag " + std::to_string(tag) + format_name(tag) + ", " +
                        plural(get_le16(h + 22), "channel") + ", " + std::to_string(get_le32(h + 24)) +
                        " samples per second, " + std::to_string(get_le16(h + 34)) + " bits per sample";
    if (format_size != 16) holds += ", in a format chunk of " + std::to_string(format_size) + " bytes";
    // A format chunk of another size moves the data chunk off byte 36, so the identifier there is
    // only checked when the size is 16.
    if (format_size == 16 && memcmp(h + 36, "data", 4) != 0) {
        holds += ", and a " + chunk_id(h + 36) + " chunk where the data chunk must be";
    }
    return holds + "\n";
}

bool sox_reads(const WavHeader& header, size_t header_bytes) {
    // Every form but Ogg Opus counts as readable, forms other_form does not know included.
    return other_form(header.data(), header_bytes) != "an Ogg Opus file";
}

std::string sox_command(const std::string& path, std::string& converted) {
    const std::string converted_path = converted_name(path);
    const size_t slash = converted_path.find_last_of("/\\");
    // The patch list gets the bare name after the last slash or backslash: "snd/a.ogg" makes the
    // command write "snd/a_11025.wav" and sets `converted` to "a_11025.wav".
    converted = converted_path.substr(slash == std::string::npos ? 0 : slash + 1);
    return "sox \"" + path + "\" -r 11025 -c 2 -b 16 -e signed-integer \"" + converted_path + "\"";
}

std::string conversion_advice(int files, bool other_form, const std::string& sox_path) {
    std::string advice;
    // Given only where a header of another form was among the refused files; a data size never
    // filled in needs no format advice.
    if (other_form) {
        advice +=
            "  the archive takes format tag 1 (PCM), 2 channels, 11025 samples per second, 16 bits per sample, "
            "and the data right after a 16-byte format chunk\n";
    }
    const bool one = files == 1;
    const std::string them = one ? "it" : "these " + std::to_string(files) + " files";
    // With no sox_path, only the --convert route is advised; the wording follows the count, "it"
    // for one file, "these N files" otherwise.
    if (sox_path.empty()) return advice + "  run brevalt with --convert to convert " + them + "\n";
    std::string converted;
    const std::string command = sox_command(sox_path, converted);
    return advice + "  run brevalt with --convert to convert " + them + ", or convert " + (one ? "it" : "each") +
           " yourself and name the converted file in patch_list.txt" + (one ? ":" : ", for example:") + "\n    " +
           command + "\n    and name " + converted + " in patch_list.txt\n";
}
