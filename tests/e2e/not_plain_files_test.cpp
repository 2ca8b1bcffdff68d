// Names that the tool opens but that are no plain file: a FIFO, a device,
// a socket or a directory where the pairs, the patch list, the extraction
// record, the run log or a file that a patch line names should be. Opening
// one must never wait (a FIFO without its other end would keep the run
// waiting for ever, deaf to Ctrl-C and SIGTERM); each is refused with what
// it is, or, where the tool writes that name anew, replaced. The old
// sound.mul alone may be a FIFO that a writer feeds. And standard
// descriptors that are closed when the tool starts: no file of the run
// takes their place.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool in `cwd` as run_tool() does, but kills it when it has not
// ended after a minute, however long a run under a test wrapper takes:
// `hung` then says so.
RunResult run_bounded(const std::vector<std::string>& args, const std::string& cwd, bool& hung) {
    const StartedTool tool = start_tool(args, cwd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string seen;
    hung = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd ready{tool.out_fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) == 0) {
            hung = true;
            kill(tool.pid, SIGKILL);
            break;
        }
        char chunk[4096];
        const ssize_t got = read(tool.out_fd, chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<size_t>(got));
    }
    RunResult run = finish_tool(tool);
    run.out = seen + run.out;
    return run;
}

void make_fifo(const std::string& path) {
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

// A socket's name in the file system, left behind when the socket closes.
void make_socket(const std::string& path) {
    fs::remove(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    memcpy(address.sun_path, path.c_str(), path.size());
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    close(fd);
}

void make_device_link(const std::string& path) {
    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
}

}  // namespace

TEST(NotPlainFiles, WhatIsNoPlainFileIsRefusedOrReplacedAndNeverWaitedFor) {
    if (under_wine()) GTEST_SKIP() << "FIFOs, devices and sockets are POSIX files";
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {2, "b", sample_bytes(200, 2)}};
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;
        int status;
        std::string said;  // words the console shows; CWD stands for the current directory
    };
    const Case cases[] = {
        // The earlier pair's place: the new pair takes it.
        {"a FIFO as the earlier sound.mul", [](const TempDir& d) { make_fifo(d / "new/sound.mul"); }, 0,
         summary_line(2, 0, 0, 0, 364)},
        {"a FIFO as the earlier soundidx.mul", [](const TempDir& d) { make_fifo(d / "new/soundidx.mul"); }, 0,
         summary_line(2, 0, 0, 0, 364)},
        {"a FIFO as the patch list", [](const TempDir& d) { make_fifo(d / "new/patch_list.txt"); }, 255,
         "error opening patch file\n  new/patch_list.txt: not a plain file (a FIFO)\n"},
        {"a socket as the patch list", [](const TempDir& d) { make_socket(d / "new/patch_list.txt"); }, 255,
         "error opening patch file\n  new/patch_list.txt: not a plain file (a socket)\n"},
        {"a device as the patch list", [](const TempDir& d) { make_device_link(d / "new/patch_list.txt"); }, 255,
         "error opening patch file\n  new/patch_list.txt: not a plain file (a device)\n"},
        {"a FIFO as the old soundidx.mul", [](const TempDir& d) { make_fifo(d / "old/soundidx.mul"); }, 255,
         "error opening sound-index-file\n  old/soundidx.mul: not a plain file (a FIFO)\n"},
        {"a device as the old soundidx.mul", [](const TempDir& d) { make_device_link(d / "old/soundidx.mul"); }, 255,
         "error opening sound-index-file\n  old/soundidx.mul: not a plain file (a device)\n"},
        // That nothing feeds reads as empty.
        {"a FIFO without a writer as the old sound.mul", [](const TempDir& d) { make_fifo(d / "old/sound.mul"); }, 255,
         "  old/sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 0\n"},
        {"a device as the old sound.mul", [](const TempDir& d) { make_device_link(d / "old/sound.mul"); }, 255,
         "cant find UO sound file\n  old/sound.mul: not a plain file (a device)\n"},
        {"a directory as the old sound.mul",
         [](const TempDir& d) {
             fs::remove(d / "old/sound.mul");
             make_dir(d / "old/sound.mul");
         },
         255, "cant find UO sound file\n  old/sound.mul: a directory, not a file\n"},
        {"a FIFO as the extraction record", [](const TempDir& d) { make_fifo(d / "new/BRV_EXTRACTED.txt"); }, 0,
         "note: BRV_EXTRACTED.txt in new is damaged and is not used"},
        {"a FIFO as the run log", [](const TempDir& d) { make_fifo(d / "BRV_LOG.txt"); }, 0,
         "couldnt open logfile\n  CWD/BRV_LOG.txt: not a plain file (a FIFO)\n"
         "the run log goes to new/BRV_LOG.txt instead\n"},
        {"a FIFO that a patch line names",
         [](const TempDir& d) {
             put_file(d / "new/patch_list.txt", "1#x.wav\n");
             make_fifo(d / "new/x.wav");
         },
         255, "error opening wav file: new/x.wav\n  new/x.wav: not a plain file (a FIFO)\n"},
        {"a device that a patch line names",
         [](const TempDir& d) {
             put_file(d / "new/patch_list.txt", "1#x.wav\n");
             make_device_link(d / "new/x.wav");
         },
         255, "error opening wav file: new/x.wav\n  new/x.wav: not a plain file (a device)\n"},
    };
    for (const Case& c : cases) {
        Scene scene(sounds);
        c.make(scene.dir);
        bool hung = false;
        const RunResult run = run_bounded({"old", "new"}, scene.dir.path(), hung);
        ASSERT_FALSE(hung) << c.what << ": the run waited\n" << run.out;
        // The run log's path is absolute.
        std::string said = c.said;
        if (said.find("CWD") != std::string::npos) said.replace(said.find("CWD"), 3, scene.dir.path());
        EXPECT_NE(run.out.find(said), std::string::npos) << c.what << ":\n" << run.out;
        EXPECT_EQ(run.status, c.status) << c.what << ":\n" << run.out;
        if (c.status == 0) expect_new_archive(scene.dir / "new", archive_of(sounds));
    }
}

TEST(NotPlainFiles, SigintAndSigtermEndARunWhoseOldSoundMulIsAFifoThatAWriterFeeds) {
    // The old data file is a FIFO that the test fills one sound at a time:
    // the signal comes while the tool waits in phase1 for the second
    // sound, and the run ends by it at the next sound, with the earlier
    // pair in place and no temporary file.
    if (under_wine()) GTEST_SKIP() << "Wine keeps POSIX signals to itself";
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 4; ++slot) {
        sounds.push_back({slot, "s" + std::to_string(slot), sample_bytes(100, static_cast<unsigned>(slot))});
    }
    for (const int signal_number : {SIGINT, SIGTERM}) {
        const std::string what = strsignal(signal_number);
        Scene scene(sounds);
        const TempDir& dir = scene.dir;
        make_fifo(dir / "old/sound.mul");
        // Reading and writing: the FIFO has a writer from the start.
        const int fifo = open((dir / "old/sound.mul").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fifo, 0);
        const StartedTool tool = start_tool({"old", "new"}, dir.path());
        const size_t entry = scene.old_data.size() / sounds.size();
        ASSERT_EQ(write(fifo, scene.old_data.data(), entry), static_cast<ssize_t>(entry));
        const std::string first_wav = dir / "new/i_0_s0";
        for (int wait = 0; wait < 6000 && file_bytes(first_wav) != wav_file(sounds[0].samples); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(file_bytes(first_wav) == wav_file(sounds[0].samples)) << what;
        kill(tool.pid, signal_number);
        const ssize_t rest = static_cast<ssize_t>(scene.old_data.size() - entry);
        EXPECT_EQ(write(fifo, scene.old_data.data() + entry, static_cast<size_t>(rest)), rest) << what;
        close(fifo);
        const RunResult run = finish_tool(tool);
        EXPECT_EQ(run.signal, signal_number) << what << ":\n" << run.out;
        EXPECT_NE(run.out.find("interrupted: the new archive was not put in place"), std::string::npos) << what << ":\n"
                                                                                                        << run.out;
        EXPECT_TRUE(holds_earlier_pair(dir / "new")) << what;
        EXPECT_EQ(temporary_files(dir / "new"), "") << what;
    }
}

TEST(NotPlainFiles, ClosedStandardDescriptorsTakeNoFileOfTheRun) {
    // The system gives a file the lowest free descriptor: with standard
    // output closed, the run log became the console and took its text.
    // Patch lines that are skipped, each with its own lines on the
    // console: more than a stdio buffer holds, so that the console's text
    // goes out during the run.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)}, {1, "b", sample_bytes(100, 2)}};
    std::string patch_list;
    for (int line = 0; line < 300; ++line) patch_list += "9999#x.wav\n";
    Scene reference(sounds);
    put_file(reference.dir / "new/patch_list.txt", patch_list);
    ASSERT_EQ(run_tool({"old", "new"}, reference.dir.path()).status, 0);
    const std::string log = without_dates(file_text(reference.dir / "BRV_LOG.txt"));
    ASSERT_NE(log, "");
    for (const std::string closed : {"<&- >&-", ">&-", "<&- >&- 2>&-", ">&- 2>&-"}) {
        // Wine's own start fails now and then without standard input.
        if (under_wine() && closed.find("<&-") != std::string::npos) continue;
        Scene scene(sounds);
        put_file(scene.dir / "new/patch_list.txt", patch_list);
        int status = 0;
        const std::string said =
            shell("cd '" + scene.dir.path() + "' && " + tool_command() + " old new " + closed + "; echo $?", status);
        EXPECT_EQ(said, "0\n") << closed;
        EXPECT_EQ(without_dates(file_text(scene.dir / "BRV_LOG.txt")), log) << closed;
        expect_new_archive(scene.dir / "new", archive_of(sounds));
    }
}
