// The old archive's data file, "sound.mul", and the reading of its entries
// in pieces: phase1 and phase3 pass every old sound through the sample
// buffer a piece at a time, so that the memory a run takes does not follow
// the length of the biggest sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ownfiles/build_record.h"
#include "platform/platform.h"
#include "slots/slot_table.h"

// The old archive's data file: phase1 opens it, phase3 reads it again.
struct OldSoundFile {
    std::string path;
    File file;
    // Its stamp when it was opened, where the system gave one: the version
    // of the file that the WAV files and the new pair are recorded to come
    // from, and the size that tells whether an entry is there whole.
    FileStamp stamp;
    bool stamped = false;
    // The same as an input of the build, with the moment the stamp was
    // taken, and where that stamp was too recent to tell, the proof of the
    // file's bytes, taken before any was used.
    BuildInput input;

    // Opens `path`: a plain file, or a FIFO that a writer feeds (read in
    // order), and takes its stamp.
    [[nodiscard]] bool open(std::string* why);
};

// The most of an entry read at once. Most sounds are one piece.
constexpr size_t kEntryPiece = size_t{512} << 10;
static_assert(2 * kEntryPiece <= kSampleBufferSize, "both halves of a reader fit the sample buffer");

// Why an entry could not be read: seeking to it or reading it failed, after
// `got` of its bytes had come; `why` is the system's reason, or says how
// much of the entry the file holds.
struct EntryProblem {
    bool seeking = false;
    size_t got = 0;
    std::string why;
};

// The reason given for an entry of which the file holds only `got` bytes.
std::string holds_only(size_t got, const Location& where);

// Reads one entry at a time through `buffer`, which takes 2 * kEntryPiece
// bytes: the entry's first piece (title field and the start of the samples)
// stays in the first half while the later pieces pass through the second,
// as often as the caller goes through them. Entries that follow each other
// are read without seeking.
class EntryReader {
public:
    EntryReader(OldSoundFile& old, uint8_t* buffer) : old_(old), buffer_(buffer) {}

    // Tells the reader that the file has just been opened: it stands at
    // its start, and a first entry there needs no seek (a pipe allows none).
    void just_opened() { position_ = 0; }

    // Reads the first piece of the entry at `where`. An entry that ends
    // past the end of the file is refused here, before anything of it is
    // used.
    [[nodiscard]] bool start(const Location& where, EntryProblem& problem);
    // The first piece, and its size: the whole entry when it is short.
    uint8_t* first() { return buffer_; }
    size_t first_size() const { return first_size_; }

    // The later pieces from the start: then next() gives one after another
    // and a `size` of 0 after the last.
    void restart() { next_at_ = first_size_; }
    [[nodiscard]] bool next(const uint8_t*& data, size_t& size, EntryProblem& problem);

private:
    [[nodiscard]] bool read_at(uint64_t offset, uint8_t* into, size_t size, EntryProblem& problem);

    OldSoundFile& old_;
    uint8_t* buffer_;
    Location where_;
    size_t first_size_ = 0;
    size_t next_at_ = 0;  // where in the entry the next later piece starts
    // Where the file stands; unknown at first and after a failure.
    uint64_t position_ = UINT64_MAX;
};
