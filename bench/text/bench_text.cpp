// Loading a 100,000-line translation table against parsing the same JSON
// alone, measured side by side in one run: the rounds alternate between the
// sides, and each side's best round counts. Times are the thread's CPU time,
// so other processes on a busy machine do not land on one side only.
//
// The load parses into an arena of its own, which spares cJSON's hundreds of
// thousands of allocations and frees, so it can take less time than cJSON's
// parse with the system's allocator. The second comparison shows what the
// load adds after its own parse: the walk, the id reading, the conversion,
// the copy (and cut) of each text and the table.
//
// Then lookups in the loaded table against the same texts in a
// std::unordered_map (the table type the load used before), alternating the
// same way: the script text hook makes one per line fetched.
//
// Natively there is no system converter: the converting row uses a stand-in
// that copies. The Windows build converts to code page 936 for real through
// the system's code-page functions.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cJSON.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "text/json_arena.h"
#include "text/table_reload.h"
#include "text/translation_table.h"
#include "support/text_ids.h"
#ifdef _WIN32
#include "text/ansi_encoding.h"
#endif

namespace {

std::string makeTable(const std::vector<int32_t>& ids)
{
    std::string json = "{\n";
    for (size_t i = 0; i < ids.size(); ++i) {
        json += "  \"" + std::to_string(ids[i]) + "\": \"";
        json += "第" + std::to_string(i) + "行：她看着窗外的雨，轻声说道：“明天见。”\\n";
        json += i + 1 < ids.size() ? "\",\n" : "\"\n";
    }
    return json + "}\n";
}

std::vector<int32_t> sequentialIds(int lines)
{
    std::vector<int32_t> ids;
    for (int i = 0; i < lines; ++i)
        ids.push_back(100000 + i);
    return ids;
}


double threadSeconds()
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return double(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
#endif
}

struct Side {
    Side(const char* l, std::function<size_t()> r) : label(l), run(std::move(r)) {}
    const char* label;
    std::function<size_t()> run;
    std::vector<double> seconds;
};

double best(const Side& s) { return *std::min_element(s.seconds.begin(), s.seconds.end()); }

// Best-of rounds of two sides, alternating which goes first.
void alternate(Side& a, Side& b, int rounds, size_t& sink)
{
    for (int r = 0; r < rounds; ++r) {
        Side* order[] = {&a, &b};
        if ((r + a.seconds.size()) & 1)
            std::swap(order[0], order[1]);
        for (Side* s : order) {
            const double t0 = threadSeconds();
            sink += s->run();
            s->seconds.push_back(threadSeconds() - t0);
        }
    }
}

// Spread of a ratio over the rounds: the lowest and highest of the per-round
// ratios (each round measures both sides one right after the other).
void printSpread(const Side& load, const Side& parse)
{
    double lo = 1e9, hi = 0;
    for (size_t r = 0; r < load.seconds.size(); ++r) {
        const double q = load.seconds[r] / parse.seconds[r];
        lo = std::min(lo, q);
        hi = std::max(hi, q);
    }
    std::printf("  %-34s best %8.2f ms   ratio to %s %.2f (rounds %.2f-%.2f)\n", load.label,
                best(load) * 1e3, parse.label, best(load) / best(parse), lo, hi);
}

}  // namespace

int main()
{
    const int lines = 100000;
#ifdef _WIN32
    const int rounds = 5;  // each Wine round runs under emulation
#else
    const int rounds = 9;
#endif
    const std::string json = makeTable(sequentialIds(lines));
    AnsiEncoding utf8;
    utf8.keepsUtf8 = true;
#ifdef _WIN32
    const AnsiEncoding converting = ansiEncodingFor(936);
    const char* convertingLabel = "table load, to code page 936";
#else
    // Does as much per text as the conversions' copies, standing in for
    // the system's converter, which only exists on Windows.
    AnsiEncoding converting;
    converting.fromUtf8Into = [](std::string_view s, std::string&, char* out, size_t room) {
        if (s.size() > room)
            return SIZE_MAX;
        std::memcpy(out, s.data(), s.size());
        return s.size();
    };
    const char* convertingLabel = "table load, copying stand-in";
#endif

    // The module never frees a published table (a host thread may hold one
    // of its texts), so a load ends with the table filled: the map is freed
    // after the clock stops. The parse side frees its tree, as the load does.
    std::vector<TranslationMap> loaded;
    auto load = [&](const AnsiEncoding& e) {
        loaded.emplace_back();
        fillTranslationMap(json.data(), json.size(), e, loaded.back());
        return loaded.back().size();
    };
    Side parse{"cJSON parse alone", [&] {
                   cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
                   const size_t ok = root != nullptr;
                   cJSON_Delete(root);
                   return ok;
               }};
    Side arenaParse{"cJSON parse into an arena", [&] {
                        JsonArena arena;
                        return static_cast<size_t>(arena.parse(json.data(), json.size()) != nullptr);
                    }};
    Side keep{"table load, code page 65001", [&] { return load(utf8); }};
    Side convert{convertingLabel, [&] { return load(converting); }};

    size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each side takes each place in the order in turn.
        Side* order[] = {&parse, &arenaParse, &keep, &convert};
        std::rotate(order, order + r % 4, order + 4);
        for (Side* s : order) {
            // The allocator sorts what the previous side freed when the next
            // one allocates: an untimed parse first leaves every side the
            // same heap, instead of charging one for the other's frees.
            sink += parse.run();
            const double t0 = threadSeconds();
            sink += s->run();
            s->seconds.push_back(threadSeconds() - t0);
            loaded.clear();
        }
    }
    const size_t texts = load(converting);
    loaded.clear();
    if (texts != static_cast<size_t>(lines) + 1) {
        std::printf("the converting load did not give one text per line\n");
        return 1;
    }

    // Lookups: ids of the table and as many that miss, in a scattered order.
    TranslationMap flat;
    fillTranslationMap(json.data(), json.size(), utf8, flat);
    std::unordered_map<int32_t, std::string> nodes;
    nodes.reserve(flat.size());
    flat.forEach([&](int32_t id, std::string_view text) { nodes.emplace(id, std::string(text)); });
    // Twenty passes over them per round: the Windows thread clock ticks in
    // 10 ms steps.
    std::vector<int32_t> ids;
    for (int i = 0; i < lines * 20; ++i)
        ids.push_back(100000 + int32_t((uint32_t(i) * 7919u) % uint32_t(2 * lines)));
    Side flatLookups{"lookups, this table", [&] {
                         size_t hits = 0;
                         for (int32_t id : ids)
                             hits += flat.find(id) != nullptr;
                         return hits;
                     }};
    Side nodeLookups{"lookups, std::unordered_map", [&] {
                         size_t hits = 0;
                         for (int32_t id : ids) {
                             const auto found = nodes.find(id);
                             hits += found != nodes.end() && found->second.c_str() != nullptr;
                         }
                         return hits;
                     }};
    for (int r = 0; r < rounds * 2; ++r) {
        Side* order[] = {&flatLookups, &nodeLookups};
        if (r & 1)
            std::swap(order[0], order[1]);
        for (Side* s : order) {
            const double t0 = threadSeconds();
            sink += s->run();
            s->seconds.push_back(threadSeconds() - t0);
        }
    }
    const size_t hits = flatLookups.run();
    if (hits != nodeLookups.run() || hits == 0 || hits == ids.size()) {
        std::printf("the two tables do not find the same ids\n");
        return 1;
    }

    if (std::getenv("BENCH_ROUNDS"))
        for (Side* s : {&parse, &arenaParse, &keep, &convert}) {
            std::printf("  %s:", s->label);
            for (double t : s->seconds) std::printf(" %.1f", t * 1e3);
            std::printf("\n");
        }
    std::printf("table of %d lines, %.1f MB of JSON (%d alternating rounds)\n", lines, json.size() / 1e6, rounds);
    std::printf("  %-34s best %8.2f ms\n", parse.label, best(parse) * 1e3);
    printSpread(keep, parse);
    printSpread(convert, parse);
    printSpread(arenaParse, parse);
    printSpread(keep, arenaParse);
    printSpread(convert, arenaParse);
    std::printf("RATIO text.load_vs_parse_65001 %.2f loading a 100,000-line table (UTF-8 kept) / parsing the same JSON alone\n",
                best(keep) / best(parse));
#ifdef _WIN32
    std::printf("RATIO text.load_vs_parse_cp936 %.2f loading it converted to code page 936 by the system / parsing the same JSON alone\n",
                best(convert) / best(parse));
    std::printf("RATIO text.load_vs_arena_parse_cp936 %.2f loading it converted to code page 936 / the load's own parse into an arena (what the load adds after parsing)\n",
                best(convert) / best(arenaParse));
#else
    std::printf("RATIO text.load_vs_parse_converting %.2f loading it through a copying stand-in converter / parsing the same JSON alone\n",
                best(convert) / best(parse));
#endif
    std::printf("RATIO text.load_vs_arena_parse_65001 %.2f loading a 100,000-line table (UTF-8 kept) / the load's own parse into an arena (what the load adds after parsing)\n",
                best(keep) / best(arenaParse));
    printSpread(flatLookups, nodeLookups);
    std::printf("RATIO text.lookup_vs_unordered_map %.2f looking up ids, some present, in the loaded table / in a std::unordered_map of the same texts\n",
                best(flatLookups) / best(nodeLookups));

    // Ids laid out in fields, and ids crafted against the former hash,
    // against sequential ids.
    const std::vector<int32_t> sequential = sequentialIds(lines), chapters = chapterIds(), flood = oneGroupIds();
    auto lookupSide = [&](const char* label, const std::vector<int32_t>& present, TranslationMap& map) {
        const std::string table = makeTable(present);
        fillTranslationMap(table.data(), table.size(), utf8, map);
        // Each present id and one absent id next to it (its sign flipped),
        // in a scattered order, twenty times over.
        auto probes = std::make_shared<std::vector<int32_t>>();
        for (int i = 0; i < lines * 20; ++i) {
            const int32_t id = present[(uint32_t(i) * 7919u) % present.size()];
            probes->push_back(i & 1 ? static_cast<int32_t>(static_cast<uint32_t>(id) ^ 0x80000000u) : id);
        }
        return Side{label, [&map, probes] {
                        size_t hits = 0;
                        for (int32_t id : *probes)
                            hits += map.find(id) != nullptr;
                        return hits;
                    }};
    };
    TranslationMap sequentialMap, chapterMap;
    Side sequentialLookups = lookupSide("lookups, sequential ids", sequential, sequentialMap);
    Side chapterLookups = lookupSide("lookups, chapter << 16 | line", chapters, chapterMap);
    alternate(chapterLookups, sequentialLookups, rounds * 2, sink);
    if (chapterLookups.run() != sequentialLookups.run()) {
        std::printf("the two layouts do not find as many ids\n");
        return 1;
    }
    auto probesPerInsert = [](const TranslationMap& map, const std::vector<int32_t>& ids) {
        size_t probes = 0;
        for (int32_t id : ids)
            probes += map.probeLength(id);
        return double(probes) / double(ids.size());
    };
    const std::string sequentialJson = makeTable(sequential), floodJson = makeTable(flood);
    Side sequentialLoad{"load, sequential ids", [&] {
                            loaded.emplace_back();
                            fillTranslationMap(sequentialJson.data(), sequentialJson.size(), utf8, loaded.back());
                            return loaded.back().size();
                        }};
    Side floodLoad{"load, ids crafted into one group", [&] {
                       loaded.emplace_back();
                       fillTranslationMap(floodJson.data(), floodJson.size(), utf8, loaded.back());
                       return loaded.back().size();
                   }};
    for (int r = 0; r < rounds; ++r) {
        alternate(floodLoad, sequentialLoad, 1, sink);
        loaded.clear();
    }
    TranslationMap floodMap;
    fillTranslationMap(floodJson.data(), floodJson.size(), utf8, floodMap);
    std::printf("  probes per stored id: sequential %.2f, chapter << 16 | line %.2f, crafted %.2f\n",
                probesPerInsert(sequentialMap, sequential), probesPerInsert(chapterMap, chapters),
                probesPerInsert(floodMap, flood));
    printSpread(chapterLookups, sequentialLookups);
    std::printf("RATIO text.lookup_chapter_ids_vs_sequential %.2f lookups (half present) in a 100,000-id table laid out chapter << 16 | line / the same in sequential ids\n",
                best(chapterLookups) / best(sequentialLookups));

    // A live reload of the same table, while another thread fetches lines
    // from the table in force, against its first load: the reload loads
    // aside, publishes, waits until no fetch can read the old table and
    // frees it. Thread CPU time of the loading thread on both sides.
    PublishedTranslations live;
    publishTranslations(live, std::make_unique<TranslationMap>());
    std::atomic<bool> fetching{true};
    std::atomic<size_t> fetched{0};
    std::thread game([&] {
        size_t n = 0, hits = 0;
        while (fetching.load(std::memory_order_relaxed)) {
            const TranslationRead read(live);
            hits += read.find(100000 + int32_t(n % lines)) != nullptr;
            ++n;
        }
        fetched = n + hits;
    });
    Side firstLoad{"first load, published", [&] {
                       PublishedTranslations fresh;
                       auto map = std::make_unique<TranslationMap>();
                       fillTranslationMap(json.data(), json.size(), converting, *map);
                       const size_t n = map->size();
                       publishTranslations(fresh, std::move(map));
                       // Kept past the clock, as the module keeps it.
                       std::unique_ptr<TranslationMap> kept(const_cast<TranslationMap*>(fresh.map.load()));
                       loaded.push_back(std::move(*kept));
                       return n;
                   }};
    Side reload{"reload, a thread fetching", [&] {
                    TableLoadFacts facts;
                    TableSlip slip;
                    const ReloadResult r = reloadTranslations(live, json, converting, [] { std::this_thread::yield(); },
                                                              facts, slip);
                    return r == ReloadResult::Reloaded ? facts.texts : 0;
                }};
    for (int r = 0; r < rounds; ++r) {
        alternate(reload, firstLoad, 1, sink);
        loaded.clear();
    }
    fetching = false;
    game.join();
    delete live.map.load();
    printSpread(reload, firstLoad);
    std::printf("RATIO text.reload_vs_load %.2f reloading a 100,000-line table while another thread fetches lines / the first load of it (converting)\n",
                best(reload) / best(firstLoad));
    printSpread(floodLoad, sequentialLoad);
    std::printf("RATIO text.load_flood_vs_sequential %.2f loading 100,000 ids the former hash filed into one group of 16 slots / 100,000 sequential ids\n",
                best(floodLoad) / best(sequentialLoad));
    return sink == 0;
}
