#include "ownfiles/own_file.h"

#include <utility>

std::string free_temporary_name(const std::string& dir, const std::string& before, const std::string& after) {
    const std::string number = std::to_string(process_number());
    std::string name = before + number + after;
    FileStamp stamp;
    const std::string prefix = dir + kPathSeparator;
    for (int n = 2; path_stamp(prefix + name, stamp); ++n) {
        name = before;
        name.append(number).append("-").append(std::to_string(n)).append(after);
    }
    return name;
}

OwnFile::OwnFile(Journal& journal, std::string dir, const std::string& before, const std::string& after)
    : journal_(journal), dir_(std::move(dir)), name_(free_temporary_name(dir_, before, after)) {}

OwnFile::~OwnFile() { remove(); }

bool OwnFile::create(Failure& failure) {
    Failure journal_failure;
    if (!journal_.about_to_create(name_, journal_failure)) return failure.set(journal_failure.text());
    journaled_ = true;
    std::string why;
    if (!file_.create_new(path(), &why)) return failure.set("", path(), why);
    created_ = true;
    if (!file_stamp(file_, made_)) return failure.set("", path(), "its identity cannot be taken");
    if (!journal_.made(name_, made_, journal_failure)) return failure.set(journal_failure.text());
    return true;
}

bool OwnFile::link_from(const std::string& source, const Proof& proof, bool& other_volume, Failure& failure) {
    other_volume = false;
    // Its bytes are known before it exists: a kill right after the link
    // leaves a file that proves to be the tool's by them.
    Failure journal_failure;
    if (!journal_.about_to_create(name_, journal_failure) || !journal_.done(name_, proof, journal_failure)) {
        journaled_ = true;
        return failure.set(journal_failure.text());
    }
    journaled_ = true;
    std::string why;
    if (!link_file(source, path(), other_volume, &why)) return failure.set("", path(), why);
    created_ = true;
    if (!path_stamp(path(), made_)) return failure.set("", path(), "its identity cannot be taken");
    proof_ = proof;
    finished_ = true;
    if (!journal_.made(name_, made_, journal_failure)) return failure.set(journal_failure.text());
    return true;
}

bool OwnFile::write(const void* data, size_t size, Failure& failure) {
    std::string why;
    if (!file_.write(data, size, &why)) {
        failure.out_of_space = file_.out_of_space();
        return failure.set("", path(), why);
    }
    hasher_.update(data, size);
    written_ += size;
    return true;
}

bool OwnFile::finish(bool durable, Failure& failure) {
    std::string why;
    if ((durable && !file_.sync(&why)) || !file_.close(&why)) {
        failure.out_of_space = file_.out_of_space();
        return failure.set("", path(), why);
    }
    proof_ = Proof{written_, hasher_.digest()};
    Failure journal_failure;
    if (!journal_.done(name_, proof_, journal_failure)) return failure.set(journal_failure.text());
    finished_ = true;
    return true;
}

bool OwnFile::put_in_place(const std::string& final_name, Failure& failure) {
    const std::string target = dir_ + kPathSeparator + final_name;
    std::string why;
    if (!rename_file(path(), target, &why)) {
        return failure.set("", target, why);
    }
    released_ = true;
    // Under its final name the file is no temporary the journal must
    // tidy. Where that entry cannot be written, the next run finds the
    // temporary name free and forgets it.
    Failure ignored;
    (void)journal_.gone(name_, ignored);
    return true;
}

void OwnFile::remove() {
    if (released_ || !journaled_) return;
    released_ = true;
    file_.discard();
    // Only the file this object made: a name that holds another file now
    // (the user's, moved in meanwhile) keeps it, and the journal keeps the
    // name for the next run to look at.
    FileStamp now;
    const bool there = path_stamp(path(), now);
    const bool ours = created_ && there && now.kind == FileStamp::Kind::kFile && same_identity(now, made_) &&
                      (!finished_ || now.size == proof_.size);
    if (there && !(ours && remove_file(path(), nullptr))) return;
    Failure ignored;
    // Where this entry cannot be written, the next run finds the name free
    // and forgets it.
    (void)journal_.gone(name_, ignored);
}
