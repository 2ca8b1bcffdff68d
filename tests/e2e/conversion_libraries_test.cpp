// The conversion's libraries, end to end: brevalt is not linked with
// libsndfile and libsoxr but loads them when a run converts, so a run
// without --convert never loads them (nor the codecs libsndfile brings),
// and a run with --convert whose library cannot be loaded refuses before
// anything is written, naming the library and the system's reason. The
// libraries are taken away from outside, as a user's system or folder
// may: on Linux a directory on LD_LIBRARY_PATH that holds a broken one,
// under Wine a copy of brevalt.exe's folder without one of its DLLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/files.h"
#include "tests/support/steer.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"
#include "wav/wav.h"

namespace fs = std::filesystem;

namespace {

constexpr double kHalfTurn = 3.14159265358979323846;

const std::vector<ArchiveSound>& sounds_of_a_game() {
    static const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(400, 1)}, {1, "b", sample_bytes(800, 2)}};
    return sounds;
}

// A mono WAV file at 22,050 Hz: only a conversion takes it.
Bytes mono_wav() {
    constexpr int kRate = 22050;
    Bytes data(size_t{kRate / 4} * 2);  // a quarter of a second
    for (size_t i = 0; i < data.size() / 2; ++i) {
        const double value = 8000 * std::sin(2 * kHalfTurn * 440 * static_cast<double>(i) / kRate);
        put_le16(data.data() + 2 * i, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
    }
    WavHeader header{};
    make_wav_header(1, 1, kRate, 16, static_cast<uint32_t>(data.size()), header);
    Bytes file(header.size() + data.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(data.begin(), data.end(), file.begin() + static_cast<long>(header.size()));
    return file;
}

// The first line of the refusal, which names the library.
std::string refusal(const std::string& library) {
    return "error: this run of brevalt cannot convert (--convert): " + library +
           " could not be loaded; install libsndfile and libsoxr (Debian: libsndfile1 libsoxr0; on Windows the "
           "DLLs of brevalt's zip go beside brevalt.exe), or convert the files with sox\n";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The shared libraries that the dynamic linker loaded into the runs of a
// test, as LD_DEBUG=files tells them in the files LD_DEBUG_OUTPUT.PID.
class LoadedLibraries {
public:
    explicit LoadedLibraries(const std::string& dir) : base_(dir + "/loaded") {}
    RunLimits limits() const { return RunLimits{0, 0, false, {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + base_}}; }
    // Everything told since the last call; the files go.
    std::string take() const {
        std::string told;
        const fs::path dir = fs::path(base_).parent_path();
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("loaded.", 0) != 0) continue;
            told += file_text(entry.path().string());
            fs::remove(entry.path());
        }
        return told;
    }

private:
    std::string base_;
};

TEST(ConversionLibraries, OnlyARunWithConvertLoadsThem) {
    if (under_wine()) GTEST_SKIP() << "LD_DEBUG is the Linux dynamic linker's";
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper would load libraries of its own";
    if (!tool_converts()) GTEST_SKIP() << "this build of brevalt cannot convert (--convert)";
    Scene scene(sounds_of_a_game());
    const LoadedLibraries loaded(scene.dir.path());
    put_file(scene.dir / "new/mine.wav", wav_file(sample_bytes(1200, 3)));
    put_file(scene.dir / "new/mono.wav", mono_wav());

    // A whole run that writes the pair, and the runs that do nothing
    // but answer.
    put_file(scene.dir / "new/patch_list.txt", "1#mine.wav\n");
    const RunResult plain = run_tool({"old", "new"}, scene.dir.path(), loaded.limits());
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(run_tool({"--version"}, scene.dir.path(), loaded.limits()).status, 0);
    EXPECT_EQ(run_tool({"--help"}, scene.dir.path(), loaded.limits()).status, 0);
    const std::string without = loaded.take();
    ASSERT_TRUE(contains(without, "libc.so")) << "LD_DEBUG told nothing: " << without;
    EXPECT_FALSE(contains(without, "libsndfile")) << without;
    EXPECT_FALSE(contains(without, "libsoxr")) << without;

    // With --convert both are loaded, and the file converts.
    put_file(scene.dir / "new/patch_list.txt", "1#mine.wav\n0#mono.wav\n");
    const RunResult converting = run_tool({"--convert", "old", "new"}, scene.dir.path(), loaded.limits());
    EXPECT_EQ(converting.status, 0) << converting.out;
    EXPECT_TRUE(contains(converting.out,
                         "converted mono.wav: WAV, 16-bit PCM, 22050 Hz, 1 channel, 0.25 s -> "
                         "11025 Hz, 2 channels, 16 bits\n"))
        << converting.out;
    const std::string with = loaded.take();
    EXPECT_TRUE(contains(with, "file=" BREVALT_SNDFILE_NAME)) << with;
    EXPECT_TRUE(contains(with, "file=" BREVALT_SOXR_NAME)) << with;
}

// One way to take a library away, and what the refusal's second line, the
// system's reason, says.
struct Broken {
    std::string what;
    std::string library;  // the file name that the refusal names
    RunLimits limits;     // how the run is started so
    std::string reason_start;
    std::string reason_has;
};

// Linux: a directory on LD_LIBRARY_PATH, which the dynamic linker searches
// first, holds a broken library.
std::vector<Broken> broken_on_linux(const std::string& dir) {
    std::vector<Broken> cases;
    const auto in_own_dir = [&dir, &cases](const std::string& name,
                                           const std::function<void(const std::string&)>& make) {
        const std::string libs = dir + "/" + std::to_string(cases.size());
        make_dir(libs);
        make(libs + "/" + name);
        RunLimits limits;
        limits.environment = {"LD_LIBRARY_PATH=" + libs};
        return std::make_pair(limits, libs + "/" + name);
    };
    const auto text = [](const std::string& path) { put_file(path, std::string(200, 'x')); };
    // A shared library, but not libsoxr: the tests' own clock shim.
    const auto other = [](const std::string& path) { fs::copy_file(clock_shim_library(), path); };
    for (const char* name : {BREVALT_SNDFILE_NAME, BREVALT_SOXR_NAME}) {
        const auto [limits, path] = in_own_dir(name, text);
        cases.push_back({std::string(name) + " is no library", name, limits, path + ": ", "invalid ELF header"});
    }
    const auto [limits, path] = in_own_dir(BREVALT_SOXR_NAME, other);
    cases.push_back({std::string(BREVALT_SOXR_NAME) + " lacks libsoxr's functions", BREVALT_SOXR_NAME, limits,
                     path + ": ", "undefined symbol: soxr_"});
    return cases;
}

// Windows: a copy of brevalt.exe's folder with one DLL missing or broken.
std::vector<Broken> broken_on_windows(const std::string& dir) {
    const fs::path folder = fs::path(tool_binary()).parent_path();
    std::vector<std::string> dlls;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) dlls.push_back(name);
    }
    std::sort(dlls.begin(), dlls.end());
    const auto named = [&dlls](const std::string& part) {
        const auto found =
            std::find_if(dlls.begin(), dlls.end(), [&part](const std::string& name) { return contains(name, part); });
        return found == dlls.end() ? std::string() : *found;
    };
    const std::string sndfile = named("sndfile");
    const std::string soxr = named("soxr");
    // A DLL that libsndfile needs (for MP3).
    const std::string needed = named("mpg123");
    EXPECT_FALSE(sndfile.empty() || soxr.empty() || needed.empty()) << "DLLs beside " << tool_binary();

    std::vector<Broken> cases;
    const auto copy_without = [&](const std::string& what, const std::string& left_out, bool broken) {
        const std::string copy = dir + "/" + std::to_string(cases.size());
        make_dir(copy);
        fs::copy_file(tool_binary(), copy + "/brevalt.exe");
        for (const std::string& dll : dlls) {
            if (dll != left_out) fs::copy_file(folder / dll, copy + "/" + dll);
        }
        if (broken) put_file(copy + "/" + left_out, std::string(200, 'x'));
        RunLimits limits;
        limits.binary = copy + "/brevalt.exe";
        const std::string library = left_out == needed ? sndfile : left_out;
        cases.push_back({what, library, limits, tool_path(copy + "/" + library) + ": ", ""});
    };
    copy_without(soxr + " missing", soxr, false);
    copy_without(sndfile + " missing", sndfile, false);
    copy_without(needed + ", which " + sndfile + " needs, missing", needed, false);
    copy_without(soxr + " is no DLL", soxr, true);
    return cases;
}

TEST(ConversionLibraries, ARunWhoseLibraryCannotBeLoadedRefusesConvertBeforeWritingAndOthersRunAsEver) {
    if (!tool_converts()) GTEST_SKIP() << "this build of brevalt cannot convert (--convert)";
    TempDir places;
    const std::vector<Broken> cases = under_wine() ? broken_on_windows(places.path()) : broken_on_linux(places.path());
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene(sounds_of_a_game());
        put_file(scene.dir / "new/mine.wav", wav_file(sample_bytes(1200, 3)));
        put_file(scene.dir / "new/mono.wav", mono_wav());
        put_file(scene.dir / "new/patch_list.txt", "1#mine.wav\n0#mono.wav\n");
        const RunResult refused = run_tool({"--convert", "old", "new"}, scene.dir.path(), c.limits);
        EXPECT_EQ(refused.status, 255);
        const std::string head = banner() + refusal(c.library) + "  " + c.reason_start;
        EXPECT_EQ(refused.out.substr(0, head.size()), head) << refused.out;
        const std::string reason = refused.out.substr(std::min(head.size(), refused.out.size()));
        EXPECT_TRUE(contains(reason, c.reason_has)) << reason;
        EXPECT_FALSE(contains(reason, "%1")) << reason;  // Windows' place for a name, filled in
        EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
        EXPECT_TRUE(reason.size() > 1 && reason.back() == '\n') << reason;
        scene.expect_untouched("after the refusal");
        EXPECT_FALSE(file_exists(scene.dir / "BRV_LOG.txt"));
        EXPECT_FALSE(file_exists(scene.dir / "new/BRV_LOG.txt"));
        EXPECT_FALSE(file_exists(scene.dir / "new/BRV_JOURNAL.txt"));
        EXPECT_FALSE(file_exists(scene.dir / "new/i_0_a.wav"));

        // Without --convert, the same run never tries them.
        put_file(scene.dir / "new/patch_list.txt", "1#mine.wav\n");
        const RunResult plain = run_tool({"old", "new"}, scene.dir.path(), c.limits);
        EXPECT_EQ(plain.status, 0) << plain.out;
        EXPECT_FALSE(contains(plain.out, "could not be loaded")) << plain.out;
        expect_new_archive(scene.dir / "new",
                           archive_of({sounds_of_a_game()[0], {1, "mine.wav", sample_bytes(1200, 3)}}));
    }
}

// Under Wine: brevalt.exe alone, without any of its DLLs, runs as ever
// without --convert (it would not even start, were it linked with them).
TEST(ConversionLibraries, BrevaltExeWithoutItsDllsRunsWithoutConvert) {
    if (!under_wine()) GTEST_SKIP() << "the folder of brevalt.exe is the Windows build's";
    TempDir alone;
    fs::copy_file(tool_binary(), alone / "brevalt.exe");
    RunLimits limits;
    limits.binary = alone / "brevalt.exe";
    Scene scene(sounds_of_a_game());
    put_file(scene.dir / "new/mine.wav", wav_file(sample_bytes(1200, 3)));
    put_file(scene.dir / "new/patch_list.txt", "1#mine.wav\n");
    const RunResult plain = run_tool({"old", "new"}, scene.dir.path(), limits);
    EXPECT_EQ(plain.status, 0) << plain.out;
    expect_new_archive(scene.dir / "new", archive_of({sounds_of_a_game()[0], {1, "mine.wav", sample_bytes(1200, 3)}}));
}

}  // namespace
