// The table load as the start-up thread runs it: through the pack interface,
// with the system's ANSI code page (this executable runs once per code page).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <cJSON.h>

#include "hostif/host_items.h"
#include "module_fixture.h"
#include "support/failing_new.h"
#include "table_cases.h"
#include "text/ansi_encoding.h"
#include "text/pack_file.h"
#include "text/translation_table.h"

// The module's static objects live in the DLL's statics.cpp; the test has its own.
Immortal<FileTableLock> fileTableLock;
Immortal<PublishedTranslations> TranslationTable;

// Allocates only while failnew::take() allows it, and returns null after that. It is installed as
// cJSON's malloc in the out-of-memory test.
static void* CJSON_CDECL failingMalloc(size_t n) { return failnew::take() ? std::malloc(n) : nullptr; }

// A null argument clears both pack and fileTable. Otherwise the built bytes sit in a heap vector
// that PackReader reads in place, so the bytes must outlive the reader. Each install also gets a
// fresh VirtualFileTable.
void installPack(const std::vector<testpack::File>* files)
{
    if (!files) {
        pack = nullptr;
        fileTable = nullptr;
        return;
    }
    auto* bytes = new std::vector<uint8_t>(testpack::build(*files));
    pack = new MyPack::PackReader(bytes->data(), static_cast<uint32_t>(bytes->size()));
    fileTable = new VirtualFileTable();
}

// This only unpublishes the map, without freeing it. findTranslation then finds nothing, as before
// any load.
void forgetTable()
{
    TranslationTable->map.store(nullptr);
}

// Copies every id and text into an ordered map, so a whole table compares with TableCase::expected
// using ==. The result is empty when nothing is published.
std::map<int32_t, std::string> publishedTable()
{
    const TranslationMap* map = TranslationTable->map.load();
    if (!map)
        return {};
    std::map<int32_t, std::string> out;
    map->forEach([&](int32_t id, std::string_view text) { out.emplace(id, std::string(text)); });
    return out;
}

namespace {

class TableLoad : public ModuleFixture {};

// Each case runs stored and zstd. The entry sits between two others, and OTHER.BIN holds JSON that
// must not be read, so the load has to pick STRINGS.JSON by name. The load reports true even for
// missing or malformed entries.
TEST_F(TableLoad, CasesThroughThePack)
{
    for (auto method : {testpack::Method::Stored, testpack::Method::Zstd}) {
        for (const auto& c : textcases::tableCases()) {
            forgetTable();
            std::vector<testpack::File> files = {{"OTHER.BIN", "{\"1\":\"not this one\"}"}};
            if (c.entryPresent)
                files.push_back({"STRINGS.JSON", c.json, method});
            files.push_back({"TAIL.BIN", "after"});
            installPack(&files);
            EXPECT_TRUE(loadTranslationTable());
            EXPECT_EQ(publishedTable(), c.expected) << c.label << (method == testpack::Method::Zstd ? " (zstd)" : "");
            // The load must close its entry on every path, including the failed parses.
            EXPECT_EQ(pack->OpenEntryCount(), 0u) << c.label << ": the entry went back to the pack";
        }
    }
}

TEST_F(TableLoad, WithoutPackOnlyTheExtraText)
{
    EXPECT_EQ(findTranslation(266), nullptr) << "nothing before the load";
    installPack(nullptr);
    EXPECT_TRUE(loadTranslationTable());
    EXPECT_EQ(publishedTable(), (std::map<int32_t, std::string>{{266, "FUCK_VANTILE"}}));
    EXPECT_STREQ(findTranslation(266), "FUCK_VANTILE");
    EXPECT_EQ(findTranslation(1), nullptr);
}

TEST_F(TableLoad, TextsInTheAnsiCodePage)
{
    // The expected bytes below exist only for these two code pages, so any other fails here.
    const UINT acp = GetACP();
    ASSERT_TRUE(acp == 936 || acp == 65001) << "run with LC_ALL for 936 or 65001, got " << acp;
    struct Case {
        const char* label;
        const char* json;  // the value of member "1"
        const char* cp936;
        const char* cp65001;
    } cases[] = {
        {"Han characters", "中文", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"escaped Han character", "\\u4e2d!", "\xD6\xD0!", "\xE4\xB8\xAD!"},
        {"full-width punctuation", "“好”", "\xA1\xB0\xBA\xC3\xA1\xB1", "\xE2\x80\x9C\xE5\xA5\xBD\xE2\x80\x9D"},
        {"ASCII", "plain", "plain", "plain"},
        {"character 936 lacks", "a\\u0e01b", "a?b", "a\xE0\xB8\x81" "b"},
        {"malformed UTF-8 byte", "a\xFF" "b", "a?b", "a\xFF" "b"},
    };
    for (const auto& c : cases) {
        forgetTable();
        // c.json becomes the raw value of member "1", with escapes unexpanded, so the JSON parser
        // decodes them.
        loadTable(std::string(R"({"1":")") + c.json + "\"}");
        const char* text = findTranslation(1);
        ASSERT_NE(text, nullptr) << c.label;
        // Where code page 936 has no character for the value, or the UTF-8 is malformed, the text
        // holds '?'. Code page 65001 keeps the bytes.
        EXPECT_STREQ(text, acp == 936 ? c.cp936 : c.cp65001) << c.label;
    }
}

TEST_F(TableLoad, ManyTextsPerSystemCallAsIfConvertedOneByOne)
{
    // Neighbours in one call of the system's converters: a text ending in
    // the middle of a UTF-8 sequence must not take the next text's first
    // bytes, nor its NUL, into a character.
    const char* values[] = {"a\xE4\xB8", "\xE4\xB8\xAD", "\xF0\x9F\x98", "\x80", "", "\xFF", "b\xC3",
                            "\\u00e9", "\\ud83d\\ude00", "中文", "\xED\xA0\x80", "x"};
    // Member i + 1 holds values[i], so ids 1 to 12 follow the array in order.
    std::string json = "{";
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i + 1) + "\":\"" + values[i] + "\"";
    json += "}";
    loadTable(json);

    // The same encoding the load used. storedText converts one text alone, which is the reference
    // for the batched conversion.
    const AnsiEncoding system = ansiEncodingFor(GetACP());
    const JsonDocument root = parseTranslationJson(json.data(), json.size());
    ASSERT_TRUE(root);
    int id = 1;
    // Members are walked in document order, with id increasing in step, matching how the JSON was
    // built.
    for (const cJSON* member = root->child; member; member = member->next, ++id) {
        const char* text = findTranslation(id);
        ASSERT_NE(text, nullptr) << id;
        EXPECT_EQ(std::string(text), storedText(member->valuestring, system)) << "member " << id;
    }
}

// max is capacity − 1 bytes. Member 1 keeps max / han.size() whole characters; member 2's 'a'
// costs a byte, so it keeps (max − 1) / han.size(). If max were 10 with 3-byte characters, that
// would be 3 characters for member 1, and 'a' plus 3 for member 2.
TEST_F(TableLoad, LongTextCutAtACharacterOfTheCodePage)
{
    const bool utf8 = GetACP() == CP_UTF8;
    loadTable(R"({"1":")" + repeat("中", 700) + R"(","2":"a)" + repeat("中", 700) + "\"}");
    const std::string one = findTranslation(1), two = findTranslation(2);
    const std::string han = utf8 ? "\xE4\xB8\xAD" : "\xD6\xD0";
    const size_t max = host::SCRIPT_TEXT_CAPACITY - 1;
    EXPECT_EQ(one, repeat(han, static_cast<int>(max / han.size())));
    EXPECT_EQ(two, "a" + repeat(han, static_cast<int>((max - 1) / han.size())));
}

// The table holds ids 0 to 19999. 31337 is absent, so finding it at all counts as wrong. Every
// other lookup must return null or exactly "t<id>".
TEST_F(TableLoad, HostThreadDuringTheLoadSeesNothingOrTheRightText)
{
    std::string json = "{";
    for (int i = 0; i < 20000; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"t" + std::to_string(i) + "\"";
    json += "}";
    const std::vector<testpack::File> files = {{"STRINGS.JSON", json, testpack::Method::Zstd}};
    installPack(&files);

    std::atomic<bool> started{false}, done{false};
    std::atomic<long> wrong{0}, empty{0}, found{0};
    std::thread host([&] {
        started = true;
        while (!done.load()) {
            for (int id : {0, 4321, 19999, 31337}) {
                const char* text = findTranslation(id);
                if (!text) {
                    ++empty;
                    continue;
                }
                ++found;
                if (id == 31337 || text != "t" + std::to_string(id))
                    ++wrong;
            }
        }
    });
    // The test waits until the host thread runs before starting the load, so some lookups happen
    // while no table exists.
    while (!started.load())
        std::this_thread::yield();
    std::thread startup([] { loadTranslationTable(); });
    startup.join();
    // After the load, the test waits for at least one more find, so the host thread is known to
    // have seen the published table.
    const long before = found.load();
    while (found.load() == before)
        std::this_thread::yield();
    done = true;
    host.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(empty.load(), 0) << "the host thread ran before the table was there";
}

TEST_F(TableLoad, RunningOutOfMemoryLeavesAConsistentTable)
{
    const std::string json = R"({"1":"one","2":"two","3":"三","4":"four","5":"five"})";
    const std::vector<testpack::File> files = {{"STRINGS.JSON", json, testpack::Method::Zstd}};
    installPack(&files);
    loadTranslationTable();
    const auto full = publishedTable();
    // Six entries: the five members plus id 266.
    ASSERT_EQ(full.size(), 6u);

    cJSON_Hooks hooks{failingMalloc, std::free};
    cJSON_InitHooks(&hooks);
    // Each budget lets a different number of allocations succeed, so the load fails at a different
    // point each time. Budget −1 is restored before the checks.
    for (long budget = 0; budget < 80; ++budget) {
        forgetTable();
        failnew::setBudget(budget);
        const bool result = loadTranslationTable();
        failnew::setBudget(-1);
        // Even a load cut short by failed allocations reports true.
        EXPECT_TRUE(result);
        // Whatever was published is part of the full table.
        for (const auto& [id, text] : publishedTable())
            EXPECT_EQ(full.at(id), text) << "budget " << budget << " id " << id;
    }
    cJSON_InitHooks(nullptr);
    // No failure path may leave a pack entry open.
    EXPECT_EQ(pack->OpenEntryCount(), 0u) << "every open entry went back";
    forgetTable();
    // With cJSON's own allocator back, a full load gives the same table again.
    loadTranslationTable();
    EXPECT_EQ(publishedTable(), full);
}

// On a null handle every call fails, and open refuses a variable that already holds an entry.
// Close nulls the handle, and a missing name opens as empty. Without a pack, every call fails.
TEST(PackFile, SmallInterface)
{
    const std::vector<testpack::File> files = {
        {"STORED.TXT", "stored bytes"}, {"PACKED.TXT", "packed bytes", testpack::Method::Zstd}};
    installPack(&files);

    EntryHandle h = nullptr;
    uint32_t size = 0;
    const uint8_t* data = nullptr;
    EXPECT_FALSE(getPackFileSize(&h, &size)) << "nothing open";
    EXPECT_FALSE(getPackFileData(&h, &data));
    EXPECT_FALSE(closePackFile(&h));

    ASSERT_TRUE(openPackFile("PACKED.TXT", &h));
    EntryHandle again = h;
    // again is a copy of h, which is not null, so open refuses it before looking up the name.
    EXPECT_FALSE(openPackFile("STORED.TXT", &again)) << "variable already holds an entry";
    ASSERT_TRUE(getPackFileSize(&h, &size));
    ASSERT_TRUE(getPackFileData(&h, &data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "packed bytes");
    EXPECT_EQ(pack->OpenEntryCount(), 1u);
    EXPECT_TRUE(closePackFile(&h));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(pack->OpenEntryCount(), 0u);

    ASSERT_TRUE(openPackFile("MISSING.TXT", &h)) << "a missing entry reads as empty";
    ASSERT_TRUE(getPackFileSize(&h, &size));
    ASSERT_TRUE(getPackFileData(&h, &data));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(closePackFile(&h));

    ASSERT_TRUE(openPackFile("STORED.TXT", &h));
    // The pack is removed while STORED.TXT is still open, so even closing that handle fails.
    installPack(nullptr);
    EXPECT_FALSE(getPackFileSize(&h, &size)) << "no pack: every operation fails";
    EXPECT_FALSE(closePackFile(&h));
    EntryHandle fresh = nullptr;
    EXPECT_FALSE(openPackFile("STORED.TXT", &fresh));
    EXPECT_EQ(fresh, nullptr);
}

}  // namespace
