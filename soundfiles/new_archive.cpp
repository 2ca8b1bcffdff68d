#include "soundfiles/new_archive.h"

#include <cinttypes>
#include <algorithm>
#include <cstring>
#include <set>

#include "patch/named_files.h"
#include "platform/platform.h"
#include "soundfiles/archive.h"
#include "soundfiles/replace_pair.h"
#include "wav/sound_file.h"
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
constexpr uint32_t kWriteOutStep = 8U << 20;

// The new pair under names of this run's own, owned until it is put in
// place: every path that does not get that far removes both files. So a
// failed or interrupted run never leaves a broken archive or destroys the
// result of an earlier run, and two runs at once do not write into each
// other's files.
class TemporaryPair {
public:
    explicit TemporaryPair(const std::string& new_dir_prefix)
        : prefix_(new_dir_prefix), dir_(new_dir_prefix.substr(0, new_dir_prefix.size() - 1)) {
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
        // Both files reach the disk before they take the earlier pair's
        // place: a power cut then leaves one pair or the other whole.
        std::string why;
        if (!sound.sync(&why) || !sound.close(&why)) {
            report.note_and_say("%s%s", kSoundWriteError, reason_line(names_.sound, why).c_str());
            return false;
        }
        if (!index.sync(&why) || !index.close(&why)) {
            report.note_and_say("%s%s", kIndexWriteError, reason_line(names_.index, why).c_str());
            return false;
        }
        if (interrupted()) return false;
        const std::string backup_suffix = "." + std::to_string(process_number()) + ".old";
        const PairNames target{prefix_ + "sound.mul", prefix_ + "soundidx.mul"};
        const PairNames backup{target.sound + backup_suffix, target.index + backup_suffix};
        // replace_pair removes the temporary files, or says where they are.
        placed_ = true;
        const PairReplacement result = replace_pair(names_, target, backup);
        if (!result.replaced) {
            report.note_and_say("\nerror replacing sound.mul and soundidx.mul \n");
            report.note_and_say("%s", reason_line(result.failed_path, result.reason).c_str());
        } else if (!result.left.empty()) {
            report.note_and_say("\nthe new sound.mul and soundidx.mul are in place, but:\n");
        }
        for (const std::string& line : result.left) report.note_and_say("  %s\n", line.c_str());
        // The renames themselves reach the disk, too. Were that to fail,
        // the pair is in place all the same.
        if (result.replaced && !sync_directory(dir_, &why)) {
            report.note_and_say("warning: the new pair may not survive a power cut\n%s",
                                reason_line(dir_, why).c_str());
        }
        return result.replaced && result.left.empty();
    }

    File index;
    File sound;

private:
    std::string prefix_;
    std::string dir_;
    PairNames names_;
    bool placed_ = false;
};

// The samples of a slot that a patch line named, from its file, into
// `samples`; false after reporting why not.
bool read_named(const std::string& path, const char* file_name, const SoundFileOptions& options,
                uint8_t* samples, WavHeader& header, uint32_t new_offset, int slot, Report& report,
                uint32_t& new_length, int& converted) {
    const SoundRead read = read_sound_file(path, file_name, options, samples, header, new_length, report);
    if (read == SoundRead::kRefused) return false;
    if (read == SoundRead::kConverted) ++converted;
    report.note("new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset,
                static_cast<int>(new_length), slot);
    if (read == SoundRead::kUnread) {
        report_unread(file_name, report);
        return false;
    }
    return true;
}

// Reports why an entry of the old data file could not be read.
void report_unread_entry(const OldSoundFile& old, int slot, const EntryProblem& problem, Report& report) {
    report.note_and_say("error reading sound file, index: %i read: %i\n%s", slot, static_cast<int>(problem.got),
                        reason_line(old.path, problem.why).c_str());
}

// The first piece of every other slot's entry in the old data file, title
// field first, into the reader's buffer; false after reporting why not.
bool start_old(EntryReader& reader, const OldSoundFile& old, const Location& where, uint32_t new_offset,
               int slot, Report& report, uint32_t& new_length) {
    EntryProblem problem;
    if (where.length < kTitleSize) {
        problem.why = holds_only(0, where);
        report_unread_entry(old, slot, problem, report);
        return false;
    }
    if (!reader.start(where, problem)) {
        report_unread_entry(old, slot, problem, report);
        return false;
    }
    new_length = where.length - static_cast<uint32_t>(kTitleSize);
    report.note("new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset,
                static_cast<int>(new_length), slot);
    return true;
}

// Writes all 4096 slots into the pair; false after reporting a failure.
bool write_slots(TemporaryPair& pair, OldSoundFile& old, const std::string& new_dir_prefix,
                 SlotTable& slots, const SoundFileOptions& options, Report& report,
                 NewArchiveSummary& summary) {
    // A header in the accepted form until the first WAV file is read: a
    // file that cannot be read at all is then reported as such, as at every
    // later slot.
    WavHeader header = accepted_wav_header(0);
    uint8_t* const samples = slots.samples();
    uint8_t* const title_field = samples - kTitleSize;
    // The old entries pass through the same buffer, title field first.
    EntryReader reader(old, title_field);
    uint32_t new_offset = 0;
    uint32_t written_out = 0;  // where the last request to write out ended
    std::string why;
    int sounds = 0;
    for (int i = 0; i < kSlotCount; ++i) sounds += !slots.holds_no_sound(i);
    report.start_progress("phase3", sounds);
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
        uint32_t new_length = 0;
        const bool from_file = slots.named(i);
        if (from_file ? !read_named(named_file_path(new_dir_prefix, file_name), file_name, options, samples, header,
                                    new_offset, i, report, new_length, summary.converted)
                      : !start_old(reader, old, slots.location(i), new_offset, i, report, new_length)) {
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
        std::copy(field.begin(), field.end(), title_field);
        // A sound from a file is in the buffer whole; one from the old
        // archive a piece at a time.
        const uint8_t* piece = title_field;
        size_t size = from_file ? kTitleSize + new_length : reader.first_size();
        EntryProblem problem;
        while (size > 0) {
            if (!pair.sound.write(piece, size, &why)) {
                report.note_and_say("%s%s", kSoundWriteError, reason_line(pair.names().sound, why).c_str());
                return false;
            }
            if (from_file) break;
            if (!reader.next(piece, size, problem)) {
                report_unread_entry(old, i, problem, report);
                return false;
            }
        }
        // Every 8 MiB written go out to the disk while phase3 goes on, so
        // that the sync before the pair goes in place waits for less.
        if (new_offset - written_out >= kWriteOutStep) {
            start_writing_out(pair.sound, written_out, new_offset - written_out);
            written_out = new_offset;
        }
        ++summary.sounds;
        report.step();
    }
    // Run control's "done" starts the next line.
    report.end_progress(false);
    summary.sound_file_size = new_offset;
    return true;
}

// Every file that a patch line names, once each, before anything is
// written: all their problems are told in one run.
int check_named_files(const std::string& new_dir_prefix, SlotTable& slots, const SoundFileOptions& options,
                      Report& report) {
    std::set<std::string> seen;
    int problems = 0;
    for (int i = 0; i < kSlotCount; ++i) {
        if (interrupted()) return problems + 1;
        if (slots.holds_no_sound(i) || !slots.named(i)) continue;
        const std::string name = slots.file_name(i);
        const std::string unnamed = unnamed_file_problem(name, i);
        if (!unnamed.empty()) {
            report.say_and_note("%s", unnamed.c_str());
            ++problems;
            continue;
        }
        if (!seen.insert(name).second) continue;
        const std::string path = named_file_path(new_dir_prefix, name);
        if (!check_sound_file(path, name, options, slots.samples(), report)) {
            ++problems;
            report.say_and_note("%s", missing_file_hint(path, name).c_str());
        }
    }
    return problems;
}

}  // namespace

bool write_new_archive(OldSoundFile& old, const std::string& new_dir_prefix, SlotTable& slots,
                       const SoundFileOptions& options, Report& report, NewArchiveSummary& summary) {
    summary = NewArchiveSummary{};
    summary.unfit_files = check_named_files(new_dir_prefix, slots, options, report);
    if (summary.unfit_files > 0) return false;
    TemporaryPair pair(new_dir_prefix);
    return pair.create(report) && write_slots(pair, old, new_dir_prefix, slots, options, report, summary) &&
           pair.place(report);
}
