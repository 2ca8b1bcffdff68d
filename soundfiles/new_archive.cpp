#include "soundfiles/new_archive.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <set>

#include "common/words.h"
#include "ownfiles/own_file.h"
#include "ownfiles/pair.h"
#include "patch/named_files.h"
#include "platform/platform.h"
#include "soundfiles/archive.h"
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

// The new pair as two files of the tool's own (own_file.h), owned until
// it is put in place: every path that does not get that far removes both
// files. So a failed or interrupted run never leaves a broken archive or
// destroys the result of an earlier run, and a killed one leaves files
// that the next run knows as its own.
class TemporaryPair {
public:
    TemporaryPair(const RunPaths& paths, Journal& journal)
        : sound_(journal, paths.new_dir, "sound.mul.", ".tmp"),
          index_(journal, paths.new_dir, "soundidx.mul.", ".tmp"),
          paths_(paths),
          journal_(journal) {
        index_bytes_.reserve(kSlotCount * kIndexRecordSize);
    }

    const std::string sound_path() const { return sound_.path(); }
    OwnFile& sound() { return sound_; }

    // Creates both files, each a file that did not exist; both are tried
    // before either result counts, as the tool always did. What the console
    // alone says where they cannot be made.
    [[nodiscard]] bool create(Failure& failure) {
        Failure index_failure;
        Failure sound_failure;
        const bool index_made = index_.create(index_failure);
        const bool sound_made = sound_.create(sound_failure);
        if (index_made && sound_made) return true;
        std::string lines = "error creating new sound files\n";
        for (const Failure* made : {&index_failure, &sound_failure}) {
            if (!made->empty()) lines += made->text();
        }
        failure.set(lines);
        failure.log_too = false;
        return false;
    }

    // The index's records are kept until the pair is put in place: 48 KiB,
    // written in one go.
    void add_record(const IndexRecordBytes& record) {
        index_bytes_.insert(index_bytes_.end(), record.begin(), record.end());
    }

    // Finishes both files and puts them in place of the earlier pair. An
    // earlier file of the last build that cannot be removed is a warning:
    // the new pair is in place, and the next run removes it.
    [[nodiscard]] bool place(const LastPair& last, Report& report, NewArchiveSummary& summary, Failure& failure) {
        // Both files reach the disk before they take the earlier pair's
        // place: a power cut then leaves one pair or the other whole.
        Failure written;
        if (!sound_.finish(true, written)) {
            failure.out_of_space = written.out_of_space;
            return failure.set(kSoundWriteError + written.what, written.path, written.reason);
        }
        if (!index_.write(index_bytes_.data(), index_bytes_.size(), written) || !index_.finish(true, written)) {
            failure.out_of_space = written.out_of_space;
            return failure.set(kIndexWriteError + written.what, written.path, written.reason);
        }
        if (interrupted()) return false;
        // What stands in place now, told under the directory's lock.
        const EarlierFile earlier_sound = earlier_file(paths_.new_dir, "sound.mul", last.sound);
        const EarlierFile earlier_index = earlier_file(paths_.new_dir, "soundidx.mul", last.index);
        Failure journal_failure;
        const PairReplacement result =
            put_pair_in_place(journal_, paths_.new_dir, sound_, index_, earlier_sound, earlier_index, journal_failure);
        if (!journal_failure.empty() || !result.replaced) {
            return result.failed("\nerror replacing sound.mul and soundidx.mul \n", journal_failure, failure);
        }
        summary.sound_proof = sound_.proof();
        summary.index_proof = index_.proof();
        summary.kept = result.kept;
        if (!result.left.empty()) {
            report.note_and_say("\nthe new sound.mul and soundidx.mul are in place, but:\n%s",
                                result.left_lines().c_str());
            summary.warnings += static_cast<int>(result.left.size());
        }
        // The renames themselves reach the disk, too. Were that to fail,
        // the pair is in place all the same.
        std::string why;
        if (!sync_directory(paths_.new_dir, &why)) {
            report.note_and_say("warning: the new pair may not survive a power cut\n%s",
                                reason_line(paths_.new_dir, why).c_str());
            ++summary.warnings;
        }
        return true;
    }

private:
    OwnFile sound_;
    OwnFile index_;
    std::vector<uint8_t> index_bytes_;
    const RunPaths& paths_;
    Journal& journal_;
};

// The named files that are refused only for want of --convert, for the
// advice that follows them once.
struct Unconverted {
    int files = 0;
    bool other_form = false;  // a header of another form among them
    std::string sox_path;     // the first of them that sox reads
    void add(const NamedFile& file, const SoundTaken& taken) {
        if (!taken.needs_convert) return;
        ++files;
        other_form = other_form || taken.other_form;
        if (sox_path.empty() && taken.sox_reads) sox_path = file.path;
    }
    std::string advice() const { return conversion_advice(files, other_form, sox_path); }
};

// Writes the new archive, slot by slot, from the slot table.
class NewArchive {
public:
    NewArchive(OldSoundFile& old, const RunPaths& paths, SlotTable& slots, const NamedFiles& named, Report& report,
               NewArchiveSummary& summary, Failure& failure)
        : old_(old),
          paths_(paths),
          slots_(slots),
          named_(named),
          report_(report),
          summary_(summary),
          failure_(failure) {}

    // Every file that a patch line names, once each, before anything is
    // written: all their problems are told in one run. The files that only
    // want --convert are told each in its lines, and what to do about them
    // once, after all.
    bool check_named_files() {
        std::set<std::string> seen;
        Unconverted unconverted;
        for (int i = 0; i < kSlotCount; ++i) {
            if (interrupted()) return false;
            if (slots_.holds_no_sound(i) || !slots_.named(i)) continue;
            const std::string name = slots_.file_name(i);
            const std::string unnamed = unnamed_file_problem(name, i);
            if (!unnamed.empty()) {
                failure_.problems.push_back(unnamed);
                continue;
            }
            if (!seen.insert(name).second) continue;
            const NamedFile file = named_file(name);
            SoundTaken taken;
            Failure problem;
            if (!look_at_sound_file(file, named_.options, slots_.samples(), taken, problem)) {
                failure_.problems.push_back(problem.text() + missing_file_hint(file.path, name));
                unconverted.add(file, taken);
            }
        }
        summary_.unfit_files = static_cast<int>(failure_.problems.size());
        if (unconverted.files > 0) failure_.problems.push_back(unconverted.advice());
        return failure_.problems.empty();
    }

    // Writes all 4096 slots into the pair.
    bool write_slots(TemporaryPair& pair) {
        uint8_t* const samples = slots_.samples();
        uint8_t* const title_field = samples - kTitleSize;
        // The old entries pass through the same buffer, title field first.
        EntryReader reader(old_, title_field);
        uint32_t new_offset = 0;
        uint32_t written_out = 0;  // where the last request to write out ended
        std::string why;
        int sounds = 0;
        for (int i = 0; i < kSlotCount; ++i) sounds += !slots_.holds_no_sound(i);
        report_.start_progress("phase3", sounds);
        for (int i = 0; i < kSlotCount; ++i) {
            if (interrupted()) return false;
            const auto slot_number = static_cast<uint16_t>(i + 1);
            const char* file_name = slots_.file_name(i);
            if (slots_.holds_no_sound(i)) {
                pair.add_record(encode_index_record({kEmptyOffset, kEmptyOffset, slot_number, 0}));
                continue;
            }
            uint32_t new_length = 0;
            const bool from_file = slots_.named(i);
            if (from_file ? !read_named(named_file(file_name), new_offset, i, new_length)
                          : !start_old(reader, slots_.location(i), new_offset, i, new_length)) {
                return false;
            }
            if (!fits_in_sound_file(new_offset, uint64_t{new_length} + kTitleSize)) {
                return failure_.set("\nnew sound file would grow past 4 GiB at " + std::string(file_name) + "\n");
            }
            pair.add_record(
                encode_index_record({new_offset, new_length + static_cast<uint32_t>(kTitleSize), slot_number, 0}));
            new_offset += new_length + static_cast<uint32_t>(kTitleSize);

            const TitleField field = make_title_field(slots_.title(i));
            std::copy(field.begin(), field.end(), title_field);
            // A sound from a file is in the buffer whole; one from the old
            // archive a piece at a time.
            const uint8_t* piece = title_field;
            size_t size = from_file ? kTitleSize + new_length : reader.first_size();
            EntryProblem problem;
            while (size > 0) {
                Failure written;
                if (!pair.sound().write(piece, size, written)) {
                    failure_.out_of_space = written.out_of_space;
                    return failure_.set(kSoundWriteError, written.path, written.reason);
                }
                if (from_file) break;
                if (!reader.next(piece, size, problem)) return unread_entry(i, problem);
            }
            // Every 8 MiB written go out to the disk while phase3 goes on, so
            // that the sync before the pair goes in place waits for less.
            if (new_offset - written_out >= kWriteOutStep) {
                start_writing_out(pair.sound().file(), written_out, new_offset - written_out);
                written_out = new_offset;
            }
            ++summary_.sounds;
            report_.step();
        }
        // The dots end their line with what is said next.
        report_.end_progress(false);
        summary_.sound_file_size = new_offset;
        return true;
    }

private:
    // A file that a patch line names, as the look before writing and the
    // writing both take it: a file that phase1 extracted is taken at the
    // length of the game's entry, whole frames or not.
    NamedFile named_file(const std::string& name) const {
        const std::string path = named_file_path(paths_.in_new(""), name);
        const bool extracted = !is_absolute_name(name) && named_.extracted.count(name_key(name)) > 0;
        return NamedFile{path, name, extracted};
    }

    // The samples of a slot that a patch line named, from its file, into
    // the sample buffer.
    bool read_named(const NamedFile& file, uint32_t new_offset, int slot, uint32_t& new_length) {
        note_named_stamp(file);
        SoundTaken taken;
        const bool read = read_sound_file(file, named_.options, slots_.samples(), taken, failure_);
        // What conversion says stands on a line of its own, also amid dots.
        if (taken.by_conversion) report_.break_dots();
        if (!read) {
            // A file that changed since it was looked at.
            Unconverted unconverted;
            unconverted.add(file, taken);
            if (unconverted.files > 0) failure_.problems.push_back(unconverted.advice());
            return false;
        }
        if (taken.by_conversion) {
            ++summary_.converted;
            report_.say_and_note("%s", converted_line(file.name, taken.conversion).c_str());
        }
        new_length = taken.length;
        note_entry(new_offset, new_length, slot);
        return true;
    }

    // The run log's line of one entry of the new archive, made without
    // printf: a line for each of thousands of slots.
    void note_entry(uint32_t new_offset, uint32_t new_length, int slot) {
        line_.assign("new_offset: ");
        append_unsigned_word(line_, new_offset);
        line_ += " new_length: ";
        append_signed_word(line_, static_cast<int>(new_length));
        line_ += " index: ";
        append_signed_word(line_, slot);
        line_ += '\n';
        report_.note_text(line_);
    }

    // Each named file as the build takes it, before its bytes are read,
    // once: what the next run compares. A stamp too recent to tell comes
    // with the hash of the file's bytes as they are now.
    void note_named_stamp(const NamedFile& file) {
        for (const BuildInput& seen : summary_.named) {
            if (seen.name == file.name) return;
        }
        BuildInput named = take_input(file.path, true);
        named.name = file.name;
        summary_.named.push_back(named);
    }

    bool unread_entry(int slot, const EntryProblem& problem) {
        return failure_.set("error reading sound file, index: " + std::to_string(slot) +
                                " read: " + std::to_string(static_cast<int>(problem.got)) + "\n",
                            old_.path, problem.why);
    }

    // The first piece of every other slot's entry in the old data file,
    // title field first, into the reader's buffer.
    bool start_old(EntryReader& reader, const Location& where, uint32_t new_offset, int slot, uint32_t& new_length) {
        EntryProblem problem;
        if (where.length < kTitleSize) {
            problem.why = holds_only(0, where);
            return unread_entry(slot, problem);
        }
        if (!reader.start(where, problem)) return unread_entry(slot, problem);
        new_length = where.length - static_cast<uint32_t>(kTitleSize);
        note_entry(new_offset, new_length, slot);
        return true;
    }

    OldSoundFile& old_;
    const RunPaths& paths_;
    SlotTable& slots_;
    const NamedFiles& named_;
    Report& report_;
    std::string line_;  // room for a line of the run log, reused
    NewArchiveSummary& summary_;
    Failure& failure_;
};

}  // namespace

std::vector<std::string> named_file_names(const SlotTable& slots) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots.holds_no_sound(i) || !slots.named(i)) continue;
        if (seen.insert(slots.file_name(i)).second) names.emplace_back(slots.file_name(i));
    }
    return names;
}

bool write_new_archive(OldSoundFile& old, const RunPaths& paths, SlotTable& slots, const NamedFiles& named,
                       const LastPair& last, Journal& journal, Report& report, NewArchiveSummary& summary,
                       Failure& failure) {
    summary = NewArchiveSummary{};
    failure = Failure{};
    NewArchive archive(old, paths, slots, named, report, summary, failure);
    if (!archive.check_named_files()) return false;
    TemporaryPair pair(paths, journal);
    return pair.create(failure) && archive.write_slots(pair) && pair.place(last, report, summary, failure);
}
