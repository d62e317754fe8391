// What the file hooks cost the rest of the process, and what a pack file
// costs against the same bytes on disk. Both sides of each ratio run in this
// one process, alternating, on the same data.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "hook/hook.h"
#include "redirect/file_hooks.h"
#include "redirect/redirect.h"
#include "support/tiny_pack.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double bestOf(int rounds, F&& body)
{
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        body();
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (s < best)
            best = s;
    }
    return best;
}

std::string tempPath(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    return std::string(dir) + name;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
}

std::string content(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>("ABCDEFGHIJKLMNOPQRSTUVWXYZ   \n"[(x >> 16) % 30]);
    }
    return s;
}

// Small reads of an ordinary file, rewound each time: the shape of the
// engine's and the C run-time's reads.
double ordinaryReads(HANDLE h, int count)
{
    char buf[512];
    return bestOf(1, [&] {
        for (int i = 0; i < count; ++i) {
            DWORD n;
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            ReadFile(h, buf, sizeof buf, &n, nullptr);
        }
    });
}

double ordinaryCloses(HANDLE event, int count)
{
    HANDLE self = GetCurrentProcess();
    return bestOf(1, [&] {
        for (int i = 0; i < count; ++i) {
            HANDLE dup;
            DuplicateHandle(self, event, self, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS);
            CloseHandle(dup);
        }
    });
}

// GetCurrentProcess() and INVALID_HANDLE_VALUE are the same value; closing
// it is a no-op for the system, so the hook's share is all there is to see.
double pseudoCloses(int count)
{
    return bestOf(1, [&] {
        for (int i = 0; i < count; ++i)
            CloseHandle(GetCurrentProcess());
    });
}

// The hooks stay attached; the 5-byte jump at each target is taken out and
// put back between measurements, so "unhooked" is the system's own code and
// the two sides can alternate many times in one run.
struct PatchToggle {
    uint8_t* target = nullptr;
    uint8_t original[5] = {};
    uint8_t patched[5] = {};

    void set(const uint8_t (&bytes)[5])
    {
        DWORD old;
        VirtualProtect(target, 5, PAGE_EXECUTE_READWRITE, &old);
        std::memcpy(target, bytes, 5);
        VirtualProtect(target, 5, old, &old);
        FlushInstructionCache(GetCurrentProcess(), target, 5);
    }
    void hooked(bool on) { set(on ? patched : original); }
};

struct Comparison {
    double ratioOfBest;                 // best hooked time / best unhooked time
    double min, q1, median, q3, max;    // of the per-trial ratios
};

// Trials alternate which side runs first, so drift in the machine's load
// falls on both alike. Each side returns its time for one trial; the result
// is first / second.
template <class A, class B>
Comparison alternate(int trials, A&& first, B&& second)
{
    std::vector<double> ratios;
    double bestFirst = 1e300, bestSecond = 1e300;
    for (int t = 0; t < trials; ++t) {
        double a, b;
        if (t % 2) {
            a = first();
            b = second();
        } else {
            b = second();
            a = first();
        }
        bestFirst = std::min(bestFirst, a);
        bestSecond = std::min(bestSecond, b);
        ratios.push_back(a / b);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    return {bestFirst / bestSecond, ratios.front(), ratios[n / 4], ratios[n / 2], ratios[(3 * n) / 4],
            ratios.back()};
}

// Hooked against unhooked: each side is warmed once after a toggle (under
// emulation a rewritten function is translated again on its next call).
template <class F>
Comparison compare(std::vector<PatchToggle*> toggles, int trials, F&& measure)
{
    auto side = [&](bool on) {
        for (PatchToggle* t : toggles)
            t->hooked(on);
        measure(1);
        return measure(0);
    };
    const Comparison result = alternate(trials, [&] { return side(true); }, [&] { return side(false); });
    for (PatchToggle* t : toggles)
        t->hooked(true);
    return result;
}

double diskFileReads(const std::string& path, char* buf, size_t size, int count)
{
    return bestOf(1, [&] {
        for (int i = 0; i < count; ++i) {
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            DWORD n;
            ReadFile(h, buf, static_cast<DWORD>(size), &n, nullptr);
            CloseHandle(h);
        }
    });
}

// Through the hooks as the engine goes: its PalFileCreateEx (the hook called
// directly here), then the system's ReadFile and CloseHandle, hooked.
double packFileReads(const char* name, char* buf, size_t size, int count)
{
    return bestOf(1, [&] {
        for (int i = 0; i < count; ++i) {
            uint32_t info[3];
            HANDLE h = palFileCreateExHook(name, 0, 0, 0, 0, info);
            DWORD n;
            ReadFile(h, buf, static_cast<DWORD>(size), &n, nullptr);
            CloseHandle(h);
        }
    });
}

// The least any way of serving the entry can cost: its bytes copied once
// into the reader's buffer.
double plainCopies(const uint8_t* from, char* buf, size_t size, int count)
{
    return bestOf(1, [&] {
        for (int i = 0; i < count; ++i) {
            std::memcpy(buf, from, size);
            // Keeps the copy from being optimised away.
            asm volatile("" : : "r"(buf) : "memory");
        }
    });
}

void ratio(const char* name, double value, const char* what)
{
    std::printf("RATIO %s %.3f %s\n", name, value, what);
}

}  // namespace

// `bench_redirect pack` measures the pack rows alone.
int main(int argc, char** argv)
{
    const bool hookRows = !(argc > 1 && std::strcmp(argv[1], "pack") == 0);
    // Every line out as soon as it is printed: a Wine process that dies in
    // its own teardown under emulation must not take buffered lines along.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const size_t size = 256 * 1024;
    const std::string bytes = content(size);
    const std::string plain = tempPath("bench_redirect_plain.bin");
    writeFile(plain, bytes);

    std::vector<uint8_t> packBytes = testpack::build({
        {"STORED.PGD", bytes, testpack::Method::Stored},
        {"ZSTD.PGD", bytes, testpack::Method::Zstd},
    });
    pack = new MyPack::PackReader(packBytes.data(), static_cast<uint32_t>(packBytes.size()));
    fileTable = new VirtualFileTable();
    palFileCreateExSlot = [](const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) {
        return INVALID_HANDLE_VALUE;
    };

    HANDLE h = CreateFileA(plain.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Many short trials rather than a few long ones: one trial's ratio swings
    // widely under emulation on a shared machine, and the median of many
    // stays put where the best of a few does not.
    const int reads = 400, closes = 400, pseudo = 4000, trials = 201;
    const int opens = 20, packTrials = 101;

    HMODULE k32 = GetModuleHandleA("KERNEL32.DLL");
    PatchToggle readToggle, closeToggle;
    readToggle.target = reinterpret_cast<uint8_t*>(GetProcAddress(k32, "ReadFile"));
    closeToggle.target = reinterpret_cast<uint8_t*>(GetProcAddress(k32, "CloseHandle"));
    std::memcpy(readToggle.original, readToggle.target, 5);
    std::memcpy(closeToggle.original, closeToggle.target, 5);
    readFileSlot = reinterpret_cast<ReadFileFn>(reinterpret_cast<void*>(readToggle.target));
    closeHandleSlot = reinterpret_cast<CloseHandleFn>(reinterpret_cast<void*>(closeToggle.target));
    DetourTransactionBegin();
    long a = attachReadAndCloseHooks();
    long c = DetourTransactionCommit();
    if (a || c) {
        std::printf("could not install the hooks (%ld %ld)\n", a, c);
        return 1;
    }
    std::memcpy(readToggle.patched, readToggle.target, 5);
    std::memcpy(closeToggle.patched, closeToggle.target, 5);

    // The warm-up call of each side is one short block; the measured one is
    // the full count.
    Comparison readCmp{}, closeCmp{}, pseudoCmp{};
    if (hookRows) {
        readCmp = compare({&readToggle, &closeToggle}, trials,
                          [&](int warm) { return ordinaryReads(h, warm ? 50 : reads); });
        closeCmp = compare({&readToggle, &closeToggle}, trials,
                           [&](int warm) { return ordinaryCloses(event, warm ? 50 : closes); });
        pseudoCmp = compare({&readToggle, &closeToggle}, trials,
                            [&](int warm) { return pseudoCloses(warm ? 50 : pseudo); });
    }
    CloseHandle(h);
    CloseHandle(event);

    std::vector<char> buf(size);
    // Each side must have read the whole file, or its time says nothing.
    for (const char* name : {"stored.pgd", "zstd.pgd"}) {
        uint32_t info[3];
        HANDLE v = palFileCreateExHook(name, 0, 0, 0, 0, info);
        DWORD n = 0;
        std::memset(buf.data(), 0, size);
        const BOOL ok = ReadFile(v, buf.data(), static_cast<DWORD>(size), &n, nullptr);
        CloseHandle(v);
        if (!ok || n != size || std::memcmp(buf.data(), bytes.data(), size) != 0) {
            std::printf("a read of %s through the hooks gave %lu bytes (ok %d), not the entry: no pack rows\n",
                        name, static_cast<unsigned long>(n), ok);
            return 1;
        }
    }
    // What the stored entry's bytes are: the copy side copies the same ones.
    MyPack::EntryBuffer storedEntry{};
    pack->OpenEntry("STORED.PGD", &storedEntry);
    const Comparison storedVsDisk = alternate(
        packTrials, [&] { return packFileReads("stored.pgd", buf.data(), size, opens); },
        [&] { return diskFileReads(plain, buf.data(), size, opens); });
    const Comparison zstdVsDisk = alternate(
        packTrials, [&] { return packFileReads("zstd.pgd", buf.data(), size, opens); },
        [&] { return diskFileReads(plain, buf.data(), size, opens); });
    const Comparison storedVsCopy = alternate(
        packTrials, [&] { return packFileReads("stored.pgd", buf.data(), size, opens); },
        [&] { return plainCopies(storedEntry.data, buf.data(), size, opens); });
    pack->ReleaseEntry(&storedEntry);
    DeleteFileA(plain.c_str());

    auto show = [&](const char* what, const Comparison& cmp) {
        std::printf("%s, hooked / unhooked over %d alternating trials: per trial min %.4f q1 %.4f median %.4f q3 %.4f max %.4f; best/best %.4f\n",
                    what, trials, cmp.min, cmp.q1, cmp.median, cmp.q3, cmp.max, cmp.ratioOfBest);
    };
    if (hookRows) {
        show("ordinary ReadFile of 512 bytes", readCmp);
        show("ordinary CloseHandle (after DuplicateHandle)", closeCmp);
        show("CloseHandle(GetCurrentProcess())", pseudoCmp);
    }
    // The figure reported is the median of the per-trial ratios; the text
    // gives their spread.
    auto hookRatio = [&](const char* name, const char* what, const Comparison& cmp) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "%s with the hooks installed / without, median of %d alternating trials (per trial min %.3f, quartiles %.3f-%.3f, max %.3f)",
                      what, trials, cmp.min, cmp.q1, cmp.q3, cmp.max);
        ratio(name, cmp.median, text);
    };
    if (hookRows) {
        hookRatio("redirect.readfile_hooked_vs_unhooked", "ordinary-file ReadFile", readCmp);
        hookRatio("redirect.closehandle_hooked_vs_unhooked", "ordinary CloseHandle", closeCmp);
        hookRatio("redirect.closehandle_pseudo_hooked_vs_unhooked", "CloseHandle of a pseudo-handle",
                  pseudoCmp);
    }
    auto sideRatio = [&](const char* name, const char* what, const Comparison& cmp) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "%s, median of %d alternating trials of %d each (per trial min %.3f, quartiles %.3f-%.3f, max %.3f)",
                      what, packTrials, opens, cmp.min, cmp.q1, cmp.q3, cmp.max);
        ratio(name, cmp.median, text);
    };
    sideRatio("redirect.pack_stored_vs_disk",
              "open+read+close of a 256 KiB stored pack entry / the same bytes from disk", storedVsDisk);
    sideRatio("redirect.pack_zstd_vs_disk",
              "open+read+close of a 256 KiB zstd pack entry / the same bytes from disk", zstdVsDisk);
    sideRatio("redirect.pack_stored_vs_copy",
              "open+read+close of a 256 KiB stored pack entry / a plain copy of the same bytes", storedVsCopy);
    return 0;
}
