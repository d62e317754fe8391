// packtool check: each kind of finding, both outputs, and the exit status.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
#include "font_cmap.h"
#include "json_members.h"
#include "text/json_syntax.h"
#include "text/translation_table.h"

namespace {

// Stays empty when main gets no argument; an empty path gives readBytes no bytes, and a
// FontCoverage of no bytes does not load, so the font tests then fail on loaded().
std::string fontPath;  // written by gen_cmap_font.py; given on the command line

// A file that cannot be opened gives an empty vector, since both stream iterators then compare
// equal at once.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "kind id line" per finding, in report order.
struct Report {
    // What checkTranslationText returns: 0 when nothing is lost (warnings included), 1 when
    // something would be lost.
    int status;
    std::vector<std::string> findings;
    // Both stay -1 when the report does not parse; members counts the root object's members,
    // loaded the texts that would load, so a repeated id gives 2 and 1.
    long members = -1, loaded = -1;
    // The report's "lost" flag; EachKindOfFinding expects it set exactly when status is 1.
    bool lost = false;
    // The JSON report as written, printed in failure messages.
    std::string raw;
};

// Runs the check with JSON output and reduces each finding to one string: its kind, then " id", "
// @line", ":column" and " xcount" for each field the finding carries. For example,
// {"kind":"not-a-string","id":2,"line":2,"count":3} becomes "not-a-string 2 @2 x3". The code page
// defaults to 936, and a font is checked only when one is given.
Report checkJson(const std::string& json, uint32_t codePage = 936, const FontCoverage* font = nullptr)
{
    CheckOptions options;
    options.codePage = codePage;
    options.json = true;
    options.font = font;
    options.fontLabel = "FONT.TTF";
    std::ostringstream out;
    Report r;
    r.status = checkTranslationText(json, "STRINGS.JSON", options, out);
    r.raw = out.str();
    cJSON* root = cJSON_Parse(r.raw.c_str());
    // A report that does not parse is recorded as a failure without stopping the test, and the
    // Report keeps its defaults.
    EXPECT_NE(root, nullptr) << "the JSON report parses: " << r.raw;
    if (!root)
        return r;
    // cJSON keeps numbers as doubles; they are truncated to long for comparison.
    r.members = static_cast<long>(cJSON_GetObjectItem(root, "members")->valuedouble);
    r.loaded = static_cast<long>(cJSON_GetObjectItem(root, "loaded")->valuedouble);
    r.lost = cJSON_IsTrue(cJSON_GetObjectItem(root, "lost"));
    const cJSON* f;
    // Fields a finding lacks are left out of its string, so a finding about the whole file, such
    // as malformed-json on an empty file, is its kind alone.
    cJSON_ArrayForEach(f, cJSON_GetObjectItem(root, "findings")) {
        std::string s = cJSON_GetObjectItem(f, "kind")->valuestring;
        if (const cJSON* id = cJSON_GetObjectItem(f, "id"))
            s += " " + std::to_string(static_cast<long>(id->valuedouble));
        if (const cJSON* line = cJSON_GetObjectItem(f, "line"))
            s += " @" + std::to_string(static_cast<long>(line->valuedouble));
        if (const cJSON* column = cJSON_GetObjectItem(f, "column"))
            s += ":" + std::to_string(static_cast<long>(column->valuedouble));
        if (const cJSON* count = cJSON_GetObjectItem(f, "count"))
            s += " x" + std::to_string(static_cast<long>(count->valuedouble));
        r.findings.push_back(s);
    }
    cJSON_Delete(root);
    return r;
}

using Kinds = std::vector<std::string>;

TEST(Check, EachKindOfFinding)
{
    // 700 copies of U+4E2D. The 400-character prefix taken below is 3 × 400 bytes of this UTF-8
    // string: it is 800 bytes in code page 936 but 1,200 in 65001. That is why it fits the
    // 1023-byte area only in 936.
    const std::string han700 = [] {
        std::string s;
        for (int i = 0; i < 700; ++i)
            s += "中";
        return s;
    }();
    // status is 1 exactly when something would be lost, and loaded counts the texts that would
    // load; a walk stopped by a non-string keeps only the members before it.
    struct Case {
        const char* label;
        std::string json;
        uint32_t codePage;
        Kinds findings;
        int status;
        long loaded;
    } cases[] = {
        {"clean table", "{\n\"1\":\"中文\",\n\"2\":\"plain\"}", 936, {}, 0, 2},
        {"repeated id: the later one is lost", "{\"5\":\"a\",\n\"5\":\"b\"}", 936, {"duplicate-id 5 @2"}, 1, 1},
        {"012 and ' 12' are filed under 12 and repeat it", "{\"12\":\"a\",\"012\":\"b\",\" 12\":\"c\"}", 936,
         {"id-not-plain 12 @1", "duplicate-id 12 @1", "id-not-plain 12 @1", "duplicate-id 12 @1"}, 1, 1},
        {"a name without digits is only a warning", "{\"abc\":\"x\",\"+7\":\"y\"}", 936,
         {"id-not-plain 0 @1", "id-not-plain 7 @1"}, 0, 2},
        {"non-string stops the walk; the rest is dropped", "{\"1\":\"a\",\n\"2\":3,\n\"3\":\"c\",\n\"4\":\"d\"}", 936,
         {"not-a-string 2 @2 x3"}, 1, 1},
        {"nested value stops too", "{\"1\":{\"x\":\"y\"},\"2\":\"b\"}", 936, {"not-a-string 1 @1 x2"}, 1, 0},
        {"escaped U+0000", R"({"1":"ab\u0000cd"})", 936, {"nul 1 @1"}, 1, 1},
        {"bad \\u digit decodes to U+0000", R"({"1":"ab\u00G0cd"})", 936, {"nul 1 @1"}, 1, 1},
        {"escaped backslash before u0000 is text", R"({"1":"ab\\u0000cd"})", 936, {}, 0, 1},
        {"raw NUL byte in the string", std::string("{\"1\":\"ab\0cd\"}", 13), 936, {"nul 1 @1"}, 1, 1},
        {"character 936 lacks", "{\"1\":\"ｱ\"}", 936, {"unencodable 1 @1"}, 1, 1},
        {"character 932 lacks", "{\"1\":\"€\"}", 932, {"unencodable 1 @1"}, 1, 1},
        {"65001 encodes everything", "{\"1\":\"ｱ€ก\"}", 65001, {}, 0, 1},
        {"malformed UTF-8", "{\"1\":\"a\xFF\"}", 65001, {"malformed-utf8 1 @1"}, 1, 1},
        {"too long once encoded", "{\"1\":\"" + han700 + "\"}", 936, {"too-long 1 @1"}, 1, 1},
        {"fits in 936 but not in 65001", "{\"1\":\"" + han700.substr(0, 3 * 400) + "\"}", 65001,
         {"too-long 1 @1"}, 1, 1},
        {"same text fits in 936", "{\"1\":\"" + han700.substr(0, 3 * 400) + "\"}", 936, {}, 0, 1},
        {"malformed JSON", "{\"1\":\"a\",", 936, {"malformed-json @1:10"}, 1, 0},
        {"empty file", "", 936, {"malformed-json"}, 1, 0},
        {"array at the root", "[\"a\"]", 936, {"root-not-object"}, 1, 0},
        {"empty object", "{}", 936, {"no-members"}, 0, 0},
        {"a stray '}' closes the object early", "{\"1\":\"一\",\"2\":\"二\"},\"3\":\"三\",\"4\":\"四\"}", 936,
         {"after-root @1:18"}, 1, 2},
        {"a second root object below the first", "{\"1\":\"a\"}\n\n{\"2\":\"b\"}\n", 936, {"after-root @3:1"}, 1, 1},
        {"a word after the root", "{\"1\":\"a\"} x", 936, {"after-root @1:11"}, 1, 1},
        {"after an empty object", "{}\n}", 936, {"no-members", "after-root @2:1"}, 1, 0},
        {"white space, control bytes and NUL after the root are nothing",
         std::string("{\"1\":\"a\"}\r\n\t \x0c\0\n", 16), 936, {}, 0, 1},
        {"lines after a multi-line value", "{\"1\":[\n1,\n2],\n\"2\":\"x\",\n\"2\":\"y\"}", 936,
         {"not-a-string 1 @1 x3"}, 1, 0},
    };
    for (const auto& c : cases) {
        const Report r = checkJson(c.json, c.codePage);
        EXPECT_EQ(r.findings, c.findings) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label;
        // No case here has status 2, so lost must follow status 1 exactly: warnings-only cases
        // carry status 0 and no loss.
        EXPECT_EQ(r.lost, c.status == 1) << c.label;
        EXPECT_EQ(r.loaded, c.loaded) << c.label;
    }
}

// Writes each UTF-16 code unit as two bytes in the chosen order, after U+FEFF unless mark is
// false. For example, U+4E2D becomes 2D 4E little-endian or 4E 2D big-endian, and the mark becomes
// FF FE or FE FF.
std::string utf16(const std::u16string& text, bool bigEndian, bool mark = true)
{
    std::string out;
    for (char16_t c : (mark ? u"\uFEFF" : u"") + text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// What a translator's editor or spreadsheet leaves in the table: each gives
// one finding naming its cause, or none.
TEST(Check, TheTranslatorsSaves)
{
    // "{"1":"中文，你好。","2":"再见"}" in GBK, and Japanese in Shift-JIS
    // (表 ends in 0x5C, a backslash to the JSON reader).
    const std::string gbk = "{\"1\":\"\xD6\xD0\xCE\xC4\xA3\xAC\xC4\xE3\xBA\xC3\xA1\xA3\",\n\"2\":\"\xD4\xD9\xBC\xFB\"}";
    const std::string sjis = "{\"1\":\"\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\",\"2\":\"\x95\x5C\x8E\xA6\"}";
    // A UTF-32 LE mark, then "{" and "}" as four-byte units. The explicit length of 12 keeps the
    // NUL bytes, at which a C-string constructor would stop.
    const std::string utf32 = std::string("\xFF\xFE\0\0{\0\0\0}\0\0\0", 12);
    struct Case {
        const char* label;
        std::string json;
        Kinds findings;
        int status;
        long loaded;
    } cases[] = {
        {"Notepad's Unicode: UTF-16 LE", utf16(u"{\"1\":\"中文\"}", false), {"encoding"}, 1, 0},
        {"UTF-16 BE", utf16(u"{\"1\":\"中文\"}", true), {"encoding"}, 1, 0},
        {"UTF-16 LE without a byte-order mark", utf16(u"{\"1\":\"中文\"}", false, false), {"encoding"}, 1, 0},
        {"UTF-32 LE", utf32, {"encoding"}, 1, 0},
        {"UTF-8 with a byte-order mark and CR LF", "\xEF\xBB\xBF{\r\n\"1\":\"中文\",\r\n\"2\":\"好\"\r\n}\r\n", {}, 0, 2},
        {"GBK: one finding at its first byte", gbk, {"encoding @1:7"}, 1, 2},
        {"GBK after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + gbk, {"encoding @1:7"}, 1, 2},
        {"Shift-JIS, which the reader cannot even parse", sjis, {"encoding @1:7"}, 1, 0},
        {"one GBK text pasted into a UTF-8 table stays that text's",
         "{\"1\":\"中文中文中文\",\n\"2\":\"\xD6\xD0\",\n\"3\":\"你好你好\"}", {"malformed-utf8 2 @2"}, 1, 3},
        {"an empty text: a warning naming its id", "{\"1\":\"a\",\n\"2\":\"\"}", {"empty 2 @2"}, 0, 2},
        {"empty texts in a row fold into one", "{\"1\":\"\",\n\"2\":\"\",\n\"3\":\"\",\n\"4\":\"d\",\n\"5\":\"\"}",
         {"empty 1 @1 x3", "empty 5 @5"}, 0, 5},
        {"a repeated empty id is only a repeat", "{\"1\":\"a\",\"1\":\"\"}", {"duplicate-id 1 @1"}, 1, 1},
        {"\\u0000 first is a NUL, not an empty text", R"({"1":"\u0000"})", {"nul 1 @1"}, 1, 1},
        {"a name with bytes that are not UTF-8", "{\"a\xFF\":\"x\"}", {"id-not-plain 0 @1"}, 0, 1},
    };
    for (const auto& c : cases) {
        const Report r = checkJson(c.json);
        // The raw report is printed on failure, to show which finding came instead.
        EXPECT_EQ(r.findings, c.findings) << c.label << "\n" << r.raw;
        EXPECT_EQ(r.status, c.status) << c.label;
        EXPECT_EQ(r.loaded, c.loaded) << c.label;
    }

    // What the one finding says, and that the file's bytes never reach the report.
    struct Message {
        const char* label;
        std::string json;
        const char* says;
    } messages[] = {
        {"UTF-16 LE", utf16(u"{}", false),
         "S.JSON: the file is UTF-16 LE (Notepad calls it \"Unicode\"), not UTF-8: the module reads nothing of it; "
         "save it as UTF-8"},
        {"UTF-16 without a mark", utf16(u"{\"1\":\"a\"}", false, false), "UTF-16 LE (Notepad calls it \"Unicode\"), without a byte-order mark"},
        {"GBK", gbk,
         "S.JSON:1:7: the file is not UTF-8: it looks like GBK (code page 936; Notepad calls it \"ANSI\"): "
         "2 of 2 texts would show as garbage; save it as UTF-8"},
        {"Shift-JIS", sjis,
         "it looks like Shift-JIS (code page 932; Notepad calls it \"ANSI\"); as saved it does not even read as JSON "
         "(the reader stops at line 1), so nothing of it is loaded"},
        {"a name with a byte that is not UTF-8", "{\"a\xFF\":\"x\"}", "(name \"a\\xFF\")"},
        {"\\uZZZZ is named as written", R"({"1":"ab\uZZZZcd"})",
         "\"\\uZZZZ\" is not a \\u escape (\\u and four hexadecimal digits); the reader takes it as U+0000, which "
         "ends the text: 2 characters before it are kept"},
        {"empty text", "{\"7\":\"\"}", "S.JSON:1: id 7: warning: the translation is empty: the game shows a blank line"},
        {"a run of empty texts", "{\n\"7\":\"\",\n\"8\":\"\"}",
         "S.JSON:2: id 7: warning: empty translations, ids 7\u20138: members 1\u20132 (2 members, lines 2\u20133) are empty"},
        {"a stopped walk names what it drops once", "{\n\"1\":\"a\",\n\"2\":null,\n\"3\":\"c\",\n\"4\":\"d\"}",
         "S.JSON:3: id 2: the value is not a string, so the load stops here: members 2\u20134 (3 members, lines 3\u20135) "
         "are dropped\nS.JSON: 4 members"},
        {"a character the code page lacks, once for all its uses", "{\"1\":\"ｱｱ\",\"2\":\"a\",\"3\":\"ｱ\"}",
         "S.JSON:1: id 1: code page 936 cannot encode U+FF71 'ｱ': 3 uses in 2 texts (ids 1, 3); each comes out as a "
         "substitute\nS.JSON: 3 members"},
        {"the last member stops it", "{\n\"1\":\"a\",\n\"2\":5}", "stops here: member 2 (line 3) is dropped"},
    };
    for (const auto& m : messages) {
        std::ostringstream out;
        CheckOptions options;
        checkTranslationText(m.json, "S.JSON", options, out);
        EXPECT_NE(out.str().find(m.says), std::string::npos) << m.label << "\n" << out.str();
        // Valid UTF-8 never contains the bytes 0xFE or 0xFF, and the output holds no NUL. Any of
        // the three therefore means bytes of the UTF-16 or UTF-32 file, or of a name such as
        // "a\xFF", were copied through instead of escaped.
        for (char c : out.str())
            EXPECT_TRUE(c != '\0' && c != '\xFF' && c != '\xFE') << m.label << ": raw bytes in\n" << out.str();
    }
}

TEST(Check, TooLongSaysWhereTheTextIsCut)
{
    std::string json = "{\"1\":\"a";
    for (int i = 0; i < 600; ++i)
        json += "中";
    json += "\"}";
    std::ostringstream out;
    CheckOptions options;
    EXPECT_EQ(checkTranslationText(json, "S.JSON", options, out), 1);
    // 1 + 2*600 bytes in 936; the area takes 1023 and the NUL: "a" and 511
    // whole characters.
    EXPECT_NE(out.str().find("1201 bytes in code page 936"), std::string::npos) << out.str();
    // 601 characters (the 'a' and 600 U+4E2D) less the 512 kept gives 89 dropped; byte 1023 ends
    // the 511th U+4E2D, since 1 + 2 × 511 = 1023.
    EXPECT_NE(out.str().find("cut after byte 1023 (character 512), 89 characters dropped"), std::string::npos)
        << out.str();
}

// The edge of the host's text area: a text that fills the area before the
// NUL loads whole, one byte more is cut, in a double-byte code page and in
// UTF-8 alike.
TEST(Check, TooLongFromOneBytePastTheTextArea)
{
    // The most bytes a text may take once encoded, its NUL not counted.
    const size_t limit = maxStoredTextLength();
    // Bytes `n` once encoded: as many U+4E2D as fit (`width` bytes each),
    // ASCII for the rest.
    const auto encodedAs = [](size_t n, size_t width) {
        std::string s;
        for (size_t i = 0; i < n / width; ++i)
            s += "中";
        return s + std::string(n % width, 'a');
    };
    struct Case {
        const char* label;
        uint32_t codePage;
        size_t bytes;
        Kinds findings;
    } cases[] = {
        {"936, the whole area", 936, limit, {}},
        {"936, one byte past it", 936, limit + 1, {"too-long 1 @1"}},
        {"65001, the whole area", 65001, limit, {}},
        {"65001, one byte past it", 65001, limit + 1, {"too-long 1 @1"}},
    };
    for (const Case& c : cases) {
        // Width 3 in UTF-8 and 2 in code page 936: the bytes U+4E2D takes in each.
        const std::string text = encodedAs(c.bytes, c.codePage == 65001 ? 3 : 2);
        const Report r = checkJson("{\"1\":\"" + text + "\"}", c.codePage);
        EXPECT_EQ(r.findings, c.findings) << c.label;
        EXPECT_EQ(r.status, c.findings.empty() ? 0 : 1) << c.label;
        // A text that is too long is cut, not dropped, so it still loads whether or not it fits.
        EXPECT_EQ(r.loaded, 1) << c.label;
    }
}

TEST(Check, TextAfterTheRootNamesTheIdsItHolds)
{
    std::ostringstream out;
    CheckOptions options;
    // The root closes after member 1, so the two members after it, ids 3 and 4, are counted and
    // named as never loading, with a hint about an early '}'.
    EXPECT_EQ(checkTranslationText("{\"1\":\"a\"}\n,\"3\":\"c\",\n\"4\":\"d\"}", "S.JSON", options, out), 1);
    EXPECT_NE(out.str().find("S.JSON:2:1: text after the root object's closing '}' is ignored: 2 members in it "
                             "(ids 3, 4) never load; is a '}' above closing the object early?"),
              std::string::npos)
        << out.str();
    std::ostringstream second;
    // A whole second object gets the other hint, to merge it into the first, and the singular
    // "member" and "loads".
    EXPECT_EQ(checkTranslationText("{\"1\":\"a\"}\n{\"2\":\"b\"}", "S.JSON", options, second), 1);
    EXPECT_NE(second.str().find("S.JSON:2:1: text after the root object's closing '}' is ignored: 1 member in it "
                                "(id 2) never loads; merge the second object into the first"),
              std::string::npos)
        << second.str();
}

TEST(Check, SyntaxErrorsSayWhereAndWhatWasExpected)
{
    // A 3,001-line table whose line 3,000 lacks its comma.
    std::string big = "{\n";
    for (int i = 1; i < 2999; ++i)
        big += "\"" + std::to_string(i) + "\": \"t\",\n";
    big += "\"2999\": \"x\"\n\"3000\": \"y\"}";
    // line and column are where the one finding points, columns counted in characters after any
    // byte-order mark; expected is a substring of the text message.
    struct Case {
        const char* label;
        std::string json;
        long line, column;
        const char* expected;
    } cases[] = {
        {"missing comma on the last line", big, 3001, 1, "expected ',' or '}' after the member on line 3000 (is a comma missing?), found '\"'"},
        {"comma after the last member", "{\"1\":\"a\",\r\n}", 1, 9,
         "a comma after the last member: JSON allows none before the '}' on line 2; remove the ','"},
        {"comma after the last array element", "{\"1\":[1,2, ]}", 1, 10, "a comma after the last element"},
        {"a line comment", "{\n// chapter 1\n\"1\":\"a\"}", 2, 1, "found a comment ('//'): JSON has no comments"},
        {"a comment after a member", "{\"1\":\"a\" /* to do */}", 1, 10, "found a comment ('/*')"},
        {"a byte that is not UTF-8 is escaped", "{\"1\":\xFF}", 1, 6, "found '\\xFF'"},
        {"missing colon", "{\"1\" \"a\"}", 1, 6, "expected ':' after the member name"},
        {"string never closed: blamed where it opens", "{\"1\":\"abc\n}", 1, 6, "expected a closing '\"' for the string that starts here, found '\"'"},
        {"escape JSON lacks", "{\"1\":\"a\\q\"}", 1, 8, "an escape JSON has"},
        {"\\u with three digits before the quote", "{\"1\":\"\\u12\"}", 1, 7, "four hexadecimal digits"},
        {"second half of a surrogate alone", "{\"1\":\"\\udc00\"}", 1, 7,
         "\\udc00 is the second half of a surrogate pair with no first half: expected \\uD800 to \\uDBFF before it"},
        {"first half of a surrogate alone", "{\"1\":\"\\ud800x\"}", 1, 13,
         "expected a second \\u escape (\\uDC00 to \\uDFFF) after \\ud800, the first half of a surrogate pair, found 'x'"},
        {"first half followed by a non-low escape", "{\"1\":\"\\ud800\\u0041\"}", 1, 13,
         "expected the second half of a surrogate pair (\\uDC00 to \\uDFFF) after \\ud800, found \\u0041"},
        {"bare word", "{\"1\":hello}", 1, 6, "expected a value"},
        {"lone minus", "{\"1\":-}", 1, 6, "expected a number"},
        {"array without comma", "{\"1\":[1 2]}", 1, 9, "expected ',' or ']'"},
        {"only white space", " \n ", 2, 2, "expected a value (a string in double quotes, a number, an object, an array, true, false or null), found the end of the file"},
        {"cut off after a name", "{\n\"1\":", 2, 5, "found the end of the file"},
        {"columns count characters, not bytes", "{\"一二\":\"a\" \"b\"}", 1, 11, "is a comma missing?"},
        {"a byte-order mark takes no column", "\xEF\xBB\xBF{\"1\" 2}", 1, 6, "expected ':'"},
        {"full-width colon typed with a Chinese input method", "{\"1\"：\"一\"}", 1, 5, "expected ':' after the member name, found '：'"},
        {"curly quotes around a value", "{\"1\":“一”}", 1, 6, "found '“'"},
        {"control byte where a value goes", "{\"1\":\x7F}", 1, 6, "found the byte 0x7F"},
        {"nesting deeper than the reader takes", "{\"1\":" + std::string(1000, '[') + std::string(1000, ']') + "}", 1,
         1005, "no deeper nesting"},
    };
    // Each text is checked twice: the JSON report must hold a single malformed-json finding at
    // that position, and the text output must hold the message.
    for (const auto& c : cases) {
        const Report r = checkJson(c.json);
        ASSERT_EQ(r.findings.size(), 1u) << c.label << r.raw;
        // For {"一二":"a" "b"} the column is 11, the second value's opening quote counted in
        // characters; counted in bytes it would be 15.
        EXPECT_EQ(r.findings[0], "malformed-json @" + std::to_string(c.line) + ":" + std::to_string(c.column)) << c.label;
        EXPECT_EQ(r.status, 1) << c.label;

        std::ostringstream text;
        CheckOptions options;
        checkTranslationText(c.json, "S.JSON", options, text);
        EXPECT_NE(text.str().find(c.expected), std::string::npos) << c.label << "\n" << text.str();
        // rfind from position 0 only matches at the start, so the output must begin with file,
        // line, column and the "not valid JSON" prefix.
        EXPECT_EQ(text.str().rfind("S.JSON:" + std::to_string(c.line) + ":" + std::to_string(c.column) +
                                   ": not valid JSON, nothing is loaded: ", 0),
                  0u)
            << c.label << "\n" << text.str();
    }
}

TEST(JsonSyntax, AgreesWithTheReaderOnWhatParses)
{
    // The reader's leniencies (leading zeros, text strtod takes, control
    // bytes, "\u" with bad digits, NUL as white space) must not be blamed,
    // and whatever the reader refuses must be.
    const std::string texts[] = {
        "{\"1\":\"a\"}", "{\"1\":01}", "{\"1\":1.5e3}", "{\"1\":1.2.3}", "{\"1\":+1}", "{\"1\":\"\\u00G0\"}",
        "{\"1\":\"a\tb\"}", std::string("{\"1\":\"a\"\0,\"2\":\"b\"}", 17), "{\"1\":[true,false,null]}",
        "{\"1\":nul}", "{\"1\":\"\\ud83d\\ude00\"}", "[1,]", "{\"a\":{}}", "\xEF\xBB\xBF{}", "{\"1\":\"a\"}}",
        "{\"1\":-1e}", "{\"1\":[[]]", "\"just a string\"", "{\"1\":\"x\\",
        "{\"" + std::string(3000, 'a') + "\":\"" + std::string(3000, '\\') + "\"}",
        // The deepest nesting the reader takes, with a number inside, and one deeper.
        std::string(1000, '[') + "1" + std::string(1000, ']'),
        std::string(1001, '[') + "1" + std::string(1001, ']'),
    };
    for (const auto& t : texts) {
        // Every prefix too: a file cut short anywhere.
        for (size_t cut = 1; cut <= t.size(); ++cut) {
            const std::string_view text(t.data(), cut);
            // The length bounds the parse to the cut, since a prefix is not NUL-terminated where
            // it ends, and an embedded NUL must be seen as the reader sees it.
            cJSON* parsed = cJSON_ParseWithLength(text.data(), text.size());
            JsonSyntaxError e;
            // findJsonSyntaxError must report an error exactly when cJSON refuses the same bytes,
            // in both directions.
            EXPECT_EQ(findJsonSyntaxError(text, e), parsed == nullptr) << "\"" << text << "\"";
            cJSON_Delete(parsed);
        }
    }
}

TEST(Check, CountsReadAsEnglish)
{
    CheckOptions options;
    std::ostringstream one, many;
    checkTranslationText("{\"1\":\"a\\u0000b\",\"2\":3,\"3\":\"c\"}", "S.JSON", options, one);
    EXPECT_NE(one.str().find("3 members, 1 text loaded"), std::string::npos) << one.str();
    EXPECT_NE(one.str().find("\\u0000 ends the text: 1 character before it is kept"), std::string::npos) << one.str();
    EXPECT_NE(one.str().find("members 2\u20133 (2 members, line 1) are dropped"), std::string::npos) << one.str();
    // One member with two characters kept: the singular "member" beside the plural "characters".
    checkTranslationText("{\"1\":\"ab\\u0000\"}", "S.JSON", options, many);
    EXPECT_NE(many.str().find("1 member, 1 text loaded"), std::string::npos) << many.str();
    EXPECT_NE(many.str().find("2 characters before it are kept"), std::string::npos) << many.str();
    // A finding about the whole document has no empty line field.
    std::ostringstream empty;
    checkTranslationText("", "S.JSON", options, empty);
    // The output must begin with "S.JSON: " and no line number, a finding about the whole file.
    EXPECT_EQ(empty.str().rfind("S.JSON: the file is empty", 0), 0u) << empty.str();
}

TEST(Check, FontWithoutAGlyph)
{
    // The ASSERT stops the test when the font did not load, since every case would then fail for
    // that alone.
    const FontCoverage font(readBytes(fontPath));
    ASSERT_TRUE(font.loaded()) << fontPath;
    struct Case {
        const char* label;
        std::string json;
        uint32_t codePage;
        Kinds findings;
    } cases[] = {
        {"every glyph there", "{\"1\":\"中文 ok\"}", 936, {}},
        {"a Han character the font lacks", "{\"1\":\"中字\"}", 936, {"missing-glyph 1 @1"}},
        {"supplementary character from format 12", R"({"1":"\ud840\udc00"})", 65001, {}},
        {"supplementary character the font lacks", R"({"1":"\ud840\udc01"})", 65001, {"missing-glyph 1 @1"}},
        {"control characters are not drawn", "{\"1\":\"a\\nb\\t\"}", 936, {}},
        {"unencodable is reported once, not as a glyph", "{\"1\":\"ｱ\"}", 936, {"unencodable 1 @1"}},
    };
    // The last case checks order: a character the code page cannot encode is reported as
    // unencodable only, not also as a missing glyph.
    for (const auto& c : cases) {
        const Report r = checkJson(c.json, c.codePage, &font);
        EXPECT_EQ(r.findings, c.findings) << c.label;
    }
}

TEST(FontCoverage, FormatsAndDamage)
{
    const std::vector<uint8_t> bytes = readBytes(fontPath);
    const FontCoverage font(bytes);
    struct Case {
        const char* label;
        char32_t c;
        bool has;
    } cases[] = {
        {"ASCII", U'A', true}, {"space", U' ', true}, {"Han", U'中', true},
        {"Han not mapped", U'字', false}, {"beyond the BMP", 0x20000, true},
        {"next to it", 0x20001, false}, {"U+FFFF", 0xFFFF, false}, {"DEL", 0x7F, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(font.hasGlyph(c.c), c.has) << c.label;

    // Cut short anywhere: a glyph the whole font lacks never appears from
    // bytes past the cut, and a font that did not load has no glyph at all.
    for (size_t size = 0; size <= bytes.size(); size += size + 7 < bytes.size() ? 7 : 1) {
        const FontCoverage cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
        for (const auto& c : cases) {
            const bool has = cut.hasGlyph(c.c);
            EXPECT_FALSE(has && !c.has) << c.label << " at size " << size;
            EXPECT_FALSE(has && !cut.loaded()) << c.label << " at size " << size;
            // Only the uncut font must match every expectation exactly; a cut one may lose glyphs.
            if (size == bytes.size()) {
                EXPECT_EQ(has, c.has) << c.label << " uncut";
            }
        }
    }
    // Neither an empty buffer nor 64 bytes of 0xFF loads.
    EXPECT_FALSE(FontCoverage({}).loaded());
    EXPECT_FALSE(FontCoverage(std::vector<uint8_t>(64, 0xFF)).loaded());
}

TEST(JsonMembers, SpansAndNulEscapes)
{
    const auto members = scanRootMembers("\xEF\xBB\xBF{\n\"1\" : \"a\\\"b\",\n\"2\":{\"x\":\"}\"},\n\"3\":[1,\"]\"], \"4\":-1.5e3}");
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].line, 2u);
    EXPECT_EQ(members[0].value, "a\\\"b");
    EXPECT_TRUE(members[0].valueIsString);
    EXPECT_FALSE(members[1].valueIsString);
    EXPECT_EQ(members[2].line, 4u);
    EXPECT_EQ(members[3].line, 4u);

    struct Case {
        const char* label;
        std::string raw;
        bool nul;
    } cases[] = {
        {"no escape", "abc", false},       {"\\u0000", "a\\u0000", true},
        {"\\u0041", "\\u0041", false},     {"escaped backslash", "\\\\u0000", false},
        {"bad hex digit", "\\u00x1", true}, {"raw NUL", std::string("a\0", 2), true},
        {"short escape at end", "\\u00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rawStringHasNul(c.raw), c.nul) << c.label;
}

class CheckCommand : public ::testing::Test {
protected:
    // Prepends "check" as argv[0] and captures stdout into out and stderr into err, replacing what
    // the previous run left.
    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "check");
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(&a[0]);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = runCheckCommand(static_cast<int>(argv.size()), argv.data());
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    // In a folder of the test's own: suites of two checkouts may run at once,
    // and the working folder may be the source tree.
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() /
              ("check_command_test." + std::to_string(std::random_device()()));
        std::filesystem::create_directories(dir);
    }
    // Removes the folder and every file write put in it.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = dir / name;
        // Binary mode keeps the bytes unchanged, with no CR added before LF on Windows.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    std::filesystem::path dir;
    std::string out, err;
};

TEST_F(CheckCommand, ExitStatusAndOutputs)
{
    const std::string clean = write("check_clean.json", "{\"1\":\"中文\"}");
    const std::string lossy = write("check_lossy.json", "{\"1\":\"a\",\n\"1\":\"b\"}");
    const std::string notFont = write("check_not_a_font.ttf", "not a font at all");

    // 0 for a clean table, 1 when something would be lost, and 2 for each bad invocation below.
    EXPECT_EQ(run({clean}), 0);
    EXPECT_NE(out.find("nothing would be lost"), std::string::npos) << out;
    EXPECT_EQ(run({lossy}), 1);
    EXPECT_NE(out.find("check_lossy.json:2: id 1: id 1 repeats the member on line 1"), std::string::npos) << out;
    EXPECT_EQ(run({lossy, "--json"}), 1);
    // --json may follow the file; the output is then a JSON object.
    EXPECT_EQ(out.front(), '{');
    // Options may also come before the file.
    EXPECT_EQ(run({"--codepage", "65001", clean, "--font", fontPath}), 0) << err;

    struct Case {
        const char* label;
        std::vector<std::string> args;
    } usage[] = {
        {"no file", {}},
        {"two files", {clean, lossy}},
        {"unknown option", {clean, "--verbose"}},
        {"code page without value", {clean, "--codepage"}},
        {"code page not a number", {clean, "--codepage", "gbk"}},
        {"code page without converter", {clean, "--codepage", "4242"}},
        {"missing file", {"no_such_file.json"}},
        {"missing font", {clean, "--font", "no_such_font.ttf"}},
        {"font without a cmap", {clean, "--font", notFont}},
    };
    for (const auto& c : usage) {
        EXPECT_EQ(run(c.args), 2) << c.label;
        // Each refusal must say why on stderr.
        EXPECT_FALSE(err.empty()) << c.label;
    }

    std::ostringstream json;
    // Called directly with JSON output, the report names the code page 936 in formatted cJSON
    // printing (a tab after the colon); a missing file gives 2.
    EXPECT_EQ(checkTranslationFile(lossy, true, json), 1);
    EXPECT_NE(json.str().find("\"codePage\":\t936"), std::string::npos) << json.str();
    std::ostringstream none;
    EXPECT_EQ(checkTranslationFile("no_such_file.json", false, none), 2);
}

}  // namespace

int main(int argc, char** argv)
{
    // InitGoogleTest removes its own flags from argv first, so argv[1] is the font path whatever
    // gtest flags are passed with it.
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        fontPath = argv[1];
    return RUN_ALL_TESTS();
}
