// Opening and releasing entries: methods, damaged payloads, tickets, copies.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

using namespace packfix;
using MyPack::EntryBuffer;
using MyPack::PackReader;

namespace {

Bytes contentOf(const EntryBuffer& b) { return b.data ? Bytes(b.data, b.data + b.size) : Bytes(); }

// Stored entries are served from these bytes in place (see the check further down), so the Pack
// must outlive both the reader and any buffer it fills.
PackReader readerOf(const Pack& p) { return PackReader(p.bytes.data(), static_cast<uint32_t>(p.bytes.size())); }

// One entry "E" per case, optionally tampered with after layout.
struct OpenCase {
    const char* label;
    std::function<Pack()> make;
    bool opens;
    Bytes content;   // expected content when it opens
    bool held;       // a nonzero ticket, counted in the open-entry table
};

const Bytes CONTENT = pattern(5000);
const Bytes SMALL = bytesOf("tiny");

// "Z" follows "E" so that E's region ends at Z's data offset, and Z is the control entry: after E
// fails to open, Z must still open with its one byte.
Pack one(uint32_t method, const Bytes& region) { return build({{"E", method, region}, {"Z", STORED, bytesOf("z")}}); }

// Compressed regions begin with a 4-byte little-endian rawSize, as the hand-built cases show. An
// open succeeds only when the payload decodes to exactly rawSize bytes and fills the region to its
// end. A rawSize of 0 opens empty, without a ticket, whatever follows it.
const OpenCase OPEN_CASES[] = {
    {"stored", [] { return one(STORED, CONTENT); }, true, CONTENT, false},
    {"stored, empty region", [] { return one(STORED, {}); }, true, {}, false},
    {"lz4", [] { return one(LZ4, lz4Region(CONTENT)); }, true, CONTENT, true},
    {"zstd", [] { return one(ZSTD, zstdRegion(CONTENT)); }, true, CONTENT, true},
    {"zstd, small", [] { return one(ZSTD, zstdRegion(SMALL)); }, true, SMALL, true},
    {"zstd, two complete frames",
     [] { return one(ZSTD, cat(cat(le32(CONTENT.size() + 4), zstdFrame(CONTENT)), zstdFrame(SMALL))); },
     true, cat(CONTENT, SMALL), true},
    {"zstd, rawSize 0, damaged payload", [] { return one(ZSTD, cat(le32(0), bytesOf("garbage"))); }, true, {}, false},
    {"lz4, rawSize 0, damaged payload", [] { return one(LZ4, cat(le32(0), bytesOf("garbage"))); }, true, {}, false},
    {"zstd, rawSize 0, region exactly 4 bytes", [] { return one(ZSTD, le32(0)); }, true, {}, false},
    {"zstd, rawSize one too large", [] { return one(ZSTD, zstdRegion(CONTENT, CONTENT.size() + 1)); }, false, {}, false},
    {"zstd, rawSize one too small", [] { return one(ZSTD, zstdRegion(CONTENT, CONTENT.size() - 1)); }, false, {}, false},
    {"lz4, rawSize one too large", [] { return one(LZ4, lz4Region(CONTENT, CONTENT.size() + 1)); }, false, {}, false},
    {"lz4, rawSize one too small", [] { return one(LZ4, lz4Region(CONTENT, CONTENT.size() - 1)); }, false, {}, false},
    {"zstd, region exactly 4 bytes, rawSize 1", [] { return one(ZSTD, le32(1)); }, false, {}, false},
    {"lz4, region exactly 4 bytes, rawSize 1", [] { return one(LZ4, le32(1)); }, false, {}, false},
    {"zstd, region of 3 bytes", [] { return one(ZSTD, Bytes{1, 0, 0}); }, false, {}, false},
    {"zstd, one byte after the frame", [] { return one(ZSTD, cat(zstdRegion(CONTENT), Bytes{0})); }, false, {}, false},
    {"lz4, one byte after the block", [] { return one(LZ4, cat(lz4Region(CONTENT), Bytes{0})); }, false, {}, false},
    {"zstd, payload cut short",
     [] {
         // The rawSize word still claims the full content, so a payload missing its last 3 bytes
         // must fail rather than yield a partial buffer.
         Bytes r = zstdRegion(CONTENT);
         r.resize(r.size() - 3);
         return one(ZSTD, r);
     },
     false, {}, false},
    {"lz4, payload cut short",
     [] {
         Bytes r = lz4Region(CONTENT);
         r.resize(r.size() - 3);
         return one(LZ4, r);
     },
     false, {}, false},
    {"zstd, corrupted block",
     [] {
         Bytes r = zstdRegion(CONTENT);
         // XOR with 0xA5 on every fifth byte from offset 12 leaves the 4-byte rawSize and the
         // first bytes of the frame intact, and damages the rest.
         for (size_t i = 12; i < r.size(); i += 5) r[i] ^= 0xA5;
         return one(ZSTD, r);
     },
     false, {}, false},
    {"lz4 payload under method 3", [] { return one(ZSTD, lz4Region(CONTENT)); }, false, {}, false},
    {"zstd payload under method 2", [] { return one(LZ4, zstdRegion(CONTENT)); }, false, {}, false},
    {"zstd, rawSize near 4 GiB", [] { return one(ZSTD, zstdRegion(SMALL, 0xFFFFFFF0u)); }, false, {}, false},
    {"lz4, rawSize near 4 GiB", [] { return one(LZ4, lz4Region(SMALL, 0xFFFFFFF0u)); }, false, {}, false},
    {"method 0", [] { return one(0, CONTENT); }, false, {}, false},
    {"method 4", [] { return one(4, CONTENT); }, false, {}, false},
    {"method 7", [] { return one(7, zstdRegion(CONTENT)); }, false, {}, false},
    {"stored sharing its offset with a later record opens empty",
     [] {
         Pack p = one(STORED, CONTENT);
         // With E's offset equal to Z's, E's region is zero bytes long, because ties go to the
         // higher record index. A stored entry then opens empty.
         p.setDataOffset(0, p.dataOffset(1));
         return p;
     },
     true, {}, false},
    {"zstd sharing its offset with a later record fails",
     [] {
         Pack p = one(ZSTD, zstdRegion(CONTENT));
         // A zero-byte region cannot hold the 4-byte rawSize, so the zstd entry fails, as the
         // 3-byte region case does.
         p.setDataOffset(0, p.dataOffset(1));
         return p;
     },
     false, {}, false},
};

class OpenEntryCases : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenEntryCases, OpensOrFailsAlone) {
    const OpenCase& c = GetParam();
    const Pack p = c.make();
    PackReader r = readerOf(p);
    // Every field starts out nonzero and is junk, so the failure checks prove that OpenEntry
    // clears size, data and ticket itself.
    EntryBuffer b{123, reinterpret_cast<const uint8_t*>(&b), 77};
    // ASSERT stops the case here, so the branch below never judges a buffer whose outcome was
    // unexpected.
    ASSERT_EQ(r.OpenEntry("E", &b), c.opens);
    if (!c.opens) {
        EXPECT_EQ(b.size, 0u);
        EXPECT_EQ(b.data, nullptr);
        EXPECT_EQ(b.ticket, 0u);
        EXPECT_EQ(r.OpenEntryCount(), 0u);
    } else {
        EXPECT_EQ(contentOf(b), c.content);
        EXPECT_EQ(b.ticket != 0, c.held);
        EXPECT_EQ(r.OpenEntryCount(), c.held ? 1u : 0u);
        if (c.held) {
            // Decompressed into the reader's own memory, not the pack's.
            EXPECT_TRUE(b.data < p.bytes.data() || b.data >= p.bytes.data() + p.bytes.size());
        } else if (b.size != 0) {
            EXPECT_EQ(b.data, p.bytes.data() + p.dataOffset(0));  // in place, no copy
        }
        // Releasing returns true for stored buffers with ticket 0 as well as for held ones.
        EXPECT_TRUE(r.ReleaseEntry(&b));
        EXPECT_EQ(r.OpenEntryCount(), 0u);
    }
    // A failing entry spoils nothing else.
    EntryBuffer z;
    ASSERT_TRUE(r.OpenEntry("Z", &z));
    EXPECT_EQ(contentOf(z), bytesOf("z"));
}

// Parameter names may hold only letters, digits and underscores, so every other character becomes
// '_': "zstd, small" becomes "zstd__small".
INSTANTIATE_TEST_SUITE_P(Entries, OpenEntryCases, ::testing::ValuesIn(OPEN_CASES),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             std::string s;
                             for (const char* c = info.param.label; *c; ++c)
                                 s += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return s;
                         });

// This pack has one entry per method, and the names are upper case so that the lower-case lookup
// below tests exact matching.
Pack mixed() {
    return build({{"S.PGD", STORED, bytesOf("stored bytes")},
                  {"Z.PGD", ZSTD, zstdRegion(CONTENT)},
                  {"L.PGD", LZ4, lz4Region(SMALL)}});
}

TEST(EntryArguments, NullsAndAbsentNames) {
    const Pack p = mixed();
    PackReader r = readerOf(p);

    EXPECT_FALSE(r.HasEntry(nullptr));
    EXPECT_FALSE(r.HasEntry("s.pgd"));
    EXPECT_FALSE(r.HasEntry(""));
    EXPECT_TRUE(r.HasEntry("S.PGD"));

    // A null buffer pointer fails before anything is decompressed, so no ticket is taken and the
    // count stays 0.
    EXPECT_FALSE(r.OpenEntry("Z.PGD", nullptr));
    EXPECT_EQ(r.OpenEntryCount(), 0u);

    EntryBuffer held;
    ASSERT_TRUE(r.OpenEntry("Z.PGD", &held));
    // b copies held's ticket and data, so the null-name failure below can be shown to leave the
    // buffer as it was.
    EntryBuffer b = held;
    EXPECT_FALSE(r.OpenEntry(nullptr, &b));  // untouched
    EXPECT_EQ(b.ticket, held.ticket);
    EXPECT_EQ(b.data, held.data);

    // An absent name clears the buffer but does not release what it held.
    EXPECT_FALSE(r.OpenEntry("NOPE.PGD", &b));
    EXPECT_EQ(b.size, 0u);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.ticket, 0u);
    // The count stays 1 because clearing b does not release the ticket it carried; only releasing
    // held at the end does that.
    EXPECT_EQ(r.OpenEntryCount(), 1u);
    EXPECT_EQ(contentOf(held), CONTENT);

    EXPECT_FALSE(r.ReleaseEntry(nullptr));
    EXPECT_TRUE(r.ReleaseEntry(&held));
    EXPECT_EQ(r.OpenEntryCount(), 0u);
}

TEST(Tickets, OneBufferPerOpenAndCopiesShareIt) {
    const Pack p = mixed();
    PackReader r = readerOf(p);

    EntryBuffer a, b;
    ASSERT_TRUE(r.OpenEntry("Z.PGD", &a));
    ASSERT_TRUE(r.OpenEntry("Z.PGD", &b));
    // Each reader keeps its own counter, which starts at 1.
    EXPECT_EQ(a.ticket, 1u);  // a new reader issues 1, then 2
    EXPECT_EQ(b.ticket, 2u);
    // Each open of a compressed entry decompresses into its own buffer, even when the name is the
    // same.
    EXPECT_NE(a.data, b.data);
    EXPECT_EQ(r.OpenEntryCount(), 2u);

    // Stored entries take no ticket and do not advance the counter.
    EntryBuffer s;
    ASSERT_TRUE(r.OpenEntry("S.PGD", &s));
    EXPECT_EQ(s.ticket, 0u);
    EXPECT_TRUE(r.ReleaseEntry(&s));
    EXPECT_EQ(s.data, nullptr);

    // copy shares a's ticket and data pointer, which sets up the double release below.
    EntryBuffer copy = a;
    ASSERT_TRUE(r.ReleaseEntry(&a));
    EXPECT_EQ(a.ticket, 0u);
    EXPECT_EQ(r.OpenEntryCount(), 1u);
    EXPECT_EQ(contentOf(b), CONTENT);  // the other open is unaffected

    // Releasing another copy of a released ticket changes nothing.
    EXPECT_TRUE(r.ReleaseEntry(&copy));
    // The second release of ticket 1 still returns true and clears copy, but the count does not
    // drop below b's one open.
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(r.OpenEntryCount(), 1u);

    EntryBuffer c;
    ASSERT_TRUE(r.OpenEntry("L.PGD", &c));
    EXPECT_EQ(c.ticket, 3u);  // released tickets are not handed out again
    EXPECT_EQ(contentOf(c), SMALL);
    EXPECT_TRUE(r.ReleaseEntry(&c));
    EXPECT_TRUE(r.ReleaseEntry(&b));
    EXPECT_EQ(r.OpenEntryCount(), 0u);
}

TEST(Tickets, FailedOpensTakeNoTicket) {
    // "BAD" has one byte after its frame, which fails as in OPEN_CASES. "GOOD" is the same region
    // without that byte.
    Pack p = build({{"BAD", ZSTD, cat(zstdRegion(SMALL), Bytes{0})}, {"GOOD", ZSTD, zstdRegion(SMALL)}});
    PackReader r = readerOf(p);
    EntryBuffer b;
    EXPECT_FALSE(r.OpenEntry("BAD", &b));
    EXPECT_FALSE(r.OpenEntry("BAD", &b));
    ASSERT_TRUE(r.OpenEntry("GOOD", &b));
    // After two failed opens the first success still gets ticket 1, so failures never advance the
    // counter.
    EXPECT_EQ(b.ticket, 1u);
    r.ReleaseEntry(&b);
}

}  // namespace
