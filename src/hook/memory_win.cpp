/*
 * Carries out the memory seam with Win32 calls. Trampolines come from VirtualAlloc as read-write
 * pages and are switched to execute-read later; release is only for memory never switched.
 * makeWritable and restore act on the page holding one byte, so each restore takes the protection
 * its makeWritable returned. readable walks VirtualQuery regions to count the bytes that can be
 * read.
 */
#include "hook/memory.h"

#include <windows.h>

namespace hookmem {

uint8_t* allocate(size_t size)
{
    return static_cast<uint8_t*>(
        VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void release(uint8_t* p)
{
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}

long makeExecuteRead(uint8_t* p, size_t size)
{
    DWORD old;
    return VirtualProtect(p, size, PAGE_EXECUTE_READ, &old) ? 0 : static_cast<long>(GetLastError());
}

long makeWritable(uint8_t* p, uint32_t& previous)
{
    DWORD old = 0;
    // Execute-read-write rather than read-write, so threads running code on the page meanwhile do
    // not fault.
    if (!VirtualProtect(p, 1, PAGE_EXECUTE_READWRITE, &old)) return static_cast<long>(GetLastError());
    previous = old;
    return 0;
}

void restore(uint8_t* p, uint32_t previous)
{
    DWORD ignored;
    VirtualProtect(p, 1, previous, &ignored);
}

void flush(const uint8_t* p, size_t size)
{
    FlushInstructionCache(GetCurrentProcess(), p, size);
}

size_t readable(const uint8_t* p, size_t want)
{
    constexpr DWORD READABLE = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    size_t got = 0;
    while (got < want) {
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(p + got, &mbi, sizeof mbi) != sizeof mbi) break;
        // Stops at the first uncommitted, guard or unreadable region; bytes counted before it
        // still count.
        if (mbi.State != MEM_COMMIT || (mbi.Protect & PAGE_GUARD) || !(mbi.Protect & READABLE)) break;
        const uint8_t* end = static_cast<const uint8_t*>(mbi.BaseAddress) + mbi.RegionSize;
        const size_t here = static_cast<size_t>(end - (p + got));
        got += here < want - got ? here : want - got;
    }
    return got;
}

uint32_t currentThread()
{
    return GetCurrentThreadId();
}

}  // namespace hookmem
