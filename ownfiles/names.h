// The names of the files that the tool keeps in a directory of its work,
// beside the pair and the WAV files, and of their temporary versions.
#pragma once

// What phase1 extracted, file by file (soundfiles/extraction_record.h).
constexpr const char* kRecordName = "BRV_EXTRACTED.txt";
// The page that lists and plays every sound.
constexpr const char* kPageName = "BRV_SOUNDS.html";
// The journal's name is kJournalName (ownfiles/journal.h).

// The start of the temporary name under which phase1 writes a new version
// of a WAV file, followed by the process number, "." and the file's name.
constexpr const char* kTemporaryPrefix = "~brevalt.";
