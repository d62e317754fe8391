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
// is suspended). Each store below is one the processor makes at once.
enum class Install : uint8_t {
    // The 5 bytes lie in one aligned 8-byte word: one locked write of it.
    Whole,
    // `mov edi,edi` with 5 bytes of padding before it, as system libraries
    // are built to be patched: the jmp goes into the padding, which nobody
    // runs, and then `8B FF` becomes `EB F9` (to the padding) in one 2-byte
    // store. Bytes 2..4 never change, so a thread that has just run the
    // `mov edi,edi` goes on through the original function.
    HotPatch,
    // Anywhere else: `EB FE` (a jump to itself) over bytes 0..1 first, so a
    // thread entering waits there; then bytes 2..4; then bytes 0..1 become
    // E9 and the first offset byte. A thread entering never sees a half
    // written offset. One already past byte 0 (just after a short first
    // instruction) is not protected: only suspending it would be.
    Stepped,
};

struct Pending {
    void** slot;
    uint8_t* target;      // the function's first byte, as the slot held it
    uint8_t* at;          // where the 5-byte jmp goes: target, or its padding
    uint8_t* trampoline;  // start of the allocation: the filter, if any
    uint8_t* entry;       // what the slot gets: the moved head
    Install install;
    uint8_t patch[trampoline::PATCH_SIZE];
    // The bytes written: [first, first + span). They may straddle two
    // pages; each keeps its own old protection.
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

bool overlapsPending(const uint8_t* first, size_t span)
{
    for (size_t i = 0; i < pendingCount; ++i) {
        const uint8_t* other = pending[i].first;
        if (first < other + pending[i].span && other < first + span) return true;
    }
    return false;
}

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool isPaddingByte(uint8_t b) { return b == 0x90 || b == 0xCC; }

constexpr size_t HOT_PATCH_ROOM = trampoline::PATCH_SIZE;
constexpr uint8_t MOV_EDI_EDI[2] = {0x8B, 0xFF};
// jmp short to the 5 bytes in front: EB rel8, rel8 = -(2 + 5).
constexpr uint8_t SHORT_JUMP_BACK[2] = {0xEB, 0xF9};
constexpr uint8_t JUMP_TO_SELF[2] = {0xEB, 0xFE};

// Writes n bytes (n <= 8) in one locked operation: a compare-exchange of
// the aligned 8-byte word that holds them, or, for two bytes across such a
// word, a 2-byte compare-exchange (a locked access is atomic at any
// alignment). False when neither applies.
bool storeAtOnce(uint8_t* at, const uint8_t* bytes, size_t n)
{
    const uintptr_t lead = reinterpret_cast<uintptr_t>(at) & 7;
    if (lead + n <= 8) {
        auto* word = reinterpret_cast<uint64_t*>(at - lead);
        uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
        uint64_t next;
        do {
            next = old;
            std::memcpy(reinterpret_cast<uint8_t*>(&next) + lead, bytes, n);
        } while (!__atomic_compare_exchange_n(word, &old, next, false, __ATOMIC_SEQ_CST,
                                              __ATOMIC_RELAXED));
        return true;
    }
    if (n != 2) return false;
    uint16_t want;
    std::memcpy(&want, bytes, 2);
    uint16_t old;
    std::memcpy(&old, at, 2);
    for (;;) {
        uint16_t seen;
        asm volatile("lock cmpxchgw %2, %1"
                     : "=a"(seen), "+m"(*reinterpret_cast<uint16_t*>(at))
                     : "r"(want), "0"(old)
                     : "memory", "cc");
        if (seen == old) return true;
        old = seen;
    }
}

void storeByte(uint8_t* at, uint8_t b) { __atomic_store_n(at, b, __ATOMIC_SEQ_CST); }

// Between the first store and the last nothing is called: while a target
// holds its jump to itself, a call into it from this thread (the cache
// flush could be a target too) would never come back. x86 sees stored code
// on the next fetch; the flush at the end is for the record.
void writePatch(const Pending& p)
{
    switch (p.install) {
    case Install::Whole:
        storeAtOnce(p.at, p.patch, trampoline::PATCH_SIZE);
        break;
    case Install::HotPatch:
        for (size_t i = 0; i < trampoline::PATCH_SIZE; ++i) storeByte(p.at + i, p.patch[i]);
        storeAtOnce(p.target, SHORT_JUMP_BACK, 2);
        break;
    case Install::Stepped:
        storeAtOnce(p.at, JUMP_TO_SELF, 2);
        for (size_t i = 2; i < trampoline::PATCH_SIZE; ++i) storeByte(p.at + i, p.patch[i]);
        storeAtOnce(p.at, p.patch, 2);
        break;
    }
    hookmem::flush(p.first, p.span);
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
    const Install install = target == function && hotPatchable(target) ? Install::HotPatch
                            : ((reinterpret_cast<uintptr_t>(target) & 7) + trampoline::PATCH_SIZE <= 8)
                                ? Install::Whole
                                : Install::Stepped;
    uint8_t* const at = install == Install::HotPatch ? target - HOT_PATCH_ROOM : target;
    uint8_t* const first = at;
    const size_t span = install == Install::HotPatch ? HOT_PATCH_ROOM + 2 : trampoline::PATCH_SIZE;
    if (overlapsPending(first, span)) return fail(ERROR_INVALID_OPERATION);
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
    trampoline::makePatch(address(at), address(filter != nullptr ? tramp : hook), p.patch);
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
