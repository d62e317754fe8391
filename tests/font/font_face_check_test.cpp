// packtool check --font: the face name the module will use, reported with
// the module's own choice over the generated fonts and the fonts translators
// ship, through the tool's code page converters; and the characters the
// font lacks, one finding each.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "code_page.h"
#include "font_cmap.h"
#include "font_face.h"

namespace {

// Reads the whole file. A missing file yields an empty vector, which the test then rejects with
// the file's name.
std::vector<uint8_t> fontFile(const std::string& name)
{
    std::ifstream in(std::string(FONT_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One font file under one code page, with the outcome the module's face choice must give.
struct FaceCase {
    const char* label;
    const char* file;
    uint32_t codePage;
    const char* face;                  // nullptr: not registered
    std::vector<std::string> skipped;  // problem kinds of the passed-over records, in order
    // Faces the report lists after the chosen one, in the order given.
    std::vector<std::string> fallbacks = {};
    uint32_t collectionFonts = 0;      // 0: not a collection
};

class ReportFontFace : public ::testing::TestWithParam<FaceCase> {};

TEST_P(ReportFontFace, NamesTheFaceOrWhyNone)
{
    const FaceCase& c = GetParam();
    // A code page that cannot be opened stops the case before any font is read.
    const auto page = CodePage::open(c.codePage);
    ASSERT_TRUE(page) << c.codePage;
    const std::vector<uint8_t> font = fontFile(c.file);
    ASSERT_FALSE(font.empty()) << c.file;

    // Runs the module's face choice over the font bytes, converting names through this code page.
    const FontFaceReport r = reportFontFace(font, *page);
    EXPECT_EQ(r.registered, c.face != nullptr);
    if (c.face) {
        EXPECT_EQ(r.face, c.face);
        // What the module stores is the face in the code page.
        std::string expected;
        // Rebuilds the expected stored bytes one character at a time: decode a UTF-8 character,
        // encode its code point in the page, then skip ch.length bytes. The encode result is
        // dereferenced without a check, so every character of a chosen face is expected to encode.
        for (size_t at = 0; at < r.face.size();) {
            const Utf8Char ch = decodeUtf8(r.face, at);
            expected += *page->encode(ch.codePoint);
            at += ch.length;
        }
        EXPECT_EQ(r.faceBytes, expected);
        EXPECT_TRUE(r.reason.empty());
    } else {
        EXPECT_FALSE(r.reason.empty());
    }
    std::vector<std::string> kinds;
    for (const auto& s : r.passedOver) {
        // Any problem other than the two named here is labelled "empty".
        kinds.push_back(s.entry.problem == RecordProblem::TooLong         ? "too-long"
                        : s.entry.problem == RecordProblem::NotInCodePage ? "not-in-code-page"
                                                                          : "empty");
        // A passed-over record may have empty text only when its problem is NoText.
        EXPECT_FALSE(s.text.empty() && s.entry.problem != RecordProblem::NoText) << s.message;
    }
    EXPECT_EQ(kinds, c.skipped);
    EXPECT_EQ(r.fallbacks, c.fallbacks);
    // Non-collection files count as 0 fonts, matching the default of collectionFonts.
    EXPECT_EQ(r.layout.kind == FontFileKind::Collection ? r.layout.fontCount : 0u, c.collectionFonts);
}

// All ten Chinese names of the collection are skipped under code page 1252.
const std::vector<std::string> WQY_CHINESE_SKIPPED(10, "not-in-code-page");

// Each case is named by its label. In long_ascii the expected face is 31 bytes, and in
// long_chinese the passed-over name is 17 Chinese characters, that is 34 bytes in 936.
INSTANTIATE_TEST_SUITE_P(
    Files, ReportFontFace,
    ::testing::Values(
        FaceCase{"plain", "basic.ttf", 936, "PalTest Sans", {}},
        FaceCase{"chinese_in_936", "chinese.ttf", 936, "测试黑体", {}},
        FaceCase{"chinese_in_1252", "chinese.ttf", 1252, nullptr, {"not-in-code-page"}},
        FaceCase{"chinese_in_utf8", "chinese.ttf", 65001, "测试黑体", {}},
        FaceCase{"long_chinese_only", "long_chinese.ttf", 936, nullptr, {"too-long"}},
        FaceCase{"long_chinese_then_english", "long_chinese_english.ttf", 936, "PalTest Hei", {"too-long", "too-long"}},
        FaceCase{"long_ascii_by_first_31", "long_ascii.ttf", 936, "An Extremely Long Family Name U", {}},
        FaceCase{"zero_length_record", "zero_length.ttf", 936, "After Empty", {}},
        FaceCase{"no_qualifying", "no_qualifying.ttf", 936, nullptr, {}},
        FaceCase{"damaged", "name_past_end.ttf", 936, nullptr, {}},
        FaceCase{"english_before_japanese", "two_languages.ttf", 932, "English Entry", {}, {"Japanese Entry"}},
        // As Debian ships them (scripts/fetch-fonts.sh).
        FaceCase{"wqy_collection_936", "../real/wqy-microhei.ttc", 936, "WenQuanYi Micro Hei", {},
                 {"文泉驿微米黑", "文泉驛微米黑"}, 2},
        FaceCase{"wqy_first_font_alone_936", "../real/wqy-microhei-0.ttf", 936, "WenQuanYi Micro Hei", {},
                 {"文泉驿微米黑", "文泉驛微米黑"}},
        // Big5 has no simplified 驿: those names are passed over.
        FaceCase{"wqy_first_font_alone_950", "../real/wqy-microhei-0.ttf", 950, "WenQuanYi Micro Hei",
                 std::vector<std::string>(4, "not-in-code-page"), {"文泉驛微米黑"}},
        FaceCase{"wqy_collection_1252", "../real/wqy-microhei.ttc", 1252, "WenQuanYi Micro Hei", WQY_CHINESE_SKIPPED,
                 {}, 2},
        FaceCase{"uming_collection", "../real/uming.ttc", 936, "AR PL UMing CN", {}, {}, 4}),
    [](const auto& info) { return std::string(info.param.label); });

// The check command's own output, human and JSON, and its verdict.
struct CheckRun {
    // 0 when the check passes, 1 when it fails, as the tests below expect.
    int status;
    std::string out;
};

// Checks a one-member table whose only text is "abc", so the output is mostly the font report.
CheckRun check(const std::string& fontName, bool json)
{
    // If the font does not load, the failure is recorded but the check still runs.
    const FontCoverage coverage(fontFile(fontName));
    EXPECT_TRUE(coverage.loaded()) << fontName;
    CheckOptions options;
    options.json = json;
    options.font = &coverage;
    options.fontLabel = "FONT.TTF";
    std::ostringstream out;
    const int status = checkTranslationText("{\"1\":\"abc\"}", "STRINGS.JSON", options, out);
    return {status, out.str()};
}

TEST(CheckFont, HumanOutputNamesFaceOrReason)
{
    const CheckRun good = check("long_chinese_english.ttf", false);
    EXPECT_EQ(good.status, 0) << good.out;
    // Record 3 is chosen after the two long Chinese records before it are passed over.
    EXPECT_NE(good.out.find("FONT.TTF: the module registers the font under the face \"PalTest Hei\" from name record 3 "
                            "(family name, Windows platform, language 0x0409)"),
              std::string::npos)
        << good.out;
    // 34 bytes exceeds what the module accepts, so record 0 is reported as passed over with its
    // byte count.
    EXPECT_NE(good.out.find("FONT.TTF: warning: name record 0 (family name, Windows platform, language 0x0804) "
                            "\"黑体中文字体名称测试用的很长的名字\" is passed over: it is 34 bytes in code page 936"),
              std::string::npos)
        << good.out;

    // The font is useless to the module: the check fails and says why.
    const CheckRun bad = check("long_chinese.ttf", false);
    // A font the module cannot register makes the whole check fail, though the table itself is
    // fine.
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("FONT.TTF: the module will not register the font: none of its family or full names can "
                           "be asked for in code page 936; every font the game makes falls back to \"SimHei\""),
              std::string::npos)
        << bad.out;
}

TEST(CheckFont, CollectionIsDescribedWithItsFallbacks)
{
    // For a collection, the report names the font index as well as the record.
    const CheckRun run = check("../real/wqy-microhei.ttc", false);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("FONT.TTF: the module registers the font under the face \"WenQuanYi Micro Hei\" from font 0 "
                           "of the collection, name record 19 (family name, Windows platform, language 0x0409)\n"
                           "FONT.TTF: should GDI not realize the font by that face, the module asks for "
                           "\"文泉驿微米黑\", then \"文泉驛微米黑\"\n"),
              std::string::npos)
        << run.out;
}

// One finding per character the font lacks, at its first use, with how often
// and where it is used: a table full of dashes gives one line, not one per
// text.
TEST(CheckFont, MissingCharactersAreReportedOncePerCharacter)
{
    const FontCoverage coverage(fontFile("basic.ttf"));
    CheckOptions options;
    options.font = &coverage;
    options.fontLabel = "FONT.TTF";
    // The em dash appears once in id 1 and twice in id 2, giving 3 uses in 2 texts. The ellipsis
    // appears in ids 1, 3, 4, 5, 6 and 7, giving 6 uses in 6 texts.
    const std::string table = "{\"1\": \"a—b…\",\n\"2\": \"——\",\n\"3\": \"x…\",\n\"4\": \"…\",\n\"5\": \"…\",\n"
                              "\"6\": \"…\",\n\"7\": \"…中\"}";
    std::ostringstream text;
    // Missing glyphs count as something lost, so the status is 1.
    EXPECT_EQ(checkTranslationText(table, "STRINGS.JSON", options, text), 1);
    const std::string expected =
        "STRINGS.JSON:1: id 1: FONT.TTF has no glyph for U+2014 '—': 3 uses in 2 texts (ids 1, 2)\n"
        "STRINGS.JSON:1: id 1: FONT.TTF has no glyph for U+2026 '…': 6 uses in 6 texts (first ids 1, 3, 4, 5, 6)\n"
        "STRINGS.JSON: 7 members, 7 texts loaded in code page 936; something would be lost\n";
    EXPECT_NE(text.str().find(expected), std::string::npos) << text.str();

    options.json = true;
    std::ostringstream json;
    checkTranslationText(table, "STRINGS.JSON", options, json);
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(json.str().c_str()), cJSON_Delete);
    ASSERT_TRUE(root) << json.str();
    const cJSON* findings = cJSON_GetObjectItemCaseSensitive(root.get(), "findings");
    // Exactly two findings, in the same order as the human output, so index 1 is the ellipsis.
    ASSERT_EQ(cJSON_GetArraySize(findings), 2) << json.str();
    const cJSON* ellipsis = cJSON_GetArrayItem(findings, 1);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(ellipsis, "kind")), "missing-glyph");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(ellipsis, "character")), 0x2026);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(ellipsis, "uses")), 6);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(ellipsis, "texts")), 6);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(ellipsis, "id")), 1);
    const cJSON* ids = cJSON_GetObjectItemCaseSensitive(ellipsis, "ids");
    // The ids list holds five entries, like the human "first ids", ending with 6.
    ASSERT_EQ(cJSON_GetArraySize(ids), 5);
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetArrayItem(ids, 4)), 6);
}

TEST(CheckFont, JsonCarriesTheChoice)
{
    // Both fonts begin with the same 34-byte Chinese record (language 0x804), so the first
    // passed-over entry is the same for both.
    for (const char* file : {"long_chinese_english.ttf", "long_chinese.ttf"}) {
        const CheckRun run = check(file, true);
        std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(run.out.c_str()), cJSON_Delete);
        ASSERT_TRUE(root) << run.out;
        const cJSON* font = cJSON_GetObjectItemCaseSensitive(root.get(), "font");
        ASSERT_TRUE(cJSON_IsObject(font)) << run.out;
        const bool registered = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(font, "registered"));
        // The table text itself loses nothing, so "lost" is true exactly when the font is not
        // registered.
        EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root.get(), "lost")), !registered) << file;
        const cJSON* passed = cJSON_GetObjectItemCaseSensitive(font, "passedOver");
        ASSERT_TRUE(cJSON_IsArray(passed));
        const cJSON* first = cJSON_GetArrayItem(passed, 0);
        ASSERT_TRUE(first) << run.out;
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(first, "problem")), "too-long");
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(first, "bytes")), 34);
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(first, "languageID")), 0x804);
        if (registered) {
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(font, "face")), "PalTest Hei");
            // faceBytes is hex, two digits per byte. An ASCII face encodes to its own ASCII codes,
            // so this is the hex of "PalTest Hei".
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(font, "faceBytes")),
                         "50616c5465737420486569");
            const cJSON* record = cJSON_GetObjectItemCaseSensitive(font, "record");
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(record, "index")), 3);
        } else {
            EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(font, "reason"))) << run.out;
            // An unregistered report carries a reason and no face member.
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(font, "face"), nullptr);
        }
    }
}

}  // namespace
