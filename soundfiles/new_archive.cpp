#include "soundfiles/new_archive.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <set>

#include "common/hash.h"
#include "patch/named_files.h"
#include "platform/platform.h"
#include "soundfiles/archive.h"
#include "soundfiles/extraction_record.h"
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
    TemporaryPair(const RunPaths& paths, Journal& journal) : paths_(paths), journal_(journal) {
        sound_name_ = free_temporary_name(paths.new_dir, "sound.mul.", ".tmp");
        index_name_ = free_temporary_name(paths.new_dir, "soundidx.mul.", ".tmp");
        names_ = {paths.in_new(sound_name_), paths.in_new(index_name_)};
        index_bytes_.reserve(kSlotCount * kIndexRecordSize);
    }
    ~TemporaryPair() {
        if (placed_) return;
        sound.discard();
        index_.discard();
        Failure ignored;
        for (const std::string* name : {&index_name_, &sound_name_}) {
            if (!journaled_) break;
            if (remove_file(paths_.in_new(*name), nullptr) || path_kind(paths_.in_new(*name)) == PathKind::kMissing) {
                (void)journal_.gone(*name, ignored);
            }
        }
    }
    TemporaryPair(const TemporaryPair&) = delete;
    TemporaryPair& operator=(const TemporaryPair&) = delete;

    const PairNames& names() const { return names_; }
    // The file system's time when the pair was made.
    int64_t created_at() const { return created_at_; }

    // Creates both files, each a file that did not exist; both are tried
    // before either result counts, as the tool always did. Their names are
    // in the journal before they exist. What the console alone says where
    // they cannot be made.
    [[nodiscard]] bool create(Failure& failure) {
        Failure journal_failure;
        if (!journal_.about_to_create(sound_name_, journal_failure) ||
            !journal_.about_to_create(index_name_, journal_failure)) {
            failure.set("error creating new sound files\n" + journal_failure.text());
            failure.log_too = false;
            return false;
        }
        journaled_ = true;
        std::string index_why;
        std::string sound_why;
        const bool index_made = index_.create_new(names_.index, &index_why);
        const bool sound_made = sound.create_new(names_.sound, &sound_why);
        FileStamp index_stamp;
        FileStamp sound_stamp;
        if (index_made && sound_made && made(index_, index_name_, index_stamp, index_why) &&
            made(sound, sound_name_, sound_stamp, sound_why)) {
            new_index_ = index_stamp.id;
            new_sound_ = sound_stamp.id;
            created_at_ = sound_stamp.modified;
            return true;
        }
        std::string lines = "error creating new sound files\n";
        if (!index_why.empty()) lines += reason_line(names_.index, index_why);
        if (!sound_why.empty()) lines += reason_line(names_.sound, sound_why);
        failure.set(lines);
        failure.log_too = false;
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
    [[nodiscard]] bool place(Report& report, int& warnings, Failure& failure) {
        // Both files reach the disk before they take the earlier pair's
        // place: a power cut then leaves one pair or the other whole.
        std::string why;
        if (!sound.sync(&why) || !sound.close(&why)) {
            failure.out_of_space = sound.out_of_space();
            return failure.set(kSoundWriteError, names_.sound, why);
        }
        if (!index_.write(index_bytes_.data(), index_bytes_.size(), &why) || !index_.sync(&why) ||
            !index_.close(&why)) {
            failure.out_of_space = index_.out_of_space();
            return failure.set(kIndexWriteError, names_.index, why);
        }
        if (interrupted()) return false;
        const PairNames target{paths_.in_new("sound.mul"), paths_.in_new("soundidx.mul")};
        PairInJournal pair;
        pair.sound_new = sound_name_;
        pair.index_new = index_name_;
        pair.sound_old = free_temporary_name(paths_.new_dir, "sound.mul.", ".old");
        pair.index_old = free_temporary_name(paths_.new_dir, "soundidx.mul.", ".old");
        pair.new_sound = new_sound_;
        pair.new_index = new_index_;
        FileStamp stamp;
        pair.had_sound = path_stamp(target.sound, stamp);
        if (pair.had_sound) pair.earlier_sound = stamp.id;
        pair.had_index = path_stamp(target.index, stamp);
        if (pair.had_index) pair.earlier_index = stamp.id;
        const PairNames backup{paths_.in_new(pair.sound_old), paths_.in_new(pair.index_old)};
        // What the replacement is about to do reaches the disk first, so
        // that whatever stops it, the next run knows what is whose.
        Failure journal_failure;
        if (!journal_.replacing(pair, journal_failure)) {
            return failure.set("\nerror replacing sound.mul and soundidx.mul \n" + journal_failure.text());
        }
        // replace_pair removes the temporary files, or says where they are.
        placed_ = true;
        const PairReplacement result = replace_pair(names_, target, backup);
        std::string left;
        for (const std::string& line : result.left) left += "  " + line + "\n";
        // The journal closes the replacement where the directory holds a
        // whole pair and no backup; else the next run finishes it.
        if (result.left.empty()) {
            (void)journal_.gone(sound_name_, journal_failure);
            (void)journal_.gone(index_name_, journal_failure);
            (void)journal_.replaced(journal_failure);
        }
        if (!result.replaced) {
            failure.set("\nerror replacing sound.mul and soundidx.mul \n", result.failed_path, result.reason);
            if (!left.empty()) failure.problems.push_back(left);
            return false;
        }
        if (!result.left.empty()) {
            report.note_and_say("\nthe new sound.mul and soundidx.mul are in place, but:\n%s", left.c_str());
            warnings += static_cast<int>(result.left.size());
        }
        // The renames themselves reach the disk, too. Were that to fail,
        // the pair is in place all the same.
        if (!sync_directory(paths_.new_dir, &why)) {
            report.note_and_say("warning: the new pair may not survive a power cut\n%s",
                                reason_line(paths_.new_dir, why).c_str());
            ++warnings;
        }
        return true;
    }

    File sound;

private:
    // Takes the stamp of a file just made and journals its identity.
    bool made(const File& file, const std::string& name, FileStamp& stamp, std::string& why) {
        Failure failure;
        if (file_stamp(file, stamp) && journal_.made(name, stamp.id, failure)) return true;
        why = failure.empty() ? "its identity cannot be taken" : failure.text();
        return false;
    }

    const RunPaths& paths_;
    Journal& journal_;
    std::string sound_name_;
    std::string index_name_;
    PairNames names_;
    File index_;
    int64_t created_at_ = 0;
    FileId new_sound_;
    FileId new_index_;
    std::vector<uint8_t> index_bytes_;
    bool journaled_ = false;
    bool placed_ = false;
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
        created_at_ = pair.created_at();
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
                if (!pair.sound.write(piece, size, &why)) {
                    failure_.out_of_space = pair.sound.out_of_space();
                    return failure_.set(kSoundWriteError, pair.names().sound, why);
                }
                if (from_file) break;
                if (!reader.next(piece, size, problem)) return unread_entry(i, problem);
            }
            // Every 8 MiB written go out to the disk while phase3 goes on, so
            // that the sync before the pair goes in place waits for less.
            if (new_offset - written_out >= kWriteOutStep) {
                start_writing_out(pair.sound, written_out, new_offset - written_out);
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
        report_.note("new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset, static_cast<int>(new_length),
                     slot);
        return true;
    }

    // Each named file's stamp, taken before its bytes are read, once: what
    // the next run compares to tell that nothing changed. Where the stamp
    // lies within the file system's coarsest tick of now (the pair's
    // making), an edit could hide in it, and the file's bytes are hashed
    // now as well.
    void note_named_stamp(const NamedFile& file) {
        for (const NamedStamp& seen : summary_.named) {
            if (seen.name == file.name) return;
        }
        NamedStamp named;
        named.name = file.name;
        if (!path_stamp(file.path, named.stamp)) named.stamp = FileStamp{};
        uint64_t size = 0;
        if (stamp_is_racy(named.stamp, created_at_)) named.hashed = hash_file(file.path, named.hash, size);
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
        report_.note("new_offset: %" PRIu32 " new_length: %i index: %i\n", new_offset, static_cast<int>(new_length),
                     slot);
        return true;
    }

    OldSoundFile& old_;
    const RunPaths& paths_;
    SlotTable& slots_;
    const NamedFiles& named_;
    Report& report_;
    NewArchiveSummary& summary_;
    Failure& failure_;
    int64_t created_at_ = 0;
};

}  // namespace

bool write_new_archive(OldSoundFile& old, const RunPaths& paths, SlotTable& slots, const NamedFiles& named,
                       Journal& journal, Report& report, NewArchiveSummary& summary, Failure& failure) {
    summary = NewArchiveSummary{};
    failure = Failure{};
    NewArchive archive(old, paths, slots, named, report, summary, failure);
    if (!archive.check_named_files()) return false;
    TemporaryPair pair(paths, journal);
    return pair.create(failure) && archive.write_slots(pair) && pair.place(report, summary.warnings, failure);
}
