#include "redirect/file_hooks.h"

#include <shlwapi.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "common/last_error.h"
#include "diag/diag.h"
#include "hook/hook.h"
#include "pack/pack_diagnosis.h"
#include "redirect/guarded_copy.h"
#include "redirect/redirect.h"

PalFileCreateExFn palFileCreateExSlot = nullptr;
void* palFileSetFilePointerSlot = nullptr;
ReadFileFn readFileSlot = nullptr;
CloseHandleFn closeHandleSlot = nullptr;

namespace {

class SharedTableLock {
public:
    SharedTableLock() { AcquireSRWLockShared(&fileTableLock->lock); }
    ~SharedTableLock() { ReleaseSRWLockShared(&fileTableLock->lock); }
    SharedTableLock(const SharedTableLock&) = delete;
    SharedTableLock& operator=(const SharedTableLock&) = delete;
};

class ExclusiveTableLock {
public:
    ExclusiveTableLock() { AcquireSRWLockExclusive(&fileTableLock->lock); }
    ~ExclusiveTableLock() { ReleaseSRWLockExclusive(&fileTableLock->lock); }
    ExclusiveTableLock(const ExclusiveTableLock&) = delete;
    ExclusiveTableLock& operator=(const ExclusiveTableLock&) = delete;
};

uint32_t handleValue(HANDLE h)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

bool findVirtual(uint32_t value, MyPack::EntryBuffer* out)
{
    if (!mayBeVirtual(value) || !pack || !fileTable)
        return false;
    SharedTableLock lock;
    auto it = fileTable->find(value);
    if (it == fileTable->end())
        return false;
    *out = it->second;
    return true;
}

// Upper-cases the file-name component of path into name. False when there is
// no path or the component does not fit a MAX_PATH buffer with its NUL.
bool packNameOf(const char* path, char (&name)[MAX_PATH])
{
    if (!path)
        return false;
    const char* component = PathFindFileNameA(path);
    if (!component)
        return false;
    size_t length = strnlen(component, MAX_PATH);
    if (length >= MAX_PATH)
        return false;
    for (size_t i = 0; i < length; ++i)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(component[i])));
    name[length] = '\0';
    return true;
}

// Draws a handle value not in use and files the entry under it, both under
// the exclusive lock so no other thread can take the same value in between.
// Zero when all values are taken or the table cannot grow.
uint32_t insertVirtualFile(const MyPack::EntryBuffer& entry)
{
    ExclusiveTableLock lock;
    if (fileTable->size() >= VIRTUAL_HANDLE_COUNT)
        return 0;
    uint32_t candidate;
    do {
        candidate = (static_cast<uint32_t>(std::rand()) & HANDLE_RANDOM_BITS) | HANDLE_MASK;
    } while (fileTable->count(candidate) != 0);
    try {
        fileTable->emplace(candidate, entry);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return candidate;
}

}  // namespace

HANDLE __cdecl palFileCreateExHook(const char* path, uint32_t a2, uint32_t a3, uint32_t a4,
                                   uint32_t a5, uint32_t* info)
{
    if (pack && fileTable) {
        LastErrorKeeper keep;
        char name[MAX_PATH];
        MyPack::EntryBuffer entry{};
        const bool held = packNameOf(path, name) && pack->HasEntry(name);
        if (held && !pack->OpenEntry(name, &entry)) {
            if (diag::logOn) {
                const std::string why = MyPack::whyEntryDoesNotOpen(*pack, name);
                diag::log("run time: pack entry %s does not open (%s); the engine opens the file itself", name,
                          why.empty() ? "out of memory" : why.c_str());
            }
        } else if (held) {
            uint32_t handle = insertVirtualFile(entry);
            if (handle != 0) {
                if (info) {
                    info[0] = 0;
                    info[1] = entry.size;
                    info[2] = entry.size;
                }
                return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
            }
            // No handle value free, or no memory for the table: the entry
            // goes back and the engine opens the file itself.
            pack->ReleaseEntry(&entry);
            diag::log("run time: no virtual handle for %s (all 512 in use, or out of memory); the engine opens the file itself", name);
        }
    }
    return palFileCreateExSlot(path, a2, a3, a4, a5, info);
}

extern "C" int __cdecl virtualSeekResult(uint32_t handle, uint32_t method)
{
    if (!mayBeVirtual(handle))
        return -1;
    LastErrorKeeper keep;
    MyPack::EntryBuffer entry;
    if (!findVirtual(handle, &entry))
        return -1;
    return method <= 2 ? 1 : 0;
}

// A virtual file answers the seek itself; anything else jumps on to the
// engine with the caller's frame as it was. On entry [esp+4] is the handle
// and [esp+20] the move method.
asm(R"(
    .text
    .globl _palFileSetFilePointerHook
    .def _palFileSetFilePointerHook; .scl 2; .type 32; .endef
_palFileSetFilePointerHook:
    pushl 20(%esp)
    pushl 8(%esp)
    call _virtualSeekResult
    addl $8, %esp
    cmpl $-1, %eax
    je 1f
    ret
1:
    jmp *_palFileSetFilePointerSlot
)");

// The slow halves of the two hooks below, for values that may be fabricated
// handles; reached from the assembly by a jump, with the hook's own frame.
extern "C" __attribute__((used)) BOOL WINAPI readVirtualFile(HANDLE file, LPVOID buffer, DWORD toRead,
                                                             LPDWORD read, LPOVERLAPPED overlapped)
{
    enum class Outcome { NotOurs, Copied, NoAccess };
    Outcome outcome = Outcome::NotOurs;
    DWORD n = 0;
    if (pack && fileTable) {
        LastErrorKeeper keep;
        // The shared lock stays held across the copy: a CloseHandle of the
        // same value on another thread erases the entry under the exclusive
        // lock and frees the bytes only after that, so they outlive every
        // read already in flight. The copy cannot fault with the lock held:
        // a buffer the system's ReadFile would answer ERROR_NOACCESS for
        // (unwritable, or freed or protected by another thread while we
        // copy) ends the copy, and the lock is let go as on every path.
        SharedTableLock lock;
        auto it = fileTable->find(handleValue(file));
        if (it != fileTable->end()) {
            const MyPack::EntryBuffer& entry = it->second;
            n = toRead < entry.size ? toRead : entry.size;
            if ((!buffer && toRead != 0) || (n != 0 && !guardedCopy(buffer, entry.data, n))) {
                n = 0;
                outcome = Outcome::NoAccess;
            } else {
                outcome = Outcome::Copied;
            }
        }
    }
    switch (outcome) {
    case Outcome::Copied:
        // There is nowhere to put the count; the read itself is complete.
        if (read)
            *read = n;
        return TRUE;
    case Outcome::NoAccess:
        // What the system answers for a buffer it cannot write.
        if (read)
            *read = 0;
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    case Outcome::NotOurs:
        break;
    }
    return readFileSlot(file, buffer, toRead, read, overlapped);
}

extern "C" __attribute__((used)) BOOL WINAPI closeVirtualHandle(HANDLE object)
{
    if (pack && fileTable) {
        LastErrorKeeper keep;
        MyPack::EntryBuffer entry{};
        bool ours = false;
        {
            // Taking the entry out and erasing it in one step means two
            // threads closing the same value cannot both give it back.
            ExclusiveTableLock lock;
            auto it = fileTable->find(handleValue(object));
            if (it != fileTable->end()) {
                entry = it->second;
                fileTable->erase(it);
                ours = true;
            }
        }
        if (ours) {
            pack->ReleaseEntry(&entry);
            return TRUE;
        }
    }
    return closeHandleSlot(object);
}

static_assert(HANDLE_FIXED_BITS == 0xFFFF9C15u && HANDLE_MASK == 0x5B391C15u,
              "the hooks below test these values");

// On entry [esp+4] is the handle. Not a fabricable value: on to the system
// through the trampoline; otherwise to the slow half, which answers or
// passes the call on itself.
asm(R"(
    .text
    .globl _readFileHook@20
    .def _readFileHook@20; .scl 2; .type 32; .endef
_readFileHook@20:
    movl 4(%esp), %eax
    andl $0xFFFF9C15, %eax
    cmpl $0x5B391C15, %eax
    je _readVirtualFile@20
    jmp *_readFileSlot

    .globl _closeHandleHook@4
    .def _closeHandleHook@4; .scl 2; .type 32; .endef
_closeHandleHook@4:
    movl 4(%esp), %eax
    andl $0xFFFF9C15, %eax
    cmpl $0x5B391C15, %eax
    je _closeVirtualHandle@4
    jmp *_closeHandleSlot
)");

long attachReadAndCloseHooks()
{
    // The same test the hooks make first, on the first argument.
    const DetourFilter mayBeFabricated{4, HANDLE_FIXED_BITS, HANDLE_MASK};
    if (const long err = DetourAttachFiltered(&readFileSlot, &readFileHook, mayBeFabricated))
        return err;
    return DetourAttachFiltered(&closeHandleSlot, &closeHandleHook, mayBeFabricated);
}
