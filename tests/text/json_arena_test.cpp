// The load's parse tree, bump-allocated: the same tree as cJSON's own
// allocator gives, cJSON's allocator left alone for whoever else calls it,
// and loads on several threads beside other parses that take no lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <cJSON.h>

#include "text/json_arena.h"
#include "text/translation_table.h"

namespace {

// The tree as text, through cJSON's printer (which allocates with the
// allocator in place, so this also needs it back after an arena parse).
std::string printed(const cJSON* tree)
{
    if (!tree)
        return "(none)";
    char* text = cJSON_PrintUnformatted(tree);
    std::string out = text ? text : "(no memory)";
    cJSON_free(text);
    return out;
}

std::string printedByCjson(const std::string& json)
{
    cJSON* tree = cJSON_ParseWithLength(json.data(), json.size());
    std::string out = printed(tree);
    cJSON_Delete(tree);
    return out;
}

std::string manyMembers(int count)
{
    std::string json = "{";
    for (int i = 0; i < count; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"text " + std::to_string(i) + "\"";
    return json + "}";
}

TEST(JsonArena, GivesTheTreeCjsonsAllocatorGives)
{
    const struct {
        const char* label;
        std::string json;
    } cases[] = {
        {"empty object", "{}"},
        {"strings, escapes and a nested value", R"({"1":"a\nb","2":"\u4e2d\u6587","3":{"x":[1,2.5,true,null]}})"},
        {"byte-order mark first", "\xEF\xBB\xBF{\"7\":\"seven\"}"},
        {"bytes after the root value", "{\"1\":\"one\"} trailing"},
        {"malformed: unclosed string", "{\"1\":\"one}"},
        {"malformed: not JSON at all", "FUCK"},
        {"a string larger than the first blocks", "{\"1\":\"" + std::string(300 * 1024, 'x') + "\"}"},
        {"enough members for many blocks", manyMembers(20000)},
        {"a value larger than the largest block", "[\"" + std::string(9 * 1024 * 1024, 'y') + "\",\"after\"]"},
    };
    for (const auto& c : cases) {
        JsonArena arena;
        const cJSON* tree = arena.parse(c.json.data(), c.json.size());
        EXPECT_EQ(printed(tree), printedByCjson(c.json)) << c.label;
        // The allocator is cJSON's own again: what it hands out now, free() takes.
        void* piece = cJSON_malloc(32);
        ASSERT_NE(piece, nullptr) << c.label;
        std::free(piece);
    }
}

// A value too large for any block gets one of its own; what follows it goes
// on into the block being filled, instead of leaving it and starting
// another of the largest size.
TEST(JsonArena, AHugeValueTakesABlockOfItsOwnOnly)
{
    const size_t huge = 9 * 1024 * 1024;
    std::string json = "[";
    for (int i = 0; i < 4; ++i) {
        json += "\"" + std::string(huge, char('a' + i)) + "\",";
        json += "\"small\",";
    }
    json += "\"end\"]";
    JsonArena arena;
    const cJSON* tree = arena.parse(json.data(), json.size());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(printed(tree), printedByCjson(json));
    // Four huge values, their nodes and the small ones: well under one more
    // largest block.
    EXPECT_LT(arena.bytesHeld(), 4 * (huge + 64) + 1024 * 1024) << "held " << arena.bytesHeld();
}

TEST(JsonArena, NoBytesNoTree)
{
    JsonArena arena;
    EXPECT_EQ(arena.parse(nullptr, 10), nullptr);
    EXPECT_EQ(arena.parse("{}", 0), nullptr);
    EXPECT_EQ(arena.bytesHeld(), 0u);
}

std::atomic<int> countedAllocations{0};
void* countingMalloc(size_t n)
{
    ++countedAllocations;
    return std::malloc(n);
}
void plainFree(void* p) { std::free(p); }

// Whoever calls the cJSON the module exports may have set its allocator: a
// load neither allocates through it nor puts another in its place.
TEST(JsonArena, LeavesTheExportedCjsonsAllocatorAlone)
{
    cJSON_Hooks counting{countingMalloc, plainFree};
    cJSON_InitHooks(&counting);
    countedAllocations = 0;
    const std::string json = manyMembers(100);
    {
        JsonArena arena;
        ASSERT_NE(arena.parse(json.data(), json.size()), nullptr);
    }
    EXPECT_EQ(countedAllocations.load(), 0);
    cJSON* tree = cJSON_ParseWithLength(json.data(), json.size());
    ASSERT_NE(tree, nullptr);
    EXPECT_GT(countedAllocations.load(), 100) << "the caller's allocator was replaced";
    cJSON_Delete(tree);
    cJSON_InitHooks(nullptr);
}

// A member's text, or "" when the tree has no such member.
std::string member(const cJSON* tree, const char* name)
{
    const cJSON* m = cJSON_GetObjectItemCaseSensitive(tree, name);
    return m && cJSON_IsString(m) ? m->valuestring : "";
}

// Loads on several threads, and parses and deletes through the cJSON the
// module exports beside them (which take no lock), must each get their own
// tree whole, never pieces of another's arena.
TEST(JsonArena, ThreadsParseBesideEachOther)
{
    constexpr int THREADS = 4, ROUNDS = 20;
    std::vector<std::string> documents;
    for (int t = 0; t < THREADS; ++t)
        documents.push_back(manyMembers(2000 + 500 * t));
    std::vector<int> good(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            const std::string last = std::to_string(2000 + 500 * t - 1);
            for (int r = 0; r < ROUNDS; ++r) {
                const std::string& json = documents[t];
                if (t % 2) {
                    const JsonDocument tree = parseTranslationJson(json.data(), json.size());
                    good[t] += member(tree.get(), "0") == "text 0" && member(tree.get(), last.c_str()) == "text " + last;
                } else {
                    JsonArena arena;
                    const cJSON* tree = arena.parse(json.data(), json.size());
                    good[t] += member(tree, "0") == "text 0" && member(tree, last.c_str()) == "text " + last;
                }
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(good[t], ROUNDS) << "thread " << t << (t % 2 ? " (cJSON's allocator)" : " (arena)");
}

}  // namespace
