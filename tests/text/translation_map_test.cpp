// The table the script text hook reads: ids of every shape, growth past what
// a load reserved, copies, and texts converted straight into its block.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "text/translation_map.h"
#include "text/translation_table.h"
#include "support/text_ids.h"

namespace {

std::string textFor(int32_t id)
{
    return id % 7 == 0 ? std::string() : "t" + std::to_string(id);
}

std::vector<int32_t> idsOf(int64_t first, int64_t step, int count)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(static_cast<int32_t>(static_cast<uint32_t>(first + step * i)));
    return ids;
}

TEST(TranslationMap, FindsEveryIdAndNothingElse)
{
    struct Case {
        const char* label;
        std::vector<int32_t> ids;
        bool reserved;
    } cases[] = {
        {"lines in sequence", idsOf(100000, 1, 5000), true},
        {"in sequence, grown insert by insert", idsOf(100000, 1, 5000), false},
        {"descending", idsOf(90000, -1, 3000), true},
        // Regular patterns must not share a few home slots.
        {"multiples of 16", idsOf(0, 16, 4000), true},
        {"multiples of 1000", idsOf(1000, 1000, 4000), false},
        {"multiples of 2^20", idsOf(0, 1 << 20, 2048), true},
        {"only the high bits differ", idsOf(5, int64_t(1) << 28, 16), false},
        {"the extremes", {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 1, INT32_MAX}, false},
        {"negative run", idsOf(-3000, 1, 3000), true},
    };
    for (const auto& c : cases) {
        TranslationMap map;
        if (c.reserved)
            map.reserve(c.ids.size(), c.ids.size() * 8);
        for (int32_t id : c.ids)
            EXPECT_TRUE(map.insert(id, textFor(id))) << c.label << " id " << id;
        ASSERT_EQ(map.size(), c.ids.size()) << c.label;

        // Looked up only after every insert: a grown block or slot array
        // must leave every text where find() says it is.
        const std::set<int32_t> present(c.ids.begin(), c.ids.end());
        for (int32_t id : c.ids) {
            const char* text = map.find(id);
            ASSERT_NE(text, nullptr) << c.label << " id " << id;
            EXPECT_EQ(text, textFor(id)) << c.label << " id " << id;
            for (int64_t near : {int64_t(id) - 1, int64_t(id) + 1, int64_t(id) ^ 0x40000000}) {
                if (near >= INT32_MIN && near <= INT32_MAX && !present.count(static_cast<int32_t>(near))) {
                    EXPECT_EQ(map.find(static_cast<int32_t>(near)), nullptr) << c.label << " absent " << near;
                }
            }
        }
        std::set<int32_t> walked;
        map.forEach([&](int32_t id, std::string_view text) {
            EXPECT_TRUE(walked.insert(id).second) << c.label;
            EXPECT_EQ(text, textFor(id)) << c.label;
            EXPECT_EQ(text.data()[text.size()], '\0') << c.label;
        });
        EXPECT_EQ(walked, present) << c.label;
    }
}

// Ids as translators lay them out, and ids that a hash multiplying only the
// bits above the low four (those picked a slot within a group of 16) filed
// into one group for the table size a load of 100,000 reserves: every shape
// spreads as sequential ids do.
TEST(TranslationMap, IdsLaidOutInFieldsOrCraftedSpreadAsSequentialOnesDo)
{
    struct Case {
        const char* label;
        std::vector<int32_t> ids;
    } cases[] = {
        {"sequential", idsOf(100000, 1, 100000)},
        {"chapter << 16 | line", chapterIds()},
        {"crafted into one group of 16", oneGroupIds()},
    };
    for (const auto& c : cases) {
        TranslationMap map;
        map.reserve(c.ids.size() + 1, c.ids.size() * 2);
        for (int32_t id : c.ids)
            ASSERT_TRUE(map.insert(id, "x")) << c.label;
        // Linear probing at most half full expects 1.5 slots for a hit and
        // 2.5 for a miss with ids spread at random.
        size_t hitProbes = 0, missProbes = 0, longest = 0;
        for (int32_t id : c.ids) {
            const size_t n = map.probeLength(id);
            hitProbes += n;
            longest = std::max(longest, n);
            missProbes += map.probeLength(static_cast<int32_t>(static_cast<uint32_t>(id) ^ 0x80000000u));
        }
        EXPECT_LT(double(hitProbes) / c.ids.size(), 2.0) << c.label;
        EXPECT_LT(double(missProbes) / c.ids.size(), 4.0) << c.label;
        EXPECT_LT(longest, 100u) << c.label;
    }
}

TEST(TranslationMap, FirstTextOfAnIdStaysAndCopiesAreIndependent)
{
    TranslationMap empty;
    EXPECT_EQ(empty.find(0), nullptr);
    EXPECT_EQ(TranslationMap(empty).find(0), nullptr);

    TranslationMap map;
    EXPECT_TRUE(map.insert(3, "first"));
    EXPECT_FALSE(map.insert(3, "second"));
    EXPECT_STREQ(map.find(3), "first");

    TranslationMap copy(map);
    EXPECT_TRUE(copy.insert(4, "only in the copy"));
    for (int32_t id = 100; id < 400; ++id)  // grows the copy's arrays
        copy.insert(id, "x");
    EXPECT_STREQ(copy.find(3), "first");
    EXPECT_NE(copy.find(3), map.find(3));
    EXPECT_EQ(map.find(4), nullptr);
    EXPECT_EQ(map.size(), 1u);
}

TEST(TranslationMap, ImpossibleReservationThrowsAndKeepsTheTable)
{
    TranslationMap map;
    map.insert(1, "kept");
    // Sums that wrap at 2^32 in the 32-bit build must not become small ones.
    const size_t huge = SIZE_MAX / 2 + 2;
    EXPECT_THROW(map.reserve(huge, 16), std::bad_alloc);
    EXPECT_THROW(map.reserve(16, huge), std::bad_alloc);
    EXPECT_THROW(map.reserve(SIZE_MAX, SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(map.tailRoom(SIZE_MAX), std::bad_alloc);
    EXPECT_STREQ(map.find(1), "kept");
    EXPECT_TRUE(map.insert(2, "still growing"));
    EXPECT_STREQ(map.find(2), "still growing");
}

// A converter into the block that answers as the system's does when the
// room is short: how the load gets past a code page needing more bytes than
// the UTF-8 has (the block is sized for the UTF-8).
AnsiEncoding expanding(bool knowsNeededSize)
{
    AnsiEncoding e;
    for (int b = 0x81; b <= 0xFE; ++b)
        e.leadBytes[b] = true;
    e.fromUtf8 = [](std::string_view s) {
        std::string out;
        for (char c : s)
            out += std::string(4, c == '!' ? '!' : '\x81');  // 4 bytes per byte: the most any code page takes
        return out;
    };
    e.fromUtf8Into = [convert = e.fromUtf8, knowsNeededSize](std::string_view s, std::string&, char* out,
                                                             size_t room) {
        const std::string converted = convert(s);
        if (converted.size() > room) {
            std::memset(out, '#', room);  // a failed call may leave anything there
            return knowsNeededSize ? converted.size() : SIZE_MAX;
        }
        std::memcpy(out, converted.data(), converted.size());
        return converted.size();
    };
    return e;
}

TEST(TranslationMap, LoadConvertingToMoreBytesThanTheUtf8Has)
{
    std::string json = "{";
    for (int i = 0; i < 300; ++i)
        json += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"" + std::string(i * 3, 'a') + "!\"";
    json += ",\"5\":\"later\",\"x\":1,\"900\":\"after the stop\"}";

    for (const bool knows : {true, false}) {
        const AnsiEncoding inPlace = expanding(knows);
        AnsiEncoding whole = inPlace;
        whole.fromUtf8Into = nullptr;
        TranslationMap a, b;
        fillTranslationMap(json.data(), json.size(), inPlace, a);
        fillTranslationMap(json.data(), json.size(), whole, b);
        ASSERT_EQ(a.size(), 300u) << knows << ": member 266 takes the extra text's place";
        EXPECT_EQ(b.size(), a.size()) << knows;
        a.forEach([&](int32_t id, std::string_view text) {
            ASSERT_NE(b.find(id), nullptr) << id;
            EXPECT_EQ(text, b.find(id)) << "needed size known " << knows << ", id " << id;
        });
        EXPECT_EQ(std::string(a.find(5)), std::string(60, '\x81') + "!!!!") << "first of the id kept";
        EXPECT_EQ(a.find(900), nullptr) << "the load stops at a non-string";
        EXPECT_EQ(std::strlen(a.find(299)), maxStoredTextLength() / 2 * 2) << "cut on a double-byte boundary";
    }
}

}  // namespace
