// The naming-table reader over generated font files, crafted fonts and
// collections, with a fake double-byte converter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "fake_codec.h"
#include "font/name_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file. A missing file gives an empty vector, which the caller asserts against.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills the output with 'X' first, so a failed read can be checked for having written nothing. On
// success, the name must be terminated inside the buffer.
std::optional<std::string> faceOf(const Bytes& bytes, const NameCodec& codec = FAKE_CODEC)
{
    char out[FACE_NAME_CAPACITY];
    std::memset(out, 'X', sizeof out);
    if (!readFaceName(bytes.data(), static_cast<uint32_t>(bytes.size()), out, sizeof out, codec)) {
        // A failed read leaves the caller's buffer as it was.
        for (char c : out)
            EXPECT_EQ(c, 'X');
        return std::nullopt;
    }
    EXPECT_NE(std::memchr(out, 0, sizeof out), nullptr);
    return std::string(out);
}

// A generated file and the name expected from it, or nullopt when it has none.
struct FileCase {
    const char* label;
    const char* file;
    std::optional<std::string> face;
};

class GeneratedFont : public ::testing::TestWithParam<FileCase> {};

TEST_P(GeneratedFont, YieldsTheStoredName)
{
    const Bytes bytes = readFile(std::string(FONT_DIR) + "/" + GetParam().file);
    ASSERT_FALSE(bytes.empty()) << GetParam().file;
    EXPECT_EQ(faceOf(bytes), GetParam().face);
}

// chinese_name_converted expects the fake converter's bytes from fakeAnsi, not the UTF-16 text
// stored in the file. The long_chinese cases turn on byte counts after conversion, not on unit
// counts.
INSTANTIATE_TEST_SUITE_P(
    Files, GeneratedFont,
    ::testing::Values(
        FileCase{"plain_family", "basic.ttf", "PalTest Sans"},
        FileCase{"mac_family_first_is_skipped", "mac_first.ttf", "Win Family"},
        // A family name is asked for before a full name stored ahead of it,
        // and English before any other language, whatever the stored order.
        FileCase{"family_before_full_name", "full_first.ttf", "Family Later"},
        FileCase{"english_before_japanese", "two_languages.ttf", "English Entry"},
        FileCase{"zero_length_record_skipped", "zero_length.ttf", "After Empty"},
        FileCase{"windows_before_unicode_platform", "unicode_platform.ttf", "Windows Later"},
        FileCase{"no_qualifying_record", "no_qualifying.ttf", std::nullopt},
        FileCase{"chinese_name_converted", "chinese.ttf", fakeAnsi(u"测试黑体")},
        // GDI knows a longer name by its first 31 units, which fit here.
        FileCase{"long_ascii_first_31_units", "long_ascii.ttf",
                 std::string("An Extremely Long Family Name Used For Cutting").substr(0, 31)},
        // 17 double-byte characters are 34 bytes; any shorter prefix names
        // no font, so the font has no usable name...
        FileCase{"long_chinese_only_is_unusable", "long_chinese.ttf", std::nullopt},
        // ...unless a later record can be asked for.
        FileCase{"long_chinese_then_english_family", "long_chinese_english.ttf", "PalTest Hei"},
        FileCase{"name_table_ends_at_file_end", "name_at_end.ttf", "Name At End"},
        FileCase{"name_table_one_byte_past_end", "name_past_end.ttf", std::nullopt},
        FileCase{"file_shorter_than_offset_table", "short.ttf", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- crafted byte ranges ---------------------------------------------------

void put16(Bytes& b, size_t at, uint16_t v)
{
    // Font files are big-endian, so the high byte goes first.
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Two big-endian halves, high half first: 0x00010000 becomes 00 01 00 00.
void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v >> 16));
    put16(b, at + 2, static_cast<uint16_t>(v));
}

// Each UTF-16 unit is written high byte first.
Bytes utf16be(const std::u16string& s)
{
    Bytes out;
    for (char16_t u : s) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
    }
    return out;
}

// One name record to lay out: platform, name ID, raw text bytes and language, which is 0x409
// unless given.
struct Rec {
    uint16_t platform;
    uint16_t nameId;
    Bytes text;
    uint16_t language = 0x409;
};

// A platform 3 record whose text is UTF-16BE.
Rec win(uint16_t nameId, const std::u16string& s, uint16_t language = 0x409)
{
    return {3, nameId, utf16be(s), language};
}

// Layout: offset table, one "head" record, one "name" record, then the
// naming table at NAME_AT, which runs to the end of the bytes.
constexpr size_t NAME_RECORD_AT = 12 + 16;
// A 12-byte offset table plus two 16-byte table records puts the naming table at 44;
// NAME_RECORD_AT, 28, is the second table record.
constexpr size_t NAME_AT = 12 + 2 * 16;

// Trace for craft({win(1, u"Base")}): the header is 6 + 12 = 18 bytes, "Base" takes 8 bytes at
// string offset 0, and the file is 44 + 18 + 8 = 70 bytes, with a name table length of 26. The
// "head" record keeps offset and length 0; only "name" points anywhere.
Bytes craft(const std::vector<Rec>& recs)
{
    Bytes b(NAME_AT, 0);
    put32(b, 0, 0x00010000);
    put16(b, 4, 2);
    std::memcpy(&b[12], "head", 4);
    std::memcpy(&b[NAME_RECORD_AT], "name", 4);
    put32(b, NAME_RECORD_AT + 8, NAME_AT);
    // Format, count and string-storage offset take 6 bytes, then 12 bytes per record, and the
    // strings start right after. The format field stays 0.
    const size_t header = 6 + 12 * recs.size();
    b.resize(NAME_AT + header, 0);
    put16(b, NAME_AT + 2, static_cast<uint16_t>(recs.size()));
    put16(b, NAME_AT + 4, static_cast<uint16_t>(header));
    uint16_t strings = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        const size_t r = NAME_AT + 6 + 12 * i;
        put16(b, r, recs[i].platform);
        // Encoding 1 for every record, whatever its platform.
        put16(b, r + 2, 1);
        put16(b, r + 4, recs[i].language);
        put16(b, r + 6, recs[i].nameId);
        put16(b, r + 8, static_cast<uint16_t>(recs[i].text.size()));
        // Strings are stored back to back in record order, so each offset is the sum of the
        // lengths before it.
        put16(b, r + 10, strings);
        strings = static_cast<uint16_t>(strings + recs[i].text.size());
    }
    for (const Rec& r : recs)
        b.insert(b.end(), r.text.begin(), r.text.end());
    // The length covers the header and the strings, so the naming table ends exactly at the end of
    // the bytes.
    put32(b, NAME_RECORD_AT + 12, static_cast<uint32_t>(b.size() - NAME_AT));
    return b;
}

// The font every damage case starts from is readable, so a "no name" answer below comes from the
// damage alone.
TEST(ReadFaceName, CraftedBaselineIsRead)
{
    EXPECT_EQ(faceOf(craft({win(1, u"Base")})), "Base");
}

struct DamageCase {
    const char* label;
    void (*damage)(Bytes&);
};

class DamagedDirectory : public ::testing::TestWithParam<DamageCase> {};

// Each damage leaves a perfectly good name record in the bytes; the reader
// must still answer "no name" and read nothing outside the buffer (the
// sanitizer build of this test would report it).
TEST_P(DamagedDirectory, FindsNoName)
{
    Bytes b = craft({win(1, u"Base")});
    GetParam().damage(b);
    // Copy into an exactly sized heap block so a stray read lands outside it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
    std::memcpy(exact.get(), b.data(), b.size());
    // "untouched" shows that a failed read wrote nothing into the output.
    char out[FACE_NAME_CAPACITY] = "untouched";
    EXPECT_FALSE(readFaceName(exact.get(), static_cast<uint32_t>(b.size()), out, sizeof out, FAKE_CODEC));
    EXPECT_STREQ(out, "untouched");
}

// Worked values for the 70-byte font: table_records_past_end claims 65535 records of 16 bytes.
// string_past_end moves the 8-byte string to storage offset 1, so its last byte lies one past the
// end. length_wraps_from_valid_offset adds 0xFFFFFFFF to 44, which wraps to 43 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDirectory,
    ::testing::Values(
        DamageCase{"no_tables", [](Bytes& b) { put16(b, 4, 0); }},
        DamageCase{"table_records_past_end", [](Bytes& b) { put16(b, 4, 0xFFFF); }},
        DamageCase{"no_name_tag", [](Bytes& b) { std::memcpy(&b[NAME_RECORD_AT], "nam ", 4); }},
        DamageCase{"name_offset_past_end", [](Bytes& b) { put32(b, NAME_RECORD_AT + 8, static_cast<uint32_t>(b.size()) + 1); }},
        DamageCase{"offset_plus_length_wraps",
                   [](Bytes& b) {
                       // 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 0x10 in 32 bits and
                       // would look in range.
                       put32(b, NAME_RECORD_AT + 8, 0xFFFFFFF0u);
                       put32(b, NAME_RECORD_AT + 12, 0x20);
                   }},
        DamageCase{"length_wraps_from_valid_offset", [](Bytes& b) { put32(b, NAME_RECORD_AT + 12, 0xFFFFFFFFu); }},
        DamageCase{"first_name_table_bad_second_good",
                   [](Bytes& b) {
                       // The first record tagged "name" is broken; a good one
                       // after it is not consulted.
                       std::memcpy(&b[12], "name", 4);
                       // The first table record, "head" until now, becomes a name table that
                       // starts at the very end and is one byte long, so it lies past the bytes.
                       put32(b, 12 + 8, static_cast<uint32_t>(b.size()));
                       put32(b, 12 + 12, 1);
                   }},
        DamageCase{"naming_table_header_cut",
                   [](Bytes& b) {
                       // The bytes stop 3 into the naming table, short of its 6-byte header, and
                       // the length agrees.
                       b.resize(NAME_AT + 3);
                       put32(b, NAME_RECORD_AT + 12, 3);
                   }},
        DamageCase{"no_name_records", [](Bytes& b) { put16(b, NAME_AT + 2, 0); }},
        DamageCase{"name_records_past_end", [](Bytes& b) { put16(b, NAME_AT + 2, 200); }},
        DamageCase{"string_past_end", [](Bytes& b) { put16(b, NAME_AT + 6 + 10, 1); }},
        DamageCase{"string_offset_far_past_end",
                   [](Bytes& b) {
                       // Storage offset and string offset each fit 16 bits, but their sum, 0x1FFFE
                       // past the table, lies far beyond the bytes.
                       put16(b, NAME_AT + 4, 0xFFFF);
                       put16(b, NAME_AT + 6 + 10, 0xFFFF);
                   }},
        DamageCase{"string_length_past_end", [](Bytes& b) { put16(b, NAME_AT + 6 + 8, 0xFFFF); }}),
    [](const auto& info) { return std::string(info.param.label); });

struct RecordCase {
    const char* label;
    std::vector<Rec> recs;
    std::optional<std::string> face;
};

class RecordChoice : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordChoice, PicksTheFirstUsableRecord)
{
    EXPECT_EQ(faceOf(craft(GetParam().recs)), GetParam().face);
}

// Traces: length 5 holds two whole units, "Ab", and the fifth byte is dropped; length 1 holds none
// and is skipped. Size counts converted bytes: 31 ASCII units make 31 and are kept, and 1 + 15
// double-byte characters make 31 and fit. Sixteen double-byte characters make 32, so that record
// is passed over. Name IDs 2, 6 and 3 never qualify.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChoice,
    ::testing::Values(
        RecordCase{"odd_length_drops_last_byte", {{3, 1, {0, 'A', 0, 'b', 0}}}, "Ab"},
        RecordCase{"length_one_record_skipped", {{3, 1, {0}}, win(1, u"Next")}, "Next"},
        RecordCase{"leading_nul_record_skipped", {win(1, std::u16string(u"\0Hidden", 7)), win(4, u"Full")}, "Full"},
        RecordCase{"name_stops_at_embedded_nul", {win(1, std::u16string(u"Ab\0cd", 5))}, "Ab"},
        RecordCase{"platform_1_and_2_ignored", {{1, 1, utf16be(u"Mac")}, {2, 1, utf16be(u"Iso")}, win(1, u"Win")}, "Win"},
        RecordCase{"other_name_ids_ignored", {win(2, u"Regular"), win(6, u"PsName"), win(3, u"Unique")}, std::nullopt},
        RecordCase{"unicode_platform_after_windows", {{0, 4, utf16be(u"Uni Full")}, win(1, u"Win")}, "Win"},
        RecordCase{"unicode_platform_alone", {{0, 4, utf16be(u"Uni Full")}}, "Uni Full"},
        RecordCase{"exactly_31_bytes_kept", {win(1, std::u16string(31, u'a'))}, std::string(31, 'a')},
        RecordCase{"32_units_asked_for_by_first_31", {win(1, std::u16string(32, u'a'))}, std::string(31, 'a')},
        RecordCase{"single_then_15_double_fills_31",
                   {win(1, u"A" + std::u16string(15, u'中'))},
                   "A" + fakeAnsi(std::u16string(15, u'中'))},
        RecordCase{"16_double_is_32_bytes_unusable", {win(1, std::u16string(16, u'中'))}, std::nullopt},
        RecordCase{"too_long_then_full_name", {win(1, std::u16string(16, u'中')), win(4, u"Full")}, "Full"},
        // 40 units: GDI compares the first 31, and the 31st is double-byte.
        RecordCase{"first_31_units_need_32_bytes",
                   {win(1, std::u16string(30, u'a') + std::u16string(10, u'中'))},
                   std::nullopt},
        RecordCase{"first_31_units_fit_rest_ignored",
                   {win(1, std::u16string(31, u'a') + std::u16string(10, u'中'))},
                   std::string(31, 'a')},
        RecordCase{"character_not_in_code_page_skipped",
                   {win(1, std::u16string(u"Pua") + FAKE_UNENCODABLE), win(1, u"Plain")},
                   "Plain"}),
    [](const auto& info) { return std::string(info.param.label); });

// Null data, 11 bytes (less than the 12-byte offset table), null output and a capacity of 31 are
// each refused, and nothing is written.
TEST(ReadFaceName, RejectsUnusableArguments)
{
    const Bytes b = craft({win(1, u"Base")});
    char out[64] = "untouched";
    const auto size = static_cast<uint32_t>(b.size());
    EXPECT_FALSE(readFaceName(nullptr, size, out, 32, FAKE_CODEC));
    EXPECT_FALSE(readFaceName(b.data(), 11, out, 32, FAKE_CODEC));
    EXPECT_FALSE(readFaceName(b.data(), size, nullptr, 32, FAKE_CODEC));
    EXPECT_FALSE(readFaceName(b.data(), size, out, 31, FAKE_CODEC));
    EXPECT_STREQ(out, "untouched");
    // A larger buffer is accepted, but the name is still held to 31 bytes.
    const Bytes longName = craft({win(1, std::u16string(40, u'z'))});
    ASSERT_TRUE(readFaceName(longName.data(), static_cast<uint32_t>(longName.size()), out, sizeof out, FAKE_CODEC));
    // Forty units of 'z' come back as the first 31 bytes, although the buffer holds 64.
    EXPECT_EQ(std::string(out), std::string(31, 'z'));
}

// Both records qualify, but the converter fails on each, so neither can be asked for.
TEST(ReadFaceName, FailedConversionMeansNoName)
{
    EXPECT_EQ(faceOf(craft({win(1, u"Base"), win(4, u"Full")}), FAILING_CODEC), std::nullopt);
}

// What the module asks GDI for and the pack tool reports: why no name, the
// usable names in the order they are asked for, and the qualifying names
// passed over, each with its reason.
using Passed = std::tuple<uint32_t, uint32_t, RecordProblem>;  // font, record, problem

// One whole-file choice: the language passed in, the status expected, the candidate names in
// order, the records passed over, and the index of the font the candidates come from (0 unless a
// later collection font is chosen).
struct ChoiceCase {
    const char* label;
    Bytes bytes;
    uint16_t language;
    FaceNameStatus status;
    std::vector<std::string> candidates;  // in the order asked for
    std::vector<Passed> passedOver;
    uint32_t font = 0;
};

class ChooseFaceName : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseFaceName, OrdersAndExplains)
{
    const ChoiceCase& c = GetParam();
    const FaceNameChoice choice =
        chooseFaceName(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), FAKE_CODEC, c.language);
    EXPECT_EQ(choice.status, c.status);
    std::vector<std::string> faces;
    for (const FaceCandidate& f : choice.candidates) {
        faces.emplace_back(f.faceName);
        // All candidates come from the one chosen font.
        EXPECT_EQ(f.record.font, choice.font);
    }
    EXPECT_EQ(faces, c.candidates);
    EXPECT_EQ(choice.font, c.font);
    std::vector<Passed> got;
    for (const PassedOver& p : choice.passedOver)
        got.emplace_back(p.record.font, p.record.index, p.problem);
    EXPECT_EQ(got, c.passedOver);
    // Every candidate is among the names GDI may report for the font.
    for (const FaceCandidate& f : choice.candidates) {
        bool listed = false;
        for (const NameRecordInfo& n : choice.names)
            listed = listed || (n.font == f.record.font && n.index == f.record.index);
        EXPECT_TRUE(listed) << f.faceName;
    }
}

// Claims 200 records, whose 12-byte entries run past the bytes.
Bytes withRecordsCut(Bytes b)
{
    put16(b, NAME_AT + 2, 200);
    return b;
}

// Overwrites the string offset, 10 bytes into the given record's 12-byte entry.
Bytes withStringOffset(Bytes b, size_t record, uint16_t offset)
{
    put16(b, NAME_AT + 6 + 12 * record + 10, offset);
    return b;
}

// Only an offset table: the version given and no table records, since the table count stays 0.
Bytes headerOnly(uint32_t version)
{
    Bytes b(12, 0);
    put32(b, 0, version);
    return b;
}

// A collection of fonts as craft() makes them, laid one after another
// behind the collection's header; each font's table offsets move with it
// (they count from the start of the file in a collection too).
Bytes collection(const std::vector<Bytes>& fonts)
{
    // Collection header: tag, version field, font count, then one 32-bit offset per font.
    Bytes b(12 + 4 * fonts.size(), 0);
    std::memcpy(&b[0], "ttcf", 4);
    put32(b, 4, 0x00010000);
    put32(b, 8, static_cast<uint32_t>(fonts.size()));
    for (size_t i = 0; i < fonts.size(); ++i) {
        const auto at = static_cast<uint32_t>(b.size());
        put32(b, 12 + 4 * i, at);
        Bytes f = fonts[i];
        // Only the name table record is moved; the "head" record keeps offset 0.
        put32(f, NAME_RECORD_AT + 8, NAME_AT + at);
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

Bytes withFontOffset(Bytes b, size_t font, uint32_t offset)
{
    put32(b, 12 + 4 * font, offset);
    return b;
}

Bytes withFontCount(Bytes b, uint32_t count)
{
    put32(b, 8, count);
    return b;
}

// A collection header claiming `count` fonts that all share one font with
// no usable name.
Bytes manyFontsOneDirectory(uint32_t count)
{
    // Its only name is the character the fake converter cannot encode, so every font sharing it
    // has no usable name.
    const Bytes font = craft({win(1, std::u16string(1, FAKE_UNENCODABLE))});
    // size_t{count} widens the count before multiplying, so 4 * count cannot overflow 32 bits.
    Bytes b(12 + 4 * size_t{count}, 0);
    std::memcpy(&b[0], "ttcf", 4);
    put32(b, 8, count);
    const auto at = static_cast<uint32_t>(b.size());
    // Every entry points at the same font bytes.
    for (uint32_t i = 0; i < count; ++i)
        put32(b, 12 + 4 * i, at);
    Bytes f = font;
    put32(f, NAME_RECORD_AT + 8, NAME_AT + at);
    b.insert(b.end(), f.begin(), f.end());
    return b;
}

const std::u16string TRADITIONAL = u"文泉驛微米黑", SIMPLIFIED = u"文泉驿微米黑";
const std::u16string UNENCODABLE(1, FAKE_UNENCODABLE);
constexpr uint16_t ZH_TW = 0x404, ZH_CN = 0x804, JA = 0x411;

// Order is English, then the language passed in, then stored order. With ZH_CN that gives English,
// Simplified, Traditional; with 0 it gives English, then stored order. In every_reason_then_found
// the style name never qualifies, so only records 1 to 3 are passed over, each with its reason.
// collection_list_past_end claims 0x40000000 fonts, whose 4-byte offsets total 2^32 bytes, which
// is 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseFaceName,
    ::testing::Values(
        ChoiceCase{"shorter_than_a_header", Bytes(11, 0), 0, FaceNameStatus::NotFontFile, {}, {}},
        ChoiceCase{"not_a_font_version", headerOnly(0x12345678), 0, FaceNameStatus::NotFontFile, {}, {}},
        ChoiceCase{"cff_font_read_alike", headerOnly(0x4F54544F), 0, FaceNameStatus::NoNameTable, {}, {}},
        ChoiceCase{"no_name_table", headerOnly(0x00010000), 0, FaceNameStatus::NoNameTable, {}, {}},
        ChoiceCase{"records_past_end", withRecordsCut(craft({win(1, u"A")})), 0, FaceNameStatus::NameTableDamaged,
                   {}, {}},
        ChoiceCase{"only_style_names", craft({win(2, u"Regular")}), 0, FaceNameStatus::NoQualifyingRecord, {}, {}},
        ChoiceCase{"every_reason_then_found",
                   craft({win(2, u"Regular"), win(1, std::u16string(u"\0x", 2)), win(1, UNENCODABLE),
                          win(1, std::u16string(16, u'中')), win(4, u"Usable")}),
                   0, FaceNameStatus::Found, {"Usable"},
                   {{0, 1, RecordProblem::NoText}, {0, 2, RecordProblem::NotInCodePage}, {0, 3, RecordProblem::TooLong}}},
        ChoiceCase{"none_usable", craft({win(1, std::u16string(16, u'中')), win(4, std::u16string(17, u'中'))}), 0,
                   FaceNameStatus::NoUsableRecord, {}, {{0, 0, RecordProblem::TooLong}, {0, 1, RecordProblem::TooLong}}},
        // Sorted by language as shipped fonts are: Traditional Chinese first.
        ChoiceCase{"english_then_system_language_then_stored_order",
                   craft({win(1, TRADITIONAL, ZH_TW), win(1, u"WenQuanYi Micro Hei"), win(1, SIMPLIFIED, ZH_CN)}), ZH_CN,
                   FaceNameStatus::Found, {"WenQuanYi Micro Hei", fakeAnsi(SIMPLIFIED), fakeAnsi(TRADITIONAL)}, {}},
        ChoiceCase{"no_system_language_keeps_stored_order",
                   craft({win(1, TRADITIONAL, ZH_TW), win(1, u"WenQuanYi Micro Hei"), win(1, SIMPLIFIED, ZH_CN)}), 0,
                   FaceNameStatus::Found, {"WenQuanYi Micro Hei", fakeAnsi(TRADITIONAL), fakeAnsi(SIMPLIFIED)}, {}},
        ChoiceCase{"system_language_first_without_english",
                   craft({win(1, u"Nihongo", JA), win(1, TRADITIONAL, ZH_TW), win(1, SIMPLIFIED, ZH_CN)}), ZH_CN,
                   FaceNameStatus::Found, {fakeAnsi(SIMPLIFIED), "Nihongo", fakeAnsi(TRADITIONAL)}, {}},
        ChoiceCase{"family_then_typographic_family_then_full",
                   craft({win(4, u"Full"), win(16, u"Typo"), win(1, u"Family")}), 0, FaceNameStatus::Found,
                   {"Family", "Typo", "Full"}, {}},
        ChoiceCase{"each_text_asked_for_once",
                   craft({win(1, u"Same", ZH_CN), win(1, u"Same"), win(4, u"Same")}), ZH_CN, FaceNameStatus::Found,
                   {"Same"}, {}},
        ChoiceCase{"unusable_english_gives_way",
                   craft({win(1, u"Pua" + UNENCODABLE), win(1, SIMPLIFIED, ZH_CN)}), ZH_CN, FaceNameStatus::Found,
                   {fakeAnsi(SIMPLIFIED)}, {{0, 0, RecordProblem::NotInCodePage}}},
        // A string that runs past the end is left out; the others stand.
        ChoiceCase{"damaged_string_skipped", withStringOffset(craft({win(1, u"Lost"), win(4, u"Kept")}), 0, 0xFFF0), 0,
                   FaceNameStatus::Found, {"Kept"}, {}},
        ChoiceCase{"collection_first_font",
                   collection({craft({win(1, u"First")}), craft({win(1, u"Second")})}), 0, FaceNameStatus::Found,
                   {"First"}, {}},
        ChoiceCase{"collection_later_font_when_first_unusable",
                   collection({craft({win(1, UNENCODABLE)}), craft({win(1, u"Second")})}), 0, FaceNameStatus::Found,
                   {"Second"}, {{0, 0, RecordProblem::NotInCodePage}}, 1},
        ChoiceCase{"collection_without_usable_name_says_so_of_its_first",
                   collection({craft({win(1, UNENCODABLE)}), craft({win(2, u"Regular")})}), 0,
                   FaceNameStatus::NoUsableRecord, {}, {{0, 0, RecordProblem::NotInCodePage}}},
        ChoiceCase{"collection_first_font_outside",
                   withFontOffset(collection({craft({win(1, u"First")}), craft({win(1, u"Second")})}), 0, 0xFFFFFFF0u),
                   0, FaceNameStatus::Found, {"Second"}, {}, 1},
        ChoiceCase{"collection_of_no_fonts", withFontCount(collection({craft({win(1, u"First")})}), 0), 0,
                   FaceNameStatus::DamagedCollection, {}, {}},
        ChoiceCase{"collection_list_past_end", withFontCount(collection({craft({win(1, u"First")})}), 0x40000000u), 0,
                   FaceNameStatus::DamagedCollection, {}, {}},
        ChoiceCase{"collection_header_cut", Bytes{'t', 't', 'c', 'f', 0, 1, 0, 0}, 0,
                   FaceNameStatus::DamagedCollection, {}, {}},
        // 100,000 fonts on one directory: read once, not 100,000 times.
        ChoiceCase{"collection_fonts_sharing_a_directory", manyFontsOneDirectory(100000), 0,
                   FaceNameStatus::NoUsableRecord, {}, {{0, 0, RecordProblem::NotInCodePage}}}),
    [](const auto& info) { return std::string(info.param.label); });

// Seventeen double-byte characters convert to 34 bytes. passedOver reports that length along with
// the record's platform 3 and name ID 1.
TEST(ChooseFaceName, TooLongGivesTheConvertedLength)
{
    const Bytes b = craft({win(1, u"黑体中文字体名称测试用的很长的名字")});
    const FaceNameChoice choice = chooseFaceName(b.data(), static_cast<uint32_t>(b.size()), FAKE_CODEC, 0);
    ASSERT_EQ(choice.passedOver.size(), 1u);
    EXPECT_EQ(choice.passedOver[0].ansiBytes, 34u);
    EXPECT_EQ(choice.passedOver[0].record.platformID, 3);
    EXPECT_EQ(choice.passedOver[0].record.nameID, 1);
}

// A crafted font with thousands of distinct names offers the first few: the
// module asks GDI about each name it is offered, at start-up.
TEST(ChooseFaceName, OffersAtMostAFewNames)
{
    // 4000 distinct family names, "N0" to "N3999", in stored order.
    std::vector<Rec> recs;
    for (int i = 0; i < 4000; ++i) {
        const std::string name = "N" + std::to_string(i);
        recs.push_back(win(1, std::u16string(name.begin(), name.end())));
    }
    const Bytes b = craft(recs);
    const FaceNameChoice choice = chooseFaceName(b.data(), static_cast<uint32_t>(b.size()), FAKE_CODEC, 0);
    // Candidates keep stored order and stop at MAX_FACE_CANDIDATES, N0 through N15, while names
    // still lists all 4000 records.
    ASSERT_EQ(choice.candidates.size(), MAX_FACE_CANDIDATES);
    EXPECT_STREQ(choice.candidates.front().faceName, "N0");
    EXPECT_STREQ(choice.candidates.back().faceName, "N15");
    EXPECT_EQ(choice.names.size(), 4000u);
}

// A crafted collection whose fonts hold tens of thousands of records with no
// usable name each: the reading stops once 65,536 records have been read,
// rather than going on through every font.
TEST(ChooseFaceName, CollectionReadingIsBounded)
{
    // Each font holds 40000 style-name records with empty text. Two fonts make 80000 records, over
    // 65536, so the third font is never read and nothing qualifies.
    const Bytes styleNames = craft(std::vector<Rec>(40000, Rec{3, 2, {}}));
    const Bytes b = collection({styleNames, styleNames, craft({win(1, u"Third")})});
    const FaceNameChoice choice = chooseFaceName(b.data(), static_cast<uint32_t>(b.size()), FAKE_CODEC, 0);
    EXPECT_EQ(choice.status, FaceNameStatus::NoQualifyingRecord);
    // Two such fonts are under the bound: the third is read.
    const Bytes small = craft(std::vector<Rec>(30000, Rec{3, 2, {}}));
    const Bytes under = collection({small, small, craft({win(1, u"Third")})});
    const FaceNameChoice read = chooseFaceName(under.data(), static_cast<uint32_t>(under.size()), FAKE_CODEC, 0);
    ASSERT_EQ(read.status, FaceNameStatus::Found);
    EXPECT_EQ(read.font, 2u);
}

// The texts the module's log and the pack tool's check share.
TEST(DescribeFontProblem, CollectionsAndCodePagesAreNamed)
{
    // Two fonts whose only names cannot be converted.
    const Bytes none = collection({craft({win(1, UNENCODABLE)}), craft({win(1, UNENCODABLE)})});
    const FaceNameChoice choice = chooseFaceName(none.data(), static_cast<uint32_t>(none.size()), FAKE_CODEC, 0);
    // The collection text gives the font count and the first font's reason, in the code page
    // passed in.
    EXPECT_EQ(describeFontProblem(FontProblem::Name, choice.status, choice.layout, 936),
              "a collection of 2 fonts, none with a usable name (the first: none of its family or full names can "
              "be asked for in code page 936)");
    const Bytes single = craft({win(1, UNENCODABLE)});
    const FaceNameChoice one = chooseFaceName(single.data(), static_cast<uint32_t>(single.size()), FAKE_CODEC, 0);
    // A single font gets only its reason.
    EXPECT_EQ(describeFontProblem(FontProblem::Name, one.status, one.layout, 1252),
              "none of its family or full names can be asked for in code page 1252");
}

TEST(LanguageForCodePage, ChineseJapaneseAndNone)
{
    // Code pages 936, 950 and 932 map to the Simplified Chinese, Traditional Chinese and Japanese
    // language IDs used above; 1252 and 65001 map to none.
    EXPECT_EQ(languageForCodePage(936), 0x0804);
    EXPECT_EQ(languageForCodePage(950), 0x0404);
    EXPECT_EQ(languageForCodePage(932), 0x0411);
    EXPECT_EQ(languageForCodePage(1252), 0);
    EXPECT_EQ(languageForCodePage(65001), 0);
}

}  // namespace
