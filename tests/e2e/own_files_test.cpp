// What is brevalt's own in the new directory and what is the user's, end to
// end: an edit is never taken for the tool's file because of a time that
// anything may move (the record's own time, a copy that keeps dates, a game
// update patched in with its time put back, an edit in the tick of the
// recorded stamp); a WAV file that a killed first run left half written is
// the tool's, and is finished; a record of an earlier version and a journal
// that cannot be trusted are said and touch nothing, and one whose last
// line was cut short is trusted and kept whole; and what the tool keeps for
// itself does not grow run after run.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/words.h"
#include "platform/platform.h"
#include "soundfiles/extraction_record.h"
#include "tests/support/faults.h"
#include "tests/support/files.h"
#include "tests/support/texts.h"
#include "tests/support/tool.h"

namespace fs = std::filesystem;

namespace {

// Four sounds extracted by a first run, and the game's update of slots 1
// and 2 that comes later.
struct Extracted {
    TempDir dir;
    std::vector<ArchiveSound> sounds;

    Extracted() : sounds(four_sounds(1000, 0, 1)) {
        write_old_archive(dir.path(), sounds);
        put_file(dir / "new/patch_list.txt", "");
        const RunResult first = run_tool({"old", "new"}, dir.path());
        EXPECT_EQ(first.status, 0) << first.out;
    }
    std::string path(int slot) const {
        return dir / ("new/i_" + std::to_string(slot) + "_" + sounds[static_cast<size_t>(slot)].title);
    }
    // The game's update: new sounds for slots 1 and 2, of the same length.
    void update_game() {
        sounds[1].samples = sample_bytes(1000, 21);
        sounds[2].samples = sample_bytes(1000, 22);
        fs::remove_all(dir / "old");
        write_old_archive(dir.path(), sounds);
    }
    RunResult run(const std::string& new_dir = "new") const { return run_tool({"old", new_dir}, dir.path()); }
};

// The same size as phase1's file of slot 1, other samples.
Bytes an_edit() { return wav_file(sample_bytes(1000, 99)); }

// The block that tells of one kept edit, in the new directory `dir`.
std::string kept_edit(const std::string& dir = "new") {
    return "kept 1 file in " + dir +
           " that differs from the game's sound, so that no edit is lost; its slot keeps the game's sound:\n  "
           "i_1_b: changed since brevalt extracted it\n";
}

void set_time(const std::string& path, const fs::file_time_type& time) { fs::last_write_time(path, time); }

// The hash that ends a journal line of these words.
std::string hex_of_text(const std::string& words) { return hex_word_of(hash_text(words)); }

}  // namespace

TEST(OwnFiles, AnEditSurvivesAGameUpdateWhateverMovedTheTimes) {
    struct Case {
        const char* what;
        // Puts the edit into slot 1's file of the directory, and returns
        // the new directory to run on.
        std::function<std::string(Extracted&)> edit;
    };
    const Case cases[] = {
        {"edited in place, then the record touched",
         [](Extracted& e) {
             put_file(e.path(1), an_edit());
             set_time(e.dir / "new/BRV_EXTRACTED.txt", fs::file_time_type::clock::now() + std::chrono::hours(1));
             return std::string("new");
         }},
        {"edited in place, then the directory copied (the files before the record)",
         [](Extracted& e) {
             put_file(e.path(1), an_edit());
             make_dir(e.dir / "copy");
             for (const auto& entry : fs::directory_iterator(e.dir / "new")) {
                 if (entry.path().filename() != "BRV_EXTRACTED.txt") {
                     fs::copy(entry.path(), e.dir / ("copy/" + entry.path().filename().string()));
                 }
             }
             fs::copy(e.dir / "new/BRV_EXTRACTED.txt", e.dir / "copy/BRV_EXTRACTED.txt");
             return std::string("copy");
         }},
        {"an edit copied in with its old date",
         [](Extracted& e) {
             const auto extracted_at = fs::last_write_time(e.path(1));
             put_file(e.dir / "edit.wav", an_edit());
             set_time(e.dir / "edit.wav", extracted_at);
             fs::copy_file(e.dir / "edit.wav", e.path(1), fs::copy_options::overwrite_existing);
             set_time(e.path(1), extracted_at);
             return std::string("new");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extracted e;
        const std::string new_dir = c.edit(e);
        e.update_game();
        const RunResult run = e.run(new_dir);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(file_bytes(e.dir / (new_dir + "/i_1_b")), an_edit());
        EXPECT_NE(run.out.find(kept_edit(new_dir)), std::string::npos) << run.out;
        // The file nobody touched holds the game's new sound.
        EXPECT_EQ(file_bytes(e.dir / (new_dir + "/i_2_c")), wav_file(e.sounds[2].samples));
        expect_new_archive(e.dir / new_dir, archive_of(e.sounds));
    }
}

TEST(OwnFiles, AnEditInTheTickOfTheRecordedStampIsFoundByItsHash) {
    // An edit of the same size in the same tick of the file system's clock
    // as the stamp that the record keeps leaves every stamp as recorded.
    // Made here by writing the record the tool would write after such an
    // edit: the file's stamps now, its bytes' hash from before, and the
    // moment of the record in the same tick.
    if (under_wine()) GTEST_SKIP() << "the record is written with this system's stamps";
    Extracted e;
    std::string text;
    bool open_failed = false;
    ASSERT_TRUE(read_whole_file(e.dir / "new/BRV_EXTRACTED.txt", text, open_failed, nullptr));
    ExtractionRecord record;
    ASSERT_EQ(parse_record(text, record), RecordRead::kWhole);
    put_file(e.path(1), an_edit());
    FileStamp now;
    ASSERT_TRUE(path_stamp(e.path(1), now));
    bool found = false;
    for (RecordedFile& file : record.files) {
        if (file.slot != 1) continue;
        file.stamp = now;
        found = true;
    }
    ASSERT_TRUE(found);
    record.moment = std::max(now.modified, now.changed);
    put_file(e.dir / "new/BRV_EXTRACTED.txt", format_record(record));
    e.update_game();
    const RunResult run = e.run();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(file_bytes(e.path(1)), an_edit());
    EXPECT_NE(run.out.find(kept_edit()), std::string::npos) << run.out;
}

TEST(OwnFiles, AGameUpdatePatchedInPlaceWithItsTimePutBackIsSeen) {
    // The game's sound.mul changed in place (slot 1's title and sound), its
    // size and modification time as they were.
    Extracted e;
    const auto before = fs::last_write_time(e.dir / "old/sound.mul");
    Bytes data = file_bytes(e.dir / "old/sound.mul");
    const Bytes index = file_bytes(e.dir / "old/soundidx.mul");
    const uint32_t offset = static_cast<uint32_t>(index[12]) | static_cast<uint32_t>(index[13]) << 8 |
                            static_cast<uint32_t>(index[14]) << 16 | static_cast<uint32_t>(index[15]) << 24;
    data[offset] = 'z';
    const Bytes samples = sample_bytes(1000, 31);
    std::copy(samples.begin(), samples.end(), data.begin() + offset + 32);
    put_file(e.dir / "old/sound.mul", data);
    set_time(e.dir / "old/sound.mul", before);
    const RunResult run = e.run();
    EXPECT_EQ(run.status, 0) << run.out;
    e.sounds[1] = {1, "z", samples};
    EXPECT_EQ(file_bytes(e.dir / "new/i_1_z"), wav_file(samples));
    expect_new_archive(e.dir / "new", archive_of(e.sounds));
}

TEST(OwnFiles, AFileThatAKilledFirstRunLeftHalfWrittenIsFinished) {
    if (under_wine() || under_test_wrapper()) GTEST_SKIP() << "strace stops Linux system calls";
    if (!have_program("strace")) GTEST_SKIP() << "strace is not installed";
    TempDir dir;
    const std::vector<ArchiveSound> sounds = {
        {0, "a", sample_bytes(1000, 1)}, {1, "drip", sample_bytes(1000, 2)}, {2, "c", sample_bytes(1000, 3)}};
    write_old_archive(dir.path(), sounds);
    put_file(dir / "new/patch_list.txt", "");
    // Killed as it writes the samples of i_1_drip: its header is there.
    // Which write that is, a run traced on a copy of the directory tells.
    int status = 0;
    make_dir(dir / "probe");
    fs::copy(dir / "old", dir / "probe/old", fs::copy_options::recursive);
    fs::copy(dir / "new", dir / "probe/new", fs::copy_options::recursive);
    shell("cd '" + (dir / "probe") + "' && " + traced_tool_command("-qq -y -o trace.txt -e trace=write") +
              " old new </dev/null >/dev/null 2>&1",
          status);
    int write_number = 0;
    int drip_writes = 0;
    std::istringstream trace(file_text(dir / "probe/trace.txt"));
    for (std::string line; std::getline(trace, line) && drip_writes < 2;) {
        if (line.rfind("write(", 0) != 0) continue;
        ++write_number;
        if (line.find("/new/i_1_drip>") != std::string::npos) ++drip_writes;
    }
    ASSERT_EQ(drip_writes, 2);
    shell("cd '" + dir.path() + "' && " +
              traced_tool_command("-qq -o /dev/null -e trace=write -e inject=write:signal=KILL:when=" +
                                  std::to_string(write_number)) +
              " old new </dev/null >/dev/null 2>&1",
          status);
    ASSERT_EQ(file_bytes(dir / "new/i_1_drip").size(), 44u);
    const RunResult run = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(file_bytes(dir / "new/i_1_drip"), wav_file(sounds[1].samples));
    EXPECT_NE(
        file_text(dir / "BRV_LOG.txt").find("completing i_1_drip, which a stopped run of brevalt left half written"),
        std::string::npos);

    // Once a phase1 has ended, a file cut the same way that no record names
    // is the user's: kept.
    const Bytes whole = wav_file(sounds[1].samples);
    put_file(dir / "new/i_1_drip", Bytes(whole.begin(), whole.begin() + 44));
    fs::remove(dir / "new/BRV_EXTRACTED.txt");
    const RunResult later = run_tool({"old", "new"}, dir.path());
    EXPECT_EQ(later.status, 0) << later.out;
    EXPECT_EQ(file_bytes(dir / "new/i_1_drip").size(), 44u);
    EXPECT_NE(
        later.out.find("  i_1_drip: it differs from the game's sound, and brevalt has no record of extracting it\n"),
        std::string::npos)
        << later.out;
}

TEST(OwnFiles, AnEarlierVersionsRecordIsReadAndTrustsNoStamp) {
    Extracted e;
    // A record as the earlier version wrote it, which names i_1_b as its own.
    put_file(e.dir / "new/BRV_EXTRACTED.txt",
             "brevalt extraction record 1\nold 1 1 1 1 1\nfile 1 1032 1032 1044 own :b :i_1_b\nend 1 "
             "0000000000000000\n");
    put_file(e.path(1), an_edit());
    e.update_game();
    const RunResult run = e.run();
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string note =
        "note: BRV_EXTRACTED.txt in new was written by an earlier version of "
        "brevalt, which kept no identities of the WAV files: this run keeps every WAV file "
        "that differs from the game's sound, and writes a new record\n";
    EXPECT_NE(run.out.find(note), std::string::npos) << run.out;
    EXPECT_EQ(file_bytes(e.path(1)), an_edit());
    EXPECT_EQ(file_text(e.dir / "new/BRV_EXTRACTED.txt").rfind("brevalt extraction record 3\n", 0), 0u);
    // The next run reads the new record and says nothing of it.
    const RunResult next = e.run();
    EXPECT_EQ(next.out.find("note: BRV_EXTRACTED.txt"), std::string::npos) << next.out;
}

TEST(OwnFiles, AJournalThatCannotBeTrustedTouchesNothing) {
    struct Case {
        const char* what;
        std::function<void(Extracted&)> spoil;
        const char* note;
    };
    const Case cases[] = {
        {"a line in the middle damaged",
         [](Extracted& e) {
             std::string text = file_text(e.dir / "new/BRV_JOURNAL.txt");
             const size_t second = text.find('\n') + 1;
             text.insert(second, "new :sound.mul.77.tmp 0123456789abcdef\n");
             text += "new :sound.mul.78.tmp " + hex_of_text("new :sound.mul.78.tmp") + "\n";
             put_file(e.dir / "new/BRV_JOURNAL.txt", text);
         },
         "note: BRV_JOURNAL.txt in new is damaged and is not used: brevalt touches none of the files it "
         "names, and starts a new one\n"},
        {"written in another directory (the folder copied)",
         [](Extracted& e) {
             std::string text = file_text(e.dir / "new/BRV_JOURNAL.txt");
             const std::string header = "brevalt journal 2 1 1 0";
             text = header + " " + hex_of_text(header) + "\n" + text.substr(text.find('\n') + 1);
             text += "new :sound.mul.77.tmp " + hex_of_text("new :sound.mul.77.tmp") + "\n";
             put_file(e.dir / "new/BRV_JOURNAL.txt", text);
         },
         "note: the folder new was copied or moved since brevalt last worked in it; brevalt starts its records "
         "afresh there and touches only files that prove, byte for byte, to be ones it made\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extracted e;
        // Files that the untrusted journal names as the tool's, empty as a
        // file a kill left just after making it would be.
        put_file(e.dir / "new/sound.mul.77.tmp", "");
        put_file(e.dir / "new/sound.mul.78.tmp", "");
        c.spoil(e);
        const RunResult run = e.run();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.note), std::string::npos) << run.out;
        EXPECT_TRUE(file_exists(e.dir / "new/sound.mul.77.tmp"));
        EXPECT_TRUE(file_exists(e.dir / "new/sound.mul.78.tmp"));
        // The next run trusts the journal this one started.
        const RunResult next = e.run();
        EXPECT_EQ(next.out.find("BRV_JOURNAL.txt"), std::string::npos) << next.out;
    }
}

TEST(OwnFiles, AJournalWhoseLastLineWasCutShortStaysTrustedAndWhole) {
    // A journal whose last line a power cut or a full disk cut short: that
    // line is dropped, and what the next run writes starts a line of its
    // own. The journal that a run killed as it puts a new pair in place
    // leaves is cut at each byte of its last line; each time a run killed
    // so again writes to it, and the run after trusts the journal and
    // tidies what that run left.
    if (under_wine()) GTEST_SKIP() << "the kill is put in through LD_PRELOAD";
    Extracted e;
    // Each run builds a pair: the journal's last build is the first run's.
    put_file(e.dir / "new/patch_list.txt", "1#i_1_b\n");
    RunLimits killed;
    killed.environment = {fault_preload(), "BREVALT_TEST_SIGNAL_AT_RENAME=" + std::to_string(SIGKILL) + " /sound.mul"};
    ASSERT_EQ(run_tool({"old", "new"}, e.dir.path(), killed).signal, SIGKILL);
    // Its files go: the journal alone is the point here.
    std::istringstream left(temporary_files(e.dir / "new"));
    for (std::string name; std::getline(left, name);) fs::rename(e.dir / ("new/" + name), e.dir / name);
    const std::string journal = e.dir / "new/BRV_JOURNAL.txt";
    const std::string whole = file_text(journal);
    ASSERT_GT(whole.size(), 2u);
    ASSERT_EQ(whole.back(), '\n');
    const size_t last = whole.rfind('\n', whole.size() - 2) + 1;
    for (size_t cut = last + 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE("the last line cut after " + std::to_string(cut - last) + " of its " +
                     std::to_string(whole.size() - last) + " bytes");
        put_file(journal, whole.substr(0, cut));
        const RunResult stopped = run_tool({"old", "new"}, e.dir.path(), killed);
        EXPECT_EQ(stopped.signal, SIGKILL) << stopped.out;
        EXPECT_NE(temporary_files(e.dir / "new"), "") << "the killed run left nothing to tidy";
        const RunResult next = e.run();
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_EQ(next.out.find("BRV_JOURNAL.txt"), std::string::npos) << next.out;
        EXPECT_EQ(temporary_files(e.dir / "new"), "") << next.out;
        if (HasFailure()) return;  // one cut tells enough
    }
    expect_new_archive(e.dir / "new",
                       archive_of({e.sounds[0], {1, "i_1_b", e.sounds[1].samples}, e.sounds[2], e.sounds[3]}));
}

TEST(OwnFiles, TidyingActsOnlyOnTheFilesTheJournalMade) {
    // A journal as a killed run leaves it, naming a temporary file; what
    // stands at that name decides. Written here with this directory's
    // identity and the identity of the file as it is. A file written whole
    // is the tool's only where its bytes are the ones journaled, whatever
    // its identity: a file system hands a freed inode number to the next
    // file.
    if (under_wine()) GTEST_SKIP() << "the journal is written with this system's identities";
    enum class Made { kNo, kSameIdentity, kOtherIdentity };
    struct Case {
        const char* what;
        const char* content;  // of the file at the journal's name
        Made made;            // the journal has an identity for it
        const char* done;     // the bytes that the journal proves it to hold, if any
        bool removed;
    };
    const Case cases[] = {
        {"the file the tool made, killed while it wrote it", "half a sound", Made::kSameIdentity, nullptr, true},
        {"another file put at its name since", "the user's", Made::kOtherIdentity, nullptr, false},
        {"made, but killed before its identity was journaled: still empty", "", Made::kNo, nullptr, true},
        {"made, but killed before its identity was journaled: not empty", "the user's", Made::kNo, nullptr, false},
        {"written whole, and still those bytes", "a whole sound", Made::kSameIdentity, "a whole sound", true},
        {"written whole, and the same identity holds other bytes now", "the user's!!", Made::kSameIdentity,
         "a whole sound", false},
        {"written whole, and the same bytes under another identity", "a whole sound", Made::kOtherIdentity,
         "a whole sound", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Extracted e;
        put_file(e.dir / "new/sound.mul.5.tmp", c.content);
        FileStamp dir;
        FileStamp file;
        ASSERT_TRUE(path_stamp(e.dir / "new", dir) && path_stamp(e.dir / "new/sound.mul.5.tmp", file));
        const auto line = [](const std::string& words) { return words + " " + hex_of_text(words) + "\n"; };
        const auto id = [](const FileStamp& f, uint64_t plus) {
            return std::to_string(f.id.volume) + " " + std::to_string(f.id.index + plus) + " " + std::to_string(f.born);
        };
        std::string journal = line("brevalt journal 2 " + id(dir, 0)) + line("run 5") + line("new :sound.mul.5.tmp");
        if (c.made != Made::kNo) {
            journal += line("made :sound.mul.5.tmp " + id(file, c.made == Made::kSameIdentity ? 0 : 1));
        }
        if (c.done != nullptr) {
            const std::string bytes = c.done;
            journal +=
                line("done :sound.mul.5.tmp " + std::to_string(bytes.size()) + " " + hex_word_of(hash_text(bytes)));
        }
        put_file(e.dir / "new/BRV_JOURNAL.txt", journal);
        const RunResult run = e.run();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(file_exists(e.dir / "new/sound.mul.5.tmp"), !c.removed);
        const std::string said =
            c.removed ? "  removed the unfinished new/sound.mul.5.tmp\n"
                      : "  left new/sound.mul.5.tmp alone: it is not the file brevalt made under that name\n";
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
        if (!c.removed) {
            EXPECT_EQ(file_text(e.dir / "new/sound.mul.5.tmp"), c.content);
        }
    }
}

TEST(OwnFiles, WavFilesOfNoSoundOfTheGameNowAreListedEveryRunAndKept) {
    // The game's update empties slot 3 and renames slot 1's sound; the user
    // keeps a copy of slot 0's file, and names one of slot 2's in a line.
    Extracted e;
    put_file(e.dir / "new/i_0_copy", wav_file(sample_bytes(100, 50)));
    put_file(e.dir / "new/i_2_loud", wav_file(sample_bytes(100, 51)));
    put_file(e.dir / "new/patch_list.txt", "2#i_2_loud\n");
    std::vector<ArchiveSound> game = {e.sounds[0], {1, "z", e.sounds[1].samples}, e.sounds[2]};
    fs::remove_all(e.dir / "old");
    write_old_archive(e.dir.path(), game);
    const std::string console =
        "note: 3 WAV files in new belong to no sound of the game's archive now "
        "(listed in BRV_LOG.txt); brevalt keeps them\n";
    const std::string log =
        "3 WAV files in new belong to no sound of the game's archive now; brevalt "
        "keeps them, delete them if you do not need them:\n"
        "  i_0_copy: slot 0's sound is i_0_a now\n"
        "  i_1_b: slot 1's sound is i_1_z now\n"
        "  i_3_d: slot 3 holds no sound in the game's archive now\n";
    for (int run_number = 1; run_number <= 2; ++run_number) {
        const RunResult run = e.run();
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(console), std::string::npos) << run.out;
        EXPECT_NE(file_text(e.dir / "BRV_LOG.txt").find(log), std::string::npos) << file_text(e.dir / "BRV_LOG.txt");
        for (const char* name : {"i_0_copy", "i_1_b", "i_3_d", "i_2_loud", "i_1_z"}) {
            EXPECT_TRUE(file_exists(e.dir / (std::string("new/") + name))) << name;
        }
    }
}

TEST(OwnFiles, AGameUpdateUnderAnEditIsToldOnce) {
    // The user edited slot 1's file, named by no line, and slot 2's, named
    // by one; the game's update changes both sounds. The edits are kept,
    // and the run says for each that the game's sound under it changed,
    // once: the run after it says nothing more.
    Extracted e;
    put_file(e.path(1), an_edit());
    Bytes edit2 = file_bytes(e.path(2));
    edit2[500] ^= 0x33;
    put_file(e.path(2), edit2);
    put_file(e.dir / "new/patch_list.txt", "2#i_2_c\n");
    ASSERT_EQ(e.run().status, 0);
    e.update_game();
    const RunResult run = e.run();
    EXPECT_EQ(run.status, 0) << run.out;
    const std::string slot1 =
        "the game's sound of slot 1 changed since you edited i_1_b; delete the file to take the game's new sound\n";
    const std::string slot2 =
        "the game's sound of slot 2 changed since you edited i_2_c, which patch_list.txt names; delete the file and "
        "its line to take the game's new sound\n";
    for (const std::string& said : {slot1, slot2}) {
        EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
        EXPECT_NE(file_text(e.dir / "BRV_LOG.txt").find(said), std::string::npos);
    }
    EXPECT_EQ(file_bytes(e.path(1)), an_edit());
    EXPECT_EQ(file_bytes(e.path(2)), edit2);
    const RunResult next = e.run();
    EXPECT_EQ(next.out.find("changed since you edited"), std::string::npos) << next.out;
}

TEST(OwnFiles, ACopiedFolderIsSaidPlainlyAndItsFilesProvedByTheirBytes) {
    // A plain copy of new/ (cp -r): the copy's journal was written in
    // another folder. The run says so once, plainly, and keeps working:
    // the copied pair proves by its bytes to be brevalt's build.
    if (under_wine()) GTEST_SKIP() << "the copy is made with this system's tools";
    Extracted e;
    int status = 0;
    shell("cp -r '" + (e.dir / "new") + "' '" + (e.dir / "copy") + "'", status);
    ASSERT_EQ(status, 0);
    put_file(e.dir / "copy/patch_list.txt", "1#i_0_a\n");
    const RunResult run = e.run("copy");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("note: the folder copy was copied or moved since brevalt last worked in it; brevalt "
                           "starts its records afresh there and touches only files that prove, byte for byte, to "
                           "be ones it made\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(kept_files(e.dir / "copy"), "");
    EXPECT_EQ(temporary_files(e.dir / "copy"), "");
    const RunResult next = e.run("copy");
    EXPECT_EQ(next.out.find("note: the folder"), std::string::npos) << next.out;
}

TEST(OwnFiles, WhatVersion13KeptIsReadOnTheFirstRunOfThisVersion) {
    // A new directory as brevalt 1.3 left it: its journal (identities, and
    // its last build's stamps) and its record (stamps, hashes) written as
    // 1.3 wrote them. This version builds anew once, removes 1.3's pair
    // as brevalt's own (it is still as 1.3 left it), and keeps an edit
    // that 1.3 recorded.
    if (under_wine()) GTEST_SKIP() << "the files are written with this system's identities";
    Extracted e;
    const auto stamp5 = [](const std::string& path) {
        FileStamp s;
        EXPECT_TRUE(path_stamp(path, s));
        return std::to_string(s.id.volume) + " " + std::to_string(s.id.index) + " " + std::to_string(s.size) + " " +
               std::to_string(s.modified) + " " + std::to_string(s.changed);
    };
    const auto line = [](const std::string& words) { return words + " " + hex_of_text(words) + "\n"; };
    FileStamp dir;
    ASSERT_TRUE(path_stamp(e.dir / "new", dir));
    const std::string built = "built 1765574400 :1.3.0 0 : " + stamp5(e.dir / "old/sound.mul") + " " +
                              stamp5(e.dir / "old/soundidx.mul") + " 0 " + hex_word_of(hash_text("")) + " " +
                              stamp5(e.dir / "new/sound.mul") + " " + stamp5(e.dir / "new/soundidx.mul") + " 4 " +
                              std::to_string(file_bytes(e.dir / "new/sound.mul").size()) + " 0";
    put_file(e.dir / "new/BRV_JOURNAL.txt",
             line("brevalt journal 1 " + std::to_string(dir.id.volume) + " " + std::to_string(dir.id.index)) +
                 line("run 5") + line(built));
    // The record: slot 1's file recorded by 1.3 as edited.
    put_file(e.path(1), an_edit());
    const Bytes edit = an_edit();
    std::string body = "brevalt extraction record 2\nold " + stamp5(e.dir / "old/sound.mul") + "\n";
    for (int slot = 0; slot < 4; ++slot) {
        const Bytes bytes = file_bytes(e.path(slot));
        body += "file " + std::to_string(slot) + " " + std::to_string(slot * 1032) + " 1032 " +
                (slot == 1 ? "edited " : "own ") + stamp5(e.path(slot)) + " " +
                hex_word_of(hash_bytes(bytes.data(), bytes.size())) + " :" + e.sounds[static_cast<size_t>(slot)].title +
                " :i_" + std::to_string(slot) + "_" + e.sounds[static_cast<size_t>(slot)].title + "\n";
    }
    const std::string moment = "moment 2000000000000000000\n";
    put_file(e.dir / "new/BRV_EXTRACTED.txt", body + moment + "end 4 " + hex_word_of(hash_text(body + moment)) + "\n");
    const RunResult run = e.run();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(kept_files(e.dir / "new"), "") << run.out;
    EXPECT_EQ(temporary_files(e.dir / "new"), "");
    EXPECT_NE(file_text(e.dir / "BRV_LOG.txt")
                  .find("rebuilt: " + version_line().substr(0, version_line().size() - 1) +
                        " builds anew what brevalt 1.3.0 built"),
              std::string::npos);
    EXPECT_NE(run.out.find("  i_1_b: changed since brevalt extracted it\n"), std::string::npos) << run.out;
    EXPECT_EQ(file_bytes(e.path(1)), edit);
    // And the run after it has nothing to do.
    EXPECT_NE(e.run().out.find("the new archive is up to date"), std::string::npos);
}

TEST(OwnFiles, WhatTheToolKeepsForItselfDoesNotGrowRunAfterRun) {
    // Runs that each build a new pair, the patch list changed every time:
    // what the tool keeps in the new directory besides the pair and the
    // WAV files (its record and its journal) holds what the next run
    // needs, not the history of every run.
    Extracted e;
    // The bytes of the files in new/ that are neither the pair, nor a WAV
    // file, nor the patch list.
    const auto kept_bytes = [&] {
        uintmax_t bytes = 0;
        for (const auto& entry : fs::directory_iterator(e.dir / "new")) {
            const std::string name = entry.path().filename().string();
            if (name == "sound.mul" || name == "soundidx.mul" || name == "patch_list.txt" || name.rfind("i_", 0) == 0) {
                continue;
            }
            bytes += entry.file_size();
        }
        return bytes;
    };
    std::vector<uintmax_t> sizes;
    for (int run_number = 0; run_number < 6; ++run_number) {
        put_file(e.dir / "new/patch_list.txt", run_number % 2 == 0 ? "1#i_1_b\n" : "");
        const RunResult run = e.run();
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("up to date"), std::string::npos) << run.out;
        sizes.push_back(kept_bytes());
    }
    EXPECT_GT(sizes[1], 0u);
    EXPECT_LE(sizes.back(), sizes[1] + sizes[1] / 4)
        << "after the second run " << sizes[1] << " bytes, after the sixth " << sizes.back();
}
