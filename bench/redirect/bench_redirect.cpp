// What the file hooks cost the rest of the process, and what a pack file
// costs against the same bytes on disk. Both sides of each ratio run in this
// one process, one after the other, on the same data.
#include <windows.h>

#include <chrono>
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
    return bestOf(5, [&] {
        for (int i = 0; i < count; ++i) {
            DWORD n;
            SetFilePointer(h, 0, nullptr, FILE_BEGIN);
            ReadFile(h, buf, sizeof buf, &n, nullptr);
        }
    });
}

double ordinaryCloses(int count)
{
    HANDLE self = GetCurrentProcess();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    double t = bestOf(5, [&] {
        for (int i = 0; i < count; ++i) {
            HANDLE dup;
            DuplicateHandle(self, event, self, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS);
            CloseHandle(dup);
        }
    });
    CloseHandle(event);
    return t;
}

double diskFileReads(const std::string& path, size_t size, int count)
{
    std::vector<char> buf(size);
    return bestOf(5, [&] {
        for (int i = 0; i < count; ++i) {
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            DWORD n;
            ReadFile(h, buf.data(), static_cast<DWORD>(size), &n, nullptr);
            CloseHandle(h);
        }
    });
}

double packFileReads(const char* name, size_t size, int count)
{
    std::vector<char> buf(size);
    return bestOf(5, [&] {
        for (int i = 0; i < count; ++i) {
            uint32_t info[3];
            HANDLE h = palFileCreateExHook(name, 0, 0, 0, 0, info);
            DWORD n;
            ReadFile(h, buf.data(), static_cast<DWORD>(size), &n, nullptr);
            CloseHandle(h);
        }
    });
}

void ratio(const char* name, double value, const char* what)
{
    std::printf("RATIO %s %.3f %s\n", name, value, what);
}

}  // namespace

int main()
{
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
    const int reads = 20000, closes = 20000, opens = 200;
    // A first, untimed pass: under emulation the first runs of a code path
    // pay for its translation, which would otherwise count against "before".
    ordinaryReads(h, reads);
    ordinaryCloses(closes);
    double readsBefore = ordinaryReads(h, reads);
    double closesBefore = ordinaryCloses(closes);

    HMODULE k32 = GetModuleHandleA("KERNEL32.DLL");
    readFileSlot = reinterpret_cast<ReadFileFn>(reinterpret_cast<void*>(GetProcAddress(k32, "ReadFile")));
    closeHandleSlot = reinterpret_cast<CloseHandleFn>(reinterpret_cast<void*>(GetProcAddress(k32, "CloseHandle")));
    DetourTransactionBegin();
    long a = DetourAttach(&readFileSlot, &readFileHook);
    long b = DetourAttach(&closeHandleSlot, &closeHandleHook);
    long c = DetourTransactionCommit();
    if (a || b || c) {
        std::printf("could not install the hooks (%ld %ld %ld)\n", a, b, c);
        return 1;
    }

    double readsAfter = ordinaryReads(h, reads);
    double closesAfter = ordinaryCloses(closes);
    CloseHandle(h);

    double disk = diskFileReads(plain, size, opens);
    double stored = packFileReads("stored.pgd", size, opens);
    double zstd = packFileReads("zstd.pgd", size, opens);
    DeleteFileA(plain.c_str());

    std::printf("ordinary ReadFile of 512 bytes: %.0f ns unhooked, %.0f ns hooked\n",
                readsBefore / reads * 1e9, readsAfter / reads * 1e9);
    std::printf("ordinary CloseHandle: %.0f ns unhooked, %.0f ns hooked\n",
                closesBefore / closes * 1e9, closesAfter / closes * 1e9);
    std::printf("open+read+close of 256 KiB: disk %.1f us, pack stored %.1f us, pack zstd %.1f us\n",
                disk / opens * 1e6, stored / opens * 1e6, zstd / opens * 1e6);
    ratio("redirect.readfile_hooked_vs_unhooked", readsAfter / readsBefore,
          "ordinary-file ReadFile with the hooks installed / without (1.0 = free)");
    ratio("redirect.closehandle_hooked_vs_unhooked", closesAfter / closesBefore,
          "ordinary CloseHandle with the hooks installed / without (1.0 = free)");
    ratio("redirect.pack_stored_vs_disk", stored / disk,
          "open+read+close of a stored pack entry / the same bytes from disk");
    ratio("redirect.pack_zstd_vs_disk", zstd / disk,
          "open+read+close of a zstd pack entry / the same bytes from disk");
    return 0;
}
