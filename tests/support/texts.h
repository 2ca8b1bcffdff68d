// What the tool prints, as the tests expect it: the banner, the head of a
// run, the summary, the closing line of a failed run, and the system's
// texts for errors as this system or Wine gives them.
#pragma once

#include <cstdint>
#include <string>

// What --version prints: "brevalt " and the version of this build.
std::string version_line();
// The expected console output of a run's first lines.
std::string banner();

// The console text of a run up to and including the phase1 line.
std::string run_head(const std::string& old_dir, const std::string& new_dir, int sound_count, uint32_t biggest);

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

// The line that ends a failed run whose arguments were taken: nothing of
// the game's directory nor of the pair in the new directory was changed,
// where the new directory held a pair before the run or held none; each
// directory named as the run was given it. The two constants are for the
// directories "old" and "new".
std::string unchanged_with_pair(const std::string& old_dir, const std::string& new_dir);
std::string unchanged_without_pair(const std::string& old_dir, const std::string& new_dir);
extern const std::string kUnchangedWithPair;
extern const std::string kUnchangedWithoutPair;

// The line at the end of a successful run that replaced an earlier pair
// that brevalt did not build (as the Scene's), with its dates as
// without_dates() gives them.
std::string kept_pair_line(const std::string& new_dir);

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
// The text with the date in the names of a kept pair
// ("sound.mul.yours-20240131-120000", perhaps with "-2" after it) turned
// into "DATE".
std::string without_dates(const std::string& text);

// True when `text` ends with `end`.
bool ends_with(const std::string& text, const std::string& end);
