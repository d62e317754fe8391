// Side by side, in one run:
//  1. OpenEntry + ReleaseEntry against the decompressor called directly on
//     the same payloads (zstd and LZ4): what the reader adds per entry.
//  2. Constructing a reader over a pack of 100,000 entries against one pass
//     of hashing the same names: what validation and indexing cost.
//  3. The memory such a reader holds against the pack's own index bytes
//     (header, records and names), counted by replacing the global
//     allocation functions in this program.
// Every figure is the best of several rounds; the ratios are what count.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <lz4.h>
#include <zstd.h>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Live and peak bytes of every allocation through operator new, each block
// carrying its size in a header of its own.
namespace heap {
std::atomic<long long> live{0}, peak{0};
constexpr size_t HEADER = 16;

void* allocate(size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + HEADER));
    if (!p) return nullptr;
    *reinterpret_cast<size_t*>(p) = n;
    const long long now = live += static_cast<long long>(n);
    long long seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p + HEADER;
}

void release(void* q) {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - HEADER;
    live -= static_cast<long long>(*reinterpret_cast<size_t*>(p));
    std::free(p);
}
}  // namespace heap

void* operator new(size_t n) {
    void* p = heap::allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t n) {
    void* p = heap::allocate(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return heap::allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return heap::allocate(n); }
void operator delete(void* p) noexcept { heap::release(p); }
void operator delete[](void* p) noexcept { heap::release(p); }
void operator delete(void* p, size_t) noexcept { heap::release(p); }
void operator delete[](void* p, size_t) noexcept { heap::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::release(p); }

namespace {

double bestSeconds(int rounds, const std::function<void()>& fn) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// Image-like content: runs and noise, so both codecs do real work.
Bytes content(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i / 97);
    }
    return b;
}

// Header, records, names, regions: the builder's layout.
Bytes layout(const std::vector<std::string>& names, const std::vector<Bytes>& regions, uint32_t method) {
    std::vector<packfix::Entry> entries;
    for (size_t i = 0; i < names.size(); ++i)
        entries.push_back({names[i], method, regions[i]});
    return packfix::build(entries).bytes;
}

Bytes rawSizeThen(const Bytes& payload, uint32_t rawSize) {
    Bytes r(4);
    MyPack::writeLe32(r.data(), rawSize);
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

void openVersusDirect(const char* label, uint32_t method) {
    constexpr int ENTRIES = 48;
    constexpr size_t SIZE = 256 * 1024;
    std::vector<std::string> names;
    std::vector<Bytes> payloads, regions;
    for (int i = 0; i < ENTRIES; ++i) {
        const Bytes c = content(SIZE, i + 1);
        Bytes out;
        if (method == 3) {
            out.resize(ZSTD_compressBound(SIZE));
            out.resize(ZSTD_compress(out.data(), out.size(), c.data(), SIZE, 19));
        } else {
            out.resize(LZ4_compressBound(SIZE));
            out.resize(LZ4_compress_default(reinterpret_cast<const char*>(c.data()), reinterpret_cast<char*>(out.data()),
                                            SIZE, static_cast<int>(out.size())));
        }
        names.push_back("IMAGE_" + std::to_string(i) + ".PGD");
        payloads.push_back(out);
        regions.push_back(rawSizeThen(out, SIZE));
    }
    const Bytes pack = layout(names, regions, method);
    MyPack::PackReader reader(pack.data(), static_cast<uint32_t>(pack.size()));

    volatile uint8_t sink = 0;
    auto direct = [&] {
        // The direct call gets a fresh buffer too, as the reader must give
        // each open its own.
        for (int i = 0; i < ENTRIES; ++i) {
            std::unique_ptr<uint8_t[]> buf(new uint8_t[SIZE]);
            size_t got;
            if (method == 3) {
                got = ZSTD_decompress(buf.get(), SIZE, payloads[i].data(), payloads[i].size());
            } else {
                got = static_cast<size_t>(LZ4_decompress_safe(reinterpret_cast<const char*>(payloads[i].data()),
                                                              reinterpret_cast<char*>(buf.get()),
                                                              static_cast<int>(payloads[i].size()), SIZE));
            }
            sink = sink + buf[got - 1];
        }
    };
    auto viaReader = [&] {
        for (int i = 0; i < ENTRIES; ++i) {
            MyPack::EntryBuffer b;
            if (!reader.OpenEntry(names[i].c_str(), &b)) std::abort();
            sink = sink + b.data[b.size - 1];
            reader.ReleaseEntry(&b);
        }
    };
    // Interleaved rounds so drift affects both alike.
    double tDirect = 1e30, tReader = 1e30;
    for (int round = 0; round < 5; ++round) {
        tDirect = std::min(tDirect, bestSeconds(1, direct));
        tReader = std::min(tReader, bestSeconds(1, viaReader));
    }
    const double mb = double(ENTRIES) * SIZE / (1024.0 * 1024.0);
    std::printf("%-5s OpenEntry+Release %8.1f MiB/s   direct decompress %8.1f MiB/s   ratio %.3f\n", label,
                mb / tReader, mb / tDirect, tReader / tDirect);
    std::printf("RATIO pack.open_entry_vs_direct_%s %.3f OpenEntry+ReleaseEntry / the decompressor called directly on the same payloads\n",
                label, tReader / tDirect);
}

void constructVersusHashing() {
    constexpr size_t COUNT = 100000;
    std::vector<std::string> names;
    std::vector<Bytes> regions;
    for (size_t i = 0; i < COUNT; ++i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "EV_%06zu_CG_%02zu.PGD", i, i % 37);
        names.push_back(buf);
        regions.push_back(Bytes{static_cast<uint8_t>(i)});
    }
    const Bytes pack = layout(names, regions, 1);

    volatile size_t sink = 0;
    auto hashing = [&] {
        // One pass over the names as they lie in the pack: find each NUL,
        // hash the bytes before it.
        size_t h = 0;
        const uint8_t* p = pack.data();
        for (size_t i = 0; i < COUNT; ++i) {
            const char* name = reinterpret_cast<const char*>(p + MyPack::readLe32(p + 12 + 12 * i));
            h ^= std::hash<std::string_view>()(std::string_view(name, std::strlen(name)));
        }
        sink = sink + h;
    };
    auto construct = [&] {
        MyPack::PackReader r(pack.data(), static_cast<uint32_t>(pack.size()));
        sink = sink + r.Entries().size();
    };
    // Many short interleaved rounds: on a shared machine most rounds of a
    // few milliseconds are interrupted, and the best of each side is the
    // figure that is not.
    double tHash = 1e30, tOpen = 1e30;
    std::vector<double> perRound;
    for (int round = 0; round < 40; ++round) {
        const double h = bestSeconds(1, hashing), o = bestSeconds(1, construct);
        tHash = std::min(tHash, h);
        tOpen = std::min(tOpen, o);
        perRound.push_back(o / h);
    }
    std::sort(perRound.begin(), perRound.end());
    // What a reader holds once built, and the most it held while building.
    const long long before = heap::live.load();
    heap::peak = before;
    size_t held = 0, peakDuring = 0;
    {
        auto* r = new MyPack::PackReader(pack.data(), static_cast<uint32_t>(pack.size()));
        held = static_cast<size_t>(heap::live.load() - before);
        peakDuring = static_cast<size_t>(heap::peak.load() - before);
        delete r;
    }
    size_t indexBytes = MyPack::HEADER_SIZE + MyPack::RECORD_SIZE * COUNT;
    for (const auto& n : names) indexBytes += n.size() + 1;

    std::printf("open a pack of %zu entries %8.2f ms   hash its names once %8.2f ms   ratio %.1f\n", COUNT,
                tOpen * 1e3, tHash * 1e3, tOpen / tHash);
    std::printf("RATIO pack.open_100k_entries_vs_hash_names %.1f constructing a reader over 100,000 entries / one pass hashing their names, best of 40 alternating rounds each (per round %.1f-%.1f, median %.1f)\n",
                tOpen / tHash, perRound.front(), perRound.back(), perRound[perRound.size() / 2]);
    std::printf("reader over %zu entries holds %zu bytes (at most %zu while building); the pack's header, records and names: %zu bytes\n",
                COUNT, held, peakDuring, indexBytes);
    std::printf("RATIO pack.reader_memory_vs_index_bytes %.2f bytes a reader over 100,000 entries holds / the pack's header+records+names bytes (building peaks at %.2f)\n",
                double(held) / indexBytes, double(peakDuring) / indexBytes);
}

// A crafted pack whose records all point into one long run of name bytes,
// zeros after its NUL, against a pack of as many short distinct names: per
// record, what overlapping names cost the index. Each name is a tail of the
// run, so any two share their end and would agree over the whole shorter
// one if compared from the start.
Bytes tailsOfOneRun(uint32_t count, uint32_t run)
{
    const uint64_t tableEnd = MyPack::HEADER_SIZE + uint64_t(MyPack::RECORD_SIZE) * count;
    Bytes p(static_cast<size_t>(tableEnd) + run + 1 + run + 1, 0);
    MyPack::writeLe32(p.data(), MyPack::PACK_MAGIC);
    MyPack::writeLe32(p.data() + 4, MyPack::PACK_FORMAT_WORD);
    MyPack::writeLe32(p.data() + 8, count);
    std::memset(p.data() + tableEnd, 'x', run);
    const uint32_t data = static_cast<uint32_t>(p.size() - 1);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* r = p.data() + MyPack::HEADER_SIZE + size_t(MyPack::RECORD_SIZE) * i;
        MyPack::writeLe32(r + MyPack::RECORD_NAME_OFFSET, static_cast<uint32_t>(tableEnd + uint64_t(i) * run / count));
        MyPack::writeLe32(r + MyPack::RECORD_METHOD, 1);
        MyPack::writeLe32(r + MyPack::RECORD_DATA_OFFSET, data);
    }
    return p;
}

void overlappingVersusPlain() {
    constexpr uint32_t COUNT = 500000, RUN = 16 * 1024 * 1024;
    const Bytes crafted = tailsOfOneRun(COUNT, RUN);
    std::vector<std::string> names;
    std::vector<Bytes> regions;
    for (uint32_t i = 0; i < COUNT; ++i) {
        names.push_back("N" + std::to_string(i));
        regions.push_back(Bytes{1});
    }
    const Bytes plain = layout(names, regions, 1);
    volatile size_t sink = 0;
    auto open = [&](const Bytes& pack) {
        return [&] {
            MyPack::PackReader r(pack.data(), static_cast<uint32_t>(pack.size()));
            sink = sink + r.Entries().size();
        };
    };
    double tCrafted = 1e30, tPlain = 1e30;
    for (int round = 0; round < 5; ++round) {
        tPlain = std::min(tPlain, bestSeconds(1, open(plain)));
        tCrafted = std::min(tCrafted, bestSeconds(1, open(crafted)));
    }
    std::printf("open %u records: tails of one %u MiB run %8.2f ms   short distinct names %8.2f ms   ratio %.1f\n",
                COUNT, RUN >> 20, tCrafted * 1e3, tPlain * 1e3, tCrafted / tPlain);
    std::printf("RATIO pack.open_overlapping_tails_vs_plain %.1f constructing a reader over 500,000 records naming tails of one 16 MiB run (zeros after it) / over 500,000 short distinct names, best of 5 alternating rounds\n",
                tCrafted / tPlain);
}

std::string tempPack(const char* tag) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/bench_pack_" + tag + "_" + std::to_string(getpid()) + ".pck";
}

// Stored entries served through windows against the same file mapped whole:
// 1,000 image-sized entries (about 20 MB, within the idle cache), opened in
// a scattered order, one byte of each read.
void windowedVersusMapped() {
    constexpr uint32_t COUNT = 1000;
    std::vector<packfix::SparseEntry> entries;
    std::vector<std::string> names;
    for (uint32_t i = 0; i < COUNT; ++i) {
        names.push_back("CG_" + std::to_string(i) + ".PGD");
        entries.push_back({names.back(), packfix::STORED, content(8000 + (i * 7919) % 32000, i + 1), 0});
    }
    const std::string path = tempPack("windows");
    if (packfix::writeSparsePack(path, entries).empty()) std::abort();
    MyPack::PackReader mapped(path.c_str());
    MyPack::PackReader windowed(path.c_str(), MyPack::FileMapping{0, 32ull << 20});
    std::remove(path.c_str());
    if (mapped.Windowed() || !windowed.Windowed()) std::abort();
    std::vector<uint32_t> order(COUNT);
    for (uint32_t i = 0; i < COUNT; ++i) order[i] = (i * 613) % COUNT;
    volatile uint8_t sink = 0;
    auto pass = [&](MyPack::PackReader& r) {
        return [&] {
            for (int rep = 0; rep < 20; ++rep)
                for (uint32_t i : order) {
                    MyPack::EntryBuffer b;
                    if (!r.OpenEntry(names[i].c_str(), &b)) std::abort();
                    sink = sink + b.data[b.size / 2];
                    r.ReleaseEntry(&b);
                }
        };
    };
    pass(mapped)();
    pass(windowed)();  // every window mapped once, then cached
    double tMapped = 1e30, tWindowed = 1e30;
    std::vector<double> perRound;
    for (int round = 0; round < 15; ++round) {
        const double m = bestSeconds(1, pass(mapped)), w = bestSeconds(1, pass(windowed));
        tMapped = std::min(tMapped, m);
        tWindowed = std::min(tWindowed, w);
        perRound.push_back(w / m);
    }
    std::sort(perRound.begin(), perRound.end());
    const double opens = 20.0 * COUNT;
    std::printf("stored OpenEntry+Release: through windows %6.1f ns   whole mapping %6.1f ns   ratio %.2f\n",
                tWindowed / opens * 1e9, tMapped / opens * 1e9, tWindowed / tMapped);
    std::printf("RATIO pack.open_entry_windowed_vs_mapped %.2f OpenEntry+ReleaseEntry of 1,000 stored entries (8-40 KB) through cached windows / through a whole mapping of the file, best of 15 alternating rounds (per round %.2f-%.2f, median %.2f)\n",
                tWindowed / tMapped, perRound.front(), perRound.back(), perRound[perRound.size() / 2]);
}

// A 1.6 GB pack of 8,000 images of 200 KB (sparse: no disk), every image
// opened, read and released: the address space the reader holds afterwards,
// with no entry open, against its index bytes.
void addressSpaceVersusIndex() {
    constexpr uint32_t COUNT = 8000, SIZE = 200000;
    std::vector<packfix::SparseEntry> entries;
    std::vector<std::string> names;
    uint64_t indexBytes = MyPack::HEADER_SIZE + uint64_t(MyPack::RECORD_SIZE) * COUNT;
    for (uint32_t i = 0; i < COUNT; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "EV_%05u_CG.PGD", i);
        names.push_back(name);
        entries.push_back({name, packfix::STORED, {}, SIZE});
        indexBytes += names.back().size() + 1;
    }
    const std::string path = tempPack("address");
    if (packfix::writeSparsePack(path, entries).empty()) std::abort();
    MyPack::PackReader r(path.c_str());
    std::remove(path.c_str());
    const uint64_t fresh = r.MappedBytes();
    volatile uint8_t sink = 0;
    for (const auto& n : names) {
        MyPack::EntryBuffer b;
        if (!r.OpenEntry(n.c_str(), &b)) std::abort();
        sink = sink + b.data[b.size - 1];
        r.ReleaseEntry(&b);
    }
    const uint64_t after = r.MappedBytes();
    std::printf("reader over a %.2f GB pack: %llu bytes mapped fresh, %llu after every entry was read and released; index bytes %llu\n",
                double(COUNT) * SIZE / 1e9, static_cast<unsigned long long>(fresh),
                static_cast<unsigned long long>(after), static_cast<unsigned long long>(indexBytes));
    std::printf("RATIO pack.address_space_vs_index_bytes %.1f address space a reader over a 1.6 GB pack (8,000 entries of 200 KB) holds with no entry open after reading every entry / its header+records+names bytes (%.2f before any entry was opened; the rest is the 32 MiB cache of idle windows)\n",
                double(after) / double(indexBytes), double(fresh) / double(indexBytes));
}

}  // namespace

int main() {
    windowedVersusMapped();
    addressSpaceVersusIndex();
    openVersusDirect("zstd", 3);
    openVersusDirect("lz4", 2);
    constructVersusHashing();
    overlappingVersusPlain();
    return 0;
}
