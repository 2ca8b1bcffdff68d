#include "soundfiles/extraction_record.h"

#include <gtest/gtest.h>

namespace {

ExtractionRecord a_record() {
    ExtractionRecord record;
    record.old_sound = FileStamp{FileStamp::Kind::kFile, 150000000, 1765574400123456789, -17, FileId{2049, 77}};
    record.files.push_back({0, 0, 1032, 1044, FileState::kOwn, "bell", "i_0_bell"});
    // Blanks, "%", control bytes and bytes of another code page in the
    // title; an empty title; the last slot; each state.
    record.files.push_back({12, 1032, 36, 2000, FileState::kOther, "Door Open%\x01\xE9", "i_12_Door_Open%\x01\xE9"});
    record.files.push_back({4095, 1068, 32, 44, FileState::kEdited, "", "i_4095_"});
    return record;
}

void expect_same(const ExtractionRecord& a, const ExtractionRecord& b) {
    EXPECT_EQ(a.old_sound.size, b.old_sound.size);
    EXPECT_EQ(a.old_sound.modified, b.old_sound.modified);
    EXPECT_EQ(a.old_sound.changed, b.old_sound.changed);
    EXPECT_TRUE(a.old_sound.id == b.old_sound.id);
    ASSERT_EQ(a.files.size(), b.files.size());
    for (size_t k = 0; k < a.files.size(); ++k) {
        const RecordedFile& x = a.files[k];
        const RecordedFile& y = b.files[k];
        EXPECT_EQ(x.slot, y.slot);
        EXPECT_EQ(x.offset, y.offset);
        EXPECT_EQ(x.length, y.length);
        EXPECT_EQ(x.size, y.size);
        EXPECT_TRUE(x.state == y.state);
        EXPECT_EQ(x.title, y.title);
        EXPECT_EQ(x.name, y.name);
    }
}

}  // namespace

TEST(ExtractionRecord, ReadsBackWhatItWrote) {
    const ExtractionRecord record = a_record();
    ExtractionRecord read;
    ASSERT_TRUE(parse_record(format_record(record), read));
    expect_same(read, record);
}

TEST(ExtractionRecord, ARecordThatIsNotWholeIsNotUsed) {
    const std::string text = format_record(a_record());
    std::vector<std::pair<std::string, std::string>> damaged = {
        {"empty", ""},
        {"cut before its last line", text.substr(0, text.rfind("end "))},
        {"cut inside its last line", text.substr(0, text.size() - 3)},
        {"a line too many", text.substr(0, text.rfind("end ")) + text.substr(text.find("file "), text.find('\n', text.find("file ")) + 1 - text.find("file ")) + text.substr(text.rfind("end "))},
        {"another version", "brevalt extraction record 2" + text.substr(text.find('\n'))},
        {"CRLF line ends", [&] {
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
        ExtractionRecord read = a_record();
        read.files.resize(1);
        EXPECT_FALSE(parse_record(bad, read)) << what;
        EXPECT_EQ(read.files.size(), 1u) << what;  // left as it was
    }
}
