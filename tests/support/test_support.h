// Shared by the tests: temporary directories, files, archives, and running
// the built brevalt binary as a user would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample/archive_builder.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void make_dir(const std::string& path);
Bytes file_bytes(const std::string& path);  // empty when missing
std::string file_text(const std::string& path);
bool file_exists(const std::string& path);
void put_file(const std::string& path, const std::string& text);
void put_file(const std::string& path, const Bytes& bytes);

// Stereo 16-bit sample bytes of a given length, different for every seed.
Bytes sample_bytes(size_t size, unsigned seed);

// Writes old/soundidx.mul and old/sound.mul below `dir` and creates new/.
void write_old_archive(const std::string& dir, const std::vector<ArchiveSound>& sounds);

// One raw 12-byte index record.
Bytes index_record(uint32_t offset, uint32_t length, uint16_t slot_number, uint16_t reserved = 0);

// The archive that an earlier run left in a new directory: soundidx.mul and
// sound.mul with one short text each, the same in every test.
void put_earlier_pair(const std::string& dir);
// Success when both files in `dir` hold exactly those texts; the failure
// says which file differs.
testing::AssertionResult holds_earlier_pair(const std::string& dir);
// The same for a pair of these bytes.
testing::AssertionResult holds_pair(const std::string& dir, const Bytes& sound, const Bytes& index);
// Success when no file of the earlier pair is lost and none stands beside
// a file of another pair: each is in `dir` under its own name or under a
// backup name ("sound.mul.PID.old"), and where `dir` holds both
// "sound.mul" and "soundidx.mul", either both are the earlier files or
// neither is. For a replacement that failed halfway.
testing::AssertionResult keeps_earlier_pair_apart(const std::string& dir);
// The same for a pair of these bytes; a backup is then also one kept under
// a name of its own ("sound.mul.yours-DATE").
testing::AssertionResult keeps_pair_apart(const std::string& dir, const Bytes& sound, const Bytes& index);

// The new archive that a run must write for these sounds: the index and the
// data file, with the entries packed in slot order whatever the order given.
struct Archive {
    Bytes index;
    Bytes data;
};
Archive archive_of(std::vector<ArchiveSound> sounds);
// Success when dir/soundidx.mul and dir/sound.mul hold exactly the
// archive's bytes; the failure says which file differs.
testing::AssertionResult holds_archive(const std::string& dir, const Archive& archive);
// What a successful run leaves in `dir`: an index of 4096 records, both
// files holding the archive's bytes, and no temporary file.
void expect_new_archive(const std::string& dir, const Archive& archive);

// A test's directory with the old archive in old/ and, unless `new_dir` is
// empty, that directory holding an earlier pair and an empty patch list
// (with `new_dir` empty, no new directory exists). It remembers the old
// archive's bytes, so that a test of a failing run can check that the run
// changed nothing.
struct Scene {
    TempDir dir;
    Bytes old_index;
    Bytes old_data;

    explicit Scene(const std::vector<ArchiveSound>& sounds, const std::string& new_dir = "new");

    // The earlier pair in `new_dir` is then one that the tool built (with
    // the first sound left out), not one it did not build, which it keeps
    // when it replaces it. Its bytes:
    void build_earlier_pair(const std::vector<ArchiveSound>& sounds, const std::string& new_dir = "new");
    Bytes earlier_sound;
    Bytes earlier_index;

    // The old archive as it was, the earlier pair in `new_dir` as it was
    // (when there is one), and no temporary file of a new archive.
    void expect_untouched(const std::string& what, const std::string& new_dir = "new") const;
};

struct RunLimits {
    uint64_t address_space = 0;  // bytes; 0 = no limit
    uint64_t file_size = 0;      // bytes; 0 = no limit (a "full disk")
    // Permission bits hold for the tool even when it runs as root: it starts
    // without the capabilities that override them.
    bool obey_permissions = false;
    // Settings ("NAME=VALUE") added to the tool's environment.
    std::vector<std::string> environment = {};
    // Signals that the tool finds ignored when it starts, as under nohup
    // (SIGHUP) or in a shell script's background job (SIGINT). SIGINT,
    // SIGTERM and SIGHUP are otherwise at their default action, whatever
    // the test's own are.
    std::vector<int> ignored_signals = {};
    // The run is killed (SIGALRM) when it takes longer than this.
    unsigned seconds = 120;
    // The program to run in place of tool_binary(): a copy of it elsewhere.
    std::string binary = {};
};

// True when a process started with these limits is refused the creation of
// a file in `dir` (the file is removed again when it could be made).
bool creation_refused(const std::string& dir, const RunLimits& limits);

struct RunResult {
    std::string out;  // everything printed on standard output
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended the process, if one did
};

// The tool under test is the brevalt binary of this build, or the one that
// BREVALT_TEST_BINARY names. With BREVALT_TEST_WINE set (e.g. "wine") that
// binary is a Windows brevalt.exe, run by that program; the tests then expect
// what the Windows build does: "\\" as path separator, CRLF line ends in text
// output (run_tool and file_text turn them into "\n").
std::string tool_binary();
bool under_wine();
// The tool's path separator: "\\" under Wine, "/" otherwise.
std::string sep();
// An argument as run_tool hands it to the tool: under Wine an absolute POSIX
// path becomes the same path on drive Z: with backslashes, "/tmp/x" ->
// "Z:\\tmp\\x"; anything else stays as it is.
std::string tool_path(const std::string& path);
// The start of a shell command that runs the tool, quoted for sh.
std::string tool_command();
// Under Wine, the start of a shell command that runs a Windows program
// ("cmd /c ..."), quoted for sh; empty otherwise.
std::string wine_command();
// The start of a shell command that runs the tool under strace with these
// options. LeakSanitizer cannot work under a tracer, so a sanitized build
// goes without it there.
std::string traced_tool_command(const std::string& strace_options);

// BREVALT_TEST_WRAPPER, split at white space, e.g. "valgrind
// --leak-check=full --error-exitcode=99 -q": run_tool starts the tool under
// that command. Empty when the variable is unset.
std::vector<std::string> test_wrapper();
bool under_test_wrapper();

// Runs brevalt with these arguments in `cwd`, with standard input from
// /dev/null (not a terminal) and a time limit. Arguments pass through
// tool_path().
RunResult run_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits = {});

// The same in two halves, for tests that do something while the tool runs:
// start_tool starts it and returns at once; finish_tool reads its output to
// the end and waits for it.
struct StartedTool {
    int pid;
    int out_fd;
};
StartedTool start_tool(const std::vector<std::string>& args, const std::string& cwd, const RunLimits& limits = {});
RunResult finish_tool(const StartedTool& tool);
// Reads the started tool's output into `seen` until it holds `text`; false
// when the tool ends first or nothing comes for a long while (a minute).
// finish_tool() then reads the rest.
bool read_output_until(const StartedTool& tool, std::string& seen, const std::string& text);

// An old archive of `count` sounds ("s0", "s1", ... in slots 0 up, each of
// `sound_bytes` sample bytes) whose data file is a FIFO that the test
// fills a sound at a time, so that the tool stays in phase1 until the test
// lets it go on: no clock tells where the tool is. The
// test's handle on the FIFO reads and writes, so the FIFO has a writer from
// the start: the tool's reads wait for the test whenever the tool opens
// it, and a write after the tool has ended raises no SIGPIPE. The FIFO is
// made to hold as little as the system allows; a sound longer than that
// (each_sound_fills_the_fifo()) is handed over only as the tool reads it.
class FedOldArchive {
public:
    FedOldArchive(const std::string& dir, int count, size_t sound_bytes = 100);
    ~FedOldArchive();
    FedOldArchive(const FedOldArchive&) = delete;
    FedOldArchive& operator=(const FedOldArchive&) = delete;

    bool ready() const;
    const std::vector<ArchiveSound>& sounds() const { return sounds_; }
    size_t count() const { return sounds_.size(); }
    // The sounds handed over whole.
    size_t given() const { return entry_bytes_ == 0 ? 0 : given_bytes_ / entry_bytes_; }
    bool each_sound_fills_the_fifo() const { return entry_bytes_ > fifo_bytes_ + 1; }

    // Hands over what is left of the next sound. With sounds that fill the
    // FIFO, the tool is then reading that sound, or done with it. False
    // when there is none, when writing fails, or when the process `tool`
    // ends before the FIFO has taken it.
    bool give_next(int tool);
    // The same but for the sound's last byte: the tool is then surely in
    // the middle of that sound (with sounds that fill the FIFO).
    bool give_next_but_its_last_byte(int tool);
    // No more sounds: the tool's next read meets the end of the file.
    void end();

private:
    bool give(size_t bytes, int tool);

    std::vector<ArchiveSound> sounds_;
    Bytes data_;
    size_t entry_bytes_ = 0;
    size_t fifo_bytes_ = 0;
    size_t given_bytes_ = 0;
    int fifo_ = -1;
};

// Under Wine, brevalt_hold_file.exe (tests/support/hold_file_win.cpp, which
// .ci/windows.sh builds and names in BREVALT_TEST_HOLD_FILE) started on a
// path: holds that file open without sharing its deletion, as a running
// game holds its sound.mul (kFile), or holds that directory's lock as a run
// of brevalt with other rights does, which this run may not open (kLock).
// It holds until release() or the object goes.
class WineHolder {
public:
    enum class What { kFile, kLock };
    WineHolder(What what, const std::string& path);
    ~WineHolder() { release(); }
    WineHolder(const WineHolder&) = delete;
    WineHolder& operator=(const WineHolder&) = delete;

    // Whether it holds; else why not, for a test to skip or fail with.
    bool holding() const { return holding_; }
    const std::string& why() const { return why_; }
    // Lets go, and waits until it has.
    void release();

private:
    int pid_ = -1;
    int in_ = -1;   // its standard input: a line, or its end, lets go
    int out_ = -1;  // its standard output
    bool holding_ = false;
    std::string why_;
};

// The expected console output of a run's first lines.
std::string banner();

// True when the tool under test was built with --convert (the Windows build
// is made without it unless the conversion libraries were built for it).
bool tool_converts();

// True when `text` ends with `end`.
bool ends_with(const std::string& text, const std::string& end);

// True when a program of this name is on the PATH.
bool have_program(const std::string& name);
// Runs a shell command, returns its standard output and sets `status`.
std::string shell(const std::string& command, int& status);

// The line after "done" that sums up a successful run, on the console and
// in the run log.
std::string summary_line(int sounds, int replaced, int filled, int emptied, uint64_t sound_bytes);

// The console line that names the page of every sound in `new_dir` (as
// the tool was given it), on every run that makes the page.
std::string page_line(const std::string& new_dir);

// The last line of a successful run, on the console and in the run log:
// where the new pair is, its size (a new sound.mul of `sound_bytes` and the
// index), and what to do with it.
std::string pair_line(const std::string& old_dir, const std::string& new_dir, uint64_t sound_bytes);

// The reason line that follows a message about a file that is missing
// (strerror(ENOENT), or the Windows text under Wine).
std::string missing_file_line(const std::string& path);

// Windows' texts for some errors, as Wine gives them.
extern const char* const kWineAccessDenied;
extern const char* const kWineFileTooLarge;
extern const char* const kWinePathNotFound;

// The text with the process number in temporary names ("sound.mul.1234.tmp")
// turned into "PID", so that it can be compared.
std::string without_pids(const std::string& text);
// The names of the files in `dir` that a run of the tool writes only for a
// while (the new pair's "sound.mul.PID.tmp", the earlier pair's
// "sound.mul.PID.old" and the like), one per line; empty when there is none.
std::string temporary_files(const std::string& dir);
// The files of an earlier pair that brevalt did not build and kept under
// names of their own ("sound.mul.yours-DATE"), as "sound.mul\n" and
// "soundidx.mul\n", sorted; empty when there is none.
std::string kept_files(const std::string& dir);
// The text with the date in such names turned into "DATE".
std::string without_dates(const std::string& text);
// The line at the end of a successful run that replaced an earlier pair
// that brevalt did not build (as the Scene's), with its dates as
// without_dates() gives them.
std::string kept_pair_line(const std::string& new_dir);

// The line that ends a failed run whose arguments were taken: nothing of
// the game's directory nor of the pair in the new directory was changed,
// where the new directory held a pair before the run or held none; each
// directory named as the run was given it. The two constants are for the
// directories "old" and "new".
std::string unchanged_with_pair(const std::string& old_dir, const std::string& new_dir);
std::string unchanged_without_pair(const std::string& old_dir, const std::string& new_dir);
extern const std::string kUnchangedWithPair;
extern const std::string kUnchangedWithoutPair;

// Sounds, to compare conversions with sox's.
// Offset of a chunk's 8-byte header in a RIFF WAVE file; 0 when missing.
size_t find_chunk(const Bytes& file, const char* id);
// 16-bit little-endian samples.
std::vector<int16_t> samples_of(const Bytes& bytes);
// The samples of a 16-bit PCM WAV file as sox writes it.
std::vector<int16_t> wav_samples(const std::string& path);
// Energy of the difference over the energy of the reference, in dB, over
// the samples both have; minus infinity where they are equal.
double difference_db(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference);

// The console text of a run up to and including the phase1 line.
std::string run_head(const std::string& old_dir, const std::string& new_dir, int sound_count, uint32_t biggest);
