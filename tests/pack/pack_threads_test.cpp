// Many threads opening, reading and releasing the same and different entries
// at once: every read sees its entry's bytes, tickets never collide, and
// nothing is left in the open-entry table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pack/pack_reader.h"
#include "support/pack_fixture.h"

using namespace packfix;
using MyPack::EntryBuffer;
using MyPack::PackReader;

namespace {

TEST(Concurrency, ManyThreadsOpenReadRelease) {
    std::vector<Entry> es;
    std::vector<Bytes> contents;
    const uint32_t methods[] = {ZSTD, ZSTD, LZ4, LZ4, STORED, ZSTD};
    for (uint32_t i = 0; i < 6; ++i) {
        contents.push_back(pattern(20000 + 3000 * i, i + 7));
        const Bytes& c = contents.back();
        const Bytes region = methods[i] == ZSTD ? zstdRegion(c) : methods[i] == LZ4 ? lz4Region(c) : c;
        es.push_back({"E" + std::to_string(i), methods[i], region});
    }
    const Pack p = build(es);
    PackReader r(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 150;
    std::atomic<int> ready{0};
    std::atomic<int> badReads{0}, failedOpens{0};
    std::vector<std::vector<uint32_t>> tickets(THREADS);

    auto worker = [&](int t) {
        ready.fetch_add(1);
        while (ready.load() < THREADS) std::this_thread::yield();
        for (int round = 0; round < ROUNDS; ++round) {
            // Every thread hits entry 0 each round; the second pick spreads
            // over the rest. Both stay open together for a while.
            const int picks[2] = {0, 1 + (t + round) % 5};
            EntryBuffer held[2];
            for (int k = 0; k < 2; ++k) {
                if (!r.OpenEntry(("E" + std::to_string(picks[k])).c_str(), &held[k])) {
                    failedOpens.fetch_add(1);
                    continue;
                }
                if (held[k].ticket) tickets[t].push_back(held[k].ticket);
            }
            for (int k = 0; k < 2; ++k) {
                const Bytes& want = contents[picks[k]];
                if (held[k].size != want.size() || std::memcmp(held[k].data, want.data(), want.size()) != 0)
                    badReads.fetch_add(1);
            }
            for (int k = 1; k >= 0; --k) r.ReleaseEntry(&held[k]);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(worker, t);
    for (auto& th : threads) th.join();

    EXPECT_EQ(failedOpens.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(r.OpenEntryCount(), 0u);

    std::vector<uint32_t> all;
    for (auto& v : tickets) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a ticket was issued twice";
    // Entry 4 is stored and takes no ticket; every other open takes one.
    size_t storedOpens = 0;
    for (int t = 0; t < THREADS; ++t)
        for (int round = 0; round < ROUNDS; ++round) storedOpens += (1 + (t + round) % 5) == 4;
    EXPECT_EQ(all.size(), size_t(THREADS) * ROUNDS * 2 - storedOpens);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), 1u);
    EXPECT_EQ(all.back(), all.size());  // issued densely, none skipped
}

}  // namespace
