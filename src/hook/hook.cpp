#include "hook/hook.h"

#include "hook/memory.h"
#include "hook/trampoline.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace {

// Every installer of the module attaches one hook per transaction, the file
// redirection four.
constexpr size_t MAX_PENDING = 16;

// How the jmp goes in while other threads may be running the target (none
// is suspended). Each is one store the processor makes at once, so a thread
// entering the target sees the old bytes or the whole jump, never a part.
enum class Install : uint8_t {
    // `mov edi,edi` with 5 bytes of padding before it, as system libraries
    // are built to be patched: the jmp goes into the padding, which nobody
    // runs, and then `8B FF` becomes `EB F9` (to the padding) in one 2-byte
    // store. Bytes 2..4 never change, so a thread that has just run the
    // `mov edi,edi` goes on through the original function.
    HotPatch,
    // Anywhere else: the 5 bytes and the 3 around them that make up an
    // 8-byte window change in one locked compare-exchange, which the
    // processor makes atomic at any alignment (the aligned word holding the
    // 5 bytes when there is one). A thread already past byte 0 (just after
    // a short first instruction) is not protected: only suspending it would
    // be. (Writing a jump to itself first and the rest after it, each a
    // store of its own, would do as well on a processor, but under the
    // emulator the tests run in a thread looping on such a jump may keep
    // its translation of it after the bytes have changed.)
    Window,
};

struct Pending {
    void** slot;
    uint8_t* target;      // the function's first byte, as the slot held it
    uint8_t* at;          // where the 5-byte jmp goes: target, or its padding
    uint8_t* window;      // the 8 bytes changed at once (for a hot patch,
                          // those around its 2-byte store)
    uint8_t* trampoline;  // start of the allocation: the filter, if any
    uint8_t* entry;       // what the slot gets: the moved head
    Install install;
    uint8_t patch[trampoline::PATCH_SIZE];
    // The bytes stored: [written, written + writtenSize), within
    // [first, first + span), which is made writable. That may straddle two
    // pages; each keeps its own old protection.
    uint8_t* written;
    size_t writtenSize;
    uint8_t* first;
    size_t span;
    uint8_t* pages[2];
    uint32_t previous[2];
    size_t pageCount;
};

// The open transaction, owned by the thread that began it. Plain data with
// no destructor: it stays usable after the module's statics are gone.
std::atomic<uint32_t> owner{0};
Pending pending[MAX_PENDING];
size_t pendingCount = 0;
long failure = NO_ERROR;

bool ownedHere()
{
    const uint32_t me = hookmem::currentThread();
    return me != 0 && owner.load(std::memory_order_acquire) == me;
}

void close()
{
    pendingCount = 0;
    failure = NO_ERROR;
    owner.store(0, std::memory_order_release);
}

void restoreTarget(const Pending& p)
{
    // Reverse order: the second page of a straddling patch may be the
    // first page of another one.
    for (size_t i = p.pageCount; i-- > 0;) hookmem::restore(p.pages[i], p.previous[i]);
}

// Drops everything queued: protections back as they were (newest first, so
// two attaches on one page end with the page's original protection), and
// trampolines nobody has seen are given back.
void dropPending()
{
    for (size_t i = pendingCount; i-- > 0;) {
        restoreTarget(pending[i]);
        hookmem::release(pending[i].trampoline);
    }
}

long fail(long code)
{
    if (failure == NO_ERROR) failure = code;
    return code;
}

bool overlapsPending(const uint8_t* first, size_t size)
{
    for (size_t i = 0; i < pendingCount; ++i) {
        const uint8_t* other = pending[i].written;
        if (first < other + pending[i].writtenSize && other < first + size) return true;
    }
    return false;
}

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool isPaddingByte(uint8_t b) { return b == 0x90 || b == 0xCC; }

constexpr size_t HOT_PATCH_ROOM = trampoline::PATCH_SIZE;
constexpr uint8_t MOV_EDI_EDI[2] = {0x8B, 0xFF};
// jmp short to the 5 bytes in front: EB rel8, rel8 = -(2 + 5).
constexpr uint8_t SHORT_JUMP_BACK[2] = {0xEB, 0xF9};

// Writes `n` bytes at `at`, inside the 8 bytes at `window`, in one locked
// compare-exchange of those 8 bytes (lock cmpxchg8b: atomic at any
// alignment; the bytes around keep the values read).
void storeInWindow(uint8_t* window, uint8_t* at, const uint8_t* bytes, size_t n)
{
    uint64_t old;
    std::memcpy(&old, window, 8);
    for (;;) {
        uint64_t next = old;
        std::memcpy(reinterpret_cast<uint8_t*>(&next) + (at - window), bytes, n);
        uint64_t seen = old;
        asm volatile("lock cmpxchg8b %1"
                     : "+A"(seen), "+m"(*reinterpret_cast<uint64_t*>(window))
                     : "b"(static_cast<uint32_t>(next)), "c"(static_cast<uint32_t>(next >> 32))
                     : "memory", "cc");
        if (seen == old) return;
        old = seen;
    }
}

// The 8 bytes to change at once for [at, at + n): the aligned word holding
// them, else the 8 from `at` on, else the 8 ending with them. Null when
// none of these can be read.
uint8_t* windowFor(uint8_t* at, size_t n)
{
    uint8_t* aligned = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(at) & ~uintptr_t{7});
    if (at + n <= aligned + 8) return aligned;
    if (hookmem::readable(at, 8) == 8) return at;
    if (hookmem::readable(at + n - 8, 8) == 8) return at + n - 8;
    return nullptr;
}

void storeByte(uint8_t* at, uint8_t b) { __atomic_store_n(at, b, __ATOMIC_SEQ_CST); }

void writePatch(const Pending& p)
{
    switch (p.install) {
    case Install::HotPatch:
        for (size_t i = 0; i < trampoline::PATCH_SIZE; ++i) storeByte(p.at + i, p.patch[i]);
        storeInWindow(p.window, p.target, SHORT_JUMP_BACK, 2);
        break;
    case Install::Window:
        storeInWindow(p.window, p.at, p.patch, trampoline::PATCH_SIZE);
        break;
    }
    hookmem::flush(p.written, p.writtenSize);
}

// Whether the 5 bytes before `target` are padding a hot-patchable function
// leaves for the jmp.
bool hotPatchable(const uint8_t* target)
{
    if (std::memcmp(target, MOV_EDI_EDI, 2) != 0) return false;
    if (hookmem::readable(target - HOT_PATCH_ROOM, HOT_PATCH_ROOM) != HOT_PATCH_ROOM) return false;
    for (size_t i = 1; i <= HOT_PATCH_ROOM; ++i)
        if (!isPaddingByte(target[-static_cast<ptrdiff_t>(i)])) return false;
    return true;
}

// A function hot-patched before (by this layer or another) starts with the
// short jump to a jmp in its padding; the function as callers reach it
// starts there, so that jmp is what gets moved and replaced: the new hook
// runs first and its trampoline goes on to the earlier one.
uint8_t* followHotPatch(uint8_t* target)
{
    if (std::memcmp(target, SHORT_JUMP_BACK, 2) != 0) return target;
    if (hookmem::readable(target - HOT_PATCH_ROOM, HOT_PATCH_ROOM) != HOT_PATCH_ROOM) return target;
    return target[-static_cast<ptrdiff_t>(HOT_PATCH_ROOM)] == 0xE9 ? target - HOT_PATCH_ROOM : target;
}

}  // namespace

long DetourTransactionBegin()
{
    uint32_t expected = 0;
    const uint32_t me = hookmem::currentThread();
    long result = ERROR_INVALID_OPERATION;
    if (me != 0 && owner.compare_exchange_strong(expected, me, std::memory_order_acq_rel)) {
        pendingCount = 0;
        failure = NO_ERROR;
        result = NO_ERROR;
    }
    if (detourObserver) detourObserver(DetourStep::Begin, result);
    return result;
}

namespace {
long attach(void** slot, void* hook, const DetourFilter* filter)
{
    if (!ownedHere()) return ERROR_INVALID_OPERATION;
    if (failure != NO_ERROR) return failure;
    if (slot == nullptr || *slot == nullptr) return fail(ERROR_INVALID_HANDLE);
    if (hook == nullptr) return fail(ERROR_INVALID_PARAMETER);
    // The offset is a signed 8-bit displacement in the filter's code.
    if (filter != nullptr && filter->argOffset > 127) return fail(ERROR_INVALID_PARAMETER);
    auto* const function = static_cast<uint8_t*>(*slot);
    if (hookmem::readable(function, 2) != 2) return fail(ERROR_INVALID_BLOCK);
    uint8_t* const target = followHotPatch(function);
    const Install install =
        target == function && hotPatchable(target) ? Install::HotPatch : Install::Window;
    // What changes: the jmp at `at`, and for a hot patch the 2 bytes at the
    // target too, each store within an 8-byte window whose bytes must be
    // writable as well.
    uint8_t* const at = install == Install::HotPatch ? target - HOT_PATCH_ROOM : target;
    uint8_t* const written = at;
    const size_t writtenSize = install == Install::HotPatch ? HOT_PATCH_ROOM + 2 : trampoline::PATCH_SIZE;
    uint8_t* const window = install == Install::HotPatch ? windowFor(target, 2)
                                                         : windowFor(at, trampoline::PATCH_SIZE);
    if (window == nullptr) return fail(ERROR_INVALID_BLOCK);
    uint8_t* const first = written < window ? written : window;
    uint8_t* const end = written + writtenSize > window + 8 ? written + writtenSize : window + 8;
    const size_t span = static_cast<size_t>(end - first);
    if (overlapsPending(written, writtenSize)) return fail(ERROR_INVALID_OPERATION);
    if (pendingCount == MAX_PENDING) return fail(ERROR_NOT_ENOUGH_MEMORY);

    const size_t readable = hookmem::readable(target, trampoline::WANTED_BYTES);
    const size_t lead = filter != nullptr ? trampoline::FILTER_SIZE : 0;
    uint8_t* tramp = hookmem::allocate(lead + trampoline::MAX_SIZE);
    if (tramp == nullptr) return fail(ERROR_NOT_ENOUGH_MEMORY);
    uint8_t* entry = tramp + lead;

    trampoline::Plan plan;
    if (trampoline::build(target, readable, address(target), address(entry), plan,
                          filter != nullptr) != trampoline::Status::Ok) {
        hookmem::release(tramp);
        return fail(ERROR_INVALID_BLOCK);
    }
    if (filter != nullptr) trampoline::makeFilter(*filter, address(tramp), address(hook), tramp);
    std::memcpy(entry, plan.code, plan.size);
    if (const long err = hookmem::makeExecuteRead(tramp, lead + trampoline::MAX_SIZE)) {
        hookmem::release(tramp);
        return fail(err);
    }
    hookmem::flush(tramp, lead + plan.size);

    Pending& p = pending[pendingCount];
    p.slot = slot;
    p.target = target;
    p.at = at;
    p.trampoline = tramp;
    p.entry = entry;
    p.install = install;
    p.window = window;
    trampoline::makePatch(address(at), address(filter != nullptr ? tramp : hook), p.patch);
    p.written = written;
    p.writtenSize = writtenSize;
    p.first = first;
    p.span = span;
    p.pageCount = 0;
    const uintptr_t firstPage = reinterpret_cast<uintptr_t>(first) & ~(hookmem::PAGE_SIZE_BYTES - 1);
    const uintptr_t lastPage =
        (reinterpret_cast<uintptr_t>(first) + span - 1) & ~(hookmem::PAGE_SIZE_BYTES - 1);
    for (uintptr_t page = firstPage;; page += hookmem::PAGE_SIZE_BYTES) {
        uint8_t* pageAt = page == firstPage ? first : reinterpret_cast<uint8_t*>(page);
        if (const long err = hookmem::makeWritable(pageAt, p.previous[p.pageCount])) {
            restoreTarget(p);
            hookmem::release(tramp);
            return fail(err);
        }
        p.pages[p.pageCount++] = pageAt;
        if (page == lastPage) break;
    }
    ++pendingCount;
    return NO_ERROR;
}
}  // namespace

DetourObserver detourObserver = nullptr;

long DetourAttach(void** slot, void* hook)
{
    const long result = attach(slot, hook, nullptr);
    if (detourObserver) detourObserver(DetourStep::Attach, result);
    return result;
}

long DetourAttachFiltered(void** slot, void* hook, const DetourFilter& filter)
{
    const long result = attach(slot, hook, &filter);
    if (detourObserver) detourObserver(DetourStep::Attach, result);
    return result;
}

namespace {
long commit()
{
    if (!ownedHere()) return ERROR_INVALID_OPERATION;
    if (failure != NO_ERROR) {
        const long err = failure;
        dropPending();
        close();
        return err;
    }
    // Every slot first: a hook reached the instant its target is redirected
    // already finds the trampoline, never its own target (which would call
    // itself).
    for (size_t i = 0; i < pendingCount; ++i)
        __atomic_store_n(pending[i].slot, static_cast<void*>(pending[i].entry), __ATOMIC_SEQ_CST);
    for (size_t i = 0; i < pendingCount; ++i) writePatch(pending[i]);
    for (size_t i = pendingCount; i-- > 0;) restoreTarget(pending[i]);
    close();
    return NO_ERROR;
}
}  // namespace

long DetourTransactionCommit()
{
    const long result = commit();
    if (detourObserver) detourObserver(DetourStep::Commit, result);
    return result;
}

long DetourTransactionAbort()
{
    long result = ERROR_INVALID_OPERATION;
    if (ownedHere()) {
        dropPending();
        close();
        result = NO_ERROR;
    }
    if (detourObserver) detourObserver(DetourStep::Abort, result);
    return result;
}
