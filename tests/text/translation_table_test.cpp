// The portable table building: the member walk, ids, the cut to the host's
// text area, and publishing while a host thread looks lines up.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <map>
#include <string>
#include <thread>

#include "hostif/host_items.h"
#include "table_cases.h"
#include "text/translation_table.h"

namespace {

// Turns the map into an ordered std::map so two tables compare by content, and checks on the way
// that each id is walked once, that find() returns the very pointer forEach hands out, and that
// each text has its NUL right after it in place.
std::map<int32_t, std::string> sorted(const TranslationMap& map)
{
    std::map<int32_t, std::string> out;
    map.forEach([&](int32_t id, std::string_view text) {
        EXPECT_TRUE(out.emplace(id, std::string(text)).second) << "id " << id << " twice";
        EXPECT_EQ(map.find(id), text.data()) << "id " << id << " found elsewhere";
        EXPECT_EQ(text.data()[text.size()], '\0') << "id " << id << " without its NUL";
    });
    // The walk must visit exactly size() entries; a walk that skipped some ids without repeating
    // any would otherwise pass the checks above.
    EXPECT_EQ(out.size(), map.size());
    return out;
}

// Fails the test when the id is absent, yet still returns an empty string so the caller's
// comparison runs and reports too.
std::string at(const TranslationMap& map, int32_t id)
{
    const char* text = map.find(id);
    EXPECT_NE(text, nullptr) << "id " << id;
    return text ? text : "";
}

AnsiEncoding utf8Encoding()
{
    // Only keepsUtf8 is set and no converter is given, so the tests that use it expect each text
    // stored byte for byte as the JSON decodes it.
    AnsiEncoding e;
    e.keepsUtf8 = true;
    return e;
}

// A code page whose converter brackets the text, so a test can tell
// converted from unconverted; 0x81..0xFE are lead bytes as in 936.
AnsiEncoding bracketingDbcs()
{
    AnsiEncoding e;
    // The brackets make a converted text look different from an unconverted one: "[a]" against "a"
    // shows both that conversion ran and that the NUL cut came before the brackets were added.
    e.fromUtf8 = [](std::string_view s) { return "[" + std::string(s) + "]"; };
    for (int b = 0x81; b <= 0xFE; ++b)
        e.leadBytes[b] = true;
    return e;
}

TEST(TranslationTable, CasesOverTheExactEntryBytes)
{
    for (const auto& c : textcases::tableCases()) {
        // The entry is followed in memory by bytes that would complete an
        // unterminated document: the parse must stop at the entry's end.
        const std::string memory = c.json + "\"}";
        TranslationMap map;
        // When entryPresent is false, a null pointer goes in with a nonzero size, and the table
        // must still equal the case's expected contents.
        fillTranslationMap(c.entryPresent ? memory.data() : nullptr, c.json.size(), utf8Encoding(), map);
        EXPECT_EQ(sorted(map), c.expected) << c.label;
    }
}

TEST(TranslationTable, ConvertsUnless65001AndCutsAtNulAfterConverting)
{
    const std::string json = R"({"1":"中文","2":"a\u0000b"})";
    TranslationMap kept, converted;
    fillTranslationMap(json.data(), json.size(), utf8Encoding(), kept);
    fillTranslationMap(json.data(), json.size(), bracketingDbcs(), converted);
    EXPECT_EQ(at(kept, 1), "中文");
    EXPECT_EQ(at(kept, 2), "a");
    EXPECT_EQ(at(converted, 1), "[中文]");
    EXPECT_EQ(at(converted, 2), "[a]");  // the decoded value already ends at U+0000
    // Id 266 is not a member of this JSON, yet it is expected in the table, unbracketed, so it
    // never goes through fromUtf8.
    EXPECT_EQ(at(converted, 266), "FUCK_VANTILE");  // the extra text is not converted

    AnsiEncoding nulInside;
    // The converter returns three bytes with a NUL in the middle; storedText cuts at the first NUL
    // after conversion, which leaves "x".
    nulInside.fromUtf8 = [](std::string_view) { return std::string("x\0y", 3); };
    EXPECT_EQ(storedText("anything", nulInside), "x");
}

TEST(TranslationTable, NeverReplacesWhatIsAlreadyThere)
{
    TranslationMap map;
    // Entries already present win: id 7 keeps "earlier" though the JSON says "later", id 266 keeps
    // its own text, and only the new id 8 is added.
    map.insert(7, "earlier");
    map.insert(266, "earlier extra");
    const std::string json = R"({"7":"later","8":"new"})";
    fillTranslationMap(json.data(), json.size(), utf8Encoding(), map);
    EXPECT_EQ(sorted(map), (std::map<int32_t, std::string>{{7, "earlier"}, {8, "new"}, {266, "earlier extra"}}));
}

// Uppercases ASCII letters and keeps every other byte: each character on its
// own, as a converter that takes many NUL-separated texts per call must.
AnsiEncoding upcasingInRuns()
{
    AnsiEncoding e;
    for (int b = 0x81; b <= 0xFE; ++b)
        e.leadBytes[b] = true;
    e.convertsRunsInPlace = true;
    // When convertsRunsInPlace is set, out may overlap s, so the input is copied to scratch before
    // any output byte is written; writing straight to out could overwrite bytes not yet read.
    // SIZE_MAX signals that the room is too small.
    e.fromUtf8Into = [](std::string_view s, std::string& scratch, char* out, size_t room) {
        if (s.size() > room)
            return SIZE_MAX;
        scratch.assign(s.data(), s.size());  // in place: read it all first
        for (size_t i = 0; i < scratch.size(); ++i)
            out[i] = scratch[i] >= 'a' && scratch[i] <= 'z' ? char(scratch[i] - 32) : scratch[i];
        return scratch.size();
    };
    return e;
}

TEST(TranslationTable, ManyTextsPerConverterCallGiveTheSameTable)
{
    // Enough texts for several runs, duplicates inside a run and across
    // runs, empty texts, texts cut to the host's area and ones a double-byte
    // cut shortens by one byte.
    std::string json = "{";
    for (int i = 0; i < 3000; ++i) {
        // Every 11th text is empty and every 97th is long: for example, i=97 (odd, 97%3=1) gives
        // 2000 'x', i=291 (odd, 291%3=0) gives 2000 bytes of 0xD6, and i=0 gives 1500 bytes of
        // 0xD6.
        std::string text = i % 11 == 0 ? "" : "line " + std::to_string(i);
        if (i % 97 == 0)
            text = std::string(i % 2 ? 2000 : 1500, i % 3 ? 'x' : '\xD6');
        // i=7 and i=1507 both write id 7, a duplicate across runs; the first text, from i=7, is
        // the one that must remain.
        json += (i ? ",\"" : "\"") + std::to_string(i % 1500 == 7 ? 7 : i) + "\":\"" + text + "\"";
        if (i == 5)
            json += ",\"3\":\"repeated in the same run\"";
    }
    // The empty array is a value that is not a string, so id 4000 after it must be absent, as
    // checked below.
    json += ",\"stop\":[],\"4000\":\"after the stop\"}";

    const AnsiEncoding runs = upcasingInRuns();
    AnsiEncoding oneByOne = runs;
    // The two encodings differ only in convertsRunsInPlace, so any difference between tables a and
    // b comes from converting many texts per call.
    oneByOne.convertsRunsInPlace = false;
    TranslationMap a, b;
    fillTranslationMap(json.data(), json.size(), runs, a);
    fillTranslationMap(json.data(), json.size(), oneByOne, b);
    EXPECT_EQ(sorted(a), sorted(b));
    EXPECT_EQ(at(a, 3), "LINE 3");
    EXPECT_EQ(at(a, 1), "LINE 1");
    EXPECT_EQ(at(a, 11), "");
    EXPECT_EQ(a.find(4000), nullptr);
    // Id 97 had 2000 'x', which is cut to the host's length and upper-cased.
    EXPECT_EQ(at(a, 97), std::string(maxStoredTextLength(), 'X'));
    // Id 291's 0xD6 bytes are lead bytes, so the cut lands on an even count, one byte short when
    // maxStoredTextLength() is odd.
    EXPECT_EQ(at(a, 291), std::string(maxStoredTextLength() / 2 * 2, '\xD6'));

    // A converter that breaks the one-text-per-NUL promise, or runs out of
    // room, costs the run its speed, never its texts.
    for (const bool nulInside : {true, false}) {
        AnsiEncoding broken = runs;
        // With nulInside set, the wrapper puts a NUL at out[1] whenever its input holds a NUL and
        // the result is longer than 3; otherwise it refuses any input with a NUL, as if out of
        // room. Both must still give table b.
        broken.fromUtf8Into = [convert = runs.fromUtf8Into, nulInside](std::string_view s, std::string& scratch,
                                                                      char* out, size_t room) {
            if (!nulInside && s.find('\0') != std::string_view::npos)
                return SIZE_MAX;
            const size_t n = convert(s, scratch, out, room);
            if (nulInside && n != SIZE_MAX && n > 3 && s.find('\0') != std::string_view::npos)
                out[1] = '\0';
            return n;
        };
        TranslationMap c;
        fillTranslationMap(json.data(), json.size(), broken, c);
        EXPECT_EQ(sorted(c), sorted(b)) << (nulInside ? "NUL inside" : "no room");
    }
}

// The expected values follow atoi with saturation: any value past the int32 range clamps, so
// "2147483648" gives INT32_MAX and "-2147483649" gives INT32_MIN.
TEST(TextIdFromName, ReadsLikeAtoi)
{
    struct Case {
        const char* label;
        const char* name;
        int32_t id;
    } cases[] = {
        {"plain", "12", 12},
        {"leading zero", "012", 12},
        {"leading space", " 12", 12},
        {"all C white space", "\t\n\v\f\r 12", 12},
        {"plus sign", "+12", 12},
        {"minus sign", "-12", -12},
        {"digits then text", "12abc", 12},
        {"no digits", "abc", 0},
        {"empty", "", 0},
        {"sign alone", "-", 0},
        {"two signs", "+-1", 0},
        {"space after sign", "- 1", 0},
        {"hex is not read", "0x1A", 0},
        {"non-ASCII digit", "\xD9\xA3", 0},
        {"no-break space is not white space", "\xC2\xA0" "5", 0},
        {"largest", "2147483647", INT32_MAX},
        {"smallest", "-2147483648", INT32_MIN},
        {"one above the largest", "2147483648", INT32_MAX},
        {"one below the smallest", "-2147483649", INT32_MIN},
        {"far too many digits", "99999999999999999999999", INT32_MAX},
        {"many leading zeros", "0000000000000000000042", 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textIdFromName(c.name), c.id) << c.label;
    // A null name reads as 0, like a name with no digits.
    EXPECT_EQ(textIdFromName(nullptr), 0);
}

// Each case expects the longest prefix of at most limit bytes that does not end inside a character
// of the given encoding; with double bytes, "\x81\x81\x81\x81" pairs as (0,1)(2,3), so limit 3
// gives 2.
TEST(FitAtCharBoundary, NeverSplitsACharacter)
{
    const AnsiEncoding utf8 = utf8Encoding();
    const AnsiEncoding dbcs = bracketingDbcs();
    // A default AnsiEncoding has no lead bytes, so every byte counts as a character of its own.
    const AnsiEncoding sbcs;  // no lead bytes
    struct Case {
        const char* label;
        const AnsiEncoding& encoding;
        std::string text;
        size_t limit;
        size_t fit;
    } cases[] = {
        {"short text unchanged", utf8, "abc", 5, 3},
        {"exact fit", utf8, "ab\xC3\xA9", 4, 4},
        {"two-byte char does not fit", utf8, "a\xC3\xA9", 2, 1},
        {"three-byte char cut before", utf8, "ab\xE4\xB8\xAD", 4, 2},
        {"four-byte char cut before", utf8, "a\xF0\x9F\x98\x80", 4, 1},
        {"stray continuation byte is a character", utf8, "\x80\x80\x80", 2, 2},
        {"truncated sequence: its lead alone", utf8, "ab\xE4\xB8", 3, 3},
        {"overlong lead C0 is a character", utf8, "\xC0\xAF" "a", 1, 1},
        {"surrogate encoding not a sequence", utf8, "\xED\xA0\x80", 2, 2},
        {"limit zero", utf8, "abc", 0, 0},
        {"double-byte fits", dbcs, "a\xD6\xD0", 3, 3},
        {"double-byte cut before", dbcs, "a\xD6\xD0", 2, 1},
        {"trail byte in the lead range", dbcs, "\x81\x81\x81\x81", 2, 2},
        {"trail byte in the lead range, odd limit", dbcs, "\x81\x81\x81\x81", 3, 2},
        {"ASCII trail byte", dbcs, "\x81" "A\x81" "A", 3, 2},
        {"lead byte last in the text", dbcs, "ab\x81", 2, 2},
        {"single-byte code page cuts anywhere", sbcs, "\xD6\xD0\xD6", 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitAtCharBoundary(c.text, c.limit, c.encoding), c.fit) << c.label;
}

TEST(StoredText, LongTextsFitTheHostsAreaWithItsNul)
{
    // One byte of the host's area stays free for the NUL.
    ASSERT_EQ(maxStoredTextLength(), host::SCRIPT_TEXT_CAPACITY - 1);
    std::string han;
    for (int i = 0; i < 600; ++i)
        han += "中";  // 3 bytes each in UTF-8
    const std::string kept = storedText(han.c_str(), utf8Encoding());
    // 600 three-byte characters make 1800 bytes; whatever the limit, the kept length is a multiple
    // of 3 because no character may be split.
    EXPECT_EQ(kept.size(), (maxStoredTextLength() / 3) * 3);
    EXPECT_EQ(kept, han.substr(0, kept.size()));

    const std::string shifted = storedText(("a" + han).c_str(), utf8Encoding());
    // The leading 'a' shifts every boundary by one, so the length is 1 plus a multiple of 3.
    EXPECT_EQ(shifted.size(), 1 + ((maxStoredTextLength() - 1) / 3) * 3);

    std::string exact(maxStoredTextLength(), 'x');
    EXPECT_EQ(storedText(exact.c_str(), utf8Encoding()), exact);
    // A text of exactly the limit is kept whole; one byte more is cut back to it.
    EXPECT_EQ(storedText((exact + "y").c_str(), utf8Encoding()), exact);

    // Cut after conversion, at the converted text's boundaries.
    AnsiEncoding gbkLike = bracketingDbcs();
    // Each three UTF-8 bytes become the two-byte pair D6 D0, so the cut is taken on the converted
    // text and lands on an even count.
    gbkLike.fromUtf8 = [](std::string_view s) {
        std::string out;
        for (size_t i = 0; i < s.size(); i += 3)
            out += "\xD6\xD0";
        return out;
    };
    const std::string converted = storedText(han.c_str(), gbkLike);
    EXPECT_EQ(converted.size(), (maxStoredTextLength() / 2) * 2);
}

TEST(PublishedTable, LookupSeesNothingOrTheWholeTable)
{
    PublishedTranslations table;
    // Before anything is published, a lookup returns null.
    EXPECT_EQ(lookupTranslation(table, 266), nullptr);

    std::string json = "{";
    for (int i = 0; i < 20000; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"t" + std::to_string(i) + "\"";
    json += "}";

    std::atomic<bool> done{false};
    std::atomic<long> wrong{0}, found{0};
    // The host thread polls until it sees a hit; any non-null result must be the whole text, and
    // 77777 is never a member, so a hit on it counts as wrong.
    std::thread host([&] {
        while (!done.load()) {
            for (int id : {0, 19999, 266, 77777}) {
                const char* text = lookupTranslation(table, id);
                if (!text)
                    continue;
                ++found;
                // 266 is a JSON member here, so its text is "t266", not the extra text.
                const std::string want = "t" + std::to_string(id);  // 266 is a member too
                if (id == 77777 || want != text)
                    ++wrong;
            }
        }
    });
    auto map = std::make_unique<TranslationMap>();
    fillTranslationMap(json.data(), json.size(), utf8Encoding(), *map);
    // publishTranslations takes ownership of the filled map; lookups that come after it see the
    // whole table.
    publishTranslations(table, std::move(map));
    // Waiting for a hit ensures the host thread read through a published table before it is told
    // to stop.
    while (found.load() == 0)
        std::this_thread::yield();
    done = true;
    host.join();
    EXPECT_EQ(wrong.load(), 0);
    ASSERT_NE(lookupTranslation(table, 19999), nullptr);
    EXPECT_STREQ(lookupTranslation(table, 19999), "t19999");
    EXPECT_EQ(lookupTranslation(table, 20000), nullptr);
}

}  // namespace
