/*
 * Test helpers for files and archives. TempDir gives each test a fresh directory and restores
 * write permission before removing it. The put and read helpers, sample_bytes and build_archive
 * lay down old archives and earlier pairs. The AssertionResult checks compare what a directory
 * holds with the expected bytes and name each file that differs. Scene ties these together: it
 * writes the old archive, sets up the new directory, can have the tool itself build the earlier
 * pair, and later checks that a failed run changed nothing.
 */
#include "tests/support/files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/bytes.h"
#include "tests/support/tool.h"

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place; a failure aborts the test binary.
    std::string pattern = (std::filesystem::temp_directory_path() / "brevalt-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Restore write permission where a test took it away, then remove.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void make_dir(const std::string& path) { std::filesystem::create_directories(path); }

Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    // A missing or unreadable file leaves `bytes` empty.
    read_file(path, bytes);
    return bytes;
}

std::string file_text(const std::string& path) {
    const Bytes bytes = file_bytes(path);
    return without_carriage_returns(std::string(bytes.begin(), bytes.end()));
}

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

void put_file(const std::string& path, const std::string& text) { put_file(path, Bytes(text.begin(), text.end())); }

void put_file(const std::string& path, const Bytes& bytes) {
    if (!write_file(path, bytes)) abort();
}

Bytes sample_bytes(size_t size, unsigned seed) {
    Bytes bytes(size);
    // Each byte is bits 16 to 23 of the state after one multiply-and-add step, so the same seed
    // always gives the same bytes.
    unsigned state = seed * 2654435761U + 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245U + 12345U;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

std::vector<ArchiveSound> four_sounds(size_t bytes, size_t step, unsigned seed) {
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 4; ++slot) {
        const auto k = static_cast<unsigned>(slot);
        // For four_sounds(100, 10, 7), slot 2 is titled "c" and holds 120 bytes made from seed 9.
        sounds.push_back(
            {slot, std::string(1, static_cast<char>('a' + slot)), sample_bytes(bytes + step * k, seed + k)});
    }
    return sounds;
}

void write_old_archive(const std::string& dir, const std::vector<ArchiveSound>& sounds) {
    Bytes index;
    Bytes data;
    build_archive(sounds, index, data);
    make_dir(dir + "/old");
    make_dir(dir + "/new");
    put_file(dir + "/old/soundidx.mul", index);
    put_file(dir + "/old/sound.mul", data);
}

Bytes index_record(uint32_t offset, uint32_t length, uint16_t slot_number, uint16_t reserved) {
    Bytes bytes(12);
    // Little-endian layout: offset in bytes 0 to 3, length in 4 to 7, slot in 8 and 9, reserved in
    // 10 and 11.
    put_le32(bytes.data(), offset);
    put_le32(bytes.data() + 4, length);
    put_le16(bytes.data() + 8, slot_number);
    put_le16(bytes.data() + 10, reserved);
    return bytes;
}

namespace {

constexpr const char* kEarlierIndex = "index of an earlier run";
constexpr const char* kEarlierSounds = "sounds of an earlier run";

bool all_digits(const std::string& text, const char* others = "") {
    // An empty text is false; `others` names further characters that may appear.
    return !text.empty() && text.find_first_not_of(std::string("0123456789") + others) == std::string::npos;
}

// ".", a process number and ".old", or ".yours-" and a date: what follows
// "sound.mul" in the name of a backup of the earlier pair, or of one kept
// under a name of its own.
bool is_backup_tail(const std::string& tail) {
    static const std::string kYours = ".yours-";
    // ".yours-" followed by digits and dashes only; ".yours-" alone fails because its rest is
    // empty.
    if (tail.compare(0, kYours.size(), kYours) == 0) return all_digits(tail.substr(kYours.size()), "-");
    // The shortest tail accepted is six characters, such as ".1.old": substr(1, 1) is "1".
    if (tail.size() < 6 || tail[0] != '.' || tail.compare(tail.size() - 4, 4, ".old") != 0) return false;
    return all_digits(tail.substr(1, tail.size() - 5));
}

// What a file that should hold `expected` holds instead, for a failure
// message: its text when it is short, its size otherwise.
std::string what_it_holds(const std::string& path) {
    if (!file_exists(path)) return "it is missing";
    const std::string text = file_text(path);
    // Up to 64 bytes are quoted whole; longer content is given only by its size.
    if (text.size() <= 64) return "it holds \"" + text + "\"";
    return "it holds " + std::to_string(text.size()) + " bytes";
}

}  // namespace

void put_earlier_pair(const std::string& dir) {
    put_file(dir + "/soundidx.mul", kEarlierIndex);
    put_file(dir + "/sound.mul", kEarlierSounds);
}

testing::AssertionResult holds_pair(const std::string& dir, const Bytes& sound, const Bytes& index) {
    std::string differs;
    for (const auto& [name, bytes] :
         {std::pair<std::string, const Bytes*>{"soundidx.mul", &index}, {"sound.mul", &sound}}) {
        const std::string path = dir + "/" + name;
        // The existence check is needed because file_bytes() gives empty bytes for a missing file,
        // which would match an expected empty file.
        if (!file_exists(path) || file_bytes(path) != *bytes) {
            differs += "\n" + path + " is not the earlier pair's (" + std::to_string(bytes->size()) +
                       " bytes): " + what_it_holds(path);
        }
    }
    if (differs.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not the earlier pair:" << differs;
}

testing::AssertionResult holds_earlier_pair(const std::string& dir) {
    return holds_pair(dir, Bytes(kEarlierSounds, kEarlierSounds + strlen(kEarlierSounds)),
                      Bytes(kEarlierIndex, kEarlierIndex + strlen(kEarlierIndex)));
}

testing::AssertionResult keeps_pair_apart(const std::string& dir, const Bytes& sound, const Bytes& index) {
    std::string faults;
    bool in_place[2] = {false, false};
    const std::pair<std::string, const Bytes*> files[2] = {{"sound.mul", &sound}, {"soundidx.mul", &index}};
    for (int k = 0; k < 2; ++k) {
        const auto& [name, bytes] = files[k];
        in_place[k] = file_exists(dir + "/" + name) && file_bytes(dir + "/" + name) == *bytes;
        bool found = in_place[k];
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
            const std::string entry_name = entry.path().filename().string();
            // Only a name that is `name` followed by a backup tail counts. "sound.mul" itself has
            // an empty tail and is covered by in_place instead.
            if (entry_name.rfind(name, 0) == 0 && is_backup_tail(entry_name.substr(name.size())) &&
                file_bytes(entry.path().string()) == *bytes) {
                found = true;
            }
        }
        if (!found) faults += "\nthe earlier " + name + " is lost: it is neither " + name + " nor a backup";
    }
    // Fails only when both names exist and exactly one of them holds the earlier bytes.
    if (file_exists(dir + "/sound.mul") && file_exists(dir + "/soundidx.mul") && in_place[0] != in_place[1]) {
        faults += "\n" + dir + " holds one file of the earlier pair beside one of another: sound.mul " +
                  what_it_holds(dir + "/sound.mul") + ", soundidx.mul " + what_it_holds(dir + "/soundidx.mul");
    }
    if (faults.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the earlier pair is not kept apart:" << faults;
}

testing::AssertionResult keeps_earlier_pair_apart(const std::string& dir) {
    return keeps_pair_apart(dir, Bytes(kEarlierSounds, kEarlierSounds + strlen(kEarlierSounds)),
                            Bytes(kEarlierIndex, kEarlierIndex + strlen(kEarlierIndex)));
}

Archive archive_of(std::vector<ArchiveSound> sounds) {
    // The vector is taken by value, so sorting by slot does not change the caller's order.
    std::sort(sounds.begin(), sounds.end(),
              [](const ArchiveSound& a, const ArchiveSound& b) { return a.slot < b.slot; });
    Archive archive;
    build_archive(sounds, archive.index, archive.data);
    return archive;
}

testing::AssertionResult holds_archive(const std::string& dir, const Archive& archive) {
    std::string differs;
    for (const auto& [name, expected] :
         {std::pair<std::string, const Bytes*>{"soundidx.mul", &archive.index}, {"sound.mul", &archive.data}}) {
        const std::string path = dir + "/" + name;
        // A missing file reads as empty bytes, so the message checks existence to tell "missing"
        // from an empty file.
        const Bytes bytes = file_bytes(path);
        if (bytes != *expected) {
            differs += "\n" + path + " differs from the expected one: " +
                       (file_exists(path) ? std::to_string(bytes.size()) + " bytes" : std::string("missing")) + ", " +
                       std::to_string(expected->size()) + " expected";
        }
    }
    if (differs.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "not the expected archive:" << differs;
}

void expect_new_archive(const std::string& dir, const Archive& archive) {
    // 4096 records of 12 bytes each make 49152 bytes.
    EXPECT_EQ(file_bytes(dir + "/soundidx.mul").size(), 49152u);
    EXPECT_TRUE(holds_archive(dir, archive));
    EXPECT_EQ(temporary_files(dir), "");
}

std::string temporary_files(const std::string& dir) {
    std::string names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        // An earlier pair that brevalt did not build is kept on purpose,
        // under names of its own: kept_files() lists those.
        if ((name.rfind("sound.mul.", 0) == 0 || name.rfind("soundidx.mul.", 0) == 0) &&
            name.find(".yours-") == std::string::npos) {
            names += name + "\n";
        }
    }
    return names;
}

std::string kept_files(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        const std::string name = entry.path().filename().string();
        // Only what comes before ".yours-" is kept, so "sound.mul.yours-X" is listed as
        // "sound.mul".
        if (name.find(".yours-") != std::string::npos) names.push_back(name.substr(0, name.find(".yours-")));
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    return list;
}

Scene::Scene(const std::vector<ArchiveSound>& sounds, const std::string& new_dir) {
    write_old_archive(dir.path(), sounds);
    // This drops the empty new/ that write_old_archive() made, so a Scene built with another
    // `new_dir` has no new/.
    std::filesystem::remove(dir / "new");
    if (!new_dir.empty()) {
        make_dir(dir / new_dir);
        put_earlier_pair(dir / new_dir);
        put_file(dir / (new_dir + "/patch_list.txt"), "");
    }
    old_index = file_bytes(dir / "old/soundidx.mul");
    old_data = file_bytes(dir / "old/sound.mul");
}

void Scene::build_earlier_pair(const std::vector<ArchiveSound>& sounds, const std::string& new_dir) {
    // A pair that differs from what the tests build next: the first sound
    // left out.
    std::filesystem::remove(dir / (new_dir + "/sound.mul"));
    std::filesystem::remove(dir / (new_dir + "/soundidx.mul"));
    // `sounds` must not be empty, since front() is read. Only the first sound's slot goes into the
    // patch list for this run.
    put_file(dir / (new_dir + "/patch_list.txt"), std::to_string(sounds.front().slot) + "#no_name\n");
    const RunResult built = run_tool({"old", new_dir}, dir.path());
    EXPECT_EQ(built.status, 0) << built.out;
    // The empty patch list is put back, so later runs start from the same list that the
    // constructor wrote.
    put_file(dir / (new_dir + "/patch_list.txt"), "");
    earlier_sound = file_bytes(dir / (new_dir + "/sound.mul"));
    earlier_index = file_bytes(dir / (new_dir + "/soundidx.mul"));
}

void Scene::expect_untouched(const std::string& what, const std::string& new_dir) const {
    EXPECT_TRUE(file_bytes(dir / "old/soundidx.mul") == old_index) << what;
    EXPECT_TRUE(file_bytes(dir / "old/sound.mul") == old_data) << what;
    if (!new_dir.empty()) {
        // The earlier-pair checks apply only when the Scene made a new directory.
        EXPECT_TRUE(holds_earlier_pair(dir / new_dir)) << what;
        EXPECT_EQ(temporary_files(dir / new_dir), "") << what;
    }
}
