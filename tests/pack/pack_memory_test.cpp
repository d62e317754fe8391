// What a decompressed entry costs: one array of exactly rawSize bytes, held
// until release or the reader's destruction. Counted by replacing the global
// array allocation functions in this executable only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "pack/pack_diagnosis.h"
#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

namespace {
std::atomic<bool> tracking{false};
std::atomic<long long> liveArrayBytes{0};
std::atomic<int> arrayAllocations{0};
std::atomic<size_t> lastArraySize{0};
std::mutex sizesLock;
std::map<void*, size_t>& sizes() {
    static std::map<void*, size_t> m;
    return m;
}

void* allocArray(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) return nullptr;
    if (tracking.load()) {
        tracking = false;  // the map's own nodes are not array allocations anyway
        {
            std::lock_guard<std::mutex> l(sizesLock);
            sizes()[p] = n;
        }
        liveArrayBytes += static_cast<long long>(n);
        arrayAllocations += 1;
        lastArraySize = n;
        tracking = true;
    }
    return p;
}

void freeArray(void* p) {
    if (!p) return;
    if (tracking.load()) {
        tracking = false;
        {
            std::lock_guard<std::mutex> l(sizesLock);
            auto it = sizes().find(p);
            if (it != sizes().end()) {
                liveArrayBytes -= static_cast<long long>(it->second);
                sizes().erase(it);
            }
        }
        tracking = true;
    }
    std::free(p);
}
}  // namespace

void* operator new[](size_t n) {
    void* p = allocArray(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocArray(n); }
void operator delete[](void* p) noexcept { freeArray(p); }
void operator delete[](void* p, size_t) noexcept { freeArray(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freeArray(p); }

using namespace packfix;
using MyPack::EntryBuffer;
using MyPack::PackReader;

namespace {

class Tracking : public ::testing::Test {
protected:
    void SetUp() override {
        liveArrayBytes = 0;
        arrayAllocations = 0;
        tracking = true;
    }
    void TearDown() override { tracking = false; }
};

TEST_F(Tracking, DecompressedEntryIsOneArrayOfRawSize) {
    const Bytes content = pattern(123457);
    const Pack p = build({{"Z", ZSTD, zstdRegion(content)}, {"L", LZ4, lz4Region(content)}, {"S", STORED, content}});
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    const long long base = liveArrayBytes;

    for (const char* name : {"Z", "L"}) {
        SCOPED_TRACE(name);
        arrayAllocations = 0;
        EntryBuffer b;
        ASSERT_TRUE(r.OpenEntry(name, &b));
        EXPECT_EQ(arrayAllocations.load(), 1);
        EXPECT_EQ(lastArraySize.load(), content.size());
        EXPECT_EQ(liveArrayBytes - base, static_cast<long long>(content.size()));
        EXPECT_TRUE(r.ReleaseEntry(&b));
        EXPECT_EQ(liveArrayBytes.load(), base);
    }

    arrayAllocations = 0;
    EntryBuffer s;
    ASSERT_TRUE(r.OpenEntry("S", &s));
    EXPECT_EQ(arrayAllocations.load(), 0);  // stored: read in place
}

TEST_F(Tracking, FailedOpenKeepsNothing) {
    const Bytes content = pattern(4096);
    const Pack p = build({{"BAD", ZSTD, zstdRegion(content, 4097)}});
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    const long long base = liveArrayBytes;
    EntryBuffer b;
    EXPECT_FALSE(r.OpenEntry("BAD", &b));
    EXPECT_EQ(liveArrayBytes.load(), base);
}

// A size field larger than what the zstd frames can hold is refused before
// any buffer is asked for: a 5 KB entry must not have the host commit
// gigabytes. Frames that can fill the size still decode, concatenated ones too.
TEST_F(Tracking, ZstdSizeBeyondWhatTheFramesHoldAllocatesNothing) {
    const Bytes content = pattern(4096);
    const Bytes frame = zstdFrame(content);
    const Bytes twoFrames = cat(frame, frame);
    const Pack p = build({{"HUGE", ZSTD, cat(le32(0xC0000000u), frame)},
                          {"ONE_MORE", ZSTD, cat(le32(4097), frame)},
                          {"TWO", ZSTD, cat(le32(8192), twoFrames)}});
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    for (const char* name : {"HUGE", "ONE_MORE"}) {
        SCOPED_TRACE(name);
        arrayAllocations = 0;
        EntryBuffer b;
        EXPECT_FALSE(r.OpenEntry(name, &b));
        EXPECT_EQ(arrayAllocations.load(), 0);
    }
    EntryBuffer two;
    ASSERT_TRUE(r.OpenEntry("TWO", &two));
    ASSERT_EQ(two.size, 8192u);
    EXPECT_EQ(Bytes(two.data, two.data + two.size), cat(content, content));
    EXPECT_TRUE(r.ReleaseEntry(&two));
}

// Entries of a few dozen bytes whose size field asks for gigabytes: an LZ4
// block (which yields at most 255 bytes a byte), a zstd payload that is no
// frame, and a frame whose header declares 0xFFFFFFF0 bytes over a one-byte
// raw block. None may have a buffer asked for, neither by the reader nor by
// the tool's explanation of why it does not open. Payloads that really
// expand that far (runs of zeros) still open.
TEST_F(Tracking, SizeFieldsThePayloadCannotReachAllocateNothing) {
    const Bytes declaredHuge = {0x28, 0xB5, 0x2F, 0xFD, 0xA0, 0xF0, 0xFF, 0xFF, 0xFF, 0x09, 0x00, 0x00, 'x'};
    struct Crafted {
        const char* label;
        uint32_t method;
        Bytes region;
    };
    const Crafted crafted[] = {
        {"lz4 block of 9 bytes, rawSize 2 GiB", LZ4, cat(le32(0x7FFFFFF0u), lz4Block(bytesOf("eight by")))},
        {"zstd payload that is no frame", ZSTD, cat(le32(0xFFFFFFF0u), bytesOf("no frame"))},
        {"zstd frame declaring 4 GiB over one raw byte", ZSTD, cat(le32(0xFFFFFFF0u), declaredHuge)},
    };
    for (const Crafted& c : crafted) {
        SCOPED_TRACE(c.label);
        const Pack p = build({{"E", c.method, c.region}});
        EXPECT_GE(p.bytes.size(), 31u);
        EXPECT_LE(p.bytes.size(), 43u);
        PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        arrayAllocations = 0;
        EntryBuffer b;
        EXPECT_FALSE(r.OpenEntry("E", &b));
        EXPECT_EQ(arrayAllocations.load(), 0);
        EXPECT_FALSE(MyPack::entryFailureReason(p.bytes.data() + r.Entries()[0].dataOffset, r.Entries()[0]).empty());
        EXPECT_EQ(arrayAllocations.load(), 0);
    }

    const Bytes zeros(1 << 20, 0);
    const Bytes lz4 = lz4Block(zeros);
    ASSERT_GT(zeros.size(), 250 * lz4.size());  // close to the LZ4 bound: it must not refuse this
    const Pack p = build({{"L", LZ4, cat(le32(zeros.size()), lz4)}, {"Z", ZSTD, zstdRegion(zeros)}});
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    for (const char* name : {"L", "Z"}) {
        SCOPED_TRACE(name);
        EntryBuffer b;
        ASSERT_TRUE(r.OpenEntry(name, &b));
        EXPECT_EQ(Bytes(b.data, b.data + b.size), zeros);
        EXPECT_TRUE(r.ReleaseEntry(&b));
    }
}

TEST_F(Tracking, DestroyingTheReaderFreesUnreleasedEntries) {
    const Bytes content = pattern(50000);
    const Pack p = build({{"Z", ZSTD, zstdRegion(content)}});
    {
        PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
        EntryBuffer a, b;
        ASSERT_TRUE(r.OpenEntry("Z", &a));
        ASSERT_TRUE(r.OpenEntry("Z", &b));
        EXPECT_GE(liveArrayBytes.load(), 2 * static_cast<long long>(content.size()));
    }
    EXPECT_EQ(liveArrayBytes.load(), 0);
}

}  // namespace
