// The platform's files: renaming without replacing, stamps of open files,
// files to append to, and opens that never wait. Built for Linux, and for
// Windows where .ci/windows.sh runs it under Wine.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A fresh directory, removed with everything in it when the object goes.
class Scratch {
public:
    Scratch() {
        const fs::path base = fs::temp_directory_path();
        for (unsigned n = 0;; ++n) {
            path_ = base / ("brevalt-platform-" + std::to_string(process_number()) + "-" + std::to_string(n));
            std::error_code exists;
            if (fs::create_directory(path_, exists)) break;
        }
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string dir() const { return path_.u8string(); }
    // A name in the directory, as the tool's calls take it (UTF-8).
    std::string operator/(const std::string& name) const { return (path_ / fs::u8path(name)).u8string(); }

private:
    fs::path path_;
};

void put(const std::string& path, const std::string& text) {
    std::ofstream(fs::u8path(path), std::ios::binary) << text;
}

std::string text_of(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(fs::u8path(path), ignored));
}

#ifndef _WIN32
// While set, renameat2() refuses its flags as some file systems do, so that
// rename_no_replace() takes its other way.
bool g_refuse_rename_flags = false;
#endif

}  // namespace

#ifndef _WIN32
// Stands in for the C library's, which the tool's code calls.
extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) noexcept {
    if (g_refuse_rename_flags && flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}
#endif

TEST(RenameNoReplace, RenamesOnlyWhereTheNameIsFree) {
    struct Case {
        const char* what;
        std::function<void(const Scratch&)> make_target;  // null: the target name is free
    };
    const Case cases[] = {
        {"a free name", nullptr},
        {"a file", [](const Scratch& s) { put(s / "to", "there before"); }},
        {"an empty file", [](const Scratch& s) { put(s / "to", ""); }},
        {"a directory", [](const Scratch& s) { fs::create_directory(fs::u8path(s / "to")); }},
#ifndef _WIN32
        {"a broken symbolic link", [](const Scratch& s) { fs::create_symlink("nowhere", s / "to"); }},
#endif
    };
    for (const bool refuse_flags : {false, true}) {
#ifdef _WIN32
        if (refuse_flags) continue;
#else
        g_refuse_rename_flags = refuse_flags;
#endif
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (refuse_flags ? ", the flag refused" : "");
            const Scratch s;
            put(s / "from", "moved");
            if (c.make_target) c.make_target(s);
            std::string why;
            const bool renamed = rename_no_replace(s / "from", s / "to", &why);
            if (!c.make_target) {
                EXPECT_TRUE(renamed) << what << ": " << why;
                EXPECT_FALSE(exists(s / "from")) << what;
                EXPECT_EQ(text_of(s / "to"), "moved") << what;
            } else {
                EXPECT_FALSE(renamed) << what;
                EXPECT_FALSE(why.empty()) << what;
                EXPECT_EQ(text_of(s / "from"), "moved") << what;
                EXPECT_TRUE(exists(s / "to")) << what;
                if (fs::is_regular_file(fs::u8path(s / "to"))) {
                    EXPECT_NE(text_of(s / "to"), "moved") << what;
                }
            }
        }
        // A missing source fails with the system's reason.
        const Scratch s;
        std::string why;
        EXPECT_FALSE(rename_no_replace(s / "missing", s / "to", &why));
        EXPECT_FALSE(why.empty());
    }
#ifndef _WIN32
    g_refuse_rename_flags = false;
#endif
}

TEST(FileStamp, OfEveryKindOfOpenFileIsWhatTheListingSays) {
    struct Case {
        const char* what;
        bool existing;  // the file is there before it is opened
        std::function<bool(File&, const std::string&, std::string*)> open;
    };
    const Case cases[] = {
        {"open rb", true, [](File& f, const std::string& p, std::string* w) { return f.open(p, "rb", w); }},
        {"open wb", false, [](File& f, const std::string& p, std::string* w) { return f.open(p, "wb", w); }},
        {"open_plain rb", true, [](File& f, const std::string& p, std::string* w) { return f.open_plain(p, "rb", w); }},
        {"open_plain wb", false,
         [](File& f, const std::string& p, std::string* w) { return f.open_plain(p, "wb", w); }},
        {"open_exclusive", false,
         [](File& f, const std::string& p, std::string* w) {
             return f.open_exclusive(
                 p, [] {}, w);
         }},
        {"create_new", false, [](File& f, const std::string& p, std::string* w) { return f.create_new(p, w); }},
        {"open_append, made", false, [](File& f, const std::string& p, std::string* w) { return f.open_append(p, w); }},
        {"open_append, there", true, [](File& f, const std::string& p, std::string* w) { return f.open_append(p, w); }},
    };
    for (const Case& c : cases) {
        const Scratch s;
        const std::string path = s / "stamped ünï";
        if (c.existing) put(path, "0123456789");
        File file;
        std::string why;
        ASSERT_TRUE(c.open(file, path, &why)) << c.what << ": " << why;
        if (file.stream() == nullptr || !c.existing) {
            // Written and synced: what a stamp taken now must tell.
            ASSERT_TRUE(file.write("abcdef", 6, &why)) << c.what << ": " << why;
            ASSERT_TRUE(file.sync(&why)) << c.what << ": " << why;
        }
        FileStamp stamp;
        ASSERT_TRUE(file_stamp(file, stamp)) << c.what;
        Listing listing;
        ASSERT_TRUE(list_directory(s.dir(), listing, &why)) << why;
        const DirEntry* listed = listing.find("stamped ünï");
        ASSERT_NE(listed, nullptr) << c.what;
        const FileStamp& expected = listed->stamp;
        EXPECT_EQ(stamp.kind, FileStamp::Kind::kFile) << c.what;
        EXPECT_EQ(stamp.size, expected.size) << c.what;
        EXPECT_EQ(stamp.size, text_of(path).size()) << c.what;
        EXPECT_EQ(stamp.modified, expected.modified) << c.what;
        EXPECT_EQ(stamp.changed, expected.changed) << c.what;
        EXPECT_TRUE(stamp.id == expected.id) << c.what;
        FileId id;
        ASSERT_TRUE(file_id(path, id)) << c.what;
        EXPECT_TRUE(stamp.id == id) << c.what;
        EXPECT_TRUE(file.close(&why)) << c.what << ": " << why;
    }
    // A file that is not open has no stamp.
    const File closed;
    FileStamp stamp;
    EXPECT_FALSE(file_stamp(closed, stamp));
}

// A listing finds each entry by its name, and none by a name that is not
// there, whatever order the system lists them in; a test keeps only the
// names it passes. Windows finds a name in any letter case.
TEST(Listing, FindsEachEntryByItsNameInOrderOfTheirKeys) {
    const Scratch s;
    const std::vector<std::string> names = {"b.wav", "a", "i_10_x.wav", "i_1_x.wav", "Z", "ü.wav", "c.tmp"};
    for (const std::string& name : names) put(s / name, name);
    Listing listing;
    std::string why;
    ASSERT_TRUE(list_directory(s.dir(), listing, &why)) << why;
    ASSERT_EQ(listing.size(), names.size());
    for (const std::string& name : names) {
        const DirEntry* found = listing.find(name);
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->name, name);
        EXPECT_EQ(found->stamp.size, name.size()) << name;
    }
    for (const char* absent : {"", "0", "b.wa", "b.wav.", "i_1", "zz"}) {
        EXPECT_EQ(listing.find(absent), nullptr) << absent;
    }
    std::vector<std::string> keys;
    for (const DirEntry& entry : listing) keys.push_back(name_key(entry.name));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
#ifdef _WIN32
    EXPECT_NE(listing.find("B.WAV"), nullptr);
#else
    EXPECT_EQ(listing.find("B.WAV"), nullptr);
#endif
    ASSERT_TRUE(list_directory(s.dir(), listing, &why, false, [](const std::string& name) {
        return name.size() > 4 && name.back() == 'v';
    })) << why;
    std::vector<std::string> kept;
    for (const DirEntry& entry : listing) kept.push_back(entry.name);
    EXPECT_EQ(kept, (std::vector<std::string>{"b.wav", "i_10_x.wav", "i_1_x.wav", "ü.wav"}));
}

TEST(FileStamp, AnEditWithItsModificationTimeSetBackHasALaterChangeTime) {
    // As a file copied in with its old date: the listing's change time
    // shows the edit, whatever the modification time says.
    const Scratch s;
    const std::string path = s / "edited";
    put(path, "first");
    // An hour ago, in whole seconds, which every system can set.
    const auto modified = std::chrono::time_point_cast<std::chrono::seconds>(fs::last_write_time(fs::u8path(path))) -
                          std::chrono::hours(1);
    fs::last_write_time(fs::u8path(path), modified);
    const auto stamp_of = [&s](FileStamp& stamp) {
        Listing listing;
        std::string why;
        ASSERT_TRUE(list_directory(s.dir(), listing, &why)) << why;
        ASSERT_NE(listing.find("edited"), nullptr);
        stamp = listing.find("edited")->stamp;
    };
    FileStamp before;
    stamp_of(before);
    // Past the coarsest change time a file system keeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    put(path, "other");
    fs::last_write_time(fs::u8path(path), modified);
    FileStamp after;
    stamp_of(after);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_GT(after.changed, before.changed);
    EXPECT_TRUE(after.id == before.id);
    // So says the open file.
    File file;
    std::string why;
    ASSERT_TRUE(file.open(path, "rb", &why)) << why;
    FileStamp open_stamp;
    ASSERT_TRUE(file_stamp(file, open_stamp));
    EXPECT_EQ(open_stamp.changed, after.changed);
    EXPECT_EQ(open_stamp.modified, after.modified);
}

TEST(AppendFile, EveryWriteGoesToTheEndAtOnce) {
    const Scratch s;
    const std::string path = s / "journal";
    put(path, "kept|");
    File first;
    File second;
    std::string why;
    ASSERT_TRUE(first.open_append(path, &why)) << why;
    ASSERT_TRUE(second.open_append(path, &why)) << why;
    // Each write is with the system when it returns, at the end as the
    // file stands then: another handle's write is not written over.
    ASSERT_TRUE(first.write("one|", 4, &why)) << why;
    EXPECT_EQ(text_of(path), "kept|one|");
    ASSERT_TRUE(second.write("two|", 4, &why)) << why;
    ASSERT_TRUE(first.write("three|", 6, &why)) << why;
    EXPECT_EQ(text_of(path), "kept|one|two|three|");
    ASSERT_TRUE(second.close(&why)) << why;
    // Cut back (a torn last entry), the file takes the next write at its
    // new end.
    ASSERT_TRUE(first.truncate(9, &why)) << why;
    EXPECT_EQ(text_of(path), "kept|one|");
    ASSERT_TRUE(first.write("four|", 5, &why)) << why;
    ASSERT_TRUE(first.sync(&why)) << why;
    FileStamp stamp;
    ASSERT_TRUE(file_stamp(first, stamp));
    EXPECT_EQ(stamp.size, 14u);
    ASSERT_TRUE(first.close(&why)) << why;
    EXPECT_EQ(text_of(path), "kept|one|four|");
    // Made where missing.
    File made;
    ASSERT_TRUE(made.open_append(s / "new journal", &why)) << why;
    ASSERT_TRUE(made.write("x", 1, &why)) << why;
    ASSERT_TRUE(made.close(&why)) << why;
    EXPECT_EQ(text_of(s / "new journal"), "x");
    // A file opened another way cannot be cut.
    File read;
    ASSERT_TRUE(read.open(path, "rb", &why)) << why;
    EXPECT_FALSE(read.truncate(0, &why));
    EXPECT_EQ(text_of(path), "kept|one|four|");
}

TEST(AppendFile, OnlyAPlainFileAndNeverThroughALink) {
    struct Case {
        const char* what;
        std::function<void(const Scratch&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a directory", [](const Scratch& s) { fs::create_directory(fs::u8path(s / "journal")); },
         "a directory, not a file"},
#ifndef _WIN32
        // (Wine makes no symbolic links.)
        {"a link to a file",
         [](const Scratch& s) {
             put(s / "target", "target");
             fs::create_symlink("target", fs::u8path(s / "journal"));
         },
         "a symbolic link, which brevalt does not write through"},
        {"a broken link", [](const Scratch& s) { fs::create_symlink("target", fs::u8path(s / "journal")); },
         "a symbolic link, which brevalt does not write through"},
        // Refused at once, not waited on.
        {"a FIFO", [](const Scratch& s) { ASSERT_EQ(mkfifo((s / "journal").c_str(), 0600), 0); },
         "not a plain file (a FIFO)"},
#endif
    };
    for (const Case& c : cases) {
        const Scratch s;
        c.make(s);
        const bool had_target = exists(s / "target");
        File file;
        std::string why;
        EXPECT_FALSE(file.open_append(s / "journal", &why)) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
        // Nothing made or changed through a link.
        EXPECT_EQ(exists(s / "target"), had_target) << c.what;
        if (had_target) {
            EXPECT_EQ(text_of(s / "target"), "target") << c.what;
        }
    }
}

namespace {

// True when the descriptor is open on the null device.
bool on_null_device(int fd) {
#ifdef _WIN32
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2 &&
           GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_CHAR;  // NOLINT(performance-no-int-to-ptr)
#else
    struct stat st {};
    struct stat null {};
    return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev;
#endif
}

}  // namespace

TEST(StandardDescriptors, AClosedOneIsOpenedOnTheNullDeviceAndAnOpenOneKept) {
#ifdef _WIN32
    const auto dup = _dup;
    const auto dup2 = _dup2;
    const auto close = _close;
    const auto fileno = _fileno;
#endif
    std::fflush(stdout);
    const int saved = dup(1);
    ASSERT_GE(saved, 0);
    close(1);
    open_standard_descriptors();
    const bool opened = on_null_device(1);
    // Open on a file, it stays as it is.
    const Scratch s;
    FILE* file = std::fopen((s / "out").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    dup2(fileno(file), 1);
    std::fclose(file);
    open_standard_descriptors();
    const bool kept = !on_null_device(1);
    dup2(saved, 1);
    close(saved);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(kept);
}
