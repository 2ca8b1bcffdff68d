// Phase1 of a first run, end to end: every old sound extracted as a WAV
// file that other programs read, an entry of only a title, entries that
// fail while the others are still extracted, offsets past 2 GiB and long
// paths, names that are no plain file (a directory, a link, a FIFO), and
// no WAV file probed before it is written. (Faults from outside the tool:
// phase1_faults_test.cpp; later runs and the user's files:
// phase1_rerun_test.cpp.)
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "common/bytes.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"
#include "tests/support/trace.h"

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFF;

// The console text of phase2 and phase3 for an empty patch list.
std::string quiet_rest(int sounds, uint64_t sound_bytes) {
    return "\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating new sound files\n" +
           std::string(static_cast<size_t>(sounds), '.') + "\ndone\n" + summary_line(sounds, 0, 0, 0, sound_bytes) +
           page_line("new") + pair_line("old", "new", sound_bytes);
}

}  // namespace

TEST(Phase1, ExtractsEverySoundAsAStandardWavFile) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {
        {0, "bell", sample_bytes(1000, 1)},
        {1, "", sample_bytes(4, 2)},                                  // empty title
        {2, "abcdefghijklmnopqrstuvwxyz012345", sample_bytes(8, 3)},  // 32 characters
        {3, "bell", sample_bytes(2, 4)},                              // a repeated title
    };
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 4, 1032) + "....\n" + quiet_rest(4, 1142));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: bell offset: 0 length: 1000 index: 0\n"
              "title:  offset: 1032 length: 4 index: 1\n"
              "title: abcdefghijklmnopqrstuvwxyz012345 offset: 1068 length: 8 index: 2\n"
              "title: bell offset: 1108 length: 2 index: 3\n"
              "new_offset: 0 new_length: 1000 index: 0\n"
              "new_offset: 1032 new_length: 4 index: 1\n"
              "new_offset: 1068 new_length: 8 index: 2\n"
              "new_offset: 1108 new_length: 2 index: 3\n" +
                  summary_line(4, 0, 0, 0, 1142) + pair_line("old", "new", 1142));
    const std::vector<std::pair<std::string, size_t>> files = {
        {"i_0_bell", 0}, {"i_1_", 1}, {"i_2_abcdefghijklmnopqrstuvwxyz012345", 2}, {"i_3_bell", 3}};
    for (const auto& [name, k] : files) {
        EXPECT_EQ(file_bytes(dir / ("new/" + name)), wav_file(sounds[k].samples)) << name;
    }
    // The header of the first file, byte for byte: RIFF size 1036, data size 1000.
    const Bytes wav = file_bytes(dir / "new/i_0_bell");
    ASSERT_EQ(wav.size(), 1044u);
    EXPECT_EQ(get_le32(wav.data() + 4), 1036u);
    EXPECT_EQ(get_le32(wav.data() + 40), 1000u);
}

TEST(Phase1, AnEntryOfOnlyATitleGivesAnEmptyWavFileAndStaysInTheArchive) {
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {{0, "quiet", {}}, {1, "bell", sample_bytes(40, 1)}};
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(file_bytes(dir / "new/i_0_quiet"), wav_file({}));
    // Its slot is taken from the old archive as it is: a title and no samples.
    expect_new_archive(dir / "new", archive_of(sounds));
}

TEST(Phase1, AFailingSlotGetsNoWavFileAndTheOthersAreStillExtracted) {
    TempDir dir;
    write_old_archive(dir.path(), {});
    const Bytes good = title_field("good");
    Bytes data = good;
    const Bytes samples = sample_bytes(100, 9);
    data.insert(data.end(), samples.begin(), samples.end());
    const Bytes slash = title_field("a/b");  // becomes i_1_a_b
    data.insert(data.end(), slash.begin(), slash.end());
    data.insert(data.end(), samples.begin(), samples.end());
    Bytes index;
    for (const Bytes& r : {index_record(0, 132, 1),                // good
                           index_record(132, 132, 2),              // a title with a separator
                           index_record(100000, 132, 3),           // past the end of the data file
                           index_record(200, 100, 4),              // runs past the end
                           index_record(0, 20, 5),                 // shorter than a title field
                           index_record(0, 132, 6),                // good again
                           index_record(kEmpty, kEmpty, 4096)}) {  // ends the index
        index.insert(index.end(), r.begin(), r.end());
    }
    put_file(dir / "old/soundidx.mul", index);
    put_file(dir / "old/sound.mul", data);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 6, 132) +
                           "...\nerror extracting wavs\n"
                           "the first problem of phase1 (the run log has them all):\n"
                           "error reading sound file, index: 2 read: 0\n"
                           "  old" +
                           sep() +
                           "sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 100000\n" +
                           kUnchangedWithoutPair);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: good offset: 0 length: 100 index: 0\n"
              "title: a/b offset: 132 length: 100 index: 1\n"
              "error reading sound file, index: 2 read: 0\n"
              "  old" +
                  sep() +
                  "sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 100000\n"
                  "error reading sound file, index: 3 read: 64\n"
                  "  old" +
                  sep() +
                  "sound.mul: the file holds only 64 of this sound's 100 bytes, which start at byte 200\n"
                  "error: sound entry shorter than its title field, index: 4 length: 20\n"
                  "title: good offset: 0 length: 100 index: 5\n" +
                  kUnchangedWithoutPair);
    EXPECT_EQ(file_bytes(dir / "new/i_0_good"), wav_file(samples));
    EXPECT_EQ(file_bytes(dir / "new/i_5_good"), wav_file(samples));
    EXPECT_EQ(file_bytes(dir / "new/i_1_a_b"), wav_file(samples));
    int wav_files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "new")) {
        wav_files += entry.path().filename().string().rfind("i_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(wav_files, 3);
    EXPECT_FALSE(file_exists(dir / "new/soundidx.mul"));
}

TEST(Phase1, SoxAndLibsndfileReadEveryWavFile) {
    const bool sox = have_program("soxi");
    const bool sndfile = have_program("sndfile-info");
    if (!sox && !sndfile) GTEST_SKIP() << "neither sox nor libsndfile's programs are installed";
    TempDir dir;
    write_old_archive(dir.path(), {{0, "one", sample_bytes(size_t{4} * 1000, 1)},
                                   {1, "two", sample_bytes(size_t{4} * 11025, 2)},
                                   {2, "three", sample_bytes(4, 3)}});
    put_file(dir / "new/patch_list.txt", "");
    ASSERT_EQ(run_tool({"old", "new"}, dir.path()).status, 0);
    const std::vector<std::pair<std::string, int>> files = {{"i_0_one", 1000}, {"i_1_two", 11025}, {"i_2_three", 1}};
    for (const auto& [name, frames] : files) {
        int status = 0;
        // The files have no extension; the programs tell the type by a link's name.
        const std::string path = dir / (name + ".wav");
        ASSERT_EQ(symlink((dir / ("new/" + name)).c_str(), path.c_str()), 0);
        if (sox) {
            const std::string info =
                shell("soxi -s '" + path + "' && soxi -c '" + path + "' && soxi -r '" + path + "' 2>&1", status);
            EXPECT_EQ(status, 0) << name;
            EXPECT_EQ(info, std::to_string(frames) + "\n2\n11025\n") << name;
        }
        if (sndfile) {
            // libsndfile checks every size field against the file and says
            // "Should be" where one disagrees.
            const std::string info = shell("sndfile-info '" + path + "' 2>&1", status);
            EXPECT_EQ(status, 0) << name << info;
            const std::string riff = std::to_string(44 + 4 * frames - 8);
            for (const std::string& line : std::vector<std::string>{
                     "RIFF : " + riff + "\n", "Channels      : 2\n", "Sample Rate   : 11025\n", "Bit Width     : 16\n",
                     "data : " + std::to_string(4 * frames) + "\n", "Frames      : " + std::to_string(frames) + "\n"}) {
                EXPECT_NE(info.find(line), std::string::npos) << name << ": " << line << info;
            }
            EXPECT_EQ(info.find("Should"), std::string::npos) << name << info;
        }
    }
}

TEST(Phase1, OffsetsPast2GiBAndLongPathsWork) {
    TempDir dir;
    // Directories whose paths are far longer than 127 characters.
    const std::string old_dir = "old/" + std::string(100, 'o') + "/" + std::string(100, 'p');
    const std::string new_dir = "new/" + std::string(150, 'n');
    make_dir(dir / old_dir);
    make_dir(dir / new_dir);
    // A sparse data file whose one sound lies beyond 2^31 bytes.
    const uint32_t offset = 0x80000010u;
    const Bytes samples = sample_bytes(40, 7);
    Bytes entry = title_field("far");
    entry.insert(entry.end(), samples.begin(), samples.end());
    {
        FILE* f = fopen((dir / (old_dir + "/sound.mul")).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseeko(f, static_cast<off_t>(offset), SEEK_SET), 0);
        ASSERT_EQ(fwrite(entry.data(), 1, entry.size(), f), entry.size());
        ASSERT_EQ(fclose(f), 0);
    }
    Bytes index = index_record(offset, 72, 1);
    const Bytes end = index_record(kEmpty, kEmpty, 4096);
    index.insert(index.end(), end.begin(), end.end());
    put_file(dir / (old_dir + "/soundidx.mul"), index);
    put_file(dir / (new_dir + "/patch_list.txt"), "");
    const RunResult run = run_tool({old_dir, new_dir}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(file_bytes(dir / (new_dir + "/i_0_far")), wav_file(samples));
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: far offset: 2147483664 length: 40 index: 0\n"
              "new_offset: 0 new_length: 40 index: 0\n" +
                  summary_line(1, 0, 0, 0, 72) + pair_line(tool_path(old_dir), tool_path(new_dir), 72));
}

TEST(Phase1, WhatIsNoPlainFileIsLeftAsItIsAndItsSlotKeepsTheGamesSound) {
    // A directory, a symbolic link and a FIFO where phase1 would write WAV
    // files: phase1 writes into none of them (nor through the link, nor
    // waits on the FIFO), says so, and the run goes on.
    const std::vector<ArchiveSound> sounds = {{0, "a", sample_bytes(100, 1)},
                                              {1, "b", sample_bytes(100, 2)},
                                              {2, "c", sample_bytes(100, 3)},
                                              {3, "d", sample_bytes(100, 4)}};
    Scene scene(sounds);
    make_dir(scene.dir / "new/i_1_b");
    put_file(scene.dir / "precious.txt", "not to be overwritten");
    const bool links = !under_wine();  // Wine follows a Unix link as Windows cannot see it
    if (links) {
        ASSERT_EQ(symlink("../precious.txt", (scene.dir / "new/i_2_c").c_str()), 0);
        ASSERT_EQ(mkfifo((scene.dir / "new/i_3_d").c_str(), 0600), 0);
    }
    const RunResult run = run_tool({"old", "new"}, scene.dir.path());
    const std::string kept =
        std::string(links ? "kept 3 files in new that differ from the game's sound, so that no edit is "
                            "lost; their slots keep the game's sound:\n"
                          : "kept 1 file in new that differs from the game's sound, so that no edit is "
                            "lost; its slot keeps the game's sound:\n") +
        "  i_1_b: a directory, not a file\n" +
        (links ? "  i_2_c: a symbolic link, which brevalt does not write through\n"
                 "  i_3_d: no plain file\n"
               : "") +
        "  delete a file to extract the game's sound again; name it in patch_list.txt to use it\n";
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("....\n" + kept), std::string::npos) << run.out;
    EXPECT_NE(file_text(scene.dir / "BRV_LOG.txt").find(kept), std::string::npos);
    EXPECT_EQ(file_bytes(scene.dir / "new/i_0_a"), wav_file(sounds[0].samples));
    EXPECT_TRUE(std::filesystem::is_directory(scene.dir / "new/i_1_b"));
    EXPECT_EQ(file_text(scene.dir / "precious.txt"), "not to be overwritten");
    if (links) {
        EXPECT_TRUE(std::filesystem::is_symlink(scene.dir / "new/i_2_c"));
        EXPECT_TRUE(std::filesystem::is_fifo(scene.dir / "new/i_3_d"));
    }
    // The new archive has every old sound.
    expect_new_archive(scene.dir / "new", archive_of(sounds));
}

TEST(Phase1, AFirstRunProbesNoWavFileBeforeWritingIt) {
    if (const std::string why = why_no_strace(); !why.empty()) GTEST_SKIP() << why;
    TempDir dir;
    std::vector<ArchiveSound> sounds;
    for (int slot = 0; slot < 20; ++slot) sounds.push_back({slot, "s", sample_bytes(64, static_cast<unsigned>(slot))});
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    int status = 0;
    const std::vector<SystemCall> calls = traced_run(dir.path(), {"old", "new"}, "", &status);
    ASSERT_EQ(status, 0);
    // The first system call that names a WAV file creates it: no open
    // that fails first, no stat. (Once written, the files written last
    // are looked at again as the record is completed.)
    std::set<std::string> created;
    for (const SystemCall& call : calls) {
        const size_t at = call.line.find("\"new/i_");
        if (at == std::string::npos) continue;
        const std::string name = call.line.substr(at, call.line.find('"', at + 1) - at);
        if (created.count(name) > 0) {
            EXPECT_EQ(call.name, "statx") << call.line;
            continue;
        }
        created.insert(name);
        EXPECT_TRUE(call.name == "openat" && call.names("O_CREAT") && call.result >= 0) << call.line;
    }
    EXPECT_EQ(created.size(), 20u);
}
