#include "wav/sound_file.h"

#include <cinttypes>
#include <cstdio>

#include "common/bytes.h"
#include "common/plural.h"

namespace {

// A line after the first: the first goes into `what`.
void add_line(Failure& failure, const std::string& line) {
    if (failure.what.empty() && failure.path.empty() && failure.reason.empty()) {
        failure.what = line;
    } else {
        failure.problems.push_back(line);
    }
}

// The tool's line of old for a file of the archive's form that gave no
// samples.
std::string unread_line(const std::string& name) { return "\nerror reading wav-file " + name + "\n"; }

// What a file in the archive's form holds where its data size does not
// fit the file, or says nothing, and what to do; empty where the size fits.
// A size that the program that wrote the file never filled in is what
// --convert reads past: `needs_convert` says so, and the advice is the
// caller's.
std::string explain_data_size(const std::string& path, const WavHeader& header, uint64_t file_size,
                              bool& needs_convert) {
    needs_convert = false;
    if (file_size < kWavHeaderSize) return std::string();
    const DataChunk chunk = accepted_data_chunk(header);
    const uint64_t follow = file_size - kWavHeaderSize;
    const std::string never_filled = "the program that wrote it never filled in the size\n";
    if (chunk.size == 0 && follow == 0) {
        return "  " + path +
               " holds a WAV header and no samples: make the sound again, or name no_name "
               "in its patch line to empty the slot\n";
    }
    if (chunk.size == 0) {
        needs_convert = true;
        return "  " + path + " says its data is empty, but " + std::to_string(follow) +
               " bytes follow its header: " + never_filled;
    }
    if (chunk.size <= follow) return std::string();
    if (data_extent(chunk, file_size) == DataExtent::kCut) {
        return "  " + path + " is cut short: " + cut_short(chunk, file_size) +
               "; it was not written or copied to its end: make or copy it again\n";
    }
    needs_convert = true;
    return "  " + path + " says its data holds " + std::to_string(chunk.size) + " bytes, but only " +
           std::to_string(follow) + " follow its header: " + never_filled;
}

std::string too_long_line(const std::string& name, const ConvertedSound& sound) {
    char numbers[160];
    snprintf(numbers, sizeof numbers,
             " lasts %.1f s, which converts to %" PRIu32
             " bytes of samples or more; a sound may hold at most "
             "%" PRIu32 " bytes of samples (about 190 seconds)\n",
             sound.seconds, sound.data_length, kMaxWavDataLength);
    return "error: " + name + numbers;
}

// Converts the file, or (looking) only looks at whether it would convert.
bool convert_file(ByteSource& source, const NamedFile& file, SoundUse use, uint8_t* samples, SoundTaken& taken,
                  Failure& failure) {
    taken.by_conversion = true;
    ConvertedSound& sound = taken.conversion;
    Failure why;
    ConvertStatus status = use == SoundUse::kRead ? convert_sound(source, samples, kMaxWavDataLength, sound, why)
                                                  : inspect_sound(source, kMaxWavDataLength, sound, why);
    // A file whose header does not tell its length (written to a pipe) is
    // converted to be looked at: only that tells whether it fits.
    if (use == SoundUse::kLook && status == ConvertStatus::kOk && !sound.length_known) {
        status = convert_sound(source, samples, kMaxWavDataLength, sound, why);
    }
    switch (status) {
        case ConvertStatus::kOk:
            // Looked at, too: a file that converts to nothing is refused
            // before anything is written.
            if (sound.data_length == 0) return failure.set("error: " + file.name + " holds no samples to convert\n");
            if (use == SoundUse::kRead) taken.length = sound.data_length;
            return true;
        case ConvertStatus::kTooLong: return failure.set(too_long_line(file.name, sound));
        case ConvertStatus::kUndecodable:
            return failure.set("error: " + file.name + " cannot be converted: " + why.reason + "\n");
        default: return failure.set("error: " + file.name + " could not be converted: " + why.reason + "\n");
    }
}

// The data chunk of a RIFF WAVE file of another form, where it is cut short.
bool cut_chunk(ByteSource& source, DataChunk& chunk) {
    return find_data_chunk(source, chunk) && data_extent(chunk, source.size()) == DataExtent::kCut;
}

}  // namespace

bool load_sound(ByteSource& source, const NamedFile& file, const SoundFileOptions& options, SoundUse use,
                uint8_t* samples, SoundTaken& taken, Failure& failure) {
    taken = SoundTaken{};
    failure = Failure{};
    // Judged with a header of the archive's form, as if it came first: a
    // file too short for a header is judged by the bytes it has.
    WavHeader header = accepted_wav_header(0);
    WavData data;
    const bool read = read_wav(source, file.path, samples, header, data, failure);
    const bool whole_header = data.header_bytes == kWavHeaderSize;
    const bool accepted = check_wav_header(header);
    if (read && data.length > 0) {
        if (data.length % kWavFrameBytes != 0 && !file.extracted) {
            add_line(failure, unread_line(file.name));
            add_line(failure, "  " + file.path + " says its data holds " + std::to_string(data.length) +
                                  " bytes, which is no whole number of 4-byte frames (2 channels of 16 bits): "
                                  "the file is damaged; make or save it again\n");
            return false;
        }
        taken.length = data.length;
        return true;
    }
    if (whole_header && accepted && options.convert) {
        // A data size that a writer which streamed never filled in: read to
        // the end of the file, as libsndfile reads it. A file cut short is
        // not taken, converting or not.
        const DataChunk chunk = accepted_data_chunk(header);
        const uint64_t follow = data.file_size > kWavHeaderSize ? data.file_size - kWavHeaderSize : 0;
        if (data_extent(chunk, data.file_size) == DataExtent::kOpen && (chunk.size != 0 || follow > 0)) {
            failure = Failure{};
            return convert_file(source, file, use, samples, taken, failure);
        }
    }
    if (!accepted) {
        // A RIFF WAVE file of another form may be cut short, too.
        DataChunk chunk;
        const bool cut = whole_header && cut_chunk(source, chunk);
        if (whole_header && options.convert) {
            if (!cut) return convert_file(source, file, use, samples, taken, failure);
            return failure.set("error: " + file.name + " is cut short: " + cut_short(chunk, data.file_size) +
                               "; it was not written or copied to its end: make or copy it again\n");
        }
        // These lines are the tool's wording of old; what follows them is new.
        add_line(failure, "no-uo-wav-error, name: " + file.name + "\n");
        std::string explained = explain_wav_header(file.path, header, data.header_bytes);
        if (cut) {
            explained += "  " + file.path + " is cut short, too: " + cut_short(chunk, data.file_size) +
                         "; make or copy it again before converting it\n";
        }
        add_line(failure, explained);
        // --convert takes a file whose header it can read whole, and that
        // holds what it promises.
        taken.needs_convert = whole_header && !cut;
        taken.other_form = true;
        taken.sox_reads = sox_reads(header, data.header_bytes);
        return false;
    }
    add_line(failure, unread_line(file.name));
    if (whole_header) {
        const std::string explained = explain_data_size(file.path, header, data.file_size, taken.needs_convert);
        if (!explained.empty()) add_line(failure, explained);
    }
    return false;
}

namespace {

bool open_and_load(const NamedFile& file, const SoundFileOptions& options, SoundUse use, uint8_t* samples,
                   SoundTaken& taken, Failure& failure) {
    taken = SoundTaken{};
    failure = Failure{};
    FileBytes source;
    std::string why;
    if (!source.open(file.path, &why)) {
        failure.set("error opening wav file: " + file.path + "\n", file.path, why);
        add_line(failure, unread_line(file.name));
        return false;
    }
    return load_sound(source, file, options, use, samples, taken, failure);
}

}  // namespace

bool look_at_sound_file(const NamedFile& file, const SoundFileOptions& options, uint8_t* scratch, SoundTaken& taken,
                        Failure& failure) {
    return open_and_load(file, options, SoundUse::kLook, scratch, taken, failure);
}

bool read_sound_file(const NamedFile& file, const SoundFileOptions& options, uint8_t* samples, SoundTaken& taken,
                     Failure& failure) {
    return open_and_load(file, options, SoundUse::kRead, samples, taken, failure);
}

std::string converted_line(const std::string& name, const ConvertedSound& sound) {
    char numbers[96];
    snprintf(numbers, sizeof numbers, ", %i Hz, %s, %.2f s -> 11025 Hz, 2 channels, 16 bits", sound.sample_rate,
             plural(sound.channels, "channel").c_str(), sound.seconds);
    std::string line = "converted " + name + ": " + sound.format + numbers;
    if (sound.clipped > 0) line += "; " + std::to_string(sound.clipped) + " samples clipped";
    return line + "\n";
}
