// packtool check --font: the face name the module will use, reported with
// the module's own choice over the generated fonts, through the tool's code
// page converters.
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

std::vector<uint8_t> fontFile(const std::string& name)
{
    std::ifstream in(std::string(FONT_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct FaceCase {
    const char* label;
    const char* file;
    uint32_t codePage;
    const char* face;                  // nullptr: not registered
    std::vector<std::string> skipped;  // problem kinds of the passed-over records, in order
};

class ReportFontFace : public ::testing::TestWithParam<FaceCase> {};

TEST_P(ReportFontFace, NamesTheFaceOrWhyNone)
{
    const FaceCase& c = GetParam();
    const auto page = CodePage::open(c.codePage);
    ASSERT_TRUE(page) << c.codePage;
    const std::vector<uint8_t> font = fontFile(c.file);
    ASSERT_FALSE(font.empty()) << c.file;

    const FontFaceReport r = reportFontFace(font, *page);
    EXPECT_EQ(r.registered, c.face != nullptr);
    if (c.face) {
        EXPECT_EQ(r.face, c.face);
        // What the module stores is the face in the code page.
        std::string expected;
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
        kinds.push_back(s.entry.problem == RecordProblem::TooLong         ? "too-long"
                        : s.entry.problem == RecordProblem::NotInCodePage ? "not-in-code-page"
                                                                          : "empty");
        EXPECT_FALSE(s.text.empty() && s.entry.problem != RecordProblem::NoText) << s.message;
    }
    EXPECT_EQ(kinds, c.skipped);
}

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
        FaceCase{"damaged", "name_past_end.ttf", 936, nullptr, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The check command's own output, human and JSON, and its verdict.
struct CheckRun {
    int status;
    std::string out;
};

CheckRun check(const std::string& fontName, bool json)
{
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
    EXPECT_NE(good.out.find("FONT.TTF: the module registers the font under the face \"PalTest Hei\" from name record 3 "
                            "(family name, Windows platform, language 0x0409)"),
              std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("FONT.TTF: warning: name record 0 (family name, Windows platform, language 0x0804) "
                            "\"黑体中文字体名称测试用的很长的名字\" is passed over: it is 34 bytes in code page 936"),
              std::string::npos)
        << good.out;

    // The font is useless to the module: the check fails and says why.
    const CheckRun bad = check("long_chinese.ttf", false);
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find("FONT.TTF: the module will not register the font: none of its family or full names can "
                           "be asked for in code page 936; every font the game makes falls back to \"SimHei\""),
              std::string::npos)
        << bad.out;
}

TEST(CheckFont, JsonCarriesTheChoice)
{
    for (const char* file : {"long_chinese_english.ttf", "long_chinese.ttf"}) {
        const CheckRun run = check(file, true);
        std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(run.out.c_str()), cJSON_Delete);
        ASSERT_TRUE(root) << run.out;
        const cJSON* font = cJSON_GetObjectItemCaseSensitive(root.get(), "font");
        ASSERT_TRUE(cJSON_IsObject(font)) << run.out;
        const bool registered = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(font, "registered"));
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
            EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(font, "faceBytes")),
                         "50616c5465737420486569");
            const cJSON* record = cJSON_GetObjectItemCaseSensitive(font, "record");
            EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(record, "index")), 3);
        } else {
            EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(font, "reason"))) << run.out;
            EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(font, "face"), nullptr);
        }
    }
}

}  // namespace
