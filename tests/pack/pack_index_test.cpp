// Which packs the reader accepts, and the region sizes it derives.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

using namespace packfix;
using MyPack::PackReader;

namespace {

bool accepts(const Bytes& b) {
    try {
        PackReader r(b.data(), static_cast<uint32_t>(b.size()));
        return true;
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error initialize pack");
        return false;
    }
}

Pack twoStored() { return build({{"A.PGD", STORED, bytesOf("first")}, {"B.PGD", STORED, bytesOf("second!")}}); }

struct IndexCase {
    const char* label;
    std::function<Bytes()> make;
    bool accepted;
};

const IndexCase INDEX_CASES[] = {
    {"header only, count 0", [] { return build({}).bytes; }, true},
    {"count 0, any formatWord, trailing bytes",
     [] {
         Pack p = build({});
         p.poke(4, 0xDEADBEEF);
         return cat(p.bytes, bytesOf("whatever follows"));
     },
     true},
    {"builder layout, two entries", [] { return twoStored().bytes; }, true},
    {"11 bytes",
     [] {
         Bytes b = build({}).bytes;
         b.pop_back();
         return b;
     },
     false},
    {"empty", [] { return Bytes(); }, false},
    {"magic RPCL",
     [] {
         Pack p = build({});
         p.bytes[3] = 'L';
         return p.bytes;
     },
     false},
    {"magic in the wrong byte order", [] { return cat(bytesOf("KCPR"), Bytes(8, 0)); }, false},
    {"count 1 in 23 bytes",
     [] {
         Pack p = build({});
         p.poke(8, 1);
         return cat(p.bytes, Bytes(11, 0));
     },
     false},
    {"count 1, table fills the pack exactly",
     [] {
         Pack p = build({});
         p.poke(8, 1);
         return cat(p.bytes, Bytes(12, 0));
     },
     false},
    {"count wraps 12*count in 32 bits",
     [] {
         Pack p = twoStored();
         p.poke(8, 0x15555555);  // 12 * count + 12 == 2^32 + 4 (mod 2^32)
         return p.bytes;
     },
     false},
    {"count 0xFFFFFFFF",
     [] {
         Pack p = twoStored();
         p.poke(8, 0xFFFFFFFF);
         return p.bytes;
     },
     false},
    {"dataOffset equals pack size",
     [] {
         Pack p = twoStored();
         p.setDataOffset(1, static_cast<uint32_t>(p.bytes.size()));
         return p.bytes;
     },
     false},
    {"dataOffset at last byte",
     [] {
         Pack p = twoStored();
         p.setDataOffset(1, static_cast<uint32_t>(p.bytes.size() - 1));
         return p.bytes;
     },
     true},
    {"nameOffset equals pack size",
     [] {
         Pack p = twoStored();
         p.setNameOffset(0, static_cast<uint32_t>(p.bytes.size()));
         return p.bytes;
     },
     false},
    {"name at last byte, which is NUL",
     [] {
         Pack p = twoStored();
         p.bytes.push_back(0);
         p.setNameOffset(1, static_cast<uint32_t>(p.bytes.size() - 1));
         return p.bytes;
     },
     true},
    {"name at last byte, which is not NUL",
     [] {
         Pack p = twoStored();
         p.setNameOffset(1, static_cast<uint32_t>(p.bytes.size() - 1));
         return p.bytes;
     },
     false},
    {"name runs to the end of the pack without NUL",
     [] {
         Pack p = twoStored();
         p.setNameOffset(0, p.dataOffset(1));  // "second!" has no NUL after it
         return p.bytes;
     },
     false},
    {"name inside a data region, NUL before the end",
     [] {
         Pack p = build({{"A", STORED, cat(bytesOf("XYZ"), Bytes{0, 'q'})}});
         p.setNameOffset(0, p.dataOffset(0));
         return p.bytes;
     },
     true},
    {"name starts one byte inside the record table",
     [] {
         Pack p = twoStored();
         p.setNameOffset(0, p.tableEnd() - 1);
         return p.bytes;
     },
     false},
    {"data starts one byte inside the record table",
     [] {
         Pack p = twoStored();
         p.setDataOffset(1, p.tableEnd() - 1);
         return p.bytes;
     },
     false},
    {"name and data start exactly at the end of the record table",
     [] {
         Pack p = twoStored();
         p.setDataOffset(0, p.tableEnd());
         return p.bytes;
     },
     true},
    {"data offsets descending with record index",
     [] {
         Pack p = twoStored();
         uint32_t a = p.dataOffset(0), b = p.dataOffset(1);
         p.setDataOffset(0, b);
         p.setDataOffset(1, a);
         return p.bytes;
     },
     true},
    {"65,537 records share one 65,536-byte name", [] { return sharedNamePack(65537, 65536); }, true},
    {"65,537 records share one name that runs to the end without NUL",
     [] {
         Bytes b = sharedNamePack(65537, 65536, false);
         b.resize(b.size() - 65537);  // the data too: the name is the pack's tail
         return b;
     },
     false},
    {"name offsets descending, one name the tail of another",
     [] {
         Pack p = build({{"LONGNAME", STORED, bytesOf("a")}, {"X", STORED, bytesOf("b")}});
         p.setNameOffset(1, p.nameOffset(0) + 4);  // "NAME"
         const uint32_t a = p.nameOffset(0), b = p.nameOffset(1);
         p.setNameOffset(0, b);
         p.setNameOffset(1, a);
         return p.bytes;
     },
     true},
    {"methods 0 and 7",
     [] {
         Pack p = twoStored();
         p.setMethod(0, 0);
         p.setMethod(1, 7);
         return p.bytes;
     },
     true},
};

class IndexValidation : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexValidation, AcceptsOrRejectsWholePack) {
    EXPECT_EQ(accepts(GetParam().make()), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Packs, IndexValidation, ::testing::ValuesIn(INDEX_CASES),
                         [](const ::testing::TestParamInfo<IndexCase>& info) {
                             std::string s;
                             for (const char* c = info.param.label; *c; ++c)
                                 s += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return s;
                         });

TEST(IndexValidation, NullMemorySource) {
    EXPECT_THROW(PackReader(nullptr, 0), std::runtime_error);
    // A null address must never be read, whatever size comes with it.
    EXPECT_THROW(PackReader(nullptr, 64), std::runtime_error);
}

// Region sizes: each region runs to the next higher dataOffset of any record
// (ties broken by record index), the last one to the end of the pack.
struct RegionCase {
    const char* label;
    std::vector<uint32_t> dataOffsets;  // relative to the end of the name block
    uint32_t dataBytes;                 // bytes after the name block
    std::vector<uint32_t> sizes;
};

TEST(RegionSizes, DerivedFromSortedOffsets) {
    const RegionCase cases[] = {
        {"ascending", {0, 5, 9}, 12, {5, 4, 3}},
        {"descending", {9, 5, 0}, 12, {3, 4, 5}},
        {"shuffled", {5, 0, 9}, 12, {4, 5, 3}},
        {"two share an offset: lower index gets 0", {0, 0, 7}, 10, {0, 7, 3}},
        {"three share the last offset", {4, 4, 4}, 10, {0, 0, 6}},
        {"shared offset, higher index first in table", {7, 2, 2}, 9, {2, 0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Entry> es;
        for (size_t i = 0; i < c.dataOffsets.size(); ++i) es.push_back({std::string(1, 'A' + i), STORED, {}});
        Pack p = build(es);
        const uint32_t base = p.dataOffset(0);
        p.bytes.resize(base + c.dataBytes, 0x55);
        for (uint32_t i = 0; i < p.count; ++i) p.setDataOffset(i, base + c.dataOffsets[i]);
        PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        ASSERT_EQ(r.Entries().size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(r.Entries()[i].size, c.sizes[i]) << "record " << i;
            EXPECT_EQ(r.Entries()[i].dataOffset, base + c.dataOffsets[i]);
        }
    }
}

TEST(NameIndex, LaterDuplicateWinsAndKeysAreExact) {
    Pack p = build({{"DUP.PGD", STORED, bytesOf("old")},
                    {"", STORED, bytesOf("empty-name")},
                    {"DUP.PGD", STORED, bytesOf("new!")}});
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    MyPack::EntryBuffer b;
    ASSERT_TRUE(r.OpenEntry("DUP.PGD", &b));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data), b.size), "new!");
    EXPECT_FALSE(r.HasEntry("dup.pgd"));
    EXPECT_FALSE(r.HasEntry("DUP.PG"));
    EXPECT_FALSE(r.HasEntry("DUP.PGDX"));
    ASSERT_TRUE(r.OpenEntry("", &b));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data), b.size), "empty-name");
    EXPECT_EQ(r.EntryName(0), "DUP.PGD");
    EXPECT_EQ(r.EntryName(1), "");
}

TEST(NameIndex, SharedLongNameResolvesToTheLastRecord) {
    constexpr uint32_t COUNT = 65537, LENGTH = 65536;
    const Bytes b = sharedNamePack(COUNT, LENGTH);
    PackReader r(b.data(), static_cast<uint32_t>(b.size()));
    std::string name;
    for (uint32_t k = 0; k < LENGTH; ++k) name += static_cast<char>('A' + k % 26);
    uint32_t found = 0;
    ASSERT_TRUE(r.FindEntry(name, &found));
    EXPECT_EQ(found, COUNT - 1);
    MyPack::EntryBuffer e;
    ASSERT_TRUE(r.OpenEntry(name.c_str(), &e));
    ASSERT_EQ(e.size, 1u);
    EXPECT_EQ(e.data[0], static_cast<uint8_t>((COUNT - 1) * 7 | 1));
    EXPECT_EQ(r.EntryName(0).size(), LENGTH);
    EXPECT_FALSE(r.HasEntry(name.substr(0, LENGTH - 1).c_str()));
    EXPECT_FALSE(r.HasEntry((name + "A").c_str()));
}

// Records at every byte of one long run of name bytes: each name is a tail
// of the one before, all end at one NUL. Indexing such a pack reads each
// byte once (a name extends the hash of the tail it ends with), and every
// tail must still resolve to its own record.
TEST(NameIndex, EveryTailOfOneRunResolvesToItsRecord) {
    constexpr uint32_t RUN = 3000;
    Pack p = build({});
    p.count = RUN;
    p.poke(8, RUN);
    p.bytes.resize(p.tableEnd());
    const uint32_t nameBase = p.tableEnd();
    std::string run;
    for (uint32_t k = 0; k < RUN; ++k) run += static_cast<char>('A' + (k * 7) % 26);
    p.bytes.insert(p.bytes.end(), run.begin(), run.end());
    p.bytes.push_back(0);
    const uint32_t dataAt = static_cast<uint32_t>(p.bytes.size());
    p.bytes.push_back('D');
    for (uint32_t i = 0; i < RUN; ++i) {
        // Shuffled, so the reader sorts the offsets first.
        p.setNameOffset(i, nameBase + (i * 1009) % RUN);
        p.setMethod(i, STORED);
        p.setDataOffset(i, dataAt);
    }
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    for (uint32_t i = 0; i < RUN; ++i) {
        const uint32_t at = (i * 1009) % RUN;
        uint32_t found = 0xFFFFFFFF;
        ASSERT_TRUE(r.FindEntry(std::string_view(run).substr(at), &found)) << "tail at " << at;
        EXPECT_EQ(found, i) << "tail at " << at;
    }
    EXPECT_FALSE(r.HasEntry((run + "A").c_str()));
    EXPECT_FALSE(r.HasEntry(run.substr(0, RUN - 1).c_str()));
}

// The index against the plainest model of it (for each record in order, its
// name maps to it), over name blocks where records share, overlap and
// reorder names: every name resolves to the last record that has it, and
// nothing else resolves.
TEST(NameIndex, AgreesWithLastRecordWinsOverCraftedNameBlocks) {
    std::mt19937 rng(20261213);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const uint32_t count = 1 + rng() % 40;
        // A name block of short words over a tiny alphabet, so that names
        // repeat at different offsets and one name is often another's tail.
        Bytes block;
        std::vector<uint32_t> starts;
        const uint32_t words = 1 + rng() % 12;
        for (uint32_t w = 0; w < words; ++w) {
            starts.push_back(static_cast<uint32_t>(block.size()));
            const uint32_t len = rng() % 5;
            for (uint32_t k = 0; k < len; ++k) block.push_back(static_cast<uint8_t>("AB\xff"[rng() % 3]));
            block.push_back(0);
        }
        Pack p = build({});
        p.count = count;
        p.poke(8, count);
        p.bytes.resize(p.tableEnd());
        const uint32_t nameBase = p.tableEnd();
        p.bytes.insert(p.bytes.end(), block.begin(), block.end());
        const uint32_t dataAt = static_cast<uint32_t>(p.bytes.size());
        p.bytes.push_back('D');
        for (uint32_t i = 0; i < count; ++i) {
            // Any byte of the block: a word's start, its middle or its NUL.
            const uint32_t at = rng() % 2 ? starts[rng() % starts.size()] : rng() % block.size();
            p.setNameOffset(i, nameBase + at);
            p.setMethod(i, STORED);
            p.setDataOffset(i, dataAt);
        }
        PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));

        std::map<std::string, uint32_t> model;
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = reinterpret_cast<const char*>(p.bytes.data() + p.nameOffset(i));
            model[name] = i;
            EXPECT_EQ(r.EntryName(i), name);
        }
        for (const auto& [name, record] : model) {
            uint32_t found = 0xFFFFFFFF;
            EXPECT_TRUE(r.FindEntry(name, &found)) << name;
            EXPECT_EQ(found, record) << name;
        }
        for (const char* absent : {"AAAAAA", "C", "A\xff\xff\xff\xff" "B"})
            EXPECT_EQ(r.HasEntry(absent), model.count(absent) != 0) << absent;
        // A name with a NUL inside is never a pack name.
        EXPECT_FALSE(r.FindEntry(std::string_view("A\0", 2), nullptr));
    }
}

}  // namespace

// Tags are a byte of the hash, so a lookup meets the slot of an unrelated
// name one time in 256 and then rests on the byte compare. A name with a
// NUL inside equals, byte for byte, a stored name followed by its NUL and
// whatever comes next in the pack; it must still match nothing. Every name
// here is filed under one hash, so each lookup meets every slot's tag.
TEST(NameIndex, ANameWithANulInsideMatchesNoStoredName) {
    Pack p = build({{"x", STORED, bytesOf("1")}, {"b", STORED, bytesOf("2")}, {"y", STORED, bytesOf("3")},
                    {"", STORED, bytesOf("4")}});
    // Names lie as "x\0b\0y\0\0".
    MyPack::NameIndex index;
    ASSERT_TRUE(index.Reserve(p.bytes.data(), p.bytes.size(), p.count));
    constexpr size_t SAME_HASH = 0x5A5A5A5Au;
    const std::string_view names[] = {"x", "b", "y", ""};
    for (uint32_t i = 0; i < p.count; ++i) index.Insert(i, names[i], SAME_HASH);

    const struct {
        const char* label;
        std::string_view name;
        bool found;
        uint32_t record;
    } cases[] = {
        {"a stored name", std::string_view("x", 1), true, 0},
        {"the name after it", std::string_view("b", 1), true, 1},
        {"the empty name", std::string_view("", 0), true, 3},
        {"a name, its NUL and the next name", std::string_view("x\0b", 3), false, 0},
        {"a name and its NUL", std::string_view("x\0", 2), false, 0},
        {"a name, its NUL and an empty name's NUL", std::string_view("y\0", 2), false, 0},
        {"a lone NUL", std::string_view("\0", 1), false, 0},
    };
    for (const auto& c : cases) {
        uint32_t record = 0xFFFFFFFF;
        EXPECT_EQ(index.Find(c.name, SAME_HASH, &record), c.found) << c.label;
        if (c.found) {
            EXPECT_EQ(record, c.record) << c.label;
        }
    }
}
