// Run control, end to end: arguments, the directory check, the allocation
// failure and the final key wait.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/support/test_support.h"


TEST(RunControl, RefusesAnyArgumentCountButTwo) {
    TempDir dir;
    const std::vector<std::vector<std::string>> cases = {{}, {"a"}, {"a", "b", "c"}};
    for (const auto& args : cases) {
        const RunResult run = run_tool(args, dir.path());
        EXPECT_EQ(run.out, banner() + "error: instead of 2 parameters you have given " +
                               std::to_string(args.size()) +
                               "\nusage: brevalt.exe old_sound_dir new_sound_dir\n");
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
}

TEST(RunControl, RefusesTheSameDirectoryUnderAnyName) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(8, 1)}});
    const Bytes index_before = file_bytes(dir / "old/soundidx.mul");
    ASSERT_EQ(symlink((dir / "old").c_str(), (dir / "link").c_str()), 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"old", "old"}, {"old", "old/"}, {"old", "./old"}, {"old", "link"},
        {dir / "old", "old"}, {"missing", "missing"}};
    for (const auto& [a, b] : cases) {
        const RunResult run = run_tool({a, b}, dir.path());
        EXPECT_EQ(run.out, banner() + "error: old_sound_dir & new_sound_dir have to differ\n")
            << a << " " << b;
        EXPECT_EQ(run.status, 255);
    }
    EXPECT_EQ(file_bytes(dir / "old/soundidx.mul"), index_before);
    EXPECT_FALSE(file_exists(dir / "old/i_0_a"));
}

TEST(RunControl, AllocationFailureIsReportedBeforeTheBanner) {
    if (under_wine()) GTEST_SKIP() << "Wine itself cannot start under an address-space limit";
    if (under_test_wrapper()) GTEST_SKIP() << "the wrapper needs more address space than the tool";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "an address-space limit does not work with AddressSanitizer";
#endif
#endif
    // Raise the address-space limit step by step: below some size the
    // program cannot start at all; the first size at which it runs must be
    // too small for the sample buffer, and every run that starts must
    // either report the allocation failure alone or get past it.
    TempDir dir;
    bool saw_allocation_error = false;
    bool saw_banner = false;
    for (uint64_t mib = 2; mib <= 64 && !saw_banner; ++mib) {
        const RunResult run = run_tool({}, dir.path(), RunLimits{mib << 20, 0});
        if (run.out.empty()) continue;  // could not even load
        if (run.out == "memory allocation error\n") {
            EXPECT_EQ(run.status, 255);
            saw_allocation_error = true;
        } else {
            EXPECT_EQ(run.out.rfind(banner(), 0), 0u) << run.out;
            saw_banner = true;
        }
    }
    EXPECT_TRUE(saw_allocation_error);
    EXPECT_TRUE(saw_banner);
}

TEST(RunControl, KeyWaitNeverBlocksWithoutATerminal) {
    // Standard input from a pipe, closed, or /dev/null (run_tool) must not
    // make the tool wait.
    int status = 0;
    const std::string binary = tool_command();
    for (const std::string redirect : {"</dev/null", "<&-", "< /dev/zero"}) {
        const std::string out = shell("timeout 20 " + binary + " " + redirect + "; echo \"exit=$?\"", status);
        EXPECT_NE(out.find("exit=255"), std::string::npos) << redirect << ": " << out;
    }
    // A pipe whose writer stays open for 5 seconds: the tool must be done
    // long before that.
    const std::string piped = shell(
        "sleep 5 | (start=$(date +%s%N); timeout 20 " + binary +
            " >/dev/null; echo \"exit=$? ms=$(( ($(date +%s%N) - start) / 1000000 ))\")",
        status);
    EXPECT_NE(piped.find("exit=255"), std::string::npos) << piped;
    const size_t ms_at = piped.find("ms=");
    ASSERT_NE(ms_at, std::string::npos);
    EXPECT_LT(std::stoi(piped.substr(ms_at + 3)), 4000) << piped;
}
