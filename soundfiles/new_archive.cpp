#include "soundfiles/new_archive.h"

#include <cinttypes>
#include <algorithm>
#include <cstring>
#include <set>

#include "patch/named_files.h"
#include "platform/platform.h"
#include "soundfiles/archive.h"
#include "soundfiles/leftovers.h"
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

// The new pair under temporary names of the journal's, owned until it is
// put in place: every path that does not get that far removes both files.
// So a failed or interrupted run never leaves a broken archive or destroys
// the result of an earlier run, and a killed one leaves files that the
// next run knows as its own.
class TemporaryPair {
public:
    TemporaryPair(const std::string& new_dir_prefix, Journal& journal)
        : prefix_(new_dir_prefix), dir_(new_dir_prefix.substr(0, new_dir_prefix.size() - 1)), journal_(journal) {
        sound_name_ = free_temporary_name(dir_, "sound.mul.", ".tmp");
        index_name_ = free_temporary_name(dir_, "soundidx.mul.", ".tmp");
        names_ = {prefix_ + sound_name_, prefix_ + index_name_};
        index_bytes_.reserve(kSlotCount * kIndexRecordSize);
    }
    ~TemporaryPair() {
        if (placed_) return;
        sound.discard();
        index_.discard();
        Failure ignored;
        for (const std::string* name : {&index_name_, &sound_name_}) {
            if (!journaled_) break;
            if (remove_file(prefix_ + *name, nullptr) || path_kind(prefix_ + *name) == PathKind::kMissing) {
                (void)journal_.gone(*name, ignored);
            }
        }
    }
    TemporaryPair(const TemporaryPair&) = delete;
    TemporaryPair& operator=(const TemporaryPair&) = delete;

    const PairNames& names() const { return names_; }

    // Creates both files, each a file that did not exist; both are tried
    // before either result counts, as the tool always did. Their names are
    // in the journal, on the disk, before they exist.
    [[nodiscard]] bool create(Report& report) {
        Failure failure;
        if (!journal_.about_to_create(sound_name_, failure) || !journal_.about_to_create(index_name_, failure) ||
            !journal_.sync(failure)) {
            report.say("error creating new sound files\n%s", failure.text().c_str());
            return false;
        }
        journaled_ = true;
        std::string index_why;
        std::string sound_why;
        const bool index_made = index_.create_new(names_.index, &index_why);
        const bool sound_made = sound.create_new(names_.sound, &sound_why);
        if (index_made && sound_made && made(index_, index_name_, new_index_, index_why) &&
            made(sound, sound_name_, new_sound_, sound_why)) {
            return true;
        }
        report.say("error creating new sound files\n");
        if (!index_why.empty()) report.say("%s", reason_line(names_.index, index_why).c_str());
        if (!sound_why.empty()) report.say("%s", reason_line(names_.sound, sound_why).c_str());
        return false;
    }

    // The index's records are kept until the pair is put in place: 48 KiB,
    // written in one go.
    void add_record(const IndexRecordBytes& record) {
        index_bytes_.insert(index_bytes_.end(), record.begin(), record.end());
    }

    // Closes both files and puts them in place of the earlier pair. A
    // backup of the earlier pair that cannot be removed is a warning: the
    // new pair is in place, and the next run removes it.
    [[nodiscard]] bool place(Report& report, int& warnings) {
        // Both files reach the disk before they take the earlier pair's
        // place: a power cut then leaves one pair or the other whole.
        std::string why;
        if (!sound.sync(&why) || !sound.close(&why)) {
            report.note_and_say("%s%s", kSoundWriteError, reason_line(names_.sound, why).c_str());
            return false;
        }
        if (!index_.write(index_bytes_.data(), index_bytes_.size(), &why) || !index_.sync(&why) ||
            !index_.close(&why)) {
            report.note_and_say("%s%s", kIndexWriteError, reason_line(names_.index, why).c_str());
            return false;
        }
        if (interrupted()) return false;
        const PairNames target{prefix_ + "sound.mul", prefix_ + "soundidx.mul"};
        PairInJournal pair;
        pair.sound_new = sound_name_;
        pair.index_new = index_name_;
        pair.sound_old = free_temporary_name(dir_, "sound.mul.", ".old");
        pair.index_old = free_temporary_name(dir_, "soundidx.mul.", ".old");
        pair.new_sound = new_sound_;
        pair.new_index = new_index_;
        FileStamp stamp;
        pair.had_sound = path_stamp(target.sound, stamp);
        if (pair.had_sound) pair.earlier_sound = stamp.id;
        pair.had_index = path_stamp(target.index, stamp);
        if (pair.had_index) pair.earlier_index = stamp.id;
        const PairNames backup{prefix_ + pair.sound_old, prefix_ + pair.index_old};
        // What the replacement is about to do reaches the disk first, so
        // that whatever stops it, the next run knows what is whose.
        Failure failure;
        if (!journal_.replacing(pair, failure)) {
            report.note_and_say("\nerror replacing sound.mul and soundidx.mul \n%s", failure.text().c_str());
            return false;
        }
        // replace_pair removes the temporary files, or says where they are.
        placed_ = true;
        const PairReplacement result = replace_pair(names_, target, backup);
        if (!result.replaced) {
            report.note_and_say("\nerror replacing sound.mul and soundidx.mul \n");
            report.note_and_say("%s", reason_line(result.failed_path, result.reason).c_str());
        } else if (!result.left.empty()) {
            report.note_and_say("\nthe new sound.mul and soundidx.mul are in place, but:\n");
            warnings += static_cast<int>(result.left.size());
        }
        for (const std::string& line : result.left) report.note_and_say("  %s\n", line.c_str());
        // The renames themselves reach the disk, too. Were that to fail,
        // the pair is in place all the same.
        if (result.replaced && !sync_directory(dir_, &why)) {
            report.note_and_say("warning: the new pair may not survive a power cut\n%s",
                                reason_line(dir_, why).c_str());
            ++warnings;
        }
        // The journal closes the replacement where the directory holds a
        // whole pair and no backup; else the next run finishes it.
        if (result.left.empty()) {
            (void)journal_.gone(sound_name_, failure);
            (void)journal_.gone(index_name_, failure);
            (void)journal_.replaced(failure);
        }
        return result.replaced;
    }

    File sound;

private:
    // Journals the identity of a file just made.
    bool made(const File& file, const std::string& name, FileId& id, std::string& why) {
        FileStamp stamp;
        Failure failure;
        if (file_stamp(file, stamp) && journal_.made(name, stamp.id, failure)) {
            id = stamp.id;
            return true;
        }
        why = failure.empty() ? "its identity cannot be taken" : failure.text();
        return false;
    }

    std::string prefix_;
    std::string dir_;
    Journal& journal_;
    std::string sound_name_;
    std::string index_name_;
    PairNames names_;
    File index_;
    FileId new_sound_;
    FileId new_index_;
    std::vector<uint8_t> index_bytes_;
    bool journaled_ = false;
    bool placed_ = false;
};

// A file that a patch line names, as the look before writing and the
// writing both take it. Whether phase1 extracted it is not known here yet:
// every named file must hold whole frames.
NamedFile named_file(const std::string& new_dir_prefix, const std::string& name) {
    return NamedFile{named_file_path(new_dir_prefix, name), name, false};
}

// The samples of a slot that a patch line named, from its file, into
// `samples`; false after reporting why not.
bool read_named(const NamedFile& file, const SoundFileOptions& options, uint8_t* samples, uint32_t new_offset,
                int slot, Report& report, uint32_t& new_length, int& converted) {
    SoundTaken taken;
    Failure failure;
    const bool read = read_sound_file(file, options, samples, taken, failure);
    // What conversion says stands on a line of its own, also amid dots.
    if (taken.by_conversion) report.break_dots();
    if (!read) {
        report.say_and_note("%s", failure.text().c_str());
        return false;
    }
    if (taken.by_conversion) {
        ++converted;
        report.say_and_note("%s", converted_line(file.name, taken.conversion).c_str());
    }
    new_length = taken.length;
    report.note("new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset,
                static_cast<int>(new_length), slot);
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
            pair.add_record(encode_index_record({kEmptyOffset, kEmptyOffset, slot_number, 0}));
            continue;
        }
        uint32_t new_length = 0;
        const bool from_file = slots.named(i);
        if (from_file ? !read_named(named_file(new_dir_prefix, file_name), options, samples, new_offset, i,
                                    report, new_length, summary.converted)
                      : !start_old(reader, old, slots.location(i), new_offset, i, report, new_length)) {
            return false;
        }
        if (!fits_in_sound_file(new_offset, uint64_t{new_length} + kTitleSize)) {
            report.note_and_say("\nnew sound file would grow past 4 GiB at %s\n", file_name);
            return false;
        }
        pair.add_record(encode_index_record(
            {new_offset, new_length + static_cast<uint32_t>(kTitleSize), slot_number, 0}));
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
        const NamedFile file = named_file(new_dir_prefix, name);
        Failure failure;
        if (!look_at_sound_file(file, options, slots.samples(), failure)) {
            report.say_and_note("%s", failure.text().c_str());
            report.say_and_note("%s", missing_file_hint(file.path, name).c_str());
            ++problems;
        }
    }
    return problems;
}

}  // namespace

bool write_new_archive(OldSoundFile& old, const std::string& new_dir_prefix, SlotTable& slots,
                       const SoundFileOptions& options, Journal& journal, Report& report,
                       NewArchiveSummary& summary) {
    summary = NewArchiveSummary{};
    summary.unfit_files = check_named_files(new_dir_prefix, slots, options, report);
    if (summary.unfit_files > 0) return false;
    TemporaryPair pair(new_dir_prefix, journal);
    return pair.create(report) && write_slots(pair, old, new_dir_prefix, slots, options, report, summary) &&
           pair.place(report, summary.warnings);
}
