#include "soundfiles/archive.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

IndexRecordBytes encode_index_record(const IndexRecord& record) {
    IndexRecordBytes bytes{};
    put_le32(bytes.data(), record.offset);
    put_le32(bytes.data() + 4, record.length);
    put_le16(bytes.data() + 8, record.slot_number);
    put_le16(bytes.data() + 10, record.reserved);
    return bytes;
}

IndexRecord decode_index_record(const IndexRecordBytes& bytes) {
    return IndexRecord{get_le32(bytes.data()), get_le32(bytes.data() + 4), get_le16(bytes.data() + 8),
                       get_le16(bytes.data() + 10)};
}

TitleField make_title_field(const std::string& title) {
    TitleField field{};
    std::copy_n(title.begin(), std::min(title.size(), kTitleSize), field.begin());
    return field;
}

std::string title_in_field(const uint8_t* field) {
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, kTitleSize));
}

bool fits_in_sound_file(uint64_t offset, uint64_t length) {
    // 0xFFFFFFFF itself marks an empty slot, so an entry must end before it.
    return offset + length < 0xFFFFFFFFULL;
}

bool title_byte_fits_file_name(unsigned char c, NameRules rules) {
    // White space is allowed in names but cannot be written in a patch line.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return false;
    if (rules == NameRules::kPosix) return c != '/';
    // Windows names take neither the separators nor <>:"|?* nor control bytes.
    return c >= 0x20 && strchr("/\\:<>\"|?*", c) == nullptr;
}

std::string wav_file_name(int slot, const std::string& title, NameRules rules) {
    std::string name = "i_" + std::to_string(slot) + "_" + title;
    for (size_t i = name.size() - title.size(); i < name.size(); ++i) {
        if (!title_byte_fits_file_name(static_cast<unsigned char>(name[i]), rules)) name[i] = '_';
    }
    // Windows drops the dots that end a name, so the file would be found
    // under another name than phase1 gave it.
    if (rules == NameRules::kWindows && name.back() == '.') name.back() = '_';
    return name;
}

bool slot_of_wav_file_name(const std::string& name, int& slot) {
    if (name.compare(0, 2, "i_") != 0) return false;
    size_t at = 2;
    int value = 0;
    while (at < name.size() && at < 6 && name[at] >= '0' && name[at] <= '9') value = value * 10 + (name[at++] - '0');
    const size_t digits = at - 2;
    if (digits == 0 || at >= name.size() || name[at] != '_' || (digits > 1 && name[2] == '0') || value >= 4096) {
        return false;
    }
    slot = value;
    return true;
}

namespace {

std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::vector<std::string> names_in_other_case(const std::string& dir, const std::string& name) {
    std::vector<std::string> names;
    Listing listing;
    if (!list_directory(dir, listing, nullptr, false)) return names;
    const std::string wanted = lower_case(name);
    for (const auto& entry : listing) {
        if (entry.name != name && lower_case(entry.name) == wanted) names.push_back(entry.name);
    }
    return names;
}
