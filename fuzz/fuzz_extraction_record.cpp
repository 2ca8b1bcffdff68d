// Fuzzes the reading of phase1's record in the new directory, which a user
// or a failing disk may have changed in any way. The input is read twice:
// as it is, and with a last line added that counts its file lines and
// hashes everything rightly, so that the lines themselves are tried, not
// only the hash. Whatever the input, a record that reads must write back as
// exactly the same text (nothing in it was read otherwise than it is
// written), and a record that does not read is not changed. However the
// text is cut into the pieces it is read in, it reads the same.
#include <cstdio>

#include "common/hash.h"
#include "common/words.h"
#include "fuzz/fuzz_support.h"
#include "soundfiles/extraction_record.h"

namespace {

void check(const std::string& text) {
    ExtractionRecord record;
    record.files.push_back(RecordedFile{});
    const RecordRead read = parse_record(text, record);
    ExtractionRecord in_pieces;
    FUZZ_CHECK(parse_record(text, in_pieces, text.size() % 13 + 1) == read);
    if (read == RecordRead::kWhole || read == RecordRead::kEarlierFormat) {
        FUZZ_CHECK(format_record(in_pieces) == format_record(record));
    }
    if (read != RecordRead::kWhole && read != RecordRead::kEarlierFormat) {
        FUZZ_CHECK(record.files.size() == 1 && record.files[0].name.empty());
        return;
    }
    // A record of this version writes back as it was; one of 1.3 is
    // written in this version's form, which reads back the same.
    const std::string written = format_record(record);
    if (read == RecordRead::kWhole) FUZZ_CHECK(written == text);
    ExtractionRecord again;
    FUZZ_CHECK(parse_record(written, again) == RecordRead::kWhole && format_record(again) == written);
    for (const RecordedFile& file : record.files) {
        FUZZ_CHECK(!file.name.empty());
        FUZZ_CHECK(file.slot >= 0 && file.slot < 4096);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text);
    size_t files = 0;
    for (size_t at = 0; (at = text.find("\nfile ", at)) != std::string::npos; ++at) ++files;
    check(text + "end " + std::to_string(files) + " " + hex_word_of(hash_text(text)) + "\n");
    return 0;
}
