#include "wav/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "wav/libraries.h"
#include "wav/wav.h"

namespace {

// Samples (not frames) decoded per block, so that a file of many channels
// takes no more memory than a stereo one.
constexpr size_t kBlockSamples = 8192;

// Decoded values beyond this (a damaged file's garbage) are held to it, and
// NaN becomes 0: infinities or NaN in the resampler's filter would silence
// everything around them. The output clips long before.
constexpr double kLargestValue = 1000.0;

// libsndfile's virtual I/O, on the OpenSound that it was opened with.
OpenSound& sound_of(void* user) { return *static_cast<OpenSound*>(user); }
sf_count_t io_length(void* user) { return sound_of(user).source_size(); }
sf_count_t io_seek(sf_count_t offset, int whence, void* user) { return sound_of(user).seek(offset, whence); }
sf_count_t io_read(void* buffer, sf_count_t count, void* user) { return sound_of(user).read(buffer, count); }
sf_count_t io_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t io_tell(void* user) { return sound_of(user).tell(); }

// --- What the file holds, in words -------------------------------------------

std::string libsndfile_name(int format) {
    SF_FORMAT_INFO info{};
    info.format = format;
    if (lib().sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof(info)) == 0 && info.name != nullptr) {
        return info.name;
    }
    char text[32];
    snprintf(text, sizeof(text), "format 0x%X", static_cast<unsigned>(format));
    return text;
}

std::string container_name(int major) {
    switch (major) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX: return "WAV";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "Wave64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_OGG: return "Ogg";
        default: return libsndfile_name(major);
    }
}

std::string encoding_name(int subtype) {
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
        case SF_FORMAT_MS_ADPCM: return "Microsoft ADPCM";
        case SF_FORMAT_GSM610: return "GSM 6.10";
        case SF_FORMAT_VORBIS: return "Vorbis";
        case SF_FORMAT_OPUS: return "Opus";
        case SF_FORMAT_MPEG_LAYER_I: return "MP1";
        case SF_FORMAT_MPEG_LAYER_II: return "MP2";
        case SF_FORMAT_MPEG_LAYER_III: return "MP3";
        default: return libsndfile_name(subtype);
    }
}

}  // namespace

std::string describe_format(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (major == SF_FORMAT_FLAC) return "FLAC";
    if (major == SF_FORMAT_MPEG) return encoding_name(subtype);
    if (major == SF_FORMAT_OGG && subtype == SF_FORMAT_VORBIS) return "Ogg Vorbis";
    if (major == SF_FORMAT_OGG && subtype == SF_FORMAT_OPUS) return "Opus";
    return container_name(major) + ", " + encoding_name(subtype);
}

bool is_16_bits_or_fewer(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_VOX_ADPCM:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_DWVW_12:
        case SF_FORMAT_DWVW_16:
        case SF_FORMAT_DPCM_8:
        case SF_FORMAT_DPCM_16:
        case SF_FORMAT_ALAC_16: return true;
        default: return false;
    }
}

// --- Reading the source ------------------------------------------------------

OpenSound::~OpenSound() {
    if (sf_ != nullptr) lib().sf_close(sf_);
}

bool OpenSound::open(ByteSource& source, std::string& why) {
    source_ = &source;
    position_ = 0;
    // A WAV file from a writer that streams, and never went back to fill in
    // the sizes, can say 0 for the size of its data chunk; libsndfile takes
    // that at its word and finds no samples. (The other streaming marks,
    // 0xFFFFFFFF and 0x7FFFF000, it takes as "to the end of the file".)
    // When the data chunk says 0 and bytes follow it, reading shows the
    // length of the rest of the file in its place.
    DataChunk chunk;
    if (find_data_chunk(source, chunk) && chunk.size == 0 && chunk.start < source.size()) {
        const uint64_t rest = source.size() - chunk.start;
        patch_at_ = static_cast<int64_t>(chunk.start - 4);
        patch_ = rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest);
    }
    SF_VIRTUAL_IO io{};
    io.get_filelen = io_length;
    io.seek = io_seek;
    io.read = io_read;
    io.write = io_write;
    io.tell = io_tell;
    sf_ = lib().sf_open_virtual(&io, SFM_READ, &info_, this);
    if (sf_ == nullptr) {
        why = lib().sf_strerror(nullptr);
        return false;
    }
    lib().sf_command(sf_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    return true;
}

size_t OpenSound::read_shorts(int16_t* samples, size_t frames) {
    const sf_count_t got = lib().sf_readf_short(sf_, samples, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t OpenSound::read_doubles(double* samples, size_t frames) {
    const sf_count_t got = lib().sf_readf_double(sf_, samples, static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

std::string OpenSound::read_failure() const {
    if (!failure_.empty()) return "the file could not be read: " + failure_;
    if (lib().sf_error(sf_) != SF_ERR_NO_ERROR) return lib().sf_strerror(sf_);
    return {};
}

sf_count_t OpenSound::source_size() const {
    const uint64_t size = source_->size();
    return size > INT64_MAX ? -1 : static_cast<sf_count_t>(size);
}

sf_count_t OpenSound::seek(sf_count_t offset, int whence) {
    int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<int64_t>(position_);
    if (whence == SEEK_END) base = source_size();
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    position_ = static_cast<uint64_t>(base + offset);
    return static_cast<sf_count_t>(position_);
}

sf_count_t OpenSound::read(void* buffer, sf_count_t count) {
    if (count <= 0) return 0;
    const int64_t start = static_cast<int64_t>(position_);
    size_t got = 0;
    std::string why;
    if (!source_->read_at(position_, buffer, static_cast<size_t>(count), got, &why) && failure_.empty()) {
        failure_ = why;
    }
    position_ += got;
    if (patch_at_ >= 0) {
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < 4; ++i) {
            const int64_t at = patch_at_ + i - start;
            if (at >= 0 && at < static_cast<int64_t>(got)) {
                bytes[at] = static_cast<uint8_t>(patch_ >> (8 * i));
            }
        }
    }
    return static_cast<sf_count_t>(got);
}

// --- Decoding ----------------------------------------------------------------

Decoder::Decoder(OpenSound& sound)
    : sound_(sound),
      channels_(static_cast<size_t>(sound.info().channels)),
      block_frames_(std::max<size_t>(1, kBlockSamples / channels_)),
      clip_((sound.info().format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT ||
            (sound.info().format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE),
      buffer_(block_frames_ * channels_) {}

size_t Decoder::read(size_t frames) {
    frames = std::min(frames, block_frames_);
    const size_t got = sound_.read_doubles(buffer_.data(), frames);
    if (got < frames) {
        failure_ = sound_.read_failure();
        if (failed()) return 0;
    }
    frames_read_ += got;
    for (size_t i = 0; i < got * channels_; ++i) buffer_[i] = tame(buffer_[i]);
    if (channels_ > 2) mix(got);
    return got;
}

// A floating point sample beyond full scale, infinities included, is
// clipped to full scale as it is read, as sox does: held beyond it, the
// resampler's filter would ring around it, and many samples would clip
// where one was loud.
double Decoder::tame(double value) const {
    if (std::isnan(value)) return 0.0;
    const double limit = clip_ ? 1.0 : kLargestValue;
    return std::min(std::max(value, -limit), limit);
}

void Decoder::mix(size_t frames) {
    for (size_t f = 0; f < frames; ++f) {
        const double* frame = &buffer_[f * channels_];
        double sum = 0.0;
        for (size_t c = 0; c < channels_; ++c) sum += frame[c];
        buffer_[f] = sum / static_cast<double>(channels_);
    }
}
