// The naming-table reader over generated font files and crafted byte ranges,
// with a fake double-byte converter.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fake_codec.h"
#include "font/name_table.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

INSTANTIATE_TEST_SUITE_P(
    Files, GeneratedFont,
    ::testing::Values(
        FileCase{"plain_family", "basic.ttf", "PalTest Sans"},
        FileCase{"mac_family_first_is_skipped", "mac_first.ttf", "Win Family"},
        FileCase{"full_name_stored_first_wins", "full_first.ttf", "Full Name First"},
        FileCase{"first_language_wins", "two_languages.ttf", "Japanese Entry"},
        FileCase{"zero_length_record_skipped", "zero_length.ttf", "After Empty"},
        FileCase{"unicode_platform_accepted", "unicode_platform.ttf", "Unicode Platform"},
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
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v >> 16));
    put16(b, at + 2, static_cast<uint16_t>(v));
}

Bytes utf16be(const std::u16string& s)
{
    Bytes out;
    for (char16_t u : s) {
        out.push_back(static_cast<uint8_t>(u >> 8));
        out.push_back(static_cast<uint8_t>(u));
    }
    return out;
}

struct Rec {
    uint16_t platform;
    uint16_t nameId;
    Bytes text;
};

Rec win(uint16_t nameId, const std::u16string& s) { return {3, nameId, utf16be(s)}; }

// Layout: offset table, one "head" record, one "name" record, then the
// naming table at NAME_AT, which runs to the end of the bytes.
constexpr size_t NAME_RECORD_AT = 12 + 16;
constexpr size_t NAME_AT = 12 + 2 * 16;

Bytes craft(const std::vector<Rec>& recs)
{
    Bytes b(NAME_AT, 0);
    put16(b, 4, 2);
    std::memcpy(&b[12], "head", 4);
    std::memcpy(&b[NAME_RECORD_AT], "name", 4);
    put32(b, NAME_RECORD_AT + 8, NAME_AT);
    const size_t header = 6 + 12 * recs.size();
    b.resize(NAME_AT + header, 0);
    put16(b, NAME_AT + 2, static_cast<uint16_t>(recs.size()));
    put16(b, NAME_AT + 4, static_cast<uint16_t>(header));
    uint16_t strings = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        const size_t r = NAME_AT + 6 + 12 * i;
        put16(b, r, recs[i].platform);
        put16(b, r + 2, 1);
        put16(b, r + 4, 0x409);
        put16(b, r + 6, recs[i].nameId);
        put16(b, r + 8, static_cast<uint16_t>(recs[i].text.size()));
        put16(b, r + 10, strings);
        strings = static_cast<uint16_t>(strings + recs[i].text.size());
    }
    for (const Rec& r : recs)
        b.insert(b.end(), r.text.begin(), r.text.end());
    put32(b, NAME_RECORD_AT + 12, static_cast<uint32_t>(b.size() - NAME_AT));
    return b;
}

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
    char out[FACE_NAME_CAPACITY] = "untouched";
    EXPECT_FALSE(readFaceName(exact.get(), static_cast<uint32_t>(b.size()), out, sizeof out, FAKE_CODEC));
    EXPECT_STREQ(out, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedDirectory,
    ::testing::Values(
        DamageCase{"no_tables", [](Bytes& b) { put16(b, 4, 0); }},
        DamageCase{"table_records_past_end", [](Bytes& b) { put16(b, 4, 0xFFFF); }},
        DamageCase{"no_name_tag", [](Bytes& b) { std::memcpy(&b[NAME_RECORD_AT], "nam ", 4); }},
        DamageCase{"name_offset_past_end", [](Bytes& b) { put32(b, NAME_RECORD_AT + 8, static_cast<uint32_t>(b.size()) + 1); }},
        DamageCase{"offset_plus_length_wraps",
                   [](Bytes& b) {
                       put32(b, NAME_RECORD_AT + 8, 0xFFFFFFF0u);
                       put32(b, NAME_RECORD_AT + 12, 0x20);
                   }},
        DamageCase{"length_wraps_from_valid_offset", [](Bytes& b) { put32(b, NAME_RECORD_AT + 12, 0xFFFFFFFFu); }},
        DamageCase{"first_name_table_bad_second_good",
                   [](Bytes& b) {
                       // The first record tagged "name" is broken; a good one
                       // after it is not consulted.
                       std::memcpy(&b[12], "name", 4);
                       put32(b, 12 + 8, static_cast<uint32_t>(b.size()));
                       put32(b, 12 + 12, 1);
                   }},
        DamageCase{"naming_table_header_cut",
                   [](Bytes& b) {
                       b.resize(NAME_AT + 3);
                       put32(b, NAME_RECORD_AT + 12, 3);
                   }},
        DamageCase{"no_name_records", [](Bytes& b) { put16(b, NAME_AT + 2, 0); }},
        DamageCase{"name_records_past_end", [](Bytes& b) { put16(b, NAME_AT + 2, 200); }},
        DamageCase{"string_past_end", [](Bytes& b) { put16(b, NAME_AT + 6 + 10, 1); }},
        DamageCase{"string_offset_far_past_end",
                   [](Bytes& b) {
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

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChoice,
    ::testing::Values(
        RecordCase{"odd_length_drops_last_byte", {{3, 1, {0, 'A', 0, 'b', 0}}}, "Ab"},
        RecordCase{"length_one_record_skipped", {{3, 1, {0}}, win(1, u"Next")}, "Next"},
        RecordCase{"leading_nul_record_skipped", {win(1, std::u16string(u"\0Hidden", 7)), win(4, u"Full")}, "Full"},
        RecordCase{"name_stops_at_embedded_nul", {win(1, std::u16string(u"Ab\0cd", 5))}, "Ab"},
        RecordCase{"platform_1_and_2_ignored", {{1, 1, utf16be(u"Mac")}, {2, 1, utf16be(u"Iso")}, win(1, u"Win")}, "Win"},
        RecordCase{"other_name_ids_ignored", {win(2, u"Regular"), win(6, u"PsName"), win(3, u"Unique")}, std::nullopt},
        RecordCase{"unicode_platform_full_name", {{0, 4, utf16be(u"Uni Full")}, win(1, u"Win")}, "Uni Full"},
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
    EXPECT_EQ(std::string(out), std::string(31, 'z'));
}

TEST(ReadFaceName, FailedConversionMeansNoName)
{
    EXPECT_EQ(faceOf(craft({win(1, u"Base"), win(4, u"Full")}), FAILING_CODEC), std::nullopt);
}

// What the pack tool reports: why no name, which record was used, and the
// qualifying records passed over on the way, each with its reason.
struct ChoiceCase {
    const char* label;
    Bytes bytes;
    FaceNameStatus status;
    uint32_t usedIndex;  // when Found
    std::vector<std::pair<uint32_t, RecordProblem>> passedOver;
};

class ChooseFaceName : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseFaceName, ExplainsTheChoice)
{
    const ChoiceCase& c = GetParam();
    std::vector<PassedOver> passed;
    const FaceNameChoice choice = chooseFaceName(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()),
                                                 FAKE_CODEC, &passed);
    EXPECT_EQ(choice.status, c.status);
    if (c.status == FaceNameStatus::Found) {
        EXPECT_EQ(choice.record.index, c.usedIndex);
    }
    std::vector<std::pair<uint32_t, RecordProblem>> got;
    for (const PassedOver& p : passed)
        got.emplace_back(p.record.index, p.problem);
    EXPECT_EQ(got, c.passedOver);
}

Bytes withRecordsCut(Bytes b)
{
    put16(b, NAME_AT + 2, 200);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseFaceName,
    ::testing::Values(
        ChoiceCase{"too_short", Bytes(11, 0), FaceNameStatus::TooShort, 0, {}},
        ChoiceCase{"no_name_table", Bytes(12, 0), FaceNameStatus::NoNameTable, 0, {}},
        ChoiceCase{"records_past_end", withRecordsCut(craft({win(1, u"A")})), FaceNameStatus::NameTableDamaged, 0, {}},
        ChoiceCase{"only_style_names", craft({win(2, u"Regular")}), FaceNameStatus::NoQualifyingRecord, 0, {}},
        ChoiceCase{"every_reason_then_found",
                   craft({win(2, u"Regular"), win(1, std::u16string(u"\0x", 2)), win(1, std::u16string(1, FAKE_UNENCODABLE)),
                          win(1, std::u16string(16, u'中')), win(4, u"Usable")}),
                   FaceNameStatus::Found, 4,
                   {{1, RecordProblem::NoText}, {2, RecordProblem::NotInCodePage}, {3, RecordProblem::TooLong}}},
        ChoiceCase{"none_usable", craft({win(1, std::u16string(16, u'中')), win(4, std::u16string(17, u'中'))}),
                   FaceNameStatus::NoUsableRecord, 0,
                   {{0, RecordProblem::TooLong}, {1, RecordProblem::TooLong}}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChooseFaceName, TooLongGivesTheConvertedLength)
{
    std::vector<PassedOver> passed;
    const Bytes b = craft({win(1, u"黑体中文字体名称测试用的很长的名字")});
    chooseFaceName(b.data(), static_cast<uint32_t>(b.size()), FAKE_CODEC, &passed);
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].ansiBytes, 34u);
    EXPECT_EQ(passed[0].record.platformID, 3);
    EXPECT_EQ(passed[0].record.nameID, 1);
}

}  // namespace
