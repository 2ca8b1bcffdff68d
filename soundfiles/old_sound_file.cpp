#include "soundfiles/old_sound_file.h"

#include <algorithm>

std::string holds_only(size_t got, const Location& where) {
    return "the file holds only " + std::to_string(got) + " of this sound's " + std::to_string(where.length) +
           " bytes, which start at byte " + std::to_string(where.offset);
}

bool OldSoundFile::open(std::string* why) {
    if (!file.open_plain_or_fifo(path, why)) return false;
    input = BuildInput{};
    input.path = path;
    input.taken_at = clock_now();
    stamped = file_stamp(file, stamp);
    if (!stamped) stamp = FileStamp{};
    input.stamp = stamp;
    // A stamp that could hide a change made right now: the bytes tell
    // later runs whether the file is still the one read now.
    if (stamp.kind == FileStamp::Kind::kFile && too_recent(stamp, input.taken_at)) {
        input.proved = prove(path, input.proof);
    }
    return true;
}

bool EntryReader::read_at(uint64_t offset, uint8_t* into, size_t size, EntryProblem& problem) {
    const bool in_place = offset == position_;
    position_ = UINT64_MAX;  // until the piece has been read whole
    if (!in_place && !old_.file.seek(offset, &problem.why)) {
        problem.seeking = true;
        return false;
    }
    size_t got = 0;
    const bool read = old_.file.read(into, size, got, &problem.why);
    problem.got += got;
    if (!read || got < size) {
        if (problem.why.empty()) problem.why = holds_only(problem.got, where_);
        return false;
    }
    position_ = offset + size;
    return true;
}

bool EntryReader::start(const Location& where, EntryProblem& problem) {
    problem = EntryProblem{};
    where_ = where;
    first_size_ = 0;
    next_at_ = 0;
    // Only a plain file's size tells how much a read will get (a pipe has
    // none).
    const bool plain = old_.stamped && old_.stamp.kind == FileStamp::Kind::kFile;
    const uint64_t file_size = plain ? old_.stamp.size : UINT64_MAX;
    const size_t first = std::min<size_t>(where.length, kEntryPiece);
    // An entry that the file does not hold whole is refused at once, with
    // as much of it as a read would get: no piece of it is ever used.
    const uint64_t end = uint64_t{where.offset} + where.length;
    if (file_size != UINT64_MAX && end > file_size) {
        problem.got = static_cast<size_t>(file_size > where.offset ? file_size - where.offset : 0);
        problem.why = holds_only(problem.got, where_);
        return false;
    }
    if (!read_at(where.offset, buffer_, first, problem)) return false;
    first_size_ = first;
    next_at_ = first;
    return true;
}

bool EntryReader::next(const uint8_t*& data, size_t& size, EntryProblem& problem) {
    problem = EntryProblem{};
    problem.got = next_at_;
    data = buffer_ + kEntryPiece;
    size = std::min<size_t>(where_.length - next_at_, kEntryPiece);
    if (size == 0) return true;
    if (!read_at(uint64_t{where_.offset} + next_at_, buffer_ + kEntryPiece, size, problem)) return false;
    next_at_ += size;
    return true;
}
