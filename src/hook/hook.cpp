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

struct Pending {
    void** slot;
    uint8_t* target;
    uint8_t* trampoline;  // start of the allocation: the filter, if any
    uint8_t* entry;       // what the slot gets: the moved head
    uint8_t patch[trampoline::PATCH_SIZE];
    // The patch may straddle two pages; each keeps its own old protection.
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

bool overlapsPending(const uint8_t* target)
{
    for (size_t i = 0; i < pendingCount; ++i) {
        const uint8_t* other = pending[i].target;
        if (target < other + trampoline::PATCH_SIZE && other < target + trampoline::PATCH_SIZE)
            return true;
    }
    return false;
}

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Writes the jmp over the target. When its 5 bytes lie in one aligned
// 8-byte word they change in one locked write, so a thread running into the
// target sees either the old bytes or the whole jmp. Threads are not
// suspended, so a thread already inside bytes 1..4 is not protected.
void writePatch(uint8_t* at, const uint8_t patch[trampoline::PATCH_SIZE])
{
    const uintptr_t lead = reinterpret_cast<uintptr_t>(at) & 7;
    if (lead + trampoline::PATCH_SIZE <= 8) {
        auto* word = reinterpret_cast<uint64_t*>(at - lead);
        uint64_t old = __atomic_load_n(word, __ATOMIC_RELAXED);
        uint64_t next;
        do {
            next = old;
            std::memcpy(reinterpret_cast<uint8_t*>(&next) + lead, patch, trampoline::PATCH_SIZE);
        } while (!__atomic_compare_exchange_n(word, &old, next, false, __ATOMIC_SEQ_CST,
                                              __ATOMIC_RELAXED));
        return;
    }
    std::memcpy(at, patch, trampoline::PATCH_SIZE);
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
    auto* target = static_cast<uint8_t*>(*slot);
    if (overlapsPending(target)) return fail(ERROR_INVALID_OPERATION);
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
    p.trampoline = tramp;
    p.entry = entry;
    trampoline::makePatch(address(target), address(filter != nullptr ? tramp : hook), p.patch);
    p.pageCount = 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(target) & ~(hookmem::PAGE_SIZE_BYTES - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(target) + trampoline::PATCH_SIZE - 1) &
                           ~(hookmem::PAGE_SIZE_BYTES - 1);
    for (uintptr_t page = first;; page += hookmem::PAGE_SIZE_BYTES) {
        uint8_t* at = page == first ? target : reinterpret_cast<uint8_t*>(page);
        if (const long err = hookmem::makeWritable(at, p.previous[p.pageCount])) {
            restoreTarget(p);
            hookmem::release(tramp);
            return fail(err);
        }
        p.pages[p.pageCount++] = at;
        if (page == last) break;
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
    for (size_t i = 0; i < pendingCount; ++i) {
        writePatch(pending[i].target, pending[i].patch);
        hookmem::flush(pending[i].target, trampoline::PATCH_SIZE);
    }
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
