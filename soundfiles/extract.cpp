#include "soundfiles/extract.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "soundfiles/archive.h"
#include "soundfiles/extraction_record.h"
#include "wav/wav.h"

namespace {

bool same_file_version(const FileStamp& a, const FileStamp& b) {
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.id == b.id;
}

const char* kind_text(FileStamp::Kind kind) {
    switch (kind) {
        case FileStamp::Kind::kDirectory: return "a directory, not a file";
        case FileStamp::Kind::kLink: return "a symbolic link, which brevalt does not write through";
        default: return "no plain file";
    }
}

// What became of one slot's WAV file.
enum class Outcome {
    kWritten,     // written now
    kSame,        // held what phase1 makes of the sound already
    kUsers,       // a patch line names it
    kKept,        // the user's, kept and reported
    kWriteFailed, // written, but not completely
    kNotCreated,  // could not be created
};

class Extraction {
public:
    Extraction(OldSoundFile& old, const std::string& new_sound_dir, SlotTable& slots,
               const UsersFiles& users_files, Report& report)
        : old_(old),
          dir_(new_sound_dir),
          prefix_(new_sound_dir + kPathSeparator),
          slots_(slots),
          users_files_(users_files),
          report_(report),
          reader_(old, slots.samples()) {}

    bool run(ExtractSummary& summary) {
        std::string why;
        if (!old_.file.open_plain_or_fifo(old_.path, &why)) {
            report_.say("cant find UO sound file\n%s", reason_line(old_.path, why).c_str());
            return false;
        }
        // Each entry is read in pieces, straight into the sample buffer.
        old_.file.unbuffered();
        reader_.just_opened();
        if (!list_directory(dir_, listing_, &why)) {
            report_.say("error: new_sound_dir %s cannot be listed\n%s", dir_.c_str(),
                        reason_line(dir_, why).c_str());
            return false;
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
        // After a failure the run ends anyway: a record that cannot be
        // written then goes unmentioned.
        write_record(ok);
        summary.kept = static_cast<int>(kept_.size());
        summary.first_problem = first_problem_;
        summary.out_of_space = out_of_space_;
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
        if (found->second.stamp.kind != FileStamp::Kind::kFile ||
            !read_whole_file(prefix_ + kRecordName, text, open_failed, nullptr) ||
            !parse_record(text, record)) {
            report_.say_and_note("note: %s in new_sound_dir is damaged and is not used: WAV files that "
                                 "differ from the game's sounds are kept\n",
                                 kRecordName);
            return;
        }
        previous_ = std::move(record);
        record_time_ = found->second.stamp.modified;
        FileStamp now;
        old_unchanged_ = file_stamp(old_.file, now) && same_file_version(now, previous_.old_sound);
        for (const RecordedFile& file : previous_.files) {
            by_slot_[static_cast<size_t>(file.slot)] = &file;  // 0 to 4095, as parsed
        }
    }

    // True when the file has not changed since the last record was written:
    // the system sets a file's change time itself, so a file changed after
    // the record has a later one. Equal times count as changed.
    bool untouched(const RecordedFile& recorded, const FileStamp& stamp) const {
        return stamp.kind == FileStamp::Kind::kFile && stamp.size == recorded.size &&
               stamp.changed < record_time_ && stamp.modified < record_time_;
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
            problem("error reading sound file, index: " + std::to_string(slot) + " read: " +
                    std::to_string(trouble_.got) + "\n" + reason_line(old_.path, trouble_.why));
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

    // Writes the slot's WAV file from the sample buffer: a file that exists
    // is replaced only once its new version is written whole, under a
    // temporary name; a file that cannot be written whole is removed. Every
    // failure is reported in the run log; the first line of each message
    // is the tool's wording of old.
    Outcome write_wav(int slot, const std::string& path, const std::string& name, uint32_t length,
                      bool replacing) {
        const WavHeader header = accepted_wav_header(length);
        const std::string target =
            replacing ? prefix_ + kTemporaryPrefix + std::to_string(process_number()) + "." + name : path;
        File wav;
        std::string why;
        // Either name is free: a file of the slot's name that was there is
        // replaced through the temporary name, and leftovers of that name
        // were tidied before phase1.
        if (!wav.create_new(target, &why)) {
            problem("\ncant create output file\n" + reason_line(path, why));
            return Outcome::kNotCreated;
        }
        // Two writes straight from header and samples: a stdio buffer would
        // only copy the bytes once more. Two, not one, so that a failure is
        // told apart exactly, whatever a C library reports of a partial
        // write.
        const char* failed = nullptr;
        bool unread = false;
        if (!wav.write(header.data(), header.size(), &why)) {
            failed = "\ncouldnt write wav-header\n";
        } else if (!each_samples_piece(unread,
                                       [&](const uint8_t* piece, size_t size) {
                                           return wav.write(piece, size, &why);
                                       }) ||
                   !wav.close(&why)) {
            // A full disk may only show when the last bytes go out.
            failed = "\ncouldnt write wav data\n";
        } else if (replacing && !rename_file(target, path, &why)) {
            failed = "\ncouldnt replace wav file\n";
        }
        if (failed == nullptr) return Outcome::kWritten;
        out_of_space_ = out_of_space_ || wav.out_of_space();
        wav.discard();
        (void)remove_file(target, nullptr);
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

    void keep(const std::string& name, const std::string& why) { kept_.push_back(name + ": " + why); }

    // True when the file at `path` holds exactly what phase1 makes of the
    // slot's entry, and nothing more; `unread` tells that a later piece of
    // the entry could not be read to compare. Reads the file through a
    // small buffer of its own.
    bool holds_entry(const std::string& path, uint32_t length, bool& unread) {
        File file;
        if (!file.open_plain(path, "rb", nullptr)) return false;
        file.unbuffered();
        const WavHeader header = accepted_wav_header(length);
        if (!reads_as(file, header.data(), header.size()) ||
            !each_samples_piece(unread, [&](const uint8_t* piece, size_t size) {
                return reads_as(file, piece, size);
            })) {
            return false;
        }
        uint8_t more = 0;
        size_t got = 0;
        return file.read(&more, 1, got, nullptr) && got == 0;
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

    // One slot; false when it failed.
    bool extract(int slot) {
        const Location where = slots_.location(slot);
        const uint32_t length = where.length >= kTitleSize ? where.length - static_cast<uint32_t>(kTitleSize) : 0;
        // Where the old data file has not changed since the record, a slot
        // the record knows needs no read to tell its title and its sound.
        const RecordedFile* known_at = by_slot_[static_cast<size_t>(slot)];
        const RecordedFile* known =
            old_unchanged_ && known_at != nullptr && known_at->offset == where.offset &&
                    known_at->length == where.length
                ? known_at
                : nullptr;
        bool have_entry = false;
        const auto need_entry = [&] {
            if (!have_entry) have_entry = read_entry(slot, where);
            return have_entry;
        };
        RecordedFile file;
        file.slot = slot;
        file.offset = where.offset;
        file.length = where.length;
        if (known != nullptr) {
            file.title = known->title;
            file.name = known->name;
        } else {
            if (!need_entry()) return false;
            file.title = title_in_field(entry());
            file.name = wav_file_name(slot, file.title);
        }
        report_.note("title: %s", file.title.c_str());
        const std::string path = prefix_ + file.name;
        const auto found = listing_.find(name_key(file.name));
        const RecordedFile* recorded = by_slot_[static_cast<size_t>(slot)];
        if (recorded != nullptr && name_key(recorded->name) != name_key(file.name)) recorded = nullptr;
        // What the file held at the last record, where it is untouched since.
        const bool untouched_since = found != listing_.end() && recorded != nullptr &&
                                     untouched(*recorded, found->second.stamp);
        const bool brevalts_once = recorded != nullptr && recorded->state != FileState::kOther;

        Outcome outcome = Outcome::kSame;
        file.state = FileState::kOwn;
        if (found == listing_.end()) {
            if (!need_entry()) return false;
            outcome = write_wav(slot, path, file.name, length, false);
            file.size = kWavHeaderSize + length;
        } else if (found->second.stamp.kind != FileStamp::Kind::kFile) {
            keep(file.name, kind_text(found->second.stamp.kind));
            return done(slot, where, length, file, Outcome::kKept);
        } else if (untouched_since && recorded->state != FileState::kOwn) {
            // The user's, as the last run found it.
            file.size = recorded->size;
            file.state = recorded->state;
            outcome = is_users_file(found->second, path) ? Outcome::kUsers : Outcome::kKept;
            if (outcome == Outcome::kKept) {
                keep(file.name, recorded->state == FileState::kEdited ? "changed since brevalt extracted it"
                                                                      : "it differs from the game's sound");
            }
        } else if (untouched_since && known != nullptr) {
            // phase1's own, for a sound that has not changed.
            file.size = recorded->size;
            outcome = is_users_file(found->second, path) ? Outcome::kUsers : Outcome::kSame;
        } else {
            // Its bytes tell: what phase1 makes of the sound now, or not.
            if (!need_entry()) return false;
            file.size = found->second.stamp.size;
            bool unread = false;
            const bool own = holds_entry(path, length, unread);
            if (unread) {
                entry_problem(slot);
                return false;
            }
            if (is_users_file(found->second, path)) {
                outcome = Outcome::kUsers;
                file.state = own ? FileState::kOwn : brevalts_once ? FileState::kEdited : FileState::kOther;
            } else if (own) {
                outcome = Outcome::kSame;
            } else if (untouched_since) {
                // As phase1 wrote it, but the game's sound has changed since.
                outcome = write_wav(slot, path, file.name, length, true);
                file.size = kWavHeaderSize + length;
            } else {
                file.state = brevalts_once ? FileState::kEdited : FileState::kOther;
                keep(file.name, recorded == nullptr ? "it differs from the game's sound, and brevalt has "
                                                      "no record of extracting it"
                                : brevalts_once     ? "changed since brevalt extracted it"
                                                    : "it differs from the game's sound");
                outcome = Outcome::kKept;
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

    void report_kept() {
        if (kept_.empty()) return;
        report_.say_and_note("kept %i file%s in new_sound_dir that differ%s from the game's sound, so that "
                             "no edit is lost; %s keep%s the game's sound:\n",
                             static_cast<int>(kept_.size()), kept_.size() == 1 ? "" : "s",
                             kept_.size() == 1 ? "s" : "", kept_.size() == 1 ? "its slot" : "their slots",
                             kept_.size() == 1 ? "s" : "");
        for (const std::string& line : kept_) report_.say_and_note("  %s\n", line.c_str());
        report_.say_and_note("  delete a file to extract the game's sound again; name it in "
                             "patch_list.txt to use it\n");
    }

    // The record of this run, written whole under a temporary name and put
    // in place of the last one. A record that cannot be written only
    // costs the next run some reading.
    void write_record(bool warn) {
        if (!file_stamp(old_.file, record_.old_sound)) return;
        const std::string text = format_record(record_);
        const std::string path = prefix_ + kRecordName;
        const std::string temporary = path + "." + std::to_string(process_number()) + ".tmp";
        File file;
        std::string why;
        if (file.open(temporary, "wb", &why) && file.write(text.data(), text.size(), &why) &&
            file.close(&why) && rename_file(temporary, path, &why)) {
            return;
        }
        file.discard();
        (void)remove_file(temporary, nullptr);
        if (!warn) return;
        report_.say_and_note("warning: %s could not be written; the next run compares the WAV files "
                             "with the game's sounds instead\n%s",
                             kRecordName, reason_line(path, why).c_str());
    }

    OldSoundFile& old_;
    std::string dir_;
    std::string prefix_;
    SlotTable& slots_;
    const UsersFiles& users_files_;
    Report& report_;

    Listing listing_;
    ExtractionRecord previous_;
    int64_t record_time_ = 0;
    bool old_unchanged_ = false;
    // The last record's file of each slot, if any.
    std::array<const RecordedFile*, kSlotCount> by_slot_{};

    // The old entries, a piece at a time, and why the last read failed.
    EntryReader reader_;
    EntryProblem trouble_;
    ExtractionRecord record_;
    std::vector<std::string> kept_;
    std::string first_problem_;
    bool out_of_space_ = false;
};

}  // namespace

bool extract_wavs(OldSoundFile& old, const std::string& new_sound_dir, SlotTable& slots,
                  const UsersFiles& users_files, Report& report, ExtractSummary& summary) {
    summary = ExtractSummary{};
    return Extraction(old, new_sound_dir, slots, users_files, report).run(summary);
}
