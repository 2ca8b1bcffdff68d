// The page of every sound (BRV_SOUNDS.html), end to end: what each run
// puts in its rows (the game's sounds on a first run, what the patch list
// gives each slot later, the WAV files that hold the user's edits), that a
// run writes it only where it changes, that a page that cannot be written
// is a warning, and that what a killed run left of it is tidied. What the
// page shows and plays in a browser is tested by tests/browser.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

const char* const kWarning = "warning: BRV_SOUNDS.html, the page of every sound, could not be written\n";

// The page's line, on a run that builds the pair: before the run's last
// line, which says where the new pair is.
bool names_page_before_pair(const std::string& out) {
    return out.find(page_line("new") + "the new pair is in new: ") != std::string::npos;
}

// The rows of the page in `dir`, one a line, as the tool writes them.
std::string page_rows(const std::string& dir) {
    const std::string page = file_text(dir + "/BRV_SOUNDS.html");
    const std::string start = "<script type=\"application/json\" id=\"rows\">[\n";
    const size_t from = page.find(start);
    const size_t to = page.find("\n]</script>");
    if (from == std::string::npos || to == std::string::npos || to < from) return "(no rows in the page)";
    return page.substr(from + start.size(), to - from - start.size()) + "\n";
}

// The page's identity and modification time, to tell that it was not
// written.
std::string page_file(const std::string& dir) {
    struct stat st {};
    if (stat((dir + "/BRV_SOUNDS.html").c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

// Names in `dir` that start with `start`, one a line.
std::string names_starting(const std::string& dir, const std::string& start) {
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(start, 0) == 0) names += name + "\n";
    }
    return names;
}

// Five sounds of 4,410 to 44,100 sample bytes (0.1 to 1 s) with an empty
// slot between them, and a first run, which stops for want of a patch list.
struct FirstRun {
    TempDir dir;
    std::vector<ArchiveSound> sounds = {{0, "dooropn2", sample_bytes(4410, 1)},
                                        {1, "grzly1", sample_bytes(44100, 2)},
                                        {2, "swsh03", sample_bytes(8820, 3)},
                                        {5, "gone", sample_bytes(4412, 4)},
                                        {7, "door_creak.ogg", sample_bytes(22050, 5)}};
    RunResult first;

    FirstRun() {
        write_old_archive(dir.path(), sounds);
        first = run();
    }
    RunResult run(const RunLimits& limits = {}) const { return run_tool({"old", "new"}, dir.path(), limits); }
};

}  // namespace

TEST(SoundPage, EveryRunTellsWhatEachSlotGetsAndWritesThePageOnlyWhereItChanges) {
    FirstRun scene;
    const std::string new_dir = scene.dir / "new";
    // The first run names the page before what to do next; every slot
    // keeps the game's sound. A row: the slot, the title, the length in
    // milliseconds, the WAV file's name and link, what the file holds,
    // what the slot gets, the patch line's file and link.
    EXPECT_EQ(scene.first.status, 255);
    EXPECT_NE(scene.first.out.find(page_line("new") + "next: 5 WAV files are in new now;"), std::string::npos)
        << scene.first.out;
    EXPECT_EQ(page_rows(new_dir),
              "[0,\"dooropn2\",100,\"i_0_dooropn2\",\"i_0_dooropn2\",0,0,\"\",\"\"],\n"
              "[1,\"grzly1\",1000,\"i_1_grzly1\",\"i_1_grzly1\",0,0,\"\",\"\"],\n"
              "[2,\"swsh03\",200,\"i_2_swsh03\",\"i_2_swsh03\",0,0,\"\",\"\"],\n"
              "[5,\"gone\",100,\"i_5_gone\",\"i_5_gone\",0,0,\"\",\"\"],\n"
              "[7,\"door_creak.ogg\",500,\"i_7_door_creak.ogg\",\"i_7_door_creak.ogg\",0,0,\"\",\"\"]\n");
    EXPECT_EQ(names_starting(new_dir, "BRV_SOUNDS"), "BRV_SOUNDS.html\n");

    // An edit that no line names is kept, and its slot keeps the game's
    // sound, as does a slot whose WAV file's name holds a directory; the
    // lines replace a sound (with a file of the user's and with a slot's
    // own WAV file), fill a slot and empty one.
    put_file(scene.dir / "new/i_1_grzly1", wav_file(sample_bytes(44100, 9)));
    fs::remove(new_dir + "/i_7_door_creak.ogg");
    make_dir(new_dir + "/i_7_door_creak.ogg");
    put_file(scene.dir / "new/mine.wav", wav_file(sample_bytes(400, 6)));
    put_file(scene.dir / "new/fill.wav", wav_file(sample_bytes(400, 7)));
    put_file(scene.dir / "new/patch_list.txt", "0#mine.wav\n3#fill.wav\n5#no_name\n2#i_2_swsh03\n");
    const RunResult patched = scene.run();
    EXPECT_EQ(patched.status, 0) << patched.out;
    EXPECT_NE(patched.out.find(summary_line(5, 2, 1, 1, file_bytes(new_dir + "/sound.mul").size())), std::string::npos)
        << patched.out;
    EXPECT_TRUE(names_page_before_pair(patched.out)) << patched.out;
    EXPECT_EQ(page_rows(new_dir),
              "[0,\"dooropn2\",100,\"i_0_dooropn2\",\"i_0_dooropn2\",0,1,\"mine.wav\",\"mine.wav\"],\n"
              "[1,\"grzly1\",1000,\"i_1_grzly1\",\"i_1_grzly1\",1,0,\"\",\"\"],\n"
              "[2,\"swsh03\",200,\"i_2_swsh03\",\"i_2_swsh03\",0,1,\"i_2_swsh03\",\"i_2_swsh03\"],\n"
              "[3,\"\",0,\"\",\"\",3,2,\"fill.wav\",\"fill.wav\"],\n"
              "[5,\"gone\",100,\"i_5_gone\",\"i_5_gone\",0,3,\"\",\"\"],\n"
              "[7,\"door_creak.ogg\",500,\"i_7_door_creak.ogg\",\"\",2,0,\"\",\"\"]\n");

    // A run that changes nothing the page says leaves it as it is, and
    // names it all the same.
    const std::string written = page_file(new_dir);
    const RunResult again = scene.run();
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(names_page_before_pair(again.out)) << again.out;
    EXPECT_EQ(page_file(new_dir), written);

    // A page that is not as the run makes it, were it only longer, shorter
    // or one byte other, is made again.
    const std::string page = file_text(new_dir + "/BRV_SOUNDS.html");
    std::string other_byte = page;
    other_byte[page.size() / 2] ^= 1;
    for (const std::string& changed : {page + "\n", page.substr(0, page.size() - 1), other_byte}) {
        put_file(new_dir + "/BRV_SOUNDS.html", changed);
        EXPECT_EQ(scene.run().status, 0);
        EXPECT_EQ(file_text(new_dir + "/BRV_SOUNDS.html"), page);
    }

    // A list that cannot be read to its end says nothing sure of what the
    // slots get: the page stays as it was, and is not named.
    if (!under_wine()) {
        const std::string written = page_file(new_dir);
        fs::remove(new_dir + "/patch_list.txt");
        fs::create_symlink("/proc/self/mem", new_dir + "/patch_list.txt");
        const RunResult unreadable = scene.run();
        EXPECT_EQ(unreadable.status, 255);
        EXPECT_EQ(unreadable.out.find("listen to every sound"), std::string::npos) << unreadable.out;
        EXPECT_EQ(page_file(new_dir), written);
    }
}

TEST(SoundPage, APageThatCannotBeWrittenIsAWarningAndLeavesNothingBehind) {
    // Its rename fails, or its name holds a directory: the run does its
    // work all the same, and names no page.
    struct Case {
        const char* what;
        bool directory;
        std::string reason;
    };
    const Case cases[] = {
        {"a failing rename", false, "  new" + sep() + "BRV_SOUNDS.html: Input/output error\n"},
        {"a directory of the page's name", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.directory && (under_wine() || under_test_wrapper())) continue;
        TempDir dir;
        write_old_archive(dir.path(), {{0, "a", sample_bytes(400, 1)}});
        put_file(dir / "new/patch_list.txt", "");
        RunLimits limits;
        if (c.directory) {
            make_dir(dir / "new/BRV_SOUNDS.html");
        } else {
            limits.environment = {fault_preload(), "BREVALT_TEST_FAIL=rename .tmp>BRV_SOUNDS.html"};
        }
        const RunResult run = run_tool({"old", "new"}, dir.path(), limits);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(summary_line(1, 0, 0, 0, 432) + kWarning + c.reason), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("listen to every sound"), std::string::npos) << run.out;
        EXPECT_NE(file_text(dir / "BRV_LOG.txt").find(kWarning), std::string::npos);
        EXPECT_EQ(names_starting(dir / "new", "BRV_SOUNDS"), c.directory ? "BRV_SOUNDS.html\n" : "");
        // The journal keeps no temporary file for the next run to tidy.
        fs::remove_all(dir / "new/BRV_SOUNDS.html");
        const RunResult next = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_EQ(next.out.find("found what an earlier run"), std::string::npos) << next.out;
        EXPECT_TRUE(names_page_before_pair(next.out)) << next.out;
    }
}

TEST(SoundPage, ThePageThatAKilledRunWasWritingIsTidiedByTheNextRun) {
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "the fault is loaded with LD_PRELOAD";
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(400, 1)}});
    put_file(dir / "new/patch_list.txt", "");
    RunLimits limits;
    limits.environment = {fault_preload(),
                          "BREVALT_TEST_SIGNAL_AT_RENAME=" + std::to_string(SIGKILL) + " BRV_SOUNDS.html"};
    const RunResult killed = run_tool({"old", "new"}, dir.path(), limits);
    EXPECT_EQ(killed.signal, SIGKILL) << killed.out;
    EXPECT_EQ(without_pids(names_starting(dir / "new", "BRV_SOUNDS")), "BRV_SOUNDS.html.PID.tmp\n");
    const RunResult next = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_NE(without_pids(next.out).find("found what an earlier run of brevalt left in new when it was "
                                          "stopped:\n  removed the unfinished new/BRV_SOUNDS.html.PID.tmp\n"),
              std::string::npos)
        << next.out;
    EXPECT_EQ(names_starting(dir / "new", "BRV_SOUNDS"), "BRV_SOUNDS.html\n");
}
