#include "platform/long_path.h"

#include <gtest/gtest.h>

TEST(WindowsLongPath, MadeAbsoluteAndNormalisedBeforeTheLongForm) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const std::string cwd = "C:\\Users\\Ola\\mods";
    const Case cases[] = {
        {"C:\\Game\\sound.mul", "\\\\?\\C:\\Game\\sound.mul"},
        {"c:/Game//new/./x", "\\\\?\\c:\\Game\\new\\x"},
        {"new\\i_0_bell", "\\\\?\\C:\\Users\\Ola\\mods\\new\\i_0_bell"},
        {"..\\..\\Game", "\\\\?\\C:\\Users\\Game"},
        {"C:\\..\\..\\x", "\\\\?\\C:\\x"},      // ".." stops at the root
        {"\\Game\\x", "\\\\?\\C:\\Game\\x"},    // the current drive's root
        {"C:", "\\\\?\\C:\\Users\\Ola\\mods"},  // that drive's current directory
        {"D:rel", "\\\\?\\D:\\rel"},
        {"c:rel", "\\\\?\\C:\\Users\\Ola\\mods\\rel"},  // a drive letter has no case
        {"C:\\dir.\\name. .", "\\\\?\\C:\\dir\\name"},  // as Windows drops them
        {"\\\\server\\share\\dir\\..\\x", "\\\\?\\UNC\\server\\share\\x"},
        {"//server/share", "\\\\?\\UNC\\server\\share\\"},
        {"\\\\?\\C:\\kept. as it is", "\\\\?\\C:\\kept. as it is"},
        {"\\\\.\\COM1", "\\\\.\\COM1"},
        {"Ультима 🔔\\i_2_鐘", "\\\\?\\C:\\Users\\Ola\\mods\\Ультима 🔔\\i_2_鐘"},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_long_path(c.path, cwd), c.expected) << c.path;
    // A current directory on a network share.
    EXPECT_EQ(windows_long_path("\\x", "\\\\srv\\games\\ultima"), "\\\\?\\UNC\\srv\\games\\x");
    EXPECT_EQ(windows_long_path("y", "\\\\srv\\games\\ultima"), "\\\\?\\UNC\\srv\\games\\ultima\\y");
}
