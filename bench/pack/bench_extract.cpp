// packtool extract side by side, in one run, on packs of four 2 MB entries:
// with the methods file found the usual way, with every setting searched
// (what extract always did before), and without a methods file at all
// (writing the entries is all the work there is). Ratios against the last.
// The full search on level-12 entries is what extract did on every pack
// before: one whole compression per setting until one matches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <zstd.h>

#include "commands.h"
#include "support/pack_fixture.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// Image-like content: runs and noise.
Bytes content(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = (i / 64) % 3 == 0 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>(i / 97);
    }
    return b;
}

Bytes zstdRegion(const Bytes& c, int level, bool checksum) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
    Bytes f(ZSTD_compressBound(c.size()));
    f.resize(ZSTD_compress2(cctx, f.data(), f.size(), c.data(), c.size()));
    ZSTD_freeCCtx(cctx);
    return packfix::cat(packfix::le32(static_cast<uint32_t>(c.size())), f);
}

int runTool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream sink;
    auto* oldOut = std::cout.rdbuf(sink.rdbuf());
    auto* oldErr = std::cerr.rdbuf(sink.rdbuf());
    const int status = packtool::runPacktool(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    return status;
}

int extract(const fs::path& pack, const fs::path& out, const char* option) {
    fs::remove_all(out);
    std::vector<std::string> args = {"packtool", "extract", pack.string(), out.string()};
    if (option) args.push_back(option);
    return runTool(args);
}

double bestSeconds(int rounds, const std::function<void()>& fn) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "bench_extract";
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr size_t SIZE = 2u << 20;
    const struct {
        const char* name;
        const char* what;
        int level;
        bool checksum;  // a frame this tool never writes: no setting reproduces it
        bool exhaustive;
        bool rebuild;  // also measure what one compression of each entry costs
    } shapes[] = {
        {"foreign", "another builder's frames (with checksums)", 19, true, false, false},
        {"default_level", "zstd at this tool's default level", 19, false, false, true},
        {"unusual_level", "zstd at level 12", 12, false, true, false},
    };
    int failures = 0;
    for (const auto& s : shapes) {
        std::vector<packfix::Entry> entries;
        for (uint32_t i = 0; i < 4; ++i)
            entries.push_back({"E" + std::to_string(i) + ".PGD", packfix::ZSTD, zstdRegion(content(SIZE, i + 1), s.level, s.checksum)});
        const fs::path pack = dir / (std::string(s.name) + ".pck");
        const Bytes bytes = packfix::build(entries).bytes;
        std::ofstream(pack, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

        const double none = bestSeconds(3, [&] { failures += extract(pack, dir / "out", "--no-manifest") != 0; });
        const double usual = bestSeconds(3, [&] { failures += extract(pack, dir / "out", nullptr) != 0; });
        std::printf("%-14s extract %7.2f s   --no-manifest %7.2f s\n", s.name, usual, none);
        std::printf("RATIO extract.usual_vs_no_manifest_%s %.1f packtool extract / extract --no-manifest, four 2 MB entries: %s\n",
                    s.name, usual / none, s.what);
        if (s.rebuild) {
            // Finding a setting that reproduces an entry costs at least one
            // whole compression at it: what build pays for the same folder.
            const std::string methods = (dir / "out" / "packtool-methods.txt").string();
            const double again = bestSeconds(3, [&] {
                failures += runTool({"packtool", "build", (dir / "out").string(), "-o", (dir / "again.pck").string(),
                                      "--methods-from", methods}) != 0;
            });
            std::printf("%-14s build of the extracted folder %7.2f s\n", s.name, again);
            std::printf("RATIO extract.usual_vs_rebuild_%s %.2f packtool extract / packtool build --methods-from of the "
                        "extracted folder, four 2 MB entries: %s\n",
                        s.name, usual / again, s.what);
        }
        if (s.exhaustive) {
            const double every = bestSeconds(1, [&] { failures += extract(pack, dir / "out", "--search-levels") != 0; });
            std::printf("%-14s extract --search-levels %7.2f s\n", s.name, every);
            std::printf("RATIO extract.every_level_vs_no_manifest_%s %.1f extract --search-levels (every setting, as extract "
                        "did before) / extract --no-manifest, four 2 MB entries: %s\n",
                        s.name, every / none, s.what);
            std::printf("RATIO extract.every_level_vs_usual_%s %.1f extract --search-levels / extract, four 2 MB entries: %s\n",
                        s.name, every / usual, s.what);
        }
    }
    fs::remove_all(dir);
    if (failures) std::printf("extract failed %d times\n", failures);
    return failures ? 1 : 0;
}
