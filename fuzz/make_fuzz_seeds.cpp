// Writes the seed inputs of the fuzz targets: make_fuzz_seeds DIR creates
// DIR/index_reader, DIR/wav_reader, DIR/patch_list, DIR/whole_run and
// DIR/extraction_record, each
// with a few valid and nearly valid inputs to start from.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/whole_run_input.h"
#include "sample/archive_builder.h"
#include "slots/slot_table.h"
#include "soundfiles/archive.h"
#include "soundfiles/extraction_record.h"
#include "wav/wav.h"

namespace {

// Copies the string's bytes with no terminator; a string built with an explicit length keeps its
// NUL bytes.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes record(uint32_t offset, uint32_t length, uint16_t slot_number) {
    const IndexRecordBytes bytes = encode_index_record({offset, length, slot_number, 0});
    return Bytes(bytes.begin(), bytes.end());
}

// Byte i is seed + 37·i modulo 256: for example, seed 1 gives 1, 38, 75, 112 and so on.
Bytes samples(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 37);
    return bytes;
}

// `declared` is passed as the data size, and it need not match data.size(), which makes the nearly
// valid seeds.
Bytes wav(const Bytes& data, uint32_t declared) {
    WavHeader header{};
    make_wav_header(1, 2, 11025, 16, declared, header);
    Bytes bytes(header.begin(), header.end());
    append(bytes, data);
    return bytes;
}

// A sound entry: the 32-byte title field, then the samples.
Bytes entry(const std::string& title, const Bytes& data) {
    Bytes bytes = title_field(title);
    append(bytes, data);
    return bytes;
}

// A mkdir failure, such as an existing directory, is ignored; the files are named seed-0, seed-1
// and onward, and the first failed write stops the rest.
bool write_seeds(const std::string& dir, const std::vector<Bytes>& seeds) {
    mkdir(dir.c_str(), 0755);
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (!write_file(dir + "/seed-" + std::to_string(i), seeds[i])) return false;
    }
    return true;
}

// `ordered` fills slots 1 and 2, leaves slot 3 empty and ends on 4097. `shuffled` holds a
// slot-number-0 record and ends on 4096, with two records after it that are only counted, so its
// second slot-7 record is never applied. `cut` breaks off 3 bytes into its second record.
std::vector<Bytes> index_seeds() {
    Bytes ordered;
    for (const Bytes& r :
         {record(0, 40, 1), record(40, 36, 2), record(kEmptyOffset, kEmptyOffset, 3), record(0, 0, 4097)}) {
        append(ordered, r);
    }
    Bytes shuffled;
    for (const Bytes& r :
         {record(100, 50, 7), record(0, 33, 0), record(0, 40, 4096), record(5, 60, 7), record(kEmptyOffset, 0, 1)}) {
        append(shuffled, r);
    }
    Bytes cut = record(0, 40, 1);
    append(cut, Bytes{1, 2, 3});
    return {ordered, shuffled, cut, {}};
}

std::vector<Bytes> wav_seeds() {
    Bytes mono = wav(samples(8, 1), 8);
    mono[22] = 1;
    // A LIST chunk in front of the data, which then says 0x7FFFF000, as
    // sox leaves it when it writes to a pipe.
    Bytes list = mono;
    // In the standard layout the data chunk header starts at byte 36, so the LIST chunk goes in
    // front of it; its size says 3, and a pad byte follows for the odd size.
    const Bytes chunk = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    list.insert(list.begin() + 36, chunk.begin(), chunk.end());
    // The data size field has moved from byte 40 to 52; these bytes set it to 0x7FFFF000, low byte
    // first.
    list[chunk.size() + 40] = 0x00;
    list[chunk.size() + 41] = 0xF0;
    list[chunk.size() + 42] = 0xFF;
    list[chunk.size() + 43] = 0x7F;
    // Other seeds declare more data than they hold (9 for 8 bytes, 8400001 for 4, 0x7FFFF000 for
    // 12), or are 20 bytes long, shorter than a header.
    return {wav(samples(16, 1), 16),         wav({}, 0), wav(samples(8, 2), 9),
            wav(samples(4, 3), 8400001),     mono,       Bytes(20, 'R'),
            wav(samples(12, 4), 0x7FFFF000), list};
}

// The text seeds cover slots 0 and 4095, values outside the range or past 32 bits, a line with no
// '#', names of 130 and 127 bytes, a UTF-8 byte order mark, comments, hexadecimal slots and slot
// texts that are not numbers.
std::vector<Bytes> patch_seeds() {
    // Both UTF-16 seeds hold 3#a: one is little-endian after its byte order mark, and the other is
    // big-endian with no mark, ending in a line break and one further unit.
    return {text("0#i_1_title\n"),
            text("  +7 # new file.wav\r\n3#x"),
            text("-1#x\n4095#y\n4096#z\n"),
            text("99999999999#z\n-2147483648#w\nno hash\n"),
            text("1#" + std::string(130, 'n') + "\n2#" + std::string(127, 'm') + "\n"),
            text("5#no_name\n#empty slot index\n"),
            text("\xEF\xBB\xBF"
                 "3#bom.wav\r\n\x1a\r\n6#b\n"),
            text(std::string("\xFF\xFE"
                             "3\0#\0a\0",
                             8)),
            text("; c#x\n// 1#y\n# my mod\n#5#z\n0x2A#a\n0x0#b\nbell#c\n12 door#d\n"),
            text(std::string("\0"
                             "3\0#\0a\0\n\x04\x17",
                             10))};
}

// Each entry is a 32-byte title field followed by its samples, so a takes 40 bytes and bell takes
// 44. The index places them at 0 and 40, leaves slot 3 empty and ends on 4096.
std::vector<Bytes> whole_run_seeds() {
    const Bytes a = entry("a", samples(8, 1));
    const Bytes b = entry("bell", samples(12, 2));
    Bytes data = a;
    append(data, b);
    Bytes index;
    for (const Bytes& r : {record(0, static_cast<uint32_t>(a.size()), 1),
                           record(static_cast<uint32_t>(a.size()), static_cast<uint32_t>(b.size()), 2),
                           record(kEmptyOffset, kEmptyOffset, 3), record(kEmptyOffset, kEmptyOffset, 4096)}) {
        append(index, r);
    }
    std::vector<Bytes> seeds;
    for (const std::string& list : {std::string(), std::string("1#i_0_a\n"), std::string("5#i_1_bell\n0#no_name\n"),
                                    std::string("0#missing\n")}) {
        seeds.push_back(join_run_input({index, text(list), data}));
    }
    // An entry running past the data's end, a sound in the last slot that
    // ends the index, and a record after it that is never read.
    Bytes odd_index = record(4, 200, 1);
    append(odd_index, record(0, static_cast<uint32_t>(a.size()), 4096));
    append(odd_index, record(kEmptyOffset, kEmptyOffset, 1));
    seeds.push_back(join_run_input({odd_index, {}, data}));
    return seeds;
}

// Records as phase1 writes them, whole (with their last line) and as the
// fuzz target completes them itself (without it).
std::vector<Bytes> record_seeds() {
    ExtractionRecord record;
    record.old_sound.stamp = FileStamp{FileStamp::Kind::kFile, 1234, 1765574400123456789, -5, 0, FileId{2049, 77}};
    record.old_sound.taken_at = 1765574403000000000;
    record.old_sound.proved = true;
    record.old_sound.proof = Proof{1234, 0x00ff00ff00ff00ffULL};
    const auto file = [](int slot, uint32_t offset, uint32_t length, uint64_t size, FileState state,
                         const std::string& title, const std::string& name) {
        RecordedFile f;
        f.slot = slot;
        f.offset = offset;
        f.length = length;
        f.state = state;
        f.stamp = FileStamp{FileStamp::Kind::kFile, size, 1765574400000000000,
                            1765574400000000001,    0,    FileId{2049, static_cast<uint64_t>(100 + slot)}};
        // The constant is odd, so multiplying by slot + 1 modulo 2^64 gives each file its own
        // hash.
        f.hash = 0x0123456789abcdefULL * static_cast<uint64_t>(slot + 1);
        f.title = title;
        f.name = name;
        return f;
    };
    record.files.push_back(file(0, 0, 1032, 1044, FileState::kOwn, "bell", "i_0_bell"));
    record.files.push_back(file(12, 1032, 36, 2000, FileState::kOther, "Door Open%", "i_12_Door_Open%"));
    record.files.push_back(file(4095, 1068, 32, 44, FileState::kEdited, "", "i_4095_"));
    record.moment = 1765574402000000000;
    std::vector<Bytes> seeds;
    const std::string whole = format_record(record);
    seeds.push_back(text(whole));
    // The cut falls before the last "end ", and where none exists, npos keeps the whole text.
    seeds.push_back(text(whole.substr(0, whole.rfind("end "))));
    return seeds;
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when a seed cannot be written and 0 otherwise; the &&
// chain stops at the first directory that fails.
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0755);
    const bool ok = write_seeds(dir + "/index_reader", index_seeds()) &&
                    write_seeds(dir + "/wav_reader", wav_seeds()) && write_seeds(dir + "/patch_list", patch_seeds()) &&
                    write_seeds(dir + "/whole_run", whole_run_seeds()) &&
                    write_seeds(dir + "/extraction_record", record_seeds());
    if (!ok) perror("make_fuzz_seeds");
    return ok ? 0 : 1;
}
