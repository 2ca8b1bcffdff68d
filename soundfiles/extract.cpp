#include "soundfiles/extract.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "common/hash.h"
#include "common/plural.h"
#include "soundfiles/archive.h"
#include "soundfiles/extraction_record.h"
#include "soundfiles/leftovers.h"
#include "wav/wav.h"

namespace {

const char* kind_text(FileStamp::Kind kind) {
    switch (kind) {
        case FileStamp::Kind::kDirectory: return "a directory, not a file";
        case FileStamp::Kind::kLink: return "a symbolic link, which brevalt does not write through";
        default: return "no plain file";
    }
}

// What became of one slot's WAV file.
enum class Outcome {
    kWritten,      // written now
    kSame,         // held what phase1 makes of the sound already
    kUsers,        // a patch line names it
    kKept,         // the user's, kept and reported
    kWriteFailed,  // written, but not completely
    kNotCreated,   // could not be created
};

// A file's bytes as far as they were read: their hash, and whether they
// are a strict beginning of what phase1 makes of an entry.
struct FileBytes {
    bool read = false;
    uint64_t hash = 0;
    uint64_t size = 0;
};

class Extraction {
public:
    Extraction(OldSoundFile& old, const RunPaths& paths, SlotTable& slots, const UsersFiles& users_files,
               Journal& journal, Report& report)
        : old_(old),
          dir_(paths.new_dir),
          prefix_(paths.in_new("")),
          slots_(slots),
          users_files_(users_files),
          journal_(journal),
          report_(report),
          reader_(old, slots.samples()) {}

    bool run(ExtractSummary& summary, Failure& failure) {
        // Each entry is read in pieces, straight into the sample buffer.
        old_.file.unbuffered();
        reader_.just_opened();
        std::string why;
        if (!list_directory(dir_, listing_, &why)) {
            failure.log_too = false;
            return failure.set("error: new_sound_dir " + dir_ + " cannot be listed\n", dir_, why);
        }
        load_record();
        int located = 0;
        for (int slot = 0; slot < kSlotCount; ++slot) located += slots_.location(slot).offset != kEmptyOffset;
        report_.start_progress("phase1", located);
        bool ok = true;
        for (int slot = 0; slot < kSlotCount; ++slot) {
            if (interrupted()) {
                ok = false;
                break;
            }
            if (slots_.location(slot).offset == kEmptyOffset) continue;
            const bool extracted = extract(slot);
            report_.step(extracted);
            ok = ok && extracted;
            // A full disk fails every sound after it alike: phase1 stops.
            if (out_of_space_) break;
        }
        report_.end_progress();
        report_kept();
        if (ok) note_strays();
        // After a failure the run ends anyway: a record that cannot be
        // written then goes unmentioned.
        write_record(ok);
        summary.kept = static_cast<int>(kept_.size());
        summary.kept_for_named = static_cast<int>(kept_for_named_.size());
        summary.files = static_cast<int>(record_.files.size());
        summary.strays = strays_;
        for (const RecordedFile& file : record_.files) {
            if (file.state == FileState::kOwn) {
                summary.own.insert(name_key(file.name));
            } else {
                summary.edited.insert(file.slot);
            }
        }
        summary.not_files = not_files_;
        if (!first_problem_.empty()) failure.problems.push_back(first_problem_);
        failure.out_of_space = out_of_space_;
        return ok;
    }

private:
    // The record of the last run, where there is one that reads whole.
    void load_record() {
        const auto found = listing_.find(name_key(kRecordName));
        if (found == listing_.end()) return;
        std::string text;
        bool open_failed = false;
        ExtractionRecord record;
        const RecordRead read = found->second.stamp.kind == FileStamp::Kind::kFile &&
                                        read_whole_file(prefix_ + kRecordName, text, open_failed, nullptr)
                                    ? parse_record(text, record)
                                    : RecordRead::kDamaged;
        if (read == RecordRead::kEarlierVersion) {
            report_.say_and_note(
                "note: %s in new_sound_dir was written by an earlier version of brevalt, "
                "which kept no identities of the WAV files: this run keeps every WAV file "
                "that differs from the game's sound, and writes a new record\n",
                kRecordName);
            return;
        }
        if (read != RecordRead::kWhole) {
            report_.say_and_note(
                "note: %s in new_sound_dir is damaged and is not used: WAV files that "
                "differ from the game's sounds are kept\n",
                kRecordName);
            return;
        }
        previous_ = std::move(record);
        have_previous_ = true;
        for (const RecordedFile& file : previous_.files) {
            previous_racy_ = previous_racy_ || stamp_is_racy(file.stamp, previous_.moment);
        }
        old_unchanged_ = old_.stamped && same_file_version(old_.stamp, previous_.old_sound);
        for (const RecordedFile& file : previous_.files) {
            by_slot_[static_cast<size_t>(file.slot)] = &file;  // 0 to 4095, as parsed
        }
    }

    // Reads the first piece of slot's entry into the sample buffer;
    // problems go to the log. A slot whose entry the file does not hold
    // whole gets no WAV file at all, so that no WAV file ever holds bytes
    // of another sound.
    bool read_entry(int slot, const Location& where) {
        if (!reader_.start(where, trouble_)) {
            entry_problem(slot);
            return false;
        }
        if (where.length < kTitleSize) {
            problem("error: sound entry shorter than its title field, index: " + std::to_string(slot) +
                    " length: " + std::to_string(where.length) + "\n");
            return false;
        }
        return true;
    }

    // The problem in trouble_ of reading slot's entry.
    void entry_problem(int slot) {
        if (trouble_.seeking) {
            problem("error seeking into sound file\n" + reason_line(old_.path, trouble_.why));
        } else {
            problem("error reading sound file, index: " + std::to_string(slot) +
                    " read: " + std::to_string(trouble_.got) + "\n" + reason_line(old_.path, trouble_.why));
        }
    }

    // The entry's first piece: its title field, then the first samples.
    uint8_t* entry() { return reader_.first(); }
    const uint8_t* first_samples() { return reader_.first() + kTitleSize; }
    size_t first_samples_size() const { return reader_.first_size() - kTitleSize; }

    // Told by the file's identity, whatever name the line gives it; by its
    // name where the file system gives no identity.
    bool is_users_file(const DirEntry& found, const std::string& path) const {
        FileId id = found.stamp.id;
        if (id == FileId{} && !file_id(path, id)) {
            const std::vector<std::string>& names = users_files_.name_keys;
            return std::find(names.begin(), names.end(), name_key(found.name)) != names.end();
        }
        return std::binary_search(users_files_.ids.begin(), users_files_.ids.end(), id);
    }

    // A problem of a slot, for the run log; the first one is also kept for
    // the console.
    void problem(const std::string& text) {
        report_.note("%s", text.c_str());
        if (first_problem_.empty()) first_problem_ = text[0] == '\n' ? text.substr(1) : text;
    }

    // Writes the slot's WAV file from the sample buffer, and records in
    // `file` its stamp and the hash of its bytes. A file that exists is
    // replaced only once its new version is written whole, under a
    // temporary name of the journal's; a file that cannot be written whole
    // is removed. Every failure is reported in the run log; the first line
    // of each message is the tool's wording of old.
    Outcome write_wav(int slot, const std::string& path, RecordedFile& file, uint32_t length, bool replacing) {
        const WavHeader header = accepted_wav_header(length);
        std::string temporary;
        Failure journal_failure;
        if (replacing) {
            temporary = free_temporary_name(dir_, std::string(kTemporaryPrefix), "." + file.name);
            if (!journal_.about_to_create(temporary, journal_failure)) {
                problem("\ncant create output file\n" + journal_failure.text());
                return Outcome::kNotCreated;
            }
        } else {
            // Only so that a file that a killed run leaves half written is
            // known as the tool's: where the journal cannot take the name,
            // the file is still written, and its own trouble, if any, told.
            (void)journal_.about_to_extract(journal_failure);
        }
        const std::string target = replacing ? prefix_ + temporary : path;
        File wav;
        std::string why;
        // Either name is free: a file of the slot's name that was there is
        // replaced through the temporary name.
        if (!wav.create_new(target, &why)) {
            if (replacing) (void)journal_.gone(temporary, journal_failure);
            problem("\ncant create output file\n" + reason_line(path, why));
            return Outcome::kNotCreated;
        }
        FileStamp made;
        if (replacing && (!file_stamp(wav, made) || !journal_.made(temporary, made.id, journal_failure))) {
            wav.discard();
            (void)remove_file(target, nullptr);
            (void)journal_.gone(temporary, journal_failure);
            problem("\ncant create output file\n" + journal_failure.text());
            return Outcome::kNotCreated;
        }
        // Two writes straight from header and samples: a stdio buffer would
        // only copy the bytes once more. Two, not one, so that a failure is
        // told apart exactly, whatever a C library reports of a partial
        // write.
        Hasher hasher;
        const char* failed = nullptr;
        bool unread = false;
        hasher.update(header.data(), header.size());
        if (!wav.write(header.data(), header.size(), &why)) {
            failed = "\ncouldnt write wav-header\n";
        } else if (!each_samples_piece(unread,
                                       [&](const uint8_t* piece, size_t size) {
                                           hasher.update(piece, size);
                                           return wav.write(piece, size, &why);
                                       }) ||
                   !(replacing || file_stamp(wav, file.stamp)) || !wav.close(&why)) {
            // A full disk may only show when the last bytes go out.
            failed = "\ncouldnt write wav data\n";
        } else if (replacing && (!rename_file(target, path, &why) || !path_stamp(path, file.stamp))) {
            // The stamp of a new version is taken after the rename, which
            // changes its change time; Windows renames no open file.
            failed = "\ncouldnt replace wav file\n";
        }
        if (failed == nullptr) {
            if (replacing) (void)journal_.gone(temporary, journal_failure);
            file.hash = hasher.digest();
            file.state = FileState::kOwn;
            return Outcome::kWritten;
        }
        out_of_space_ = out_of_space_ || wav.out_of_space();
        wav.discard();
        if (remove_file(target, nullptr) && replacing) (void)journal_.gone(temporary, journal_failure);
        if (unread) {
            entry_problem(slot);
        } else {
            problem(failed + reason_line(path, why));
        }
        return Outcome::kWriteFailed;
    }

    // Calls `use` with the entry's samples, piece by piece, until it
    // returns false. False when it did, or when a later piece of the entry
    // could not be read: then `unread` is set.
    template <typename Use>
    bool each_samples_piece(bool& unread, Use use) {
        // The first samples straight from the first piece: one call for a
        // sound of one piece.
        if (!use(first_samples(), first_samples_size())) return false;
        reader_.restart();
        for (;;) {
            const uint8_t* piece = nullptr;
            size_t size = 0;
            if (!reader_.next(piece, size, trouble_)) {
                unread = true;
                return false;
            }
            if (size == 0) return true;
            if (!use(piece, size)) return false;
        }
    }

    // The hash of what phase1 makes of the slot's entry; false when a
    // later piece of it could not be read.
    bool entry_hash(uint32_t length, uint64_t& hash) {
        const WavHeader header = accepted_wav_header(length);
        Hasher hasher;
        hasher.update(header.data(), header.size());
        bool unread = false;
        each_samples_piece(unread, [&](const uint8_t* piece, size_t size) {
            hasher.update(piece, size);
            return true;
        });
        hash = hasher.digest();
        return !unread;
    }

    // The hash of the file's bytes.
    static bool hash_file_bytes(const std::string& path, FileBytes& bytes) {
        bytes = FileBytes{};
        bytes.read = hash_file(path, bytes.hash, bytes.size);
        return bytes.read;
    }

    // True when the file at `path`, of `size` bytes, holds a strict
    // beginning of what phase1 makes of the slot's entry: a file that a
    // killed run left half written. `unread` tells that a later piece of
    // the entry could not be read to compare.
    bool holds_beginning_of_entry(const std::string& path, uint32_t length, uint64_t size, bool& unread) {
        if (size >= kWavHeaderSize + uint64_t{length}) return false;
        File file;
        if (!file.open_plain(path, "rb", nullptr)) return false;
        file.unbuffered();
        const WavHeader header = accepted_wav_header(length);
        uint64_t left = size;
        bool matches = true;
        // Compares the next bytes; false once all `size` are compared, or
        // at the first that differs.
        const auto same = [&](const uint8_t* data, size_t count) {
            const auto want = static_cast<size_t>(std::min<uint64_t>(count, left));
            if (!reads_as(file, data, want)) {
                matches = false;
                return false;
            }
            left -= want;
            return left > 0;
        };
        if (same(header.data(), header.size())) each_samples_piece(unread, same);
        return matches && left == 0 && !unread;
    }

    // True when the next `size` bytes of `file` are those at `data`.
    static bool reads_as(File& file, const uint8_t* data, size_t size) {
        static std::array<uint8_t, 65536> chunk;
        for (size_t at = 0; at < size;) {
            const size_t want = std::min(chunk.size(), size - at);
            size_t got = 0;
            if (!file.read(chunk.data(), want, got, nullptr) || got != want ||
                memcmp(chunk.data(), data + at, want) != 0) {
                return false;
            }
            at += want;
        }
        return true;
    }

    // A file kept for its slot: where a patch line gives the slot another
    // file (or empties it), the slot does not keep the game's sound, and
    // the file is told apart.
    void keep(int slot, const std::string& name, const std::string& why) {
        const auto named = users_files_.slot_names.find(slot);
        if (named == users_files_.slot_names.end()) {
            kept_.push_back(name + ": " + why);
        } else if (named->second == kNoName) {
            kept_for_named_.push_back(name + ": " + why + "; patch_list.txt empties slot " + std::to_string(slot));
        } else {
            kept_for_named_.push_back(name + ": " + why + "; slot " + std::to_string(slot) + " takes " + named->second +
                                      ", which patch_list.txt names");
        }
    }

    // One slot; false when it failed.
    bool extract(int slot) {
        const Location where = slots_.location(slot);
        const uint32_t length = where.length >= kTitleSize ? where.length - static_cast<uint32_t>(kTitleSize) : 0;
        const RecordedFile* recorded_at = by_slot_[static_cast<size_t>(slot)];
        // Where the old data file has not changed since the record, a slot
        // the record knows needs no read to tell its title and its sound.
        const bool entry_known = old_unchanged_ && recorded_at != nullptr && recorded_at->offset == where.offset &&
                                 recorded_at->length == where.length;
        bool have_entry = false;
        const auto need_entry = [&] {
            if (!have_entry) have_entry = read_entry(slot, where);
            return have_entry;
        };
        RecordedFile file;
        file.slot = slot;
        file.offset = where.offset;
        file.length = where.length;
        if (entry_known) {
            file.title = recorded_at->title;
            file.name = recorded_at->name;
        } else {
            if (!need_entry()) return false;
            file.title = title_in_field(entry());
            file.name = wav_file_name(slot, file.title);
        }
        report_.note("title: %s", file.title.c_str());
        const std::string path = prefix_ + file.name;
        const auto found = listing_.find(name_key(file.name));
        const RecordedFile* recorded =
            recorded_at != nullptr && name_key(recorded_at->name) == name_key(file.name) ? recorded_at : nullptr;

        Outcome outcome = Outcome::kSame;
        if (found == listing_.end()) {
            if (!need_entry()) return false;
            outcome = write_wav(slot, path, file, length, false);
        } else if (found->second.stamp.kind != FileStamp::Kind::kFile) {
            keep(slot, file.name, kind_text(found->second.stamp.kind));
            not_files_.insert(slot);
            return done(slot, where, length, file, Outcome::kKept);
        } else {
            const FileStamp& now = found->second.stamp;
            const bool named = is_users_file(found->second, path);
            file.stamp = now;
            // What the file holds: as recorded, where its identity and
            // stamps say so (and no edit can hide in the stamps' tick);
            // else its bytes tell.
            FileBytes bytes;
            bool as_recorded = recorded != nullptr && same_file_version(now, recorded->stamp) &&
                               !stamp_is_racy(recorded->stamp, previous_.moment);
            if (recorded != nullptr && !as_recorded) {
                (void)hash_file_bytes(path, bytes);
                as_recorded = bytes.read && bytes.size == recorded->stamp.size && bytes.hash == recorded->hash;
            }
            if (as_recorded && recorded->state == FileState::kOwn) {
                file.hash = recorded->hash;
                uint64_t expected = recorded->hash;
                // phase1's own bytes: still the game's sound, unless the
                // game's sound changed since.
                if (!entry_known) {
                    if (!need_entry()) return false;
                    if (!entry_hash(length, expected)) {
                        entry_problem(slot);
                        return false;
                    }
                }
                if (expected == recorded->hash && recorded->stamp.size == kWavHeaderSize + uint64_t{length}) {
                    outcome = named ? Outcome::kUsers : Outcome::kSame;
                } else if (named) {
                    // A patch line names it: never overwritten, though the
                    // game's sound changed.
                    file.state = FileState::kEdited;
                    outcome = Outcome::kUsers;
                } else {
                    outcome = write_wav(slot, path, file, length, true);
                }
            } else if (as_recorded) {
                // The user's, as the last run found it.
                file.state = recorded->state;
                file.hash = recorded->hash;
                outcome = named ? Outcome::kUsers : Outcome::kKept;
                if (!named) {
                    keep(slot, file.name,
                         recorded->state == FileState::kEdited ? "changed since brevalt extracted it"
                                                               : "it differs from the game's sound");
                }
            } else {
                // Changed since the record, or never recorded: its bytes
                // tell whether it holds what phase1 makes of the sound now.
                if (!need_entry()) return false;
                if (!bytes.read) (void)hash_file_bytes(path, bytes);
                uint64_t expected = 0;
                if (!entry_hash(length, expected)) {
                    entry_problem(slot);
                    return false;
                }
                const bool own =
                    bytes.read && bytes.size == kWavHeaderSize + uint64_t{length} && bytes.hash == expected;
                const bool brevalts_once = recorded != nullptr && recorded->state != FileState::kOther;
                file.hash = bytes.hash;
                file.state = own ? FileState::kOwn : brevalts_once ? FileState::kEdited : FileState::kOther;
                bool unread = false;
                if (named) {
                    outcome = Outcome::kUsers;
                } else if (own) {
                    outcome = Outcome::kSame;
                } else if (recorded == nullptr && journal_.extracting() &&
                           holds_beginning_of_entry(path, length, bytes.size, unread)) {
                    // A file that a stopped run was writing: it is finished.
                    report_.note("\ncompleting %s, which a stopped run of brevalt left half written",
                                 file.name.c_str());
                    outcome = write_wav(slot, path, file, length, true);
                } else if (unread) {
                    entry_problem(slot);
                    return false;
                } else {
                    keep(slot, file.name,
                         recorded == nullptr ? "it differs from the game's sound, and brevalt has "
                                               "no record of extracting it"
                         : brevalts_once     ? "changed since brevalt extracted it"
                                             : "it differs from the game's sound");
                    outcome = Outcome::kKept;
                }
            }
        }
        // A slot whose file could not be written whole has none.
        if (outcome == Outcome::kNotCreated || outcome == Outcome::kWriteFailed) return false;
        record_.files.push_back(file);
        return done(slot, where, length, file, outcome);
    }

    // The end of a slot that has its file: the log line, the names.
    bool done(int slot, const Location& where, uint32_t length, const RecordedFile& file, Outcome outcome) {
        report_.note(" offset: %" PRIu32 " length: %i index: %i\n", where.offset, static_cast<int>(length), slot);
        if (outcome == Outcome::kUsers) {
            report_.note("kept %s: patch_list.txt names it, so it is not overwritten\n", file.name.c_str());
        }
        slots_.set_title(slot, file.title);
        slots_.set_file_name(slot, file.name);
        return true;
    }

    // Files named "i_SLOT_..." as phase1 names its files that are not the
    // file of their slot's sound now: left by a title that the game's
    // update changed, or of a slot that the game's archive no longer
    // holds. They may be the user's: listed, never removed.
    void note_strays() {
        std::vector<std::string> lines;
        for (const auto& [key, entry] : listing_) {
            int slot = 0;
            if (!slot_of_wav_file_name(entry.name, slot) || key == name_key(slots_.file_name(slot)) ||
                is_users_file(entry, prefix_ + entry.name)) {
                continue;
            }
            lines.push_back(
                slots_.holds_no_sound(slot)
                    ? entry.name + ": slot " + std::to_string(slot) + " holds no sound in the game's archive now"
                    : entry.name + ": slot " + std::to_string(slot) + "'s sound is " + slots_.file_name(slot) + " now");
        }
        strays_ = static_cast<int>(lines.size());
        if (lines.empty()) return;
        report_.note(
            "%i WAV file%s in new_sound_dir belong%s to no sound of the game's archive now; brevalt keeps "
            "%s, delete %s if you do not need %s:\n",
            strays_, strays_ == 1 ? "" : "s", strays_ == 1 ? "s" : "", strays_ == 1 ? "it" : "them",
            strays_ == 1 ? "it" : "them", strays_ == 1 ? "it" : "them");
        for (const std::string& line : lines) report_.note("  %s\n", line.c_str());
    }

    void report_kept() {
        if (!kept_.empty()) {
            report_.say_and_note(
                "kept %i file%s in new_sound_dir that differ%s from the game's sound, so that "
                "no edit is lost; %s keep%s the game's sound:\n",
                static_cast<int>(kept_.size()), kept_.size() == 1 ? "" : "s", kept_.size() == 1 ? "s" : "",
                kept_.size() == 1 ? "its slot" : "their slots", kept_.size() == 1 ? "s" : "");
            for (const std::string& line : kept_) report_.say_and_note("  %s\n", line.c_str());
        }
        if (!kept_for_named_.empty()) {
            report_.say_and_note(
                "kept %s in new_sound_dir that differ%s from the game's sound, so that no edit is "
                "lost; patch_list.txt gives %s another sound:\n",
                plural(kept_for_named_.size(), "file").c_str(), kept_for_named_.size() == 1 ? "s" : "",
                kept_for_named_.size() == 1 ? "its slot" : "their slots");
            for (const std::string& line : kept_for_named_) report_.say_and_note("  %s\n", line.c_str());
        }
        if (kept_.empty() && kept_for_named_.empty()) return;
        report_.say_and_note(
            "  delete a file to extract the game's sound again; name it in "
            "patch_list.txt to use it\n");
    }

    // The record of this run, written whole under a temporary name of the
    // journal's and put in place of the last one; the moment it was
    // completed is the time the file system gave it. A record that cannot
    // be written only costs the next run some reading.
    void write_record(bool warn) {
        if (!old_.stamped) return;
        record_.old_sound = old_.stamp;
        // The record as it stands says all this one would, and none of its
        // stamps is too close to its moment to tell: a run with nothing to
        // do writes nothing.
        if (have_previous_ && !previous_racy_ && format_record_body(record_) == format_record_body(previous_)) {
            return;
        }
        const std::string path = prefix_ + kRecordName;
        const std::string temporary = free_temporary_name(dir_, std::string(kRecordName) + ".", ".tmp");
        const std::string body = format_record_body(record_);
        Failure failure;
        File file;
        FileStamp stamp;
        std::string why;
        bool made = false;
        if (journal_.about_to_create(temporary, failure)) {
            if (file.create_new(prefix_ + temporary, &why) && file_stamp(file, stamp) &&
                journal_.made(temporary, stamp.id, failure)) {
                made = true;
            }
            const bool written = made && file.write(body.data(), body.size(), &why) && file_stamp(file, stamp);
            const std::string end = written ? format_record_end(body, record_.files.size(), stamp.modified) : "";
            if (written && file.write(end.data(), end.size(), &why) && file.close(&why) &&
                rename_file(prefix_ + temporary, path, &why)) {
                (void)journal_.gone(temporary, failure);
                (void)journal_.extracted(failure);
                return;
            }
            file.discard();
            if (!made || remove_file(prefix_ + temporary, nullptr)) (void)journal_.gone(temporary, failure);
        }
        if (!warn) return;
        if (why.empty()) why = failure.text();
        report_.say_and_note(
            "warning: %s could not be written; the next run compares the WAV files "
            "with the game's sounds instead\n%s",
            kRecordName, reason_line(path, why).c_str());
    }

    OldSoundFile& old_;
    std::string dir_;
    std::string prefix_;
    SlotTable& slots_;
    const UsersFiles& users_files_;
    Journal& journal_;
    Report& report_;

    Listing listing_;
    ExtractionRecord previous_;
    bool have_previous_ = false;
    bool previous_racy_ = false;  // a file of it whose stamps are too close to its moment
    bool old_unchanged_ = false;
    // The last record's file of each slot, if any.
    std::array<const RecordedFile*, kSlotCount> by_slot_{};

    // The old entries, a piece at a time, and why the last read failed.
    EntryReader reader_;
    EntryProblem trouble_;
    ExtractionRecord record_;
    std::vector<std::string> kept_;            // files whose slots keep the game's sound
    std::vector<std::string> kept_for_named_;  // files whose slots a patch line names
    std::set<int> not_files_;                  // slots whose file's name is no plain file
    std::string first_problem_;
    bool out_of_space_ = false;
    int strays_ = 0;
};

}  // namespace

bool extract_wavs(OldSoundFile& old, const RunPaths& paths, SlotTable& slots, const UsersFiles& users_files,
                  Journal& journal, Report& report, ExtractSummary& summary, Failure& failure) {
    summary = ExtractSummary{};
    failure = Failure{};
    return Extraction(old, paths, slots, users_files, journal, report).run(summary, failure);
}
