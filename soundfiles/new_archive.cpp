#include "soundfiles/new_archive.h"

#include <cinttypes>
#include <cstring>

#include "platform/platform.h"
#include "soundfiles/archive.h"
#include "soundfiles/replace_pair.h"
#include "wav/wav.h"

namespace {

static_assert(kMaxWavDataLength + kTitleSize < kSampleBufferSize, "an entry fits the sample buffer");
// The samples go after the head room, the title field right in front of
// them: one write puts out the whole entry.
static_assert(kSampleHeadRoom >= kTitleSize, "the head room holds a title field");

// The first line of each message is the tool's wording of old: scripts and
// tests match these texts, trailing blanks included.
constexpr const char* kIndexWriteError = "\nerror writing new index file \n";
constexpr const char* kSoundWriteError = "\nerror writing new sound file \n";

// The new pair under names of this run's own, owned until it is put in
// place: every path that does not get that far removes both files. So a
// failed or interrupted run never leaves a broken archive or destroys the
// result of an earlier run, and two runs at once do not write into each
// other's files.
class TemporaryPair {
public:
    explicit TemporaryPair(const std::string& new_dir_prefix) : prefix_(new_dir_prefix) {
        const std::string suffix = "." + std::to_string(process_number()) + ".tmp";
        names_ = {prefix_ + "sound.mul" + suffix, prefix_ + "soundidx.mul" + suffix};
    }
    ~TemporaryPair() {
        if (placed_) return;
        index.discard();
        sound.discard();
        (void)remove_file(names_.index, nullptr);
        (void)remove_file(names_.sound, nullptr);
    }
    TemporaryPair(const TemporaryPair&) = delete;
    TemporaryPair& operator=(const TemporaryPair&) = delete;

    const PairNames& names() const { return names_; }

    // Creates both files; both are tried before either result counts, as
    // the tool always did.
    [[nodiscard]] bool create(Report& report) {
        std::string index_why;
        std::string sound_why;
        const bool index_made = index.open(names_.index, "wb", &index_why);
        const bool sound_made = sound.open(names_.sound, "wb", &sound_why);
        if (index_made && sound_made) {
            // Title field and samples are written as they are; the index's
            // small records keep the stdio buffer.
            sound.unbuffered();
            return true;
        }
        report.say("error creating new sound files\n");
        if (!index_made) report.say("%s", reason_line(names_.index, index_why).c_str());
        if (!sound_made) report.say("%s", reason_line(names_.sound, sound_why).c_str());
        return false;
    }

    // Closes both files and puts them in place of the earlier pair.
    [[nodiscard]] bool place(Report& report) {
        std::string why;
        if (!sound.close(&why)) {
            report.note_and_say("%s%s", kSoundWriteError, reason_line(names_.sound, why).c_str());
            return false;
        }
        if (!index.close(&why)) {
            report.note_and_say("%s%s", kIndexWriteError, reason_line(names_.index, why).c_str());
            return false;
        }
        if (interrupted()) return false;
        const std::string backup_suffix = "." + std::to_string(process_number()) + ".old";
        const PairNames target{prefix_ + "sound.mul", prefix_ + "soundidx.mul"};
        const PairNames backup{target.sound + backup_suffix, target.index + backup_suffix};
        std::string failed_path;
        // replace_pair removes the temporary files whatever happens.
        placed_ = true;
        if (!replace_pair(names_, target, backup, failed_path, why)) {
            report.note_and_say("\nerror replacing sound.mul and soundidx.mul \n");
            report.note_and_say("%s", reason_line(failed_path, why).c_str());
            return false;
        }
        return true;
    }

    File index;
    File sound;

private:
    std::string prefix_;
    PairNames names_;
    bool placed_ = false;
};

// Writes all 4096 slots into the pair; false after reporting a failure.
bool write_slots(TemporaryPair& pair, const std::string& new_dir_prefix, SlotTable& slots,
                 Report& report, NewArchiveSummary& summary) {
    // A header in the accepted form until the first WAV file is read: a
    // file that cannot be read at all is then reported as such, as at every
    // later slot.
    WavHeader header = accepted_wav_header(0);
    uint8_t* const samples = slots.samples();
    uint8_t* const title_field = samples - kTitleSize;
    uint32_t new_offset = 0;
    std::string why;
    for (int i = 0; i < kSlotCount; ++i) {
        if (interrupted()) return false;
        const auto slot_number = static_cast<uint16_t>(i + 1);
        const char* file_name = slots.file_name(i);
        if (slots.holds_no_sound(i)) {
            const IndexRecordBytes empty =
                encode_index_record({kEmptyOffset, kEmptyOffset, slot_number, 0});
            if (!pair.index.write(empty.data(), empty.size(), &why)) {
                report.note_and_say("%s%s", kIndexWriteError, reason_line(pair.names().index, why).c_str());
                return false;
            }
            continue;
        }
        const std::string wav_path = new_dir_prefix + file_name;
        WavData wav;
        std::string problem;
        const bool read = read_wav_file(wav_path, samples, header, wav, problem);
        if (!problem.empty()) report.say_and_note("%s", problem.c_str());
        // These two lines are the tool's wording of old.
        if (!check_wav_header(header)) {
            report.say_and_note("no-uo-wav-error, name: %s\n", file_name);
            report.say_and_note("%s", explain_wav_header(wav_path, header, wav.header_bytes).c_str());
            return false;
        }
        const uint32_t new_length = read ? wav.length : 0;
        report.note("new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset,
                    static_cast<int>(new_length), i);
        if (new_length == 0) {
            report.note_and_say("\nerror reading wav-file %s\n", file_name);
            return false;
        }
        if (!fits_in_sound_file(new_offset, uint64_t{new_length} + kTitleSize)) {
            report.note_and_say("\nnew sound file would grow past 4 GiB at %s\n", file_name);
            return false;
        }
        const IndexRecordBytes record = encode_index_record(
            {new_offset, new_length + static_cast<uint32_t>(kTitleSize), slot_number, 0});
        if (!pair.index.write(record.data(), record.size(), &why)) {
            report.note_and_say("%s%s", kIndexWriteError, reason_line(pair.names().index, why).c_str());
            return false;
        }
        new_offset += new_length + static_cast<uint32_t>(kTitleSize);

        const TitleField field = make_title_field(slots.title(i));
        memcpy(title_field, field.data(), field.size());
        if (!pair.sound.write(title_field, kTitleSize + new_length, &why)) {
            report.note_and_say("%s%s", kSoundWriteError, reason_line(pair.names().sound, why).c_str());
            return false;
        }
        ++summary.sounds;
        report.dot();
    }
    summary.sound_file_size = new_offset;
    return true;
}

}  // namespace

bool write_new_archive(const std::string& new_dir_prefix, SlotTable& slots, Report& report,
                       NewArchiveSummary& summary) {
    summary = NewArchiveSummary{};
    TemporaryPair pair(new_dir_prefix);
    return pair.create(report) && write_slots(pair, new_dir_prefix, slots, report, summary) &&
           pair.place(report);
}
