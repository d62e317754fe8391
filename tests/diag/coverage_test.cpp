/*
 * Tests the coverage tool. readHarvest turns harvest JSON lines into unique records and names each
 * damaged line it skips. coverageReport sorts the shown ids against a translation table and writes
 * a human or JSON report, plus a to-do list when a to-do path is set. runCoverageCommand does the
 * file work around that: it refuses a to-do path that is also an input, and it merges into an
 * existing to-do file instead of replacing it. The harvests are built with line(), and several
 * tests share the same TABLE.
 */
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "coverage.h"

namespace {

// The table load keeps the first 1001, so 1001 and 1002 count as translated and 2000 is never
// shown. Loading stops at the member "7", whose value is a number, so the 1003 after it is not in
// the table.
const char TABLE[] = R"({"1001": "你好", "1002": "再见", "1001": "dup", "2000": "never shown", "7": 3, "1003": "after the stop"})";

std::string line(int id, const std::string& text, bool translated)
{
    return "{\"id\": " + std::to_string(id) + ", \"text\": \"" + text + "\", \"translated\": " +
           (translated ? "true" : "false") + "}\n";
}

TEST(ReadHarvest, MergedSessionsCountEachIdOnceKeepingTheFirstText)
{
    // The five lines carry the ids 1001, 1004, 1004, 1003, 1001, which give three records in
    // first-seen order; 1004 keeps its first text, and h.lines still counts all five.
    const std::string session1 = line(1001, "こんにちは", true) + line(1004, "一", false);
    const std::string session2 = line(1004, "another text", false) + line(1003, "三", false) +
                                 line(1001, "こんにちは", true);
    const HarvestFile h = readHarvest(session1 + session2);
    EXPECT_EQ(h.lines, 5u);
    ASSERT_EQ(h.records.size(), 3u);
    EXPECT_EQ(h.records[0].id, 1001);
    EXPECT_EQ(h.records[1].id, 1004);
    EXPECT_EQ(h.records[1].text, "一");
    EXPECT_EQ(h.records[2].id, 1003);
    EXPECT_TRUE(h.skipped.empty());
}

TEST(ReadHarvest, DamagedLinesAreSkippedAndNamed)
{
    struct Case {
        const char* label;
        std::string bytes;
        size_t records;
        // The skipped line's 1-based number.
        size_t skippedLine;  // 0: none skipped
        const char* why;
    };
    const Case cases[] = {
        {"last line cut by a killed game", line(1, "a", false) + "{\"id\": 2, \"te", 1, 2, "cut short"},
        {"cut line, then the next session's lines", line(1, "a", false) + "{\"id\": 2\n" + line(3, "c", true),
         2, 2, "not a JSON object"},
        {"id that is not whole", "{\"id\": 1.5, \"text\": \"a\"}\n" + line(2, "b", false), 1, 1, "id"},
        {"id out of range", "{\"id\": 4294967296, \"text\": \"a\"}\n", 0, 1, "id"},
        {"text missing", "{\"id\": 1}\n" + line(2, "b", false), 1, 1, "text"},
        {"Windows line breaks and blank lines", "\r\n{\"id\": 1, \"text\": \"a\"}\r\n\n  \n", 1, 0, ""},
        {"empty file", "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const HarvestFile h = readHarvest(c.bytes);
        EXPECT_EQ(h.records.size(), c.records);
        // Windows breaks and blank or space-only lines count neither as records nor as skips, and
        // an empty file gives neither.
        if (c.skippedLine == 0) {
            EXPECT_TRUE(h.skipped.empty());
            continue;
        }
        ASSERT_EQ(h.skipped.size(), 1u);
        EXPECT_EQ(h.skipped[0].first, c.skippedLine);
        EXPECT_NE(h.skipped[0].second.find(c.why), std::string::npos) << h.skipped[0].second;
    }
}

TEST(Coverage, SplitsShownIdsByTheTableAndListsTheUnseen)
{
    // 1003 is in the file but after a non-string value, so the module never
    // loads it: it is untranslated. The harvest's own flag is stale (1002).
    const std::string harvest = line(1003, "三", false) + line(1001, "一", false) + line(1002, "二", false) +
                                line(5, "五 \\\"q\\\"", false) + line(1001, "一", true);
    CoverageOptions options;
    options.json = true;
    options.todoPath = "todo.json";
    std::ostringstream out, err;
    std::string todo;
    ASSERT_EQ(coverageReport(harvest, TABLE, options, out, err, &todo), 0);
    cJSON* report = cJSON_Parse(out.str().c_str());
    ASSERT_NE(report, nullptr) << out.str();
    // Entries under a key may be objects with an "id" member or bare numbers; the lambda reads
    // both.
    auto ids = [&](const char* key) {
        std::vector<int> v;
        const cJSON* item;
        cJSON_ArrayForEach(item, cJSON_GetObjectItem(report, key))
            v.push_back(cJSON_IsObject(item) ? cJSON_GetObjectItem(item, "id")->valueint : item->valueint);
        return v;
    };
    EXPECT_EQ(cJSON_GetObjectItem(report, "shown")->valueint, 4);
    EXPECT_EQ(cJSON_GetObjectItem(report, "harvest_lines")->valueint, 5);
    EXPECT_EQ(ids("translated"), (std::vector<int>{1001, 1002}));
    EXPECT_EQ(ids("untranslated"), (std::vector<int>{1003, 5}));
    EXPECT_EQ(ids("not_seen"), (std::vector<int>{2000}));
    cJSON_Delete(report);

    // The to-do list: untranslated ids in the order the game showed them,
    // with their source text, ready to be filled in.
    cJSON* list = cJSON_Parse(todo.c_str());
    ASSERT_NE(list, nullptr) << todo;
    ASSERT_EQ(cJSON_GetArraySize(list), 2);
    // The to-do file is one object whose member names are the ids as strings and whose values are
    // the source texts.
    EXPECT_STREQ(list->child->string, "1003");
    EXPECT_STREQ(list->child->valuestring, "三");
    EXPECT_STREQ(list->child->next->string, "5");
    // The harvest's JSON escapes decode to real quotes, and the to-do file keeps those decoded
    // quotes.
    EXPECT_STREQ(list->child->next->valuestring, "五 \"q\"");
    cJSON_Delete(list);
}

TEST(Coverage, HumanReportAndBadTable)
{
    std::ostringstream out, err;
    std::string todo;
    ASSERT_EQ(coverageReport(line(1002, "二", false) + line(9, "九", false) + "{\"id\"", TABLE, {}, out, err, &todo), 0);
    EXPECT_NE(out.str().find("shown by the game: 2 ids"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("untranslated: 1\n    9  九"), std::string::npos) << out.str();
    // The two ids are 1001 and 2000; 1002 was shown.
    EXPECT_NE(out.str().find("table ids never shown: 2"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("line 3 skipped: cut short"), std::string::npos) << err.str();
    EXPECT_TRUE(todo.empty());

    std::ostringstream out2, err2;
    // A trailing comma makes the table invalid JSON, which fails the whole report with status 1.
    EXPECT_EQ(coverageReport(line(1, "a", false), "{\"1\": \"a\",}", {}, out2, err2, &todo), 1);
    EXPECT_NE(err2.str().find("not valid JSON"), std::string::npos);
}

// What a translator's own tools leave: empty cells, a harvest PowerShell
// re-saved as UTF-16, a long table played in part.
TEST(Coverage, EmptyTextsUtf16HarvestsAndLongRuns)
{
    // Ids 2 and 4 have empty texts, so they count as untranslated and are flagged as blank lines
    // in the game.
    const std::string table = R"({"1": "一", "2": "", "3": "三", "4": ""})";
    const std::string harvest = line(1, "a", true) + line(2, "b", false) + line(4, "d", false);
    // UTF-16 LE with its mark, as PowerShell 5's `cat a b > all` writes it.
    std::string wide = "\xFF\xFE";
    // Appending a NUL after each byte gives valid UTF-16 LE only because this harvest is plain
    // ASCII.
    for (char c : harvest)
        wide += std::string{c, '\0'};
    for (const std::string& h : {harvest, wide}) {
        SCOPED_TRACE(h.size() == harvest.size() ? "UTF-8" : "UTF-16 LE");
        std::ostringstream out, err;
        CoverageOptions options;
        options.todoPath = "todo.json";
        std::string todo;
        ASSERT_EQ(coverageReport(h, table, options, out, err, &todo), 0);
        EXPECT_NE(out.str().find("translated:   1\n  untranslated: 2 (2 of them empty in the table: shown as blank "
                                 "lines)\n    2  b\n    4  d\n"),
                  std::string::npos)
            << out.str();
        EXPECT_EQ(err.str().find("skipped"), std::string::npos) << err.str();
        // A UTF-16 harvest is still read with no line skipped, but it gets a note on err; a UTF-8
        // harvest leaves err empty.
        EXPECT_EQ(err.str().empty(), h.size() == harvest.size()) << err.str();
        // The tab after the colon shows that the to-do file is written in indented form.
        EXPECT_NE(todo.find("\"4\":\t\"d\""), std::string::npos) << todo;
    }

    // 2,000 ids never shown: runs, wrapped for a console.
    std::string big = "{";
    // 2001 ids from 1..2003 plus 7000 and 7001 make 2003 in the table, and 5 is not among them, so
    // 2002 are never shown. The expected list shows that a run of two consecutive ids, 7000 and
    // 7001, is printed as two ids rather than as a range.
    for (int id = 1; id <= 2003; ++id)
        if (id != 1001 && id != 1003)
            big += (big.size() > 1 ? ",\"" : "\"") + std::to_string(id) + "\":\"x\"";
    big += ",\"7000\":\"y\",\"7001\":\"z\"}";
    std::ostringstream out, err;
    ASSERT_EQ(coverageReport(line(5, "e", true), big, {}, out, err, nullptr), 0);
    EXPECT_NE(out.str().find("table ids never shown: 2002 (lines not reached yet, or ids the game does not have)\n"
                             "    1\u20134, 6\u20131000, 1002, 1004\u20132003, 7000, 7001\n"),
              std::string::npos)
        << out.str();
    // Ids with gaps everywhere wrap into lines of at most 79 characters.
    std::string gaps = "{";
    // 200 even ids with no runs: the list has to wrap over several indented lines.
    for (int id = 2; id <= 400; id += 2)
        gaps += (gaps.size() > 1 ? ",\"" : "\"") + std::to_string(id) + "\":\"x\"";
    gaps += "}";
    std::ostringstream wrapped, err3;
    ASSERT_EQ(coverageReport(line(5, "e", true), gaps, {}, wrapped, err3, nullptr), 0);
    // 15 is the length of "does not have)\n", so the list starts just after the heading.
    const std::string list = wrapped.str().substr(wrapped.str().find("does not have)\n") + 15);
    size_t lines = 0;
    // end - at is a line's length without its break.
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        EXPECT_LE(end - at, 79u) << list;
        EXPECT_EQ(list.compare(at, 4, "    "), 0) << list;
    }
    EXPECT_GT(lines, 5u) << list;
    EXPECT_NE(list.find("    2, 4, 6, "), std::string::npos) << list;
    EXPECT_NE(list.find(" 398, 400\n"), std::string::npos) << list;

    std::ostringstream out2, err2;
    std::string wideTable = "\xFF\xFE";
    for (char c : table)
        wideTable += std::string{c, '\0'};
    // A UTF-16 table is refused with status 1, while a UTF-16 harvest is accepted.
    EXPECT_EQ(coverageReport(harvest, wideTable, {}, out2, err2, nullptr), 1);
    EXPECT_NE(err2.str().find("the table is UTF-16 LE, not UTF-8"), std::string::npos) << err2.str();
}

}  // namespace

namespace {

TEST(CoverageCommand, ATodoPathThatIsAnInputIsRefusedAndTheInputKept)
{
    const std::string dir = ::testing::TempDir();
    const std::string harvest = dir + "coverage_test_harvest", table = dir + "coverage_test_table.json";
    const std::string bytes = line(9, "九", false);
    std::ofstream(harvest, std::ios::binary) << bytes;
    std::ofstream(table, std::ios::binary) << TABLE;
    for (const std::string& target : {harvest, table}) {
        SCOPED_TRACE(target);
        // Status 2 in both cases means the refusal happens before anything is written over the
        // input named twice.
        std::string a0 = "coverage", a1 = harvest, a2 = table, a3 = "--todo", a4 = target;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data()};
        EXPECT_EQ(runCoverageCommand(5, argv), 2);
    }
    std::ifstream in(harvest, std::ios::binary);
    // The harvest is compared byte for byte to prove it was not written over.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    std::remove(harvest.c_str());
    std::remove(table.c_str());
}

}  // namespace

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The pointers into all stay valid because all is not resized after they are taken.
int coverage(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"coverage"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    return runCoverageCommand(static_cast<int>(argv.size()), argv.data());
}

// Reprints JSON without whitespace so that comparisons ignore formatting; input that does not
// parse gives "(not JSON)".
std::string compact(const std::string& json)
{
    cJSON* item = cJSON_Parse(json.c_str());
    char* printed = item ? cJSON_PrintUnformatted(item) : nullptr;
    std::string text = printed ? printed : "(not JSON)";
    cJSON_free(printed);
    cJSON_Delete(item);
    return text;
}

// The to-do file is the translator's work once they fill it in: a second
// run merges into it instead of writing it over.
TEST(CoverageCommand, ATodoFileIsMergedNeverWrittenOver)
{
    const std::string dir = ::testing::TempDir();
    const std::string harvest = dir + "coverage_merge_harvest", table = dir + "coverage_merge_table.json",
                      todo = dir + "coverage_merge_todo.json";
    // Starts with no to-do file, so the first run creates it.
    std::remove(todo.c_str());
    std::ofstream(harvest, std::ios::binary) << line(1, "一", false) + line(2, "二", false) + line(3, "三", false);
    std::ofstream(table, std::ios::binary) << R"j({"1001": "x"})j";
    // The table knows only 1001, so ids 1, 2 and 3 all land in the new file.
    ASSERT_EQ(coverage({harvest, table, "--todo", todo}), 0);
    EXPECT_EQ(compact(fileText(todo)), R"j({"1":"一","2":"二","3":"三"})j");

    // The translator fills in line 1; the table now translates 3; the next
    // session shows 1, 3 and a new 4, but not 2.
    std::ofstream(todo, std::ios::binary) << R"j({"1": "一 (translated)", "2": "二", "3": "三"})j";
    std::ofstream(table, std::ios::binary) << R"j({"3": "叁"})j";
    std::ofstream(harvest, std::ios::binary) << line(1, "一", false) + line(3, "三", false) + line(4, "四", false);
    ASSERT_EQ(coverage({harvest, table, "--todo", todo}), 0);
    // 1 keeps the translator's text. 3 leaves because the table now translates it, and 4 is added
    // with its source text. 2 was not shown this time but stays, after the ids shown in this run.
    EXPECT_EQ(compact(fileText(todo)), R"j({"1":"一 (translated)","4":"四","2":"二"})j");

    const struct {
        const char* label;
        const char* old;
        bool force;
        int status;
        const char* after;  // compact JSON, or the old text kept
    } cases[] = {
        {"not a JSON object: left alone", "[1, 2]", false, 1, "[1, 2]"},
        {"a value that is not text: left alone", R"j({"1": 5})j", false, 1, R"j({"1": 5})j"},
        {"text after the root object: left alone", R"j({"1": "MY ONE"}
{"2": "MY TWO"})j", false, 1, R"j({"1": "MY ONE"}
{"2": "MY TWO"})j"},
        {"two names for one id: left alone", R"j({"1": "一", "01": "MY ONE"})j", false, 1,
         R"j({"1": "一", "01": "MY ONE"})j"},
        {"--force replaces it", "[1, 2]", true, 0, R"j({"1":"一","4":"四"})j"},
    };
    // An existing file that is not a plain object of unique id-to-text members ends with status 1
    // and is left byte for byte; "1" and "01" count as one id. With --force it is replaced by a
    // fresh list, and its old content is lost.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::ofstream(todo, std::ios::binary) << c.old;
        std::vector<std::string> args = {harvest, table, "--todo", todo};
        if (c.force)
            args.push_back("--force");
        EXPECT_EQ(coverage(args), c.status);
        // A failed run is checked against the raw bytes, because a kept file need not be compact
        // JSON.
        EXPECT_EQ(c.status == 0 ? compact(fileText(todo)) : fileText(todo), c.after);
    }

    // A to-do path that is there but cannot be read is not "no file yet".
    const std::string unreadable = dir + "coverage_merge_unreadable.json";
    // A directory at the to-do path exists but cannot be read as a file, so the run stops with
    // status 1 rather than creating the file.
    std::filesystem::create_directory(unreadable);
    testing::internal::CaptureStderr();
    EXPECT_EQ(coverage({harvest, table, "--todo", unreadable}), 1);
    // runCoverageCommand writes its messages to the process's stderr, which is why they are
    // captured here.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot be read; left alone"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(unreadable));
    std::filesystem::remove(unreadable);
    for (const std::string& f : {harvest, table, todo})
        std::remove(f.c_str());
}

}  // namespace
