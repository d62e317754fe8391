/*
 * Tests the diagnostics building blocks. LogSink is a size-capped log that writes through a writer
 * function, which FakeFile fills in memory. harvestLine encodes one harvest record as a JSON line,
 * and HarvestQueue queues each id once, within line, byte and file budgets. summarizeTable and
 * describeTable count and explain what a STRINGS.JSON load keeps or drops, and preferredImageBase
 * reads a PE32 header within the bounds given. failnew budgets make allocations fail on purpose,
 * to check that a failed offer leaves the id free for a later offer.
 */
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "diag/harvest_queue.h"
#include "diag/log_sink.h"
#include "diag/pe_base.h"
#include "text/table_summary.h"
#include "support/failing_new.h"

namespace {

// A file in memory behind the sink's writer seam; `failAfter` writes
// succeed, then every one fails.
struct FakeFile {
    std::string bytes;
    int writes = 0;
    int failAfter = -1;
    // Static so it fits the sink's plain function-pointer seam; the FakeFile arrives as the
    // context.
    static bool write(void* context, const char* data, size_t size)
    {
        auto* self = static_cast<FakeFile*>(context);
        // Once writes reaches failAfter, every call fails without being counted; -1 never fails.
        if (self->failAfter >= 0 && self->writes >= self->failAfter)
            return false;
        ++self->writes;
        self->bytes.append(data, size);
        return true;
    }
};

// A last piece without a break fails the test but is still returned, so later checks can show it.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "a line without its line break";
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(LogSink, NeverGrowsPastTheLimitAndEndsWithTheStopLine)
{
    struct Case {
        const char* label;
        uint64_t existing;
        size_t lineLength;
    };
    const Case cases[] = {
        {"empty file, short lines", 0, 40},
        {"empty file, long lines", 0, 4000},
        {"file half full", LogSink::LIMIT / 2, 100},
        {"room for exactly the stop line", LogSink::LIMIT - LogSink::STOP_LINE.size(), 10},
        {"room for one line and the stop line", LogSink::LIMIT - LogSink::STOP_LINE.size() - 11, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FakeFile file;
        LogSink sink;
        sink.start(c.existing, FakeFile::write, &file);
        const std::string line(c.lineLength, 'x');
        int accepted = 0;
        // append refuses a line that would leave no room for the stop line; at that point it
        // writes the stop line and goes inactive.
        while (sink.append(line))
            ++accepted;
        EXPECT_FALSE(sink.active());
        EXPECT_LE(c.existing + file.bytes.size(), LogSink::LIMIT);
        // size() counts the existing bytes plus everything written since start.
        EXPECT_EQ(sink.size(), c.existing + file.bytes.size());
        const std::vector<std::string> lines = linesOf(file.bytes);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back() + "\n", LogSink::STOP_LINE);
        EXPECT_EQ(lines.size(), static_cast<size_t>(accepted) + 1);
        // Once stopped, nothing more is written.
        const size_t before = file.bytes.size();
        EXPECT_FALSE(sink.append("late"));
        EXPECT_EQ(file.bytes.size(), before);
    }
}

TEST(LogSink, FileTooFullForTheStopLineGetsNothing)
{
    FakeFile file;
    LogSink sink;
    // One byte short of room for the stop line, so start leaves the sink inactive and writes
    // nothing at all.
    sink.start(LogSink::LIMIT - LogSink::STOP_LINE.size() + 1, FakeFile::write, &file);
    EXPECT_FALSE(sink.active());
    EXPECT_FALSE(sink.append("x"));
    EXPECT_EQ(file.writes, 0);
}

TEST(LogSink, EachLineIsOneWriteWithItsBreaksBlanked)
{
    FakeFile file;
    LogSink sink;
    sink.start(0, FakeFile::write, &file);
    ASSERT_TRUE(sink.append("font: face \"A\nB\r\""));
    ASSERT_TRUE(sink.append(""));
    EXPECT_EQ(file.writes, 2);
    // Each line break and carriage return inside a line becomes a space, which keeps one entry per
    // line; an empty line still writes its "\n".
    EXPECT_EQ(file.bytes, "font: face \"A B \"\n\n");
}

TEST(LogSink, AFailedWriteEndsTheLogSilently)
{
    FakeFile file;
    // The first write succeeds and every later one fails.
    file.failAfter = 1;
    LogSink sink;
    sink.start(0, FakeFile::write, &file);
    EXPECT_TRUE(sink.append("one"));
    EXPECT_FALSE(sink.append("two"));
    EXPECT_FALSE(sink.active());
    file.failAfter = -1;
    // Writes would succeed again, but a stopped sink stays stopped.
    EXPECT_FALSE(sink.append("three"));
    EXPECT_EQ(file.bytes, "one\n");
}

// Parses one harvest line back; fails the test when it is not one.
std::string textOfLine(const std::string& line, int* id, bool* translated)
{
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    cJSON* item = cJSON_Parse(line.c_str());
    EXPECT_NE(item, nullptr) << line;
    // On a parse failure id and translated are not touched.
    if (!item)
        return {};
    *id = cJSON_GetObjectItem(item, "id")->valueint;
    *translated = cJSON_IsTrue(cJSON_GetObjectItem(item, "translated"));
    std::string text = cJSON_GetObjectItem(item, "text")->valuestring;
    cJSON_Delete(item);
    return text;
}

TEST(HarvestLine, EveryTextGivesOneValidJsonLine)
{
    struct Case {
        const char* label;
        std::string in;
        std::string decoded;  // what a JSON reader gets back
    };
    // Every byte that is not part of a valid UTF-8 sequence becomes one three-byte replacement
    // sequence. A cut two-byte start gives two, an overlong pair gives two, and the three bytes of
    // a surrogate half give three.
    const Case cases[] = {
        {"plain", "hello", "hello"},
        {"Japanese", "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF",
         "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF"},
        {"quote and backslash", "say \"\\n\"", "say \"\\n\""},
        {"line breaks and tab", "a\nb\r\tc", "a\nb\r\tc"},
        {"other control bytes", std::string("\x01\x1f\x7f", 3), std::string("\x01\x1f\x7f", 3)},
        {"empty", "", ""},
        {"stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"cut multi-byte sequence at the end", "ok\xE3\x81", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate half", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int id = 0;
        bool translated = true;
        // A negative id is written as given.
        const std::string line = harvestLine(-1001, c.in, false);
        EXPECT_EQ(textOfLine(line, &id, &translated), c.decoded);
        EXPECT_EQ(id, -1001);
        EXPECT_FALSE(translated);
    }
    // The exact layout: id, text and translated separated by ", ", with one break at the end.
    EXPECT_EQ(harvestLine(1001, "x", true), "{\"id\": 1001, \"text\": \"x\", \"translated\": true}\n");
}

TEST(HarvestQueue, EachIdOnceInTheOrderOffered)
{
    HarvestQueue queue;
    EXPECT_TRUE(queue.offer(7, "seven", 5, false));
    EXPECT_TRUE(queue.offer(3, "three", 5, true));
    // An id already queued is refused, whatever its new text or flag.
    EXPECT_FALSE(queue.offer(7, "seven again", 11, true));
    HarvestItem item;
    ASSERT_TRUE(queue.take(item));
    EXPECT_EQ(item.id, 7);
    EXPECT_EQ(item.text, "seven");
    EXPECT_FALSE(item.translated);
    // Written already: still not queued a second time.
    EXPECT_FALSE(queue.offer(7, "seven", 5, false));
    ASSERT_TRUE(queue.take(item));
    EXPECT_EQ(item.id, 3);
    EXPECT_TRUE(item.translated);
    EXPECT_FALSE(queue.take(item));
    // Bytes are kept as given, NULs and all.
    EXPECT_TRUE(queue.offer(9, "a\0b", 3, false));
    ASSERT_TRUE(queue.take(item));
    EXPECT_EQ(item.text, std::string("a\0b", 3));
}

TEST(HarvestQueue, AFullQueueDropsNewLinesUntilTheWriterTakes)
{
    struct Case {
        const char* label;
        size_t length;  // of each line
        size_t fits;    // lines queued before the first drop
    } cases[] = {
        {"many short lines", 10, HarvestQueue::MAX_PENDING_LINES},
        {"long lines", 1000, HarvestQueue::MAX_PENDING_BYTES / 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HarvestQueue queue;
        const std::string text(c.length, 'x');
        int32_t id = 0;
        for (; queue.offer(id, text.c_str(), text.size(), false); ++id) {
        }
        EXPECT_EQ(static_cast<size_t>(id), c.fits);
        // The refusal that ended the loop counts as the first drop.
        EXPECT_EQ(queue.dropped(), 1u);
        EXPECT_FALSE(queue.offer(id + 1, text.c_str(), text.size(), false));
        EXPECT_FALSE(queue.offer(0, text.c_str(), text.size(), false));
        // The id id+1 was never seen, so its refusal counts; 0 was already queued, so its refusal
        // does not.
        EXPECT_EQ(queue.dropped(), 2u) << "a line seen before is no drop";
        // The writer takes one: a dropped id is still unseen and gets in.
        HarvestItem item;
        ASSERT_TRUE(queue.take(item));
        EXPECT_EQ(item.id, 0);
        // A dropped id is not marked as seen, so it gets in once take frees room.
        EXPECT_TRUE(queue.offer(id, text.c_str(), text.size(), false));
    }
}

TEST(HarvestQueue, TheFileStopsAtItsLimitAndNothingMoreIsQueued)
{
    HarvestQueue queue;
    // 100 bytes are left: charging 60 and then 40 reaches the limit exactly and is allowed, and
    // one more byte stops the queue.
    queue.startFile(HarvestQueue::FILE_LIMIT - 100);
    ASSERT_TRUE(queue.offer(1, "a", 1, false));
    ASSERT_TRUE(queue.offer(2, "b", 1, false));
    EXPECT_TRUE(queue.chargeFile(60));
    EXPECT_TRUE(queue.chargeFile(40)) << "exactly at the limit";
    EXPECT_FALSE(queue.stopped());
    EXPECT_FALSE(queue.chargeFile(1));
    EXPECT_TRUE(queue.stopped());
    HarvestItem item;
    EXPECT_FALSE(queue.take(item)) << "what waited is dropped";
    EXPECT_FALSE(queue.offer(3, "c", 1, false));
    // A stopped queue refuses everything, even a zero charge.
    EXPECT_FALSE(queue.chargeFile(0));

    HarvestQueue huge;
    huge.startFile(HarvestQueue::FILE_LIMIT + 5);  // a file already past it
    EXPECT_FALSE(huge.chargeFile(1));
    HarvestQueue empty;
    // A SIZE_MAX charge on an empty queue is refused instead of wrapping the running total.
    EXPECT_FALSE(empty.chargeFile(SIZE_MAX)) << "no wrap";
}

TEST(HarvestQueue, OutOfMemoryLeavesTheIdForALaterFetch)
{
    // Budgets 0.. fail the id's set node, then the queue's block, then the
    // text's copy; each failure must leave the id unseen.
    const std::string text(300, 'x');
    int failures = 0;
    for (long budget = 0; budget < 6; ++budget) {
        SCOPED_TRACE(budget);
        HarvestQueue queue;
        // The budget lets that many allocations succeed and fails the next one; -1 switches
        // failing off again.
        failnew::setBudget(budget);
        const bool queued = queue.offer(2, text.c_str(), text.size(), false);
        failnew::setBudget(-1);
        HarvestItem item;
        if (queued) {
            ASSERT_TRUE(queue.take(item));
            EXPECT_EQ(item.text, text);
            continue;
        }
        ++failures;
        EXPECT_FALSE(queue.take(item));
        // After a failure nothing is queued and the id is still unseen, so offering it again
        // succeeds.
        EXPECT_TRUE(queue.offer(2, "again", 5, false));
    }
    EXPECT_GE(failures, 2) << "allocations never failed: the test did not reach its cases";
}

AnsiEncoding utf8Kept()
{
    AnsiEncoding e;
    e.keepsUtf8 = true;
    return e;
}

TEST(TableSummary, CountsWhatTheLoadKeepsAndWhatItDrops)
{
    const std::string longText(1500, 'a');
    // Eight members. "01" repeats id 1, and "x" loads as id 0. "3" has a number as its value, so
    // loading stops at member 7 and "4" is dropped with it. That leaves 1, 2, 0, 5 and 6 loaded,
    // one of them counted as cut to fit.
    const std::string json = "{\"1\":\"one\",\"2\":\"two\",\"01\":\"one again\",\"x\":\"id zero\","
                             "\"5\":\"cut\\u0000here\",\"6\":\"" + longText + "\",\"3\":5,\"4\":\"after\"}";
    const TableSummary s = summarizeTable(json.data(), json.size(), utf8Kept());
    EXPECT_TRUE(s.object);
    EXPECT_EQ(s.members, 8u);
    EXPECT_EQ(s.loaded, 5u);  // 1, 2, 0, 5, 6
    EXPECT_EQ(s.repeatedIds, 1u);
    EXPECT_EQ(s.repeatedSample, std::vector<int32_t>{1});
    EXPECT_EQ(s.afterStop, 2u);
    EXPECT_EQ(s.stopName, "3");
    EXPECT_EQ(s.stopIndex, 7u);
    EXPECT_EQ(s.cutToFit, 1u);
    const std::string line = describeTable(s);
    EXPECT_NE(line.find("8 members, 5 texts loaded"), std::string::npos) << line;
    EXPECT_NE(line.find("2 from member 7 (\"3\") on"), std::string::npos) << line;
    EXPECT_NE(line.find("1 repeating an id already loaded (1)"), std::string::npos) << line;
}

TEST(TableSummary, TablesThatLoadNothingSayWhy)
{
    struct Case {
        const char* label;
        std::string json;
        const char* says;
    };
    // A missing comma makes invalid JSON; a UTF-16 mark and bytes that are not UTF-8 are each
    // named with a hint, and the bytes that are not UTF-8 still load.
    const Case cases[] = {
        {"no bytes", "", "no STRINGS.JSON"},
        {"not JSON", "{\"1\": \"a\" \"2\": \"b\"}", "not valid JSON"},
        {"array at the root", "[\"a\"]", "no object at its root"},
        {"clean", "{\"1\":\"a\"}", "1 member, 1 text loaded; nothing dropped"},
        {"Notepad's Unicode", std::string("\xFF\xFE{\0}\0", 6),
         "STRINGS.JSON is not valid JSON (the file is UTF-16 LE, not UTF-8: save it as UTF-8)"},
        {"GBK", "{\"1\":\"\xC4\xE3\xBA\xC3\",\"2\":\"a\"}",
         "2 members, 2 texts loaded; nothing dropped; 1 text shows as garbage (the file is GBK, not UTF-8: save it "
         "as UTF-8)"},
        {"an empty text", "{\"1\":\"a\",\"2\":\"\"}", "2 texts loaded; nothing dropped; 1 empty text (id 2): the game "
                                                  "shows a blank line"},
        {"empty texts", "{\"1\":\"\",\"2\":\"\",\"3\":\"\",\"4\":\"\",\"5\":\"\",\"6\":\"\"}",
         "6 empty texts (ids 1, 2, 3, 4, 5, ...): the game shows blank lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string line = describeTable(summarizeTable(c.json.data(), c.json.size(), utf8Kept()));
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
    }
}

std::vector<uint8_t> peHead(uint32_t lfanew, uint16_t magic, uint32_t base)
{
    // The buffer holds the DOS header, the 4-byte signature and 20-byte file header at lfanew, and
    // 96 bytes of optional header. The magic sits at lfanew + 24, and the PE32 ImageBase at lfanew
    // + 24 + 28.
    std::vector<uint8_t> bytes(lfanew + 24 + 96, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    std::memcpy(&bytes[0x3C], &lfanew, 4);
    std::memcpy(&bytes[lfanew], "PE\0\0", 4);
    std::memcpy(&bytes[lfanew + 24], &magic, 2);
    std::memcpy(&bytes[lfanew + 24 + 28], &base, 4);
    return bytes;
}

TEST(PreferredImageBase, ReadsOnlyWhatIsThere)
{
    uint32_t base = 0;
    // 0x10B is the PE32 magic and 0x20B the PE32+ magic.
    auto good = peHead(0x80, 0x10B, 0x10000000);
    ASSERT_TRUE(preferredImageBase(good.data(), good.size(), &base));
    EXPECT_EQ(base, 0x10000000u);

    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        size_t size;
    };
    auto badSignature = good;
    badSignature[0x80] = 'N';
    // ImageBase ends at 0x80 + 56, so a size of 0x80 + 55 leaves it one byte short. 0x3F is one
    // byte short of the 0x40 that the e_lfanew field needs.
    const Case cases[] = {
        {"ImageBase one byte past the end", good, 0x80 + 24 + 32 - 1},
        {"header offset far past the end", peHead(0x80, 0x10B, 1), 0},
        {"no PE signature", badSignature, badSignature.size()},
        {"64-bit optional header", peHead(0x80, 0x20B, 0x400000), 0},
        {"shorter than a DOS header", good, 0x3F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bytes = c.bytes;
        if (std::string(c.label) == "header offset far past the end") {
            const uint32_t far = 0xFFFFFFF0u;
            // An offset near 2^32 checks that the bounds test does not wrap around.
            std::memcpy(&bytes[0x3C], &far, 4);
        }
        // A size of 0 in a case means the whole buffer.
        const size_t size = c.size ? c.size : bytes.size();
        // Preset, so that a failure can be shown to leave the output untouched.
        base = 0xABCD;
        EXPECT_FALSE(preferredImageBase(bytes.data(), size, &base));
        EXPECT_EQ(base, 0xABCDu);
    }
}

}  // namespace
