// The page of every sound, made of facts alone: how titles and names of
// any bytes become text and links, and that nothing of them reaches the
// page as markup.
#include "page/sound_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/hash.h"

namespace {

// Counts every match of part, overlapping ones included, because each search restarts one byte
// past the last hit rather than past the whole match; for example "<!--<!--" holds "<!--" twice.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The JSON data of the page's rows.
std::string rows_of(const std::string& page) {
    // The opening tag must match byte for byte. A page that writes its attributes in another order
    // or spacing yields the "(no rows)" marker, so the comparison fails instead of the test
    // crashing.
    const std::string start = "<script type=\"application/json\" id=\"rows\">";
    const size_t from = page.find(start);
    // A search that starts at npos finds nothing, so a missing opening tag leaves both positions
    // npos and the next check catches it.
    const size_t to = page.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos) return "(no rows)";
    // Takes the text after the opening tag up to the first closing tag after it. A title that
    // closed the script early would cut the rows short here, which is what the markup cases guard
    // against.
    return page.substr(from + start.size(), to - from - start.size());
}

}  // namespace

TEST(SoundPage, TextIsShownAsTheConsoleShowsItAndHoldsNothingThatHtmlReads) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string posix;
        std::string windows;
    };
    const Case cases[] = {
        {"markup", "</script><img src=x onerror=z()>", R"("\u003c/script\u003e\u003cimg src=x onerror=z()\u003e")",
         R"("\u003c/script\u003e\u003cimg src=x onerror=z()\u003e")"},
        {"quotes, ampersand, backslash", "a\"b'c&d\\e", R"("a\u0022b\u0027c\u0026d\u005ce")",
         R"("a\u0022b\u0027c\u0026d\u005ce")"},
        {"a comment's start", "<!--", R"("\u003c!--")", R"("\u003c!--")"},
        {"what a link holds", "#?%", R"("#?%")", R"("#?%")"},
        {"control bytes", "a\nb\x7F", R"("a\u000ab\u007f")", R"("a\u000ab\u007f")"},
        {"UTF-8", "caf\xC3\xA9", R"("caf\u00e9")", R"("caf\u00e9")"},
        {"a Western code page's byte", "caf\xE9", R"("caf\ufffd")", R"("caf\u00e9")"},
        {"the ends of the high bytes", "\x80\xFF", R"("\ufffd\ufffd")", R"("\u20ac\u00ff")"},
        {"a character beyond 16 bits", "\xF0\x9F\x94\x94", R"("\ud83d\udd14")", R"("\ud83d\udd14")"},
        {"a longer form than needed", "\xC0\xAF", R"("\ufffd\ufffd")", R"("\u00c0\u00af")"},
        {"a sequence cut short", "a\xE2\x82", R"("a\ufffd\ufffd")", R"("a\u00e2\u201a")"},
        {"an encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ud800")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_text(c.bytes, NameRules::kPosix), c.posix) << c.what;
        EXPECT_EQ(json_text(c.bytes, NameRules::kWindows), c.windows) << c.what;
    }
}

// Names become link targets one byte at a time. Quotes, %, #, ?, <, >, blanks, parentheses and ":"
// are percent-encoded, while "/" stays, so a relative name such as javascript:z() cannot start a
// scheme. Absolute paths become file: URLs, and a UNC path takes its server as the host. Under
// Windows rules backslashes become "/", and a byte that is not UTF-8 is first read in the code
// page, so 0xE9 is written %C3%A9 rather than POSIX's %E9.
TEST(SoundPage, LinksArePercentEncodedByteByByte) {
    struct Case {
        std::string name;
        NameRules rules;
        std::string link;
    };
    const Case cases[] = {
        {"i_7_door_creak.ogg", NameRules::kPosix, "i_7_door_creak.ogg"},
        {"a\"b'c&d%e#f?g<h>.wav", NameRules::kPosix, "a%22b%27c%26d%25e%23f%3Fg%3Ch%3E.wav"},
        {"i_0_caf\xE9", NameRules::kPosix, "i_0_caf%E9"},
        {"i_0_caf\xE9", NameRules::kWindows, "i_0_caf%C3%A9"},
        {"sub/x y.wav", NameRules::kPosix, "sub/x%20y.wav"},
        {"javascript:z()", NameRules::kPosix, "javascript%3Az%28%29"},
        {"/home/me/bear#1.wav", NameRules::kPosix, "file:///home/me/bear%231.wav"},
        // A Windows path is a relative name under POSIX.
        {"C:\\mods\\bell.wav", NameRules::kPosix, "C%3A%5Cmods%5Cbell.wav"},
        {"C:\\mods\\bell.wav", NameRules::kWindows, "file:///C:/mods/bell.wav"},
        {"d:/mods/b#1.wav", NameRules::kWindows, "file:///d:/mods/b%231.wav"},
        {"\\\\server\\share\\a b.wav", NameRules::kWindows, "file://server/share/a%20b.wav"},
        {"sub\\x.wav", NameRules::kWindows, "sub/x.wav"},
    };
    // The name is streamed with each failure so a failing case shows which input it was.
    for (const Case& c : cases) EXPECT_EQ(file_link(c.name, c.rules), c.link) << c.name;
}

// Hex digits are read in either case, two to a byte, and the bytes are written as padded base64.
// An empty, odd-length or non-hex input yields the empty string rather than a partial result.
TEST(SoundPage, HashesAreWrittenInBase64) {
    // SHA-256 of "abc".
    EXPECT_EQ(base64_of_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
              "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
    // One byte gives two base64 digits and "==" padding; two bytes give three digits and one "=".
    EXPECT_EQ(base64_of_hex("FF"), "/w==");
    EXPECT_EQ(base64_of_hex("ffff"), "//8=");
    EXPECT_EQ(base64_of_hex(""), "");
    // Three hex digits leave half a byte, so the whole input is refused.
    EXPECT_EQ(base64_of_hex("fff"), "");
    EXPECT_EQ(base64_of_hex("zz"), "");
}

// Four rows cover a hostile title and name, a code-page byte, a row left mostly at its defaults,
// and the highest slot. Each row becomes one JSON array in this order: slot, title, length in
// milliseconds, the wav name and its link, the wav and gets values as numbers, and the other name
// and its link.
TEST(SoundPage, RowsAreDataThatNoTitleOrNameCanLeave) {
    std::vector<PageRow> rows(4);
    rows[0].slot = 7;
    rows[0].title = "</script><img src=x onerror=z()>";
    // Lengths are rounded to the nearest millisecond at the 44.1 bytes per millisecond that the
    // comments' figures imply. So 22049 bytes (499.98 ms) is written 500, 22 bytes (0.499 ms) is
    // written 0, and 23 bytes (0.52 ms) is written 1.
    rows[0].sample_bytes = 22049;  // 499.98 ms
    rows[0].wav_name = "i_7_</script><img_src=x_onerror=z()>";
    // The numbers written for these values are kGameSound 0, kEdit 1 and kNoFile 2, and kReplaced
    // 1, kFilled 2 and kEmptied 3. A row whose wav is left at its default writes 3, and one whose
    // gets is left at its default writes 0.
    rows[0].wav = WavHolds::kEdit;
    rows[0].gets = SlotGets::kReplaced;
    rows[0].other_name = "/tmp/a\"b&c%d#e?f.wav";
    rows[1].slot = 8;
    rows[1].title = "caf\xE9\n<!--";
    rows[1].sample_bytes = 22;  // 0.499 ms
    rows[1].wav_name = "i_8_caf\xE9_<!--";
    // A row whose wav holds no file gets an empty link, though its name is still shown.
    rows[1].wav = WavHolds::kNoFile;
    rows[1].gets = SlotGets::kEmptied;
    rows[2].slot = 9;
    rows[2].gets = SlotGets::kFilled;
    rows[2].other_name = "fill.wav";
    rows[3].slot = 4095;
    rows[3].title = "t";
    rows[3].sample_bytes = 23;  // 0.52 ms
    rows[3].wav_name = "i_4095_t";
    rows[3].wav = WavHolds::kGameSound;
    const std::string page = sound_page(rows, NameRules::kPosix);
    EXPECT_EQ(rows_of(page),
              "[\n"
              R"([7,"\u003c/script\u003e\u003cimg src=x onerror=z()\u003e",500,)"
              R"("i_7_\u003c/script\u003e\u003cimg_src=x_onerror=z()\u003e",)"
              R"("i_7_%3C/script%3E%3Cimg_src%3Dx_onerror%3Dz%28%29%3E",1,1,)"
              R"("/tmp/a\u0022b\u0026c%d#e?f.wav","file:///tmp/a%22b%26c%25d%23e%3Ff.wav"],)"
              "\n"
              R"([8,"caf\ufffd\u000a\u003c!--",0,"i_8_caf\ufffd_\u003c!--","",2,3,"",""],)"
              "\n"
              R"([9,"",0,"","",3,2,"fill.wav","fill.wav"],)"
              "\n"
              R"([4095,"t",1,"i_4095_t","i_4095_t",0,0,"",""])"
              "\n]");
    // Two scripts, the data and the code, and nothing else that HTML reads
    // as an element.
    EXPECT_EQ(occurrences(page, "<script"), 2u);
    // With every "</script>" in titles and names escaped, the only closing tags left are those of
    // the two scripts.
    EXPECT_EQ(occurrences(page, "</script>"), 2u);
    EXPECT_EQ(occurrences(page, "<img"), 0u);
    // The one "<!--" left is the comment that opens the page's last line; the one in row 8's title
    // and name was escaped.
    EXPECT_EQ(occurrences(page, "<!--"), 1u);  // the page's last line
    // Its policy allows its one script and its style by their hashes, and
    // sounds from files.
    const size_t policy = page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; ");
    ASSERT_NE(policy, std::string::npos);
    // The policy is taken up to the first ">" after the meta tag starts, so the checks below see
    // its content attribute and not the rest of the page.
    const std::string tail = page.substr(policy, page.find('>', policy) - policy);
    for (const char* allowed : {"script-src 'sha256-", "style-src 'sha256-", "media-src file:;"}) {
        EXPECT_NE(tail.find(allowed), std::string::npos) << allowed;
    }
    // No source containing "unsafe" may appear, so inline code and style run only through the
    // hashes allowed above.
    EXPECT_EQ(tail.find("unsafe"), std::string::npos);
}

// The page ends in a last line of kPageEndSize bytes, placed after "</html>\n". page_end_matches
// checks that line against the facts the page was made from and against the hash of the bytes
// before it.
TEST(SoundPage, ItsLastLineTellsTheFactsItIsMadeOfAndItsBytes) {
    std::vector<PageRow> rows(2);
    rows[0].slot = 3;
    rows[0].title = "ab";
    rows[0].sample_bytes = 4410;
    rows[0].wav_name = "c";
    rows[0].wav = WavHolds::kGameSound;
    rows[1].slot = 9;
    rows[1].gets = SlotGets::kFilled;
    rows[1].other_name = "fill.wav";
    // Streams rows to sound_page_facts through a callback that fills one row per call and returns
    // false once they run out. The counter is fresh for each call of facts, so every call starts
    // again at the first row.
    const auto facts = [](const std::vector<PageRow>& of, NameRules rules = NameRules::kPosix) {
        size_t at = 0;
        return sound_page_facts(
            [&](PageRow& row) {
                if (at == of.size()) return false;
                row = of[at++];
                return true;
            },
            rules);
    };
    const std::string page = sound_page(rows, NameRules::kPosix);
    ASSERT_GT(page.size(), kPageEndSize);
    const std::string end = page.substr(page.size() - kPageEndSize);
    // The hash covers everything before the last line, so the last line never has to hash itself.
    const uint64_t before = hash_text(page.substr(0, page.size() - kPageEndSize));
    // The 26 bytes compared are "</html>\n" (8) and "<!-- brevalt page " (18), starting 8 bytes
    // before the last line.
    EXPECT_EQ(page.compare(page.size() - kPageEndSize - 8, 8 + 18, "</html>\n<!-- brevalt page "), 0);
    EXPECT_TRUE(page_end_matches(end, facts(rows), before));
    // One flipped bit of the body's hash is enough to fail the match.
    EXPECT_FALSE(page_end_matches(end, facts(rows), before ^ 1));

    // Each fact, changed, is another page; so are the same bytes cut
    // between two texts in another place.
    const std::vector<std::function<void(std::vector<PageRow>&)>> changes = {
        [](std::vector<PageRow>& r) { r[0].slot = 4; },
        [](std::vector<PageRow>& r) { r[0].title = "aB"; },
        [](std::vector<PageRow>& r) { r[0].sample_bytes = 4414; },
        [](std::vector<PageRow>& r) { r[0].wav_name = "d"; },
        [](std::vector<PageRow>& r) { r[0].wav = WavHolds::kEdit; },
        [](std::vector<PageRow>& r) { r[0].gets = SlotGets::kEmptied; },
        [](std::vector<PageRow>& r) { r[1].other_name = "fill2.wav"; },
        [](std::vector<PageRow>& r) { r.pop_back(); },
        [](std::vector<PageRow>& r) {
            // Title "a" with name "bc" holds the same bytes in the same order as "ab" with "c".
            // The facts must therefore keep where one field ends and the next begins.
            r[0].title = "a";
            r[0].wav_name = "bc";
        },
    };
    // Each change is made on a fresh copy of the rows, so exactly one fact differs in each check.
    for (size_t at = 0; at < changes.size(); ++at) {
        std::vector<PageRow> changed = rows;
        changes[at](changed);
        EXPECT_FALSE(page_end_matches(end, facts(changed), before)) << "change " << at;
    }
    // The same rows under Windows rules make other facts, so the rules are part of what the last
    // line records.
    EXPECT_FALSE(page_end_matches(end, facts(rows, NameRules::kWindows), before));
}
