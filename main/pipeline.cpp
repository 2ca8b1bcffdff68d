#include "main/pipeline.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>

#include "common/hash.h"
#include "common/plural.h"
#include "soundfiles/archive.h"
#include "soundfiles/extraction_record.h"
#include "soundfiles/leftovers.h"
#include "soundfiles/own_file.h"
#include "wav/convert.h"

#ifndef BREVALT_VERSION
#define BREVALT_VERSION "0"
#endif

namespace {

// The directory that holds `path`: "." for a name without a directory.
std::string parent_of(std::string path) {
    const auto is_separator = [](char c) { return c == '/' || c == kPathSeparator[0]; };
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    const size_t last = path.find_last_of(std::string("/") + kPathSeparator);
    if (last == std::string::npos) return ".";
    return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

bool any_holds_quote(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find('"') != std::string::npos; });
}

}  // namespace

bool Pipeline::take_directories(const std::vector<std::string>& args, const RunOptions& options) {
    if (args.size() != 2) {
        std::string lines = "error: instead of 2 parameters you have given " + std::to_string(args.size()) +
                            "\nusage: brevalt.exe old_sound_dir new_sound_dir\n";
        if (any_holds_quote(args)) {
            lines +=
                "note: an argument holds a \": a quoted directory that ends in \\ swallows its closing quote "
                "(\\\" is a quote); leave out the last backslash: \"C:\\Game\" instead of \"C:\\Game\\\"\n";
        }
        return failure_.set(lines);
    }
    const std::string& old_dir = args[0];
    const std::string& new_dir = args[1];
    if (old_dir.empty() || new_dir.empty()) {
        return failure_.set(std::string("error: ") +
                            (old_dir.empty() && new_dir.empty() ? "old_sound_dir and new_sound_dir"
                             : old_dir.empty()                  ? "old_sound_dir"
                                                                : "new_sound_dir") +
                            " is empty; give a directory (. for the current one)\n");
    }
    // Equal texts, or two names of one directory: phase3 would otherwise
    // write the new archive over the one it reads from.
    if (old_dir == new_dir || same_directory(old_dir, new_dir)) {
        return failure_.set("error: old_sound_dir & new_sound_dir have to differ\n");
    }
    if (options.convert && !conversion_available()) {
        return failure_.set(
            "error: this build of brevalt cannot convert (--convert): it was built without "
            "libsndfile and libsoxr; build it where they are installed (Debian: libsndfile1-dev "
            "libsoxr-dev), or convert the files with sox\n");
    }
    options_ = options;
    paths_ = RunPaths{old_dir, new_dir};
    old_sound_.path = paths_.in_old("sound.mul");
    report_.say("Old UO-sounds directory: %s\nNew UO-sounds directory: %s\n\n", old_dir.c_str(), new_dir.c_str());
    pair_before_ = pair_state();
    have_directories_ = true;
    return true;
}

std::string Pipeline::pair_state() const {
    std::string state;
    for (const char* name : {"sound.mul", "soundidx.mul"}) {
        FileStamp stamp;
        if (path_stamp(paths_.in_new(name), stamp) && stamp.kind == FileStamp::Kind::kFile) {
            state += std::to_string(stamp.size) + " " + std::to_string(stamp.modified) + " " +
                     std::to_string(stamp.id.index) + ";";
        } else {
            state += "none;";
        }
    }
    return state;
}

PairAfter Pipeline::pair_after() const {
    if (pair_state() != pair_before_) return PairAfter::kChanged;
    return pair_before_ != "none;none;" ? PairAfter::kAsItWasWithPair : PairAfter::kAsItWasWithoutPair;
}

bool Pipeline::read_old_index() {
    report_.say("reading index file\n");
    if (!path_stamp(paths_.in_old("soundidx.mul"), old_index_stamp_)) old_index_stamp_ = FileStamp{};
    if (!read_index_file(paths_.in_old("soundidx.mul"), slots_, old_index_, failure_)) return false;
    report_.say("done\n\nnumber of wav files in old sound files: %i\n", old_index_.sound_count);
    report_.say("%s", index_end_warning(old_index_.end).c_str());
    return true;
}

bool Pipeline::check_biggest_sound() {
    uint32_t biggest = 0;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Location& where = slots_.location(slot);
        if (where.offset != kEmptyOffset) biggest = std::max(biggest, where.length);
    }
    report_.say("biggest old sample: %i bytes\n", static_cast<int>(biggest));
    return biggest < kSampleBufferSize;
}

bool Pipeline::make_new_dir() {
    const std::string& dir = paths_.new_dir;
    const PathKind kind = path_kind(dir);
    if (kind == PathKind::kDirectory) return true;
    if (kind != PathKind::kMissing) return failure_.set("error: new_sound_dir " + dir + " is not a directory\n");
    std::string why;
    if (!make_directory(dir, &why)) {
        // Where the parent is a directory, the system's reason says why.
        return failure_.set("error: new_sound_dir " + dir + " does not exist and cannot be created" +
                                (path_kind(parent_of(dir)) == PathKind::kDirectory
                                     ? ""
                                     : " (a missing directory is created only where its parent directory exists)") +
                                "\n",
                            dir, why);
    }
    report_.say("created new_sound_dir: %s\n", dir.c_str());
    return true;
}

bool Pipeline::read_patch_list() {
    patch_list_ = ::read_patch_list(paths_.in_new(""));
    if (patch_list_.form == PatchListForm::kMissing && path_kind(paths_.in_new("soundidx.mul")) != PathKind::kMissing &&
        path_kind(paths_.in_new("sound.mul")) != PathKind::kMissing) {
        return failure_.set("error: new_sound_dir " + paths_.new_dir +
                            " holds a soundidx.mul and a sound.mul but no patch_list.txt:\n"
                            "  it looks like the game's own directory, or the two directories are swapped;\n"
                            "  the order is: brevalt old_sound_dir new_sound_dir\n");
    }
    if (patch_list_.form == PatchListForm::kUtf16) {
        failure_ = patch_list_.failure;
        return false;
    }
    return true;
}

bool Pipeline::lock_new_dir() {
    if (lock_.take(paths_.new_dir, false) == DirectoryLock::Result::kBusy) {
        report_.say("waiting for another run of brevalt in %s to end\n", paths_.new_dir.c_str());
        report_.flush();
        (void)lock_.take(paths_.new_dir, true);
    }
    return !interrupted();
}

bool Pipeline::tidy_new_dir() {
    journal_ = std::make_unique<Journal>(paths_.new_dir);
    const Journal::Trust trust = journal_->read();
    if (trust == Journal::Trust::kDamaged || trust == Journal::Trust::kOtherDirectory) {
        report_.say(
            "note: %s in new_sound_dir %s and is not used: brevalt touches none of the files it names, "
            "and starts a new one\n",
            kJournalName, trust == Journal::Trust::kDamaged ? "is damaged" : "was written in another directory");
    }
    tidied_ = tidy_leftovers(paths_.new_dir, *journal_);
    if (!tidied_.empty()) {
        report_.say("found what an earlier run of brevalt left in new_sound_dir when it was stopped:\n");
        for (const std::string& line : tidied_) report_.say("  %s\n", line.c_str());
    }
    lookalikes_ = lookalikes_to_tell(paths_.new_dir, *journal_);
    if (!lookalikes_.empty()) {
        report_.say(
            "new_sound_dir holds files named like brevalt's temporary files that brevalt did not make (or "
            "made in an earlier version, which kept no journal); it leaves them alone:\n");
        for (const std::string& line : lookalikes_) report_.say("  %s\n", line.c_str());
    }
    return true;
}

bool Pipeline::open_log() {
    std::string why;
    log_path_ = current_directory() + kPathSeparator + kLogName;
    bool opened = report_.open_log(kLogName, &why);
    if (!opened && !interrupted()) {
        report_.say("couldnt open logfile\n%s", reason_line(log_path_, why).c_str());
        log_path_ = paths_.in_new(kLogName);
        opened = report_.open_log(log_path_, &why);
        if (opened) {
            log_name_ = log_path_;
            report_.say("the run log goes to %s instead\n", log_path_.c_str());
        } else if (!interrupted()) {
            report_.say("%sthe run goes on without a run log\n", reason_line(log_path_, why).c_str());
        }
    }
    if (interrupted()) return false;
    // What the run found before its log was open.
    report_.note("%s", index_end_warning(old_index_.end).c_str());
    for (const std::string& line : tidied_) report_.note("tidied: %s\n", line.c_str());
    for (const std::string& line : lookalikes_) report_.note("left alone: %s\n", line.c_str());
    return true;
}

bool Pipeline::open_old_sound() {
    if (old_sound_.file.is_open()) return true;
    std::string why;
    if (old_sound_.open(&why)) return true;
    failure_.log_too = false;
    return failure_.set("cant find UO sound file\n", old_sound_.path, why);
}

bool Pipeline::extract_old_sounds() {
    if (!open_old_sound()) return false;
    if (!extract_wavs(old_sound_, paths_, slots_, users_files(paths_.in_new(""), patch_list_), *journal_, report_,
                      extracted_, failure_)) {
        return false;
    }
    if (extracted_.strays > 0) {
        report_.say(
            "note: %s in new_sound_dir belong%s to no sound of the game's archive now (listed in %s); "
            "brevalt keeps %s\n",
            plural(extracted_.strays, "WAV file").c_str(), extracted_.strays == 1 ? "s" : "", log_name_.c_str(),
            extracted_.strays == 1 ? "it" : "them");
    }
    return true;
}

bool Pipeline::apply_patch_list() {
    keep_game_names();
    const bool applied = ::apply_patch_list(patch_list_, slots_, report_, patch_counts_);
    // A list read in part says nothing sure of what the slots get: the page
    // stays as it was.
    if (applied || patch_list_.form == PatchListForm::kMissing || patch_list_.form == PatchListForm::kUnopened) {
        write_page(applied);
    }
    if (applied) return true;
    failure_ = patch_list_.failure;
    return false;
}

void Pipeline::keep_game_names() {
    game_names_.clear();
    for (const PatchLine& line : patch_list_.lines) {
        if (line.use == LineUse::kApplies && slots_.location(line.slot).offset != kEmptyOffset) {
            game_names_.emplace(line.slot, std::make_pair(slots_.title(line.slot), slots_.file_name(line.slot)));
        }
    }
}

bool Pipeline::next_page_row(int& slot, bool applied, PageRow& row) const {
    while (++slot < kSlotCount) {
        const Location& where = slots_.location(slot);
        const bool game_sound = where.offset != kEmptyOffset;
        const bool named = applied && slots_.named(slot);
        if (!game_sound && !named) continue;
        const bool gets_sound = !slots_.holds_no_sound(slot);
        if (!game_sound && !gets_sound) continue;
        row.slot = slot;
        row.title.clear();
        row.sample_bytes = 0;
        row.wav_name.clear();
        row.wav = WavHolds::kNone;
        row.gets = SlotGets::kGameSound;
        row.other_name.clear();
        if (game_sound) {
            const auto game = game_names_.find(slot);
            if (game != game_names_.end()) {
                row.title = game->second.first;
                row.wav_name = game->second.second;
            } else {
                row.title.assign(slots_.title(slot));
                row.wav_name.assign(slots_.file_name(slot));
            }
            row.sample_bytes = where.length >= kTitleSize ? where.length - static_cast<uint32_t>(kTitleSize) : 0;
            row.wav = extracted_.not_files.count(slot) > 0 ? WavHolds::kNoFile
                      : extracted_.edited.count(slot) > 0  ? WavHolds::kEdit
                                                           : WavHolds::kGameSound;
        }
        if (named && gets_sound) {
            row.gets = game_sound ? SlotGets::kReplaced : SlotGets::kFilled;
            row.other_name = slots_.file_name(slot);
        } else if (named) {
            row.gets = SlotGets::kEmptied;
        }
        return true;
    }
    return false;
}

void Pipeline::write_page(bool applied) {
    const auto rows = [this, applied] {
        return [this, applied, slot = -1](PageRow& row) mutable { return next_page_row(slot, applied, row); };
    };
    // Written only where the page there is not the one these facts make,
    // so that a run with nothing to do writes nothing.
    if (page_is_made_of([&] { return sound_page_facts(rows()); })) {
        page_after_ = PageAfter::kUnchanged;
        return;
    }
    page_after_ = write_own_file(paths_.new_dir, kPageName, sound_page(rows()), *journal_, page_failure_)
                      ? PageAfter::kWritten
                      : PageAfter::kFailed;
}

bool Pipeline::page_is_made_of(const std::function<uint64_t()>& facts) const {
    File page;
    FileStamp stamp;
    if (!page.open(paths_.in_new(kPageName), "rb", nullptr) || !file_stamp(page, stamp) || stamp.size < kPageEndSize) {
        return false;
    }
    page.unbuffered();
    // Read through a small buffer: the page is never whole in memory.
    Hasher before_end;
    std::array<char, 16384> buffer{};
    size_t got = 0;
    for (uint64_t left = stamp.size - kPageEndSize; left > 0; left -= got) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!page.read(buffer.data(), want, got, nullptr) || got != want) return false;
        before_end.update(buffer.data(), got);
    }
    std::string end(kPageEndSize, '\0');
    if (!page.read(&end[0], end.size(), got, nullptr) || got != end.size()) return false;
    return page_end_matches(end, facts(), before_end.digest());
}

BuildState Pipeline::inputs() const {
    BuildState now;
    now.version = BREVALT_VERSION;
    now.convert = options_.convert;
    if (options_.convert) now.libraries = conversion_libraries();
    now.old_sound = old_sound_.stamp;
    now.old_index = old_index_stamp_;
    now.patch_list_hash = patch_list_.content_hash;
    return now;
}

std::vector<NamedStamp> Pipeline::named_stamps() const {
    std::vector<NamedStamp> stamps;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (slots_.holds_no_sound(slot) || !slots_.named(slot)) continue;
        const std::string name = slots_.file_name(slot);
        if (std::any_of(stamps.begin(), stamps.end(), [&](const NamedStamp& n) { return n.name == name; })) {
            continue;
        }
        NamedStamp named;
        named.name = name;
        if (!path_stamp(named_file_path(paths_.in_new(""), name), named.stamp)) named.stamp = FileStamp{};
        stamps.push_back(named);
    }
    return stamps;
}

bool Pipeline::check_up_to_date() {
    up_to_date_ = false;
    if (!journal_ || !journal_->last_build(last_build_)) return true;
    BuildState now = inputs();
    now.named = named_stamps();
    if (!path_stamp(paths_.in_new("sound.mul"), now.new_sound) ||
        !path_stamp(paths_.in_new("soundidx.mul"), now.new_index) || !same_inputs(last_build_, now)) {
        return true;
    }
    // A named file whose stamp was too close to tell is checked by its
    // bytes.
    for (const NamedStamp& built : last_build_.named) {
        if (!built.hashed) continue;
        uint64_t hash = 0;
        uint64_t size = 0;
        if (!hash_file(named_file_path(paths_.in_new(""), built.name), hash, size) || hash != built.hash) return true;
    }
    up_to_date_ = true;
    return true;
}

bool Pipeline::write_new_pair() {
    if (up_to_date_) {
        char date[64] = "an earlier run";
        const auto when = static_cast<time_t>(last_build_.date);
        if (const tm* local = localtime(&when)) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", local);
        report_.say_and_note("the new archive is up to date: nothing changed since the run of %s\n", date);
        archive_.sounds = last_build_.sounds;
        archive_.sound_file_size = last_build_.sound_file_size;
        return true;
    }
    if (!open_old_sound()) return false;
    NamedFiles named;
    named.options.convert = options_.convert;
    named.extracted = extracted_.own;
    if (!write_new_archive(old_sound_, paths_, slots_, named, *journal_, report_, archive_, failure_)) return false;
    remember_build();
    return true;
}

// What the pair in place was built from goes to the journal, for the next
// run to compare; where that cannot be written, the next run builds again.
void Pipeline::remember_build() {
    BuildState built = inputs();
    built.date = static_cast<int64_t>(time(nullptr));
    built.named = archive_.named;
    built.sounds = archive_.sounds;
    built.sound_file_size = archive_.sound_file_size;
    if (!path_stamp(paths_.in_new("sound.mul"), built.new_sound) ||
        !path_stamp(paths_.in_new("soundidx.mul"), built.new_index)) {
        return;
    }
    // A stamp of the game's pair within the coarsest tick of the new pair's
    // could hide an update of the game's files made as this run read them.
    built.old_racy = stamp_is_racy(built.old_sound, built.new_index.modified) ||
                     stamp_is_racy(built.old_index, built.new_index.modified);
    Failure ignored;
    (void)journal_->built(built, ignored);
}

void Pipeline::finish() {
    if (journal_) journal_->settle();
    std::string why;
    // The archive does not depend on the log, so a log that could not be
    // written is only mentioned.
    if (!report_.close_log(&why)) {
        report_.say("warning: BRV_LOG.txt could not be written completely\n%s", reason_line(log_path_, why).c_str());
    }
}
