// A pack file read through windows: packs far larger than the address space
// a 32-bit game can spare (sparse files, so they cost no disk), served byte
// for byte with only the index and a bounded cache of views left mapped,
// and a small pack forced into windows answering exactly as the whole
// mapping does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

using namespace packfix;
using MyPack::EntryBuffer;
using MyPack::FileMapping;
using MyPack::PackReader;

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = 1u << 20;

class TempFile {
public:
    explicit TempFile(const char* tag)
        : path((fs::temp_directory_path() / ("pack_window_" + std::string(tag) + "_" +
                                              std::to_string(reinterpret_cast<uintptr_t>(this)) + ".pck"))
                   .string()) {}
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
    const std::string path;
};

void writeBytes(const std::string& path, const Bytes& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
}

Bytes contentOf(const EntryBuffer& b) { return b.data ? Bytes(b.data, b.data + b.size) : Bytes(); }

// 16 fillers of 100 MB, then the real entries past 1.5 GB: small and
// chunk-crossing stored ones, one larger than a window, compressed ones,
// and the last one ending at the pack's end.
struct BigPack {
    std::vector<SparseEntry> entries;
    std::vector<Bytes> contents;  // per entry; empty for fillers
};

BigPack bigPack(uint32_t fillers) {
    BigPack p;
    for (uint32_t i = 0; i < fillers; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "FILL%03u.BIN", i);
        p.entries.push_back({name, STORED, {}, 100000000});
        p.contents.push_back({});
    }
    const Bytes small = pattern(300000, 7), cross = pattern(900001, 8), big = pattern(3 * MiB + 12345, 9),
                z = pattern(2 * MiB, 10), l = pattern(700000, 11), last = pattern(70001, 12);
    const struct {
        const char* name;
        uint32_t method;
        Bytes region;
        const Bytes& content;
    } real[] = {
        {"SMALL.PGD", STORED, small, small},  {"CROSS.PGD", STORED, cross, cross},
        {"BIG.PGD", STORED, big, big},        {"Z.PGD", ZSTD, zstdRegion(z), z},
        {"L.PGD", LZ4, lz4Region(l), l},      {"EMPTY.PGD", STORED, {}, {}},
        {"LAST.PGD", STORED, last, last},
    };
    for (const auto& r : real) {
        p.entries.push_back({r.name, r.method, r.region, 0});
        p.contents.push_back(r.content);
    }
    return p;
}

TEST(PackWindows, LargeSparsePackIsServedWithTheIndexAndABoundedCacheMapped) {
    TempFile file("big");
    const BigPack p = bigPack(16);
    const auto offsets = writeSparsePack(file.path, p.entries);
    ASSERT_FALSE(offsets.empty());
    ASSERT_GT(offsets[16], 1500000000u);

    PackReader r(file.path.c_str());
    EXPECT_TRUE(r.Windowed());
    const uint64_t indexOnly = r.MappedBytes();
    EXPECT_LE(indexOnly, MiB) << "only the header, records and names";

    for (size_t round = 0; round < 2; ++round) {
        std::vector<EntryBuffer> held;
        for (size_t i = 16; i < p.entries.size(); ++i) {
            SCOPED_TRACE(p.entries[i].name);
            EntryBuffer b;
            ASSERT_TRUE(r.OpenEntry(p.entries[i].name.c_str(), &b));
            EXPECT_EQ(contentOf(b), p.contents[i]);
            // Stored entries hold their window: a ticket of their own.
            if (p.entries[i].method == STORED) {
                EXPECT_NE(b.ticket, 0u);
            }
            held.push_back(b);
        }
        // Every entry still readable while all are held, big ones included.
        EXPECT_GE(r.MappedBytes(), indexOnly + 3 * MiB);
        for (size_t k = 0; k < held.size(); ++k) {
            EXPECT_EQ(contentOf(held[k]), p.contents[16 + k]) << p.entries[16 + k].name;
            EXPECT_TRUE(r.ReleaseEntry(&held[k]));
        }
        EXPECT_EQ(r.OpenEntryCount(), 0u);
        EXPECT_LE(r.MappedBytes(), indexOnly + 32 * MiB);
    }

    // A 100 MB filler through a view of its own, given back at release.
    EntryBuffer fill;
    ASSERT_TRUE(r.OpenEntry("FILL007.BIN", &fill));
    ASSERT_EQ(fill.size, 100000000u);
    EXPECT_EQ(fill.data[0] | fill.data[fill.size / 2] | fill.data[fill.size - 1], 0);
    EXPECT_TRUE(r.ReleaseEntry(&fill));
    EXPECT_LE(r.MappedBytes(), 64 * MiB);
}

// Packs that open and packs that do not, each read from memory and from a
// file forced into windows (with no idle cache, so every open maps and
// every release unmaps): same refusals, same answers, same bytes.
TEST(PackWindows, WindowsAnswerAsTheWholePackDoes) {
    const Bytes content = pattern(2500000, 3);
    const Bytes tiny = bytesOf("tiny");
    auto mixed = [&] {
        return build({{"S", STORED, content},
                      {"E", STORED, {}},
                      {"Z", ZSTD, zstdRegion(content)},
                      {"L", LZ4, lz4Region(tiny)},
                      {"BADZ", ZSTD, zstdRegion(tiny, 5)},
                      {"HUGE", LZ4, lz4Region(tiny, 0x7FFFFFF0u)},
                      {"M7", 7, tiny},
                      {"S", STORED, tiny},
                      {"T", STORED, tiny}});
    };
    const struct {
        const char* label;
        std::function<Bytes()> make;
    } packs[] = {
        {"builder layout", [&] { return mixed().bytes; }},
        {"offsets out of order", [&] {
             Pack p = mixed();
             const uint32_t a = p.dataOffset(0), b = p.dataOffset(2);
             p.setDataOffset(0, b);
             p.setDataOffset(2, a);
             return p.bytes;
         }},
        {"names after the data", [&] {
             Pack p = mixed();
             p.bytes.push_back('N');
             p.bytes.push_back(0);
             p.setNameOffset(8, static_cast<uint32_t>(p.bytes.size() - 2));
             return p.bytes;
         }},
        {"shared data offset", [&] {
             Pack p = mixed();
             p.setDataOffset(7, p.dataOffset(8));
             return p.bytes;
         }},
        {"bad magic", [&] { Pack p = mixed(); p.bytes[0] = 'X'; return p.bytes; }},
        {"record table past the end", [&] { Pack p = mixed(); p.poke(8, 0x10000000); return p.bytes; }},
        {"data offset outside", [&] { Pack p = mixed(); p.setDataOffset(3, static_cast<uint32_t>(p.bytes.size())); return p.bytes; }},
        {"name without NUL", [&] {
             Pack p = mixed();
             p.bytes.back() = 'x';
             p.setNameOffset(1, static_cast<uint32_t>(p.bytes.size() - 1));
             return p.bytes;
         }},
        {"name inside the records", [&] { Pack p = mixed(); p.setNameOffset(2, p.tableEnd() - 1); return p.bytes; }},
        {"12 bytes, no records", [&] { return build({}).bytes; }},
    };
    for (const auto& c : packs) {
        SCOPED_TRACE(c.label);
        const Bytes bytes = c.make();
        TempFile file("agree");
        writeBytes(file.path, bytes);
        std::unique_ptr<PackReader> whole, windowed;
        try {
            whole.reset(new PackReader(bytes.data(), static_cast<uint32_t>(bytes.size())));
        } catch (const std::runtime_error&) {
        }
        try {
            windowed.reset(new PackReader(file.path.c_str(), FileMapping{0, 0}));
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Error initialize pack");
        }
        ASSERT_EQ(whole != nullptr, windowed != nullptr);
        if (!whole) continue;
        EXPECT_TRUE(windowed->Windowed());
        ASSERT_EQ(whole->Entries().size(), windowed->Entries().size());
        for (uint32_t i = 0; i < whole->Entries().size(); ++i) {
            const std::string name(whole->EntryName(i));
            EXPECT_EQ(name, windowed->EntryName(i));
            EntryBuffer a, b;
            const bool opensA = whole->OpenEntry(name.c_str(), &a), opensB = windowed->OpenEntry(name.c_str(), &b);
            EXPECT_EQ(opensA, opensB) << name;
            EXPECT_EQ(contentOf(a), contentOf(b)) << name;
            EXPECT_EQ(a.size, b.size) << name;
            whole->ReleaseEntry(&a);
            windowed->ReleaseEntry(&b);
        }
        EXPECT_EQ(windowed->OpenEntryCount(), 0u);
        EXPECT_FALSE(windowed->HasEntry("s"));
    }
}

// A ticket released twice (through a copy) gives its window back once: the
// other holder of the same window still reads its bytes.
TEST(PackWindows, ReleasingACopyTwiceLeavesOtherHoldersAlone) {
    const Bytes a = pattern(1000, 1), b = pattern(2000, 2);
    TempFile file("copies");
    writeBytes(file.path, build({{"A", STORED, a}, {"B", STORED, b}}).bytes);
    PackReader r(file.path.c_str(), FileMapping{0, 0});
    const uint64_t indexOnly = r.MappedBytes();
    EntryBuffer first, second;
    ASSERT_TRUE(r.OpenEntry("A", &first));
    ASSERT_TRUE(r.OpenEntry("B", &second));
    EntryBuffer copy = first;
    EXPECT_TRUE(r.ReleaseEntry(&first));
    EXPECT_TRUE(r.ReleaseEntry(&copy));
    EXPECT_EQ(r.OpenEntryCount(), 1u);
    EXPECT_EQ(contentOf(second), b);
    EXPECT_TRUE(r.ReleaseEntry(&second));
    EXPECT_EQ(r.MappedBytes(), indexOnly) << "no idle cache: every window went with its last holder";
}

// Many threads open, read and release entries spread over many windows
// while the idle cache holds almost nothing: windows are mapped, shared and
// unmapped under them all the time.
TEST(PackWindows, ThreadsReadWhileWindowsComeAndGo) {
    std::vector<SparseEntry> entries;
    std::vector<Bytes> contents;
    for (uint32_t i = 0; i < 40; ++i) {
        const Bytes c = pattern(150000 + 37 * i, i + 1);
        char name[16];
        std::snprintf(name, sizeof name, "E%02u.PGD", i);
        const bool compressed = i % 5 == 4;
        entries.push_back({name, compressed ? ZSTD : STORED, compressed ? zstdRegion(c) : c, 0});
        contents.push_back(c);
        if (i % 8 == 7) {
            std::snprintf(name, sizeof name, "GAP%02u", i);
            entries.push_back({name, STORED, {}, 3 * MiB});
            contents.push_back({});
        }
    }
    TempFile file("threads");
    ASSERT_FALSE(writeSparsePack(file.path, entries).empty());
    PackReader r(file.path.c_str(), FileMapping{0, 3 * MiB});
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                for (size_t k = 0; k < entries.size(); ++k) {
                    const size_t i = (k * 7 + t + round) % entries.size();
                    if (entries[i].filler) continue;
                    EntryBuffer b;
                    if (!r.OpenEntry(entries[i].name.c_str(), &b)) {
                        ++failed;
                        continue;
                    }
                    if (b.size != contents[i].size() || std::memcmp(b.data, contents[i].data(), b.size) != 0) ++wrong;
                    EntryBuffer copy = b;
                    r.ReleaseEntry(&b);
                    if (t % 2) r.ReleaseEntry(&copy);  // a second release through a copy changes nothing
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(r.OpenEntryCount(), 0u);
    EXPECT_LE(r.MappedBytes(), 3 * MiB);
}

}  // namespace
