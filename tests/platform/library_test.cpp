// Shared libraries loaded while the program runs: a library that is not
// there, or is no library, is refused with a reason that names the file;
// a loaded library gives the functions it has and refuses others. Built
// for Linux, and for Windows where .ci/windows.sh runs it under Wine (the
// end-to-end tests load the DLLs beside brevalt.exe).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char* const kMissing = "brevalt-no-such-library.dll";
#else
const char* const kMissing = "libbrevalt-no-such-library.so.9";
#endif

TEST(SharedLibrary, OneThatIsNotThereIsRefusedByItsName) {
    SharedLibrary library;
    std::string why;
    EXPECT_FALSE(library.load(kMissing, &why));
    EXPECT_NE(why.find(kMissing), std::string::npos) << why;
    // Nothing is loaded, so it gives no function.
    why.clear();
    EXPECT_EQ(library.function("anything", &why), nullptr);
    EXPECT_FALSE(why.empty());
}

#ifdef _WIN32
// A DLL is taken from the folder of the .exe and from nowhere else: the
// reason names the file that was looked for there.
TEST(SharedLibrary, ADllIsLookedForBesideTheProgram) {
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, 32768);
    ASSERT_GT(length, 0u);
    const fs::path beside = fs::path(std::wstring(program, length)).parent_path() / kMissing;
    SharedLibrary library;
    std::string why;
    EXPECT_FALSE(library.load(kMissing, &why));
    EXPECT_EQ(why.rfind(beside.u8string() + ": ", 0), 0u) << why;
}
#else
TEST(SharedLibrary, AFileThatIsNoLibraryIsRefusedByItsPath) {
    const fs::path path =
        fs::temp_directory_path() / ("libbrevalt-no-library-" + std::to_string(process_number()) + ".so");
    std::ofstream(path) << std::string(200, 'x');
    SharedLibrary library;
    std::string why;
    const bool loaded = library.load(path.string(), &why);
    std::error_code ignored;
    fs::remove(path, ignored);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(why.rfind(path.string() + ": ", 0), 0u) << why;
}

#ifdef __GLIBC__
TEST(SharedLibrary, ALoadedLibraryGivesItsFunctionsAndRefusesOthers) {
    SharedLibrary library;
    std::string why;
    ASSERT_TRUE(library.load("libc.so.6", &why)) << why;
    using Length = size_t (*)(const char*);
    const auto length = reinterpret_cast<Length>(library.function("strlen", &why));
    ASSERT_NE(length, nullptr) << why;
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(library.function("brevalt_no_such_function", &why), nullptr);
    EXPECT_NE(why.find("brevalt_no_such_function"), std::string::npos) << why;
}
#endif
#endif

}  // namespace
