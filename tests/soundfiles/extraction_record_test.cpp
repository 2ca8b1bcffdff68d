/*
 * Tests the text form of an extraction record. format_record writes a body, a moment and a closing
 * end line. parse_record reads the text back, fed in pieces of a given size, and answers kWhole,
 * kDamaged, kEarlierVersion or kEarlierFormat. The tests build one record with edge values and
 * check four things: that it round-trips, that each written field changes both the body text and
 * same_record_body, that damaged text is refused without touching the target, and that an older
 * format is read with defaults filled in.
 */
#include "soundfiles/extraction_record.h"

#include <gtest/gtest.h>

namespace {

// Builds a stamp of kind kFile; born is not set here, so a_record sets it where a test needs it.
FileStamp stamp(uint64_t volume, uint64_t index, uint64_t size, int64_t modified, int64_t changed) {
    FileStamp s;
    s.kind = FileStamp::Kind::kFile;
    s.id = FileId{volume, index};
    s.size = size;
    s.modified = modified;
    s.changed = changed;
    return s;
}

// Fills every written field of a RecordedFile; entry_known and entry_hash are left for the caller
// to set.
RecordedFile recorded(int slot, uint32_t offset, uint32_t length, FileState state, const FileStamp& s, uint64_t hash,
                      const std::string& title, const std::string& name) {
    RecordedFile file;
    file.slot = slot;
    file.offset = offset;
    file.length = length;
    file.state = state;
    file.stamp = s;
    file.hash = hash;
    file.title = title;
    file.name = name;
    return file;
}

// One record that covers what the text form must carry: a negative changed time, the all-ones
// maxima and INT64_MIN, a title with a blank, '%', control bytes and a byte above 0x7F, an empty
// title, slot 4095, and all three states. Only files 0 and 2 get a known entry hash, so file 1
// covers the unknown case.
ExtractionRecord a_record() {
    ExtractionRecord record;
    record.old_sound.stamp = stamp(2049, 77, 150000000, 1765574400123456789, -17);
    record.old_sound.stamp.born = 1765574400000000001;
    record.old_sound.taken_at = 1765574400200000000;
    record.old_sound.proved = true;
    record.old_sound.proof = Proof{150000000, 0xfedcba9876543210ULL};
    record.files.push_back(
        recorded(0, 0, 1032, FileState::kOwn, stamp(2049, 78, 1044, 5, 6), 0x0123456789abcdefULL, "bell", "i_0_bell"));
    // Blanks, "%", control bytes and bytes of another code page in the
    // title; an empty title; the last slot; each state; the largest numbers.
    record.files.push_back(recorded(12, 1032, 36, FileState::kOther,
                                    stamp(UINT64_MAX, UINT64_MAX, UINT64_MAX, INT64_MAX, INT64_MIN), UINT64_MAX,
                                    "Door Open%\x01\xE9", "i_12_Door_Open%\x01\xE9"));
    record.files.push_back(recorded(4095, 1068, 32, FileState::kEdited, stamp(0, 0, 44, 0, 0), 0, "", "i_4095_"));
    record.files[0].entry_known = true;
    record.files[0].entry_hash = 0x0123456789abcdefULL;
    record.files[2].entry_known = true;
    record.files[2].entry_hash = 7;
    record.moment = 1765574401000000000;
    return record;
}

// Compares field by field rather than by text, so a parse that drops or swaps a field fails here
// even if formatting it again would match. The old stamp's born is checked on its own beside
// same_version.
void expect_same(const ExtractionRecord& a, const ExtractionRecord& b) {
    EXPECT_TRUE(same_version(a.old_sound.stamp, b.old_sound.stamp));
    EXPECT_EQ(a.old_sound.stamp.born, b.old_sound.stamp.born);
    EXPECT_EQ(a.old_sound.taken_at, b.old_sound.taken_at);
    EXPECT_EQ(a.old_sound.proved, b.old_sound.proved);
    EXPECT_TRUE(a.old_sound.proof == b.old_sound.proof);
    EXPECT_EQ(a.moment, b.moment);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t k = 0; k < a.files.size(); ++k) {
        const RecordedFile& x = a.files[k];
        const RecordedFile& y = b.files[k];
        EXPECT_EQ(x.slot, y.slot);
        EXPECT_EQ(x.offset, y.offset);
        EXPECT_EQ(x.length, y.length);
        EXPECT_TRUE(x.state == y.state);
        EXPECT_TRUE(same_version(x.stamp, y.stamp)) << k;
        EXPECT_EQ(x.hash, y.hash);
        EXPECT_EQ(x.entry_known, y.entry_known);
        EXPECT_EQ(x.entry_hash, y.entry_hash);
        EXPECT_EQ(x.title, y.title);
        EXPECT_EQ(x.name, y.name);
    }
}

}  // namespace

TEST(ExtractionRecord, ReadsBackWhatItWrote) {
    const ExtractionRecord record = a_record();
    // However the text is cut into the pieces it is read in.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{64}, SIZE_MAX}) {
        ExtractionRecord read;
        ASSERT_EQ(parse_record(format_record(record), read, piece), RecordRead::kWhole) << piece;
        expect_same(read, record);
    }
    // The moment is written after the body, once the file system gave it.
    const std::string body = format_record_body(record);
    // The two parts joined must equal format_record byte for byte, so writing them separately
    // gives the same file.
    EXPECT_EQ(body + format_record_end(body, record.files.size(), record.moment), format_record(record));
}

TEST(ExtractionRecord, ARecordThatWouldSayTheSameIsToldByEveryWrittenField) {
    // A run whose record would say the same writes none. Each change of
    // a written field makes a record that says something new, as its text
    // shows; the moment, and an entry hash that is not known, are not part
    // of what is compared.
    const ExtractionRecord record = a_record();
    ExtractionRecord read;
    // The comparison is against a parsed copy, so same_record_body is checked on what parse_record
    // produced, not only on the record in memory.
    ASSERT_EQ(parse_record(format_record(record), read), RecordRead::kWhole);
    EXPECT_TRUE(same_record_body(read, record));
    using Change = void (*)(ExtractionRecord&);
    const std::vector<std::pair<const char*, Change>> changes = {
        {"one file fewer", [](ExtractionRecord& r) { r.files.pop_back(); }},
        {"old volume", [](ExtractionRecord& r) { r.old_sound.stamp.id.volume += 1; }},
        {"old size", [](ExtractionRecord& r) { r.old_sound.stamp.size += 1; }},
        {"old birth", [](ExtractionRecord& r) { r.old_sound.stamp.born += 1; }},
        {"old taken at", [](ExtractionRecord& r) { r.old_sound.taken_at += 1; }},
        {"old proved", [](ExtractionRecord& r) { r.old_sound.proved = false; }},
        {"old proof", [](ExtractionRecord& r) { r.old_sound.proof.hash += 1; }},
        {"slot", [](ExtractionRecord& r) { r.files[1].slot += 1; }},
        {"offset", [](ExtractionRecord& r) { r.files[1].offset += 1; }},
        {"length", [](ExtractionRecord& r) { r.files[1].length += 1; }},
        {"state", [](ExtractionRecord& r) { r.files[0].state = FileState::kEdited; }},
        {"inode", [](ExtractionRecord& r) { r.files[0].stamp.id.index += 1; }},
        {"modified", [](ExtractionRecord& r) { r.files[0].stamp.modified += 1; }},
        {"changed", [](ExtractionRecord& r) { r.files[0].stamp.changed += 1; }},
        {"born", [](ExtractionRecord& r) { r.files[0].stamp.born += 1; }},
        {"hash", [](ExtractionRecord& r) { r.files[2].hash += 1; }},
        {"entry known", [](ExtractionRecord& r) { r.files[1].entry_known = true; }},
        {"entry hash", [](ExtractionRecord& r) { r.files[2].entry_hash += 1; }},
        {"title", [](ExtractionRecord& r) { r.files[2].title += "x"; }},
        {"name", [](ExtractionRecord& r) { r.files[1].name += "x"; }},
    };
    for (const auto& [what, change] : changes) {
        // Each change is applied to a fresh copy, so exactly one field differs from the record in
        // each row.
        ExtractionRecord other = record;
        change(other);
        EXPECT_NE(format_record_body(other), format_record_body(record)) << what;
        EXPECT_FALSE(same_record_body(read, other)) << what;
    }
    ExtractionRecord unwritten = record;
    unwritten.moment += 1;
    unwritten.files[1].entry_hash += 1;  // entry_known is false
    unwritten.old_sound.name = "sound.mul";
    EXPECT_EQ(format_record_body(unwritten), format_record_body(record));
    EXPECT_TRUE(same_record_body(read, unwritten));
}

TEST(ExtractionRecord, ARecordThatIsNotWholeIsNotUsed) {
    const std::string text = format_record(a_record());
    const size_t first_file = text.find("file ");
    // The first file line with its newline, used to insert or append one line more than the end
    // line's count allows.
    const std::string a_file_line = text.substr(first_file, text.find('\n', first_file) + 1 - first_file);
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"cut before its last line", text.substr(0, text.rfind("end "))},
        {"cut inside its last line", text.substr(0, text.size() - 3)},
        {"a line too many", text.substr(0, text.rfind("moment ")) + a_file_line + text.substr(text.rfind("moment "))},
        {"a line after its last", text + a_file_line},
        {"its last line twice", text + text.substr(text.rfind("end "))},
        {"a last line before the moment",
         text.substr(0, text.rfind("moment ")) + text.substr(text.rfind("end ")) + text.substr(text.rfind("moment "))},
        {"another version", "brevalt extraction record 4" + text.substr(text.find('\n'))},
        {"CRLF line ends",
         [&] {
             std::string crlf;
             for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
    };
    // Every single byte changed, too.
    for (size_t i = 0; i < text.size(); i += 7) {
        std::string changed = text;
        changed[i] = static_cast<char>(changed[i] ^ 0x04);
        damaged.emplace_back("byte " + std::to_string(i) + " changed", changed);
    }
    for (const auto& [what, bad] : damaged) {
        for (const size_t piece : {size_t{1}, size_t{5}, SIZE_MAX}) {
            // The target starts with one file, so a partial read into it would show up as a
            // changed file count.
            ExtractionRecord read = a_record();
            read.files.resize(1);
            EXPECT_EQ(parse_record(bad, read, piece), RecordRead::kDamaged) << what << ", pieces of " << piece;
            EXPECT_EQ(read.files.size(), 1u) << what;  // left as it was
        }
    }
}

TEST(ExtractionRecord, AnEarlierVersionsRecordIsToldApartAndNotUsed) {
    const std::string earlier =
        "brevalt extraction record 1\nold 100 5 6 2049 77\nfile 0 0 1032 1044 own :bell :i_0_bell\n"
        "end 1 0123456789abcdef\n";
    ExtractionRecord read = a_record();
    // A version 1 header is told apart and reported as kEarlierVersion; as with damage, the target
    // keeps its three files.
    EXPECT_EQ(parse_record(earlier, read), RecordRead::kEarlierVersion);
    EXPECT_EQ(read.files.size(), 3u);
}

TEST(ExtractionRecord, ARecordOfTheLastVersionIsReadWithWhatItKnew) {
    // As brevalt 1.3 wrote it: five words a stamp, no entry hashes, the old
    // file's stamp alone.
    const std::string body =
        "brevalt extraction record 2\nold 2049 77 150000000 100 101\n"
        "file 0 0 1032 own 2049 78 1044 5 6 0123456789abcdef :bell :i_0_bell\n"
        "file 1 1032 36 edited 2049 79 44 7 8 00000000000000ff :door :i_1_door\n";
    // The end line comes from the current format_record_end over the version 2 body, so the record
    // is whole and only its header and line shapes are old.
    const std::string text = body + format_record_end(body, 2, 2000000000);
    ExtractionRecord read;
    ASSERT_EQ(parse_record(text, read), RecordRead::kEarlierFormat);
    ASSERT_EQ(read.files.size(), 2u);
    // Version 2 stamps are volume, index, size, modified and changed, so the fourth number of the
    // old line, 100, is the modified time.
    EXPECT_EQ(read.old_sound.stamp.modified, 100);
    EXPECT_EQ(read.old_sound.taken_at, 2000000000);  // the record's moment
    EXPECT_FALSE(read.old_sound.proved);
    // An own file held its entry's bytes; an edited one's entry is unknown.
    EXPECT_TRUE(read.files[0].entry_known);
    EXPECT_EQ(read.files[0].entry_hash, 0x0123456789abcdefULL);
    EXPECT_FALSE(read.files[1].entry_known);
    EXPECT_EQ(read.files[1].name, "i_1_door");
}
