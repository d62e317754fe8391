// Which packs the reader accepts, and the region sizes it derives.
#include <gtest/gtest.h>

#include <functional>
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

}  // namespace
