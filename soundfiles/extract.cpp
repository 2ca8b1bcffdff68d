#include "soundfiles/extract.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <thread>

#include "common/hash.h"
#include "common/plural.h"
#include "common/words.h"
#include "ownfiles/names.h"
#include "ownfiles/own_file.h"
#include "soundfiles/archive.h"
#include "soundfiles/extraction_record.h"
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
        located_ = static_cast<size_t>(located);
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
        if (as_before_ != previous_.files.size()) take_apart();
        report_kept();
        if (ok) note_strays();
        // After a failure the run ends anyway: a record that cannot be
        // written then goes unmentioned.
        write_record(ok, ok);
        summary.kept = static_cast<int>(kept_.size());
        summary.kept_for_named = static_cast<int>(kept_for_named_.size());
        const std::vector<RecordedFile>& files = record_files();
        summary.files = static_cast<int>(files.size());
        summary.strays = strays_;
        for (const RecordedFile& file : files) {
            if (file.state != FileState::kOwn) summary.edited.insert(file.slot);
        }
        summary.recorded = apart_ ? std::move(record_.files) : std::move(previous_.files);
        summary.not_files = not_files_;
        if (!first_problem_.empty()) failure.problems.push_back(first_problem_);
        failure.out_of_space = out_of_space_;
        return ok;
    }

private:
    // The record of the last run, where there is one that reads whole.
    void load_record() {
        const DirEntry* found = listing_.find(kRecordName);
        if (found == nullptr) return;
        ExtractionRecord record;
        const RecordRead read = found->stamp.kind == FileStamp::Kind::kFile ? read_record(prefix_ + kRecordName, record)
                                                                            : RecordRead::kDamaged;
        if (read == RecordRead::kEarlierVersion) {
            report_.say_and_note(
                "note: %s in %s was written by an earlier version of brevalt, "
                "which kept no identities of the WAV files: this run keeps every WAV file "
                "that differs from the game's sound, and writes a new record\n",
                kRecordName, dir_.c_str());
            return;
        }
        if (read == RecordRead::kDamaged) {
            report_.say_and_note(
                "note: %s in %s is damaged and is not used: WAV files that "
                "differ from the game's sounds are kept\n",
                kRecordName, dir_.c_str());
            return;
        }
        previous_ = std::move(record);
        have_previous_ = true;
        // A record of 1.3 is written anew in this version's form.
        previous_racy_ = read == RecordRead::kEarlierFormat;
        for (const RecordedFile& file : previous_.files) {
            previous_racy_ = previous_racy_ || too_recent(file.stamp, previous_.moment);
        }
        old_unchanged_ = old_unchanged_since(previous_.old_sound);
        for (const RecordedFile& file : previous_.files) {
            by_slot_[static_cast<size_t>(file.slot)] = &file;  // 0 to 4095, as parsed
        }
    }

    // Whether the game's sound.mul is the version the record names: the
    // same stamp, and where that stamp was too recent to tell when it was
    // taken, the same bytes.
    bool old_unchanged_since(const BuildInput& recorded) const {
        if (!old_.stamped || !same_version(old_.stamp, recorded.stamp)) return false;
        if (!too_recent(recorded.stamp, recorded.taken_at)) return true;
        if (!recorded.proved) return false;
        Proof now = old_.input.proof;
        return (old_.input.proved || prove(old_.path, now)) && now == recorded.proof;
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
    // replaced only once its new version is written whole, as a file of
    // the tool's own under a temporary name (own_file.h); a file that
    // cannot be written whole is removed. Every failure is reported in the
    // run log; the first line of each message is the tool's wording of old.
    Outcome write_wav(int slot, const std::string& path, RecordedFile& file, uint32_t length, bool replacing) {
        if (replacing) return write_new_version(slot, path, file, length);
        // Only so that a file that a killed run leaves half written is
        // known as the tool's: where the journal cannot take the mark, the
        // file is still written, and its own trouble, if any, told.
        Failure journal_failure;
        (void)journal_.about_to_extract(journal_failure);
        const WavHeader header = accepted_wav_header(length);
        File wav;
        std::string why;
        // The name is free: phase1 looked.
        if (!wav.create_new(path, &why)) {
            problem("\ncant create output file\n" + reason_line(path, why));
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
                   !file_stamp(wav, file.stamp) || !wav.close(&why)) {
            // A full disk may only show when the last bytes go out.
            failed = "\ncouldnt write wav data\n";
        }
        if (failed == nullptr) {
            file.hash = hasher.digest();
            file.state = FileState::kOwn;
            return Outcome::kWritten;
        }
        out_of_space_ = out_of_space_ || wav.out_of_space();
        wav.discard();
        (void)remove_file(path, nullptr);
        return failed_to_write(slot, path, failed, why, unread);
    }

    // A new version of the slot's file, written under a temporary name of
    // the journal's and renamed over the file.
    Outcome write_new_version(int slot, const std::string& path, RecordedFile& file, uint32_t length) {
        OwnFile wav(journal_, dir_, kTemporaryPrefix, "." + file.name);
        Failure failure;
        if (!wav.create(failure)) {
            problem("\ncant create output file\n" + failure.text());
            return Outcome::kNotCreated;
        }
        const WavHeader header = accepted_wav_header(length);
        const char* failed = nullptr;
        bool unread = false;
        if (!wav.write(header.data(), header.size(), failure)) {
            failed = "\ncouldnt write wav-header\n";
        } else if (!each_samples_piece(
                       unread, [&](const uint8_t* piece, size_t size) { return wav.write(piece, size, failure); }) ||
                   !wav.finish(false, failure)) {
            failed = "\ncouldnt write wav data\n";
        } else if (!wav.put_in_place(file.name, failure) || !path_stamp(path, file.stamp)) {
            // The stamp is taken after the rename, which changes the change
            // time; Windows renames no open file.
            failed = "\ncouldnt replace wav file\n";
        }
        if (failed == nullptr) {
            file.hash = wav.proof().hash;
            file.state = FileState::kOwn;
            return Outcome::kWritten;
        }
        out_of_space_ = out_of_space_ || wav.out_of_space();
        wav.remove();
        return failed_to_write(slot, path, failed, failure.reason.empty() ? failure.text() : failure.reason, unread);
    }

    Outcome failed_to_write(int slot, const std::string& path, const char* failed, const std::string& why,
                            bool unread) {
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

    // The game's sound of a slot changed under a file that phase1 keeps for
    // the user: said once per change of the game's sound.
    void tell_game_update(int slot, const std::string& name, bool edited, bool named) {
        std::string line = "the game's sound of slot " + std::to_string(slot) + " changed since " +
                           (edited ? "you edited " : "brevalt extracted ") + name;
        line += named ? ", which patch_list.txt names; delete the file and its line to take the game's new sound"
                      : "; delete the file to take the game's new sound";
        updates_.push_back(line);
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
        line_.assign("title: ");
        line_ += file.title;
        report_.note_text(line_);
        path_.assign(prefix_);
        path_ += file.name;
        const std::string& path = path_;
        const DirEntry* found = listing_.find(file.name);
        const RecordedFile* recorded =
            recorded_at != nullptr && same_name_key(recorded_at->name, file.name) ? recorded_at : nullptr;
        // The hash of what phase1 makes of the slot's entry now: the
        // recorded one where the entry is the one recorded, else read.
        const auto entry_now = [&](uint64_t& hash) {
            if (entry_known && recorded != nullptr && recorded->entry_known) {
                hash = recorded->entry_hash;
                return true;
            }
            if (!need_entry()) return false;
            if (entry_hash(length, hash)) return true;
            entry_problem(slot);
            return false;
        };

        Outcome outcome = Outcome::kSame;
        if (found == nullptr) {
            if (!need_entry()) return false;
            outcome = write_wav(slot, path, file, length, false);
        } else if (found->stamp.kind != FileStamp::Kind::kFile) {
            keep(slot, file.name, kind_text(found->stamp.kind));
            not_files_.insert(slot);
            done(slot, where, length, file, Outcome::kKept);
            return true;
        } else {
            const FileStamp& now = found->stamp;
            const bool named = is_users_file(*found, path);
            file.stamp = now;
            // What the file holds: as recorded, where its stamp says so
            // (and no edit could hide in it); else its bytes tell.
            FileBytes bytes;
            bool as_recorded = recorded != nullptr && same_version(now, recorded->stamp) &&
                               !too_recent(recorded->stamp, previous_.moment);
            if (recorded != nullptr && !as_recorded) {
                (void)hash_file_bytes(path, bytes);
                as_recorded = bytes.read && bytes.size == recorded->stamp.size && bytes.hash == recorded->hash;
            }
            uint64_t expected = 0;
            if (as_recorded && recorded->state == FileState::kOwn) {
                file.hash = recorded->hash;
                // phase1's own bytes: still the game's sound, unless the
                // game's sound changed since.
                if (!entry_now(expected)) return false;
                file.entry_known = true;
                file.entry_hash = expected;
                if (expected == recorded->hash && recorded->stamp.size == kWavHeaderSize + uint64_t{length}) {
                    outcome = named ? Outcome::kUsers : Outcome::kSame;
                } else if (named) {
                    // A patch line names it: never overwritten, though the
                    // game's sound changed.
                    file.state = FileState::kEdited;
                    outcome = Outcome::kUsers;
                    tell_game_update(slot, file.name, false, true);
                } else {
                    outcome = write_wav(slot, path, file, length, true);
                }
            } else if (as_recorded) {
                // The user's, as the last run found it.
                file.state = recorded->state;
                file.hash = recorded->hash;
                if (!entry_now(expected)) return false;
                if (recorded->entry_known && expected != recorded->entry_hash) {
                    tell_game_update(slot, file.name, true, named);
                }
                file.entry_known = true;
                file.entry_hash = expected;
                outcome = named ? Outcome::kUsers : Outcome::kKept;
                if (!named) {
                    keep(slot, file.name,
                         recorded->state == FileState::kEdited ? "changed since brevalt extracted it"
                                                               : "it differs from the game's sound");
                }
            } else {
                // Changed since the record, or never recorded: its bytes
                // tell whether it holds what phase1 makes of the sound now.
                if (!bytes.read) (void)hash_file_bytes(path, bytes);
                if (!entry_now(expected)) return false;
                const bool own =
                    bytes.read && bytes.size == kWavHeaderSize + uint64_t{length} && bytes.hash == expected;
                const bool brevalts_once = recorded != nullptr && recorded->state != FileState::kOther;
                file.hash = bytes.hash;
                file.entry_known = true;
                file.entry_hash = expected;
                file.state = own ? FileState::kOwn : brevalts_once ? FileState::kEdited : FileState::kOther;
                bool unread = false;
                if (own) {
                    outcome = named ? Outcome::kUsers : Outcome::kSame;
                } else if (!named && journal_.extracting() && need_entry() &&
                           holds_beginning_of_entry(path, length, bytes.size, unread)) {
                    // A file that a stopped run was writing (a first
                    // extraction, or one after the user deleted the file to
                    // get the game's sound back): it is finished.
                    report_.note("\ncompleting %s, which a stopped run of brevalt left half written",
                                 file.name.c_str());
                    outcome = write_wav(slot, path, file, length, true);
                } else if (unread) {
                    entry_problem(slot);
                    return false;
                } else {
                    if (recorded != nullptr && recorded->entry_known && expected != recorded->entry_hash) {
                        tell_game_update(slot, file.name, true, named);
                    }
                    if (named) {
                        outcome = Outcome::kUsers;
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
        }
        // A slot whose file could not be written whole has none.
        if (outcome == Outcome::kNotCreated || outcome == Outcome::kWriteFailed) return false;
        if (outcome == Outcome::kWritten) {
            file.entry_known = true;
            file.entry_hash = file.hash;
        }
        done(slot, where, length, file, outcome);
        add_to_record(std::move(file));
        return true;
    }

    // The record is built as the slots are gone through. While each file
    // is recorded as the last record has it, in the same order, nothing is
    // copied: a run with nothing to do then builds no record of its own.
    void add_to_record(RecordedFile&& file) {
        if (!apart_ && as_before_ < previous_.files.size() && same_recorded_file(previous_.files[as_before_], file)) {
            ++as_before_;
            return;
        }
        take_apart();
        record_.files.push_back(std::move(file));
    }

    // From here on the record has files of its own: those of the last
    // record that this run recorded alike so far, then the rest.
    void take_apart() {
        if (apart_) return;
        apart_ = true;
        record_.files.reserve(std::max(located_, as_before_ + 1));
        record_.files.assign(previous_.files.begin(), previous_.files.begin() + static_cast<ptrdiff_t>(as_before_));
    }

    // This run's files, once every slot was gone through: the last
    // record's, where each was recorded alike.
    const std::vector<RecordedFile>& record_files() const { return apart_ ? record_.files : previous_.files; }

    // The end of a slot that has its file: the log line, the names.
    void done(int slot, const Location& where, uint32_t length, const RecordedFile& file, Outcome outcome) {
        reached_[static_cast<size_t>(slot)] = true;
        std::string& line = line_;
        line.assign(" offset: ");
        append_unsigned_word(line, where.offset);
        line += " length: ";
        append_unsigned_word(line, length);
        line += " index: ";
        append_unsigned_word(line, static_cast<uint64_t>(slot));
        line += '\n';
        report_.note_text(line);
        if (outcome == Outcome::kUsers) {
            report_.note("kept %s: patch_list.txt names it, so it is not overwritten\n", file.name.c_str());
        }
        slots_.set_title(slot, file.title);
        slots_.set_file_name(slot, file.name);
    }

    // Files named "i_SLOT_..." as phase1 names its files that are not the
    // file of their slot's sound now: left by a title that the game's
    // update changed, or of a slot that the game's archive no longer
    // holds. They may be the user's: listed, never removed.
    void note_strays() {
        std::vector<std::string> lines;
        for (const DirEntry& entry : listing_) {
            int slot = 0;
            if (!slot_of_wav_file_name(entry.name, slot) || same_name_key(entry.name, slots_.file_name(slot)) ||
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
            "%i WAV file%s in %s belong%s to no sound of the game's archive now; brevalt keeps "
            "%s, delete %s if you do not need %s:\n",
            strays_, strays_ == 1 ? "" : "s", dir_.c_str(), strays_ == 1 ? "s" : "", strays_ == 1 ? "it" : "them",
            strays_ == 1 ? "it" : "them", strays_ == 1 ? "it" : "them");
        for (const std::string& line : lines) report_.note("  %s\n", line.c_str());
    }

    void report_kept() {
        for (const std::string& line : updates_) report_.say_and_note("%s\n", line.c_str());
        if (!kept_.empty()) {
            report_.say_and_note(
                "kept %i file%s in %s that differ%s from the game's sound, so that "
                "no edit is lost; %s keep%s the game's sound:\n",
                static_cast<int>(kept_.size()), kept_.size() == 1 ? "" : "s", dir_.c_str(),
                kept_.size() == 1 ? "s" : "", kept_.size() == 1 ? "its slot" : "their slots",
                kept_.size() == 1 ? "s" : "");
            for (const std::string& line : kept_) report_.say_and_note("  %s\n", line.c_str());
        }
        if (!kept_for_named_.empty()) {
            report_.say_and_note(
                "kept %s in %s that differ%s from the game's sound, so that no edit is "
                "lost; patch_list.txt gives %s another sound:\n",
                plural(kept_for_named_.size(), "file").c_str(), dir_.c_str(), kept_for_named_.size() == 1 ? "s" : "",
                kept_for_named_.size() == 1 ? "its slot" : "their slots");
            for (const std::string& line : kept_for_named_) report_.say_and_note("  %s\n", line.c_str());
        }
        if (kept_.empty() && kept_for_named_.empty()) return;
        report_.say_and_note(
            "  delete a file to extract the game's sound again; name it in "
            "patch_list.txt to use it\n");
    }

    // The record of this run, written whole as a file of the tool's own
    // and put in place of the last one. A phase1 that stopped early
    // (interrupted, a full disk, a slot that failed) keeps the last
    // record's entry of every slot it did not get through, so that the
    // record is never shortened. A record that cannot be written only
    // costs the next run some reading.
    void write_record(bool ok, bool warn) {
        if (!old_.stamped) return;
        // The game's sound.mul as the last record knew it, where it is
        // still that version and was settled then; else as taken now.
        const BuildInput& before = previous_.old_sound;
        record_.old_sound =
            have_previous_ && old_unchanged_ && !too_recent(before.stamp, before.taken_at) ? before : old_.input;
        if (!ok) {
            take_apart();
            for (const RecordedFile& file : previous_.files) {
                if (!reached_[static_cast<size_t>(file.slot)]) record_.files.push_back(file);
            }
        }
        // The record as it stands says all this one would, and none of its
        // stamps was too recent to tell: a run with nothing to do writes
        // nothing.
        if (have_previous_ && !previous_racy_ &&
            (apart_ ? same_record_body(previous_, record_) : same_old_sound(previous_, record_))) {
            return;
        }
        take_apart();
        // Completed once every stamp above was taken.
        record_.moment = settled_moment();
        const std::string text = format_record(record_);
        OwnFile file(journal_, dir_, std::string(kRecordName) + ".", ".tmp");
        Failure failure;
        if (file.create(failure) && file.write(text.data(), text.size(), failure) && file.finish(false, failure) &&
            file.put_in_place(kRecordName, failure)) {
            // No file is left half written by a run that gets here. Where
            // this mark cannot be written, the next run only compares such
            // files with the game's sound once more.
            (void)journal_.extracted(failure);
            return;
        }
        if (!warn) return;
        report_.say_and_note(
            "warning: %s could not be written; the next run compares the WAV files "
            "with the game's sounds instead\n%s",
            kRecordName,
            failure.reason.empty() ? failure.text().c_str()
                                   : reason_line(prefix_ + kRecordName, failure.reason).c_str());
    }

    // The moment the record is completed. The files written last have
    // stamps too close to it to tell a change after it from none; where
    // the file system's tick is short, that tick is waited out and those
    // files looked at again, as the build record does for the new pair:
    // unchanged, they are recorded as of then, and the next run trusts
    // their stamps instead of reading them. Where a file changed meanwhile,
    // or the wait would be long, the moment is now.
    int64_t settled_moment() {
        const int64_t now = clock_now();
        std::vector<const RecordedFile*> recent;
        int64_t newest = INT64_MIN;
        int64_t window = 0;
        for (const RecordedFile& file : record_.files) {
            if (!too_recent(file.stamp, now)) continue;
            recent.push_back(&file);
            newest = std::max({newest, file.stamp.modified, file.stamp.changed});
            window = std::max(window, racy_window(file.stamp));
        }
        if (recent.empty() || window > kLongestSettle) return now;
        // A time further ahead of the clock (another machine's) is not
        // waited for.
        const int64_t wait = newest + window + 1 - now;
        if (wait <= 0 || wait > window) return now;
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        const int64_t later = clock_now();
        for (const RecordedFile* file : recent) {
            FileStamp again;
            if (!path_stamp(prefix_ + file->name, again) || !same_version(again, file->stamp)) return now;
        }
        return later;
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
    // This run's record: its files are the first as_before_ files of the
    // last record, and, once apart_, those in record_.files instead.
    ExtractionRecord record_;
    size_t as_before_ = 0;
    bool apart_ = false;
    size_t located_ = 0;                       // slots with an old entry
    std::vector<std::string> kept_;            // files whose slots keep the game's sound
    std::vector<std::string> kept_for_named_;  // files whose slots a patch line names
    std::set<int> not_files_;                  // slots whose file's name is no plain file
    std::vector<std::string> updates_;         // game updates under files kept for the user
    // The slots that got their file, or kept the user's, this run.
    std::array<bool, kSlotCount> reached_{};
    std::string first_problem_;
    // Room for a slot's path and its lines in the log, reused.
    std::string path_;
    std::string line_;
    bool out_of_space_ = false;
    int strays_ = 0;
};

}  // namespace

std::set<std::string> own_files(const ExtractSummary& summary) {
    std::set<std::string> own;
    for (const RecordedFile& file : summary.recorded) {
        if (file.state == FileState::kOwn) own.insert(name_key(file.name));
    }
    return own;
}

bool extract_wavs(OldSoundFile& old, const RunPaths& paths, SlotTable& slots, const UsersFiles& users_files,
                  Journal& journal, Report& report, ExtractSummary& summary, Failure& failure) {
    summary = ExtractSummary{};
    failure = Failure{};
    return Extraction(old, paths, slots, users_files, journal, report).run(summary, failure);
}
