// Reading the old archive and phase1, end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/bytes.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kEmpty = 0xFFFFFFFF;

// The console text of phase2 and phase3 for an empty patch list.
std::string quiet_rest(int sounds, uint64_t sound_bytes) {
    return "\nphase2: reading & parsing patch_file.txt\n\n\ndone\n\nphase3: creating new sound files\n" +
           std::string(static_cast<size_t>(sounds), '.') + "\ndone\n" +
           summary_line(sounds, 0, 0, 0, sound_bytes);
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
    put_file(dir / "new/i_0_bell", "an older file of the same name");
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
              "new_offset: 1108 new_length: 2 index: 3\n" + summary_line(4, 0, 0, 0, 1142));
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

TEST(Phase1, EntryOfOnlyATitleGivesAnEmptyWavFile) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "quiet", {}}});
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(file_bytes(dir / "new/i_0_quiet"), wav_file({}));
    // An empty sound cannot be written back: every entry needs a sample byte.
    EXPECT_NE(run.out.find("\nerror reading wav-file i_0_quiet\nerror patching sound mul file\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 255);
}

TEST(Phase1, BiggestOldSampleMustFitTheSampleBuffer) {
    for (const uint32_t length : {8399999u, 8400000u}) {
        TempDir dir;
        write_old_archive(dir.path(), {{0, "small", sample_bytes(10, 1)},
                                       {5, "big", Bytes(length - 32, 7)}});
        put_file(dir / "new/patch_list.txt", "");
        const RunResult run = run_tool({"old", "new"}, dir.path());
        if (length < 8400000) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(file_bytes(dir / "new/i_5_big").size(), length - 32 + 44);
        } else {
            EXPECT_EQ(run.out, banner() +
                                   "Old UO-sounds directory: old\nNew UO-sounds directory: new\n\n"
                                   "reading index file\ndone\n\nnumber of wav files in old sound "
                                   "files: 2\nbiggest old sample: 8400000 bytes\nsample_buffer underlow\n");
            EXPECT_EQ(run.status, 255);
            EXPECT_FALSE(file_exists(dir / "BRV_LOG.txt"));
        }
    }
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
    for (const Bytes& r : {index_record(0, 132, 1),         // good
                           index_record(132, 132, 2),       // a title with a separator
                           index_record(100000, 132, 3),    // past the end of the data file
                           index_record(200, 100, 4),       // runs past the end
                           index_record(0, 20, 5),          // shorter than a title field
                           index_record(0, 132, 6),         // good again
                           index_record(kEmpty, kEmpty, 4096)}) {  // ends the index
        index.insert(index.end(), r.begin(), r.end());
    }
    put_file(dir / "old/soundidx.mul", index);
    put_file(dir / "old/sound.mul", data);
    put_file(dir / "new/patch_list.txt", "");
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 6, 132) + "...\nerror extracting wavs\n");
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(file_text(dir / "BRV_LOG.txt"),
              "title: good offset: 0 length: 100 index: 0\n"
              "title: a/b offset: 132 length: 100 index: 1\n"
              "error reading sound file, index: 2 read: 0\n"
              "  old" + sep() + "sound.mul: the file holds only 0 of this sound's 132 bytes, which start at byte 100000\n"
              "error reading sound file, index: 3 read: 64\n"
              "  old" + sep() + "sound.mul: the file holds only 64 of this sound's 100 bytes, which start at byte 200\n"
              "error: sound entry shorter than its title field, index: 4 length: 20\n"
              "title: good offset: 0 length: 100 index: 5\n");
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

TEST(Phase1, MissingDataFile) {
    TempDir dir;
    write_old_archive(dir.path(), {{0, "a", sample_bytes(4, 1)}});
    std::remove((dir / "old/sound.mul").c_str());
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.out, run_head("old", "new", 1, 36) + "cant find UO sound file\n" +
                           missing_file_line("old" + sep() + "sound.mul") + "error extracting wavs\n");
    EXPECT_EQ(run.status, 255);
}

TEST(Phase1, IndexThatCannotBeRead) {
    struct Case {
        const char* what;
        bool present;
        Bytes index;
        std::string reader_says;
    };
    Bytes index;
    Bytes data;
    build_archive({{0, "a", sample_bytes(8, 1)}}, index, data);
    const auto cut = [](int records, int bytes) {
        return "error: the index file holds " + std::to_string(records) + " whole record" +
               (records == 1 ? "" : "s") + " (" + std::to_string(bytes) +
               " bytes) and ends before the record of slot 4095: it looks cut short\n";
    };
    const Case cases[] = {
        {"missing", false, {}, "error opening sound-index-file\n" + missing_file_line("old" + sep() + "soundidx.mul")},
        {"empty", true, {}, cut(0, 0)},
        {"one record", true, Bytes(index.begin(), index.begin() + 12), cut(1, 12)},
        {"cut inside a record", true, Bytes(index.begin(), index.begin() + 13), cut(1, 13)},
        {"cut at record 4000", true, Bytes(index.begin(), index.begin() + 48000), cut(4000, 48000)},
        {"only empty slots", true, index_file(empty_index()), "error: the index file locates no sound\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        make_dir(dir / "old");
        make_dir(dir / "new");
        if (c.present) put_file(dir / "old/soundidx.mul", c.index);
        const RunResult run = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(run.out, banner() +
                               "Old UO-sounds directory: old\nNew UO-sounds directory: new\n\n"
                               "reading index file\n" + c.reader_says + "error reading index file\n")
            << c.what;
        EXPECT_EQ(run.status, 255) << c.what;
    }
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
    const std::vector<std::pair<std::string, int>> files = {
        {"i_0_one", 1000}, {"i_1_two", 11025}, {"i_2_three", 1}};
    for (const auto& [name, frames] : files) {
        int status = 0;
        // The files have no extension; the programs tell the type by a link's name.
        const std::string path = dir / (name + ".wav");
        ASSERT_EQ(symlink((dir / ("new/" + name)).c_str(), path.c_str()), 0);
        if (sox) {
            const std::string info = shell("soxi -s '" + path + "' && soxi -c '" + path +
                                               "' && soxi -r '" + path + "' 2>&1",
                                           status);
            EXPECT_EQ(status, 0) << name;
            EXPECT_EQ(info, std::to_string(frames) + "\n2\n11025\n") << name;
        }
        if (sndfile) {
            // libsndfile checks every size field against the file and says
            // "Should be" where one disagrees.
            const std::string info = shell("sndfile-info '" + path + "' 2>&1", status);
            EXPECT_EQ(status, 0) << name << info;
            const std::string riff = std::to_string(44 + 4 * frames - 8);
            for (const std::string& line : std::vector<std::string>{"RIFF : " + riff + "\n", "Channels      : 2\n",
                                           "Sample Rate   : 11025\n", "Bit Width     : 16\n",
                                           "data : " + std::to_string(4 * frames) + "\n",
                                           "Frames      : " + std::to_string(frames) + "\n"}) {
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
              "new_offset: 0 new_length: 40 index: 0\n" + summary_line(1, 0, 0, 0, 72));
}
