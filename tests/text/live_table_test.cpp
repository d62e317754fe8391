// Replacing the published table while fetches read it, and telling a save
// with a slip from one the load takes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "text/table_slip.h"
#include "text/text.h"
#include "text/translation_table.h"

namespace {

// Every version fills ids 0 to 199, so id 7 is present in each published table, and a fetch that
// finds nothing counts as missing.
constexpr int32_t WATCHED = 7;
// Each table holds 200 texts of 300 bytes, 60000 in all; this is the "some 60 KB" that the memory
// bound below is measured against.
constexpr size_t TEXT_LENGTH = 300;

// Version k: every id holds TEXT_LENGTH copies of one letter picked by k.
std::unique_ptr<TranslationMap> version(int k)
{
    auto map = std::make_unique<TranslationMap>();
    // The letter cycles with k: version 1 is 'b', version 27 is 'b' again, and version 1000 is 'a'
    // + 1000 % 26 = 'm'.
    const std::string text(TEXT_LENGTH, static_cast<char>('a' + k % 26));
    // The second argument is the total length of the 200 texts, 200 × 300 = 60000 bytes.
    map->reserve(200, 200 * TEXT_LENGTH);
    for (int32_t id = 0; id < 200; ++id)
        map->insert(id, text);
    return map;
}

// Returns the bytes glibc's malloc reports in use. Elsewhere it returns 0, so the heap bound below
// holds trivially (0 < 0 + 2 MiB).
size_t heapInUse()
{
#ifdef __GLIBC__
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

// Passed to replaceTranslations as its pause. It only yields, so a replace that has to wait lets
// the reader thread run and finish its fetch.
void yieldPause()
{
    std::this_thread::yield();
}

TEST(LiveTable, FetchesSeeWholeVersionsWhileAThousandReplaceAndMemoryStaysBounded)
{
    PublishedTranslations table;
    publishTranslations(table, version(0));
    std::atomic<bool> done{false};
    // torn counts reads that mixed letters, saw '#', or lacked the NUL right after 300 bytes.
    // missing counts fetches that found nothing, which a published version 0 should rule out.
    std::atomic<long> fetches{0}, torn{0}, missing{0};
    auto reader = [&] {
        while (!done.load()) {
            // The read is held for one loop pass only, and the text pointer is used only inside
            // that pass, while the read still counts as active.
            TranslationRead read(table);
            const char* text = read.find(WATCHED);
            if (!text) {
                ++missing;
                continue;
            }
            // A retired table is overwritten with '#' before it is freed: a
            // fetch still reading it would see them.
            const char first = text[0];
            for (size_t i = 0; i < TEXT_LENGTH; ++i)
                if (text[i] != first || first == '#')
                    ++torn;
            if (text[TEXT_LENGTH] != '\0')
                ++torn;
            ++fetches;
        }
    };
    std::thread a(reader);
    size_t heapAfterFew = 0;
    for (int k = 1; k <= 1000; ++k) {
        // Each replace returns the previous map to the caller. The second test shows the replace
        // waits for reads that started earlier, so scribbling and freeing the map afterwards must
        // not be visible to any fetch.
        std::unique_ptr<TranslationMap> old = replaceTranslations(table, version(k), yieldPause);
        ASSERT_NE(old, nullptr);
        // The texts are overwritten through const_cast so that a fetch still on a retired table
        // would see '#' and count as torn.
        old->forEach([](int32_t, std::string_view text) {
            std::memset(const_cast<char*>(text.data()), '#', text.size());
        });
        old.reset();
        // The heap is sampled after 10 replaces. The bound of 2u << 20 = 2 MiB is far below the 60
        // MB that a thousand kept tables would take.
        if (k == 10)
            heapAfterFew = heapInUse();
    }
    done = true;
    a.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_GT(fetches.load(), 0);
    // One table is some 60 KB: a thousand kept would be 60 MB.
    EXPECT_LT(heapInUse(), heapAfterFew + (2u << 20));
    // Once the reader thread has ended, both reader counters must be back at zero.
    EXPECT_EQ(table.readers[0].load() + table.readers[1].load(), 0u);
    // The last published map is taken into a unique_ptr so it is freed. Its letter is that of
    // version 1000, 'm'.
    std::unique_ptr<TranslationMap> last(const_cast<TranslationMap*>(table.map.load()));
    EXPECT_EQ(last->find(WATCHED)[0], static_cast<char>('a' + 1000 % 26));
}

TEST(LiveTable, AReplaceWaitsForAFetchThatBeganBefore)
{
    PublishedTranslations table;
    publishTranslations(table, version(1));
    // The read is opened before the writer starts and held in a unique_ptr, so the test chooses
    // the moment it ends.
    auto read = std::make_unique<TranslationRead>(table);
    std::atomic<bool> replaced{false};
    std::thread writer([&] {
        replaceTranslations(table, version(2), yieldPause).reset();
        replaced = true;
    });
    // During these 100 ms the writer should still be blocked on the read that began before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(replaced.load()) << "the old table was retired under a fetch";
    EXPECT_EQ(read->find(WATCHED)[0], 'b');
    // Ending the read is what lets the pending replace return, so join cannot finish before this
    // line.
    read.reset();
    writer.join();
    EXPECT_TRUE(replaced.load());
    TranslationRead after(table);
    EXPECT_EQ(after.find(WATCHED)[0], 'c');
    // No fixture owns this table, so the map version(2) published is deleted here.
    delete table.map.load();
}

// A kind of "" means the save has no slip, and a line of 0 means the slip carries no place.
TEST(TableSlip, SavesThatLoseTheTableAreToldWithTheirPlace)
{
    struct Case {
        const char* label;
        const char* json;
        const char* kind;  // "" for a save without a slip
        size_t line, column;
        const char* message;
    } cases[] = {
        {"good", "{\"1\": \"a\",\n \"2\": \"b\"}\n", "", 0, 0, ""},
        {"a value that is not a string is no slip", "{\"1\": 5}", "", 0, 0, ""},
        {"missing comma", "{\"1\": \"a\"\n \"2\": \"b\"}", "malformed-json", 2, 2,
         "not valid JSON, nothing is loaded: expected ',' or '}' after the member on line 1 (is a comma missing?), "
         "found '\"'"},
        {"text after the root", "{\"1\": \"a\"}\n}, \"3\": \"c\"}", "after-root", 2, 1,
         "text after the root object's closing '}' is ignored: 1 member in it (id 3) never loads; is a '}' above "
         "closing the object early?"},
        {"empty", "", "malformed-json", 0, 0, "the file is empty: nothing is loaded"},
        {"an array", "[\"a\"]", "root-not-object", 0, 0, "the root is not a JSON object: nothing is loaded"},
    };
    // The encoding keeps texts in UTF-8, so the load does not depend on the system's code page.
    AnsiEncoding utf8;
    utf8.keepsUtf8 = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TranslationMap map;
        TableLoadFacts facts;
        // fillTranslationMap records facts about the load; findTableSlip then reads them together
        // with the same bytes.
        fillTranslationMap(c.json, std::strlen(c.json), utf8, map, &facts);
        TableSlip slip;
        const bool found = findTableSlip(c.json, facts, slip);
        EXPECT_EQ(found, *c.kind != '\0');
        if (!found)
            continue;
        EXPECT_STREQ(slip.kind, c.kind);
        EXPECT_EQ(slip.message, c.message);
        EXPECT_EQ(slip.located, c.line != 0);
        if (c.line) {
            EXPECT_EQ(slip.at.line, c.line);
            EXPECT_EQ(slip.at.column, c.column);
        }
    }
}

// members counts all six members, even those past the number 5 that stops the walk. texts and the
// map both come to 3: ids 1, 2 and 266. The repeated "1" is not stored, and "5" is never reached.
TEST(TableSlip, TheLoadCountsMembersAndTexts)
{
    AnsiEncoding utf8;
    utf8.keepsUtf8 = true;
    const char json[] = "{\"1\": \"a\", \"2\": \"b\", \"1\": \"again\", \"266\": \"own\", \"4\": 5, \"5\": \"c\"}";
    TranslationMap map;
    TableLoadFacts facts;
    fillTranslationMap(json, sizeof json - 1, utf8, map, &facts);
    EXPECT_TRUE(facts.parsed);
    EXPECT_TRUE(facts.object);
    EXPECT_EQ(facts.members, 6u);
    EXPECT_EQ(facts.texts, 3u);
    // The root's closing '}' is the last byte, so rootEnd is the offset just past it, which equals
    // the length without the NUL.
    EXPECT_EQ(facts.rootEnd, sizeof json - 1);
    EXPECT_EQ(map.size(), 3u);
}

}  // namespace
