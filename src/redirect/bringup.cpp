/*
 * Opens the pack, either from a resource in this module or from a file beside the game, and
 * creates the table of virtual handles. It then looks up the engine's file-open and seek functions
 * and the system's ReadFile and CloseHandle, and attaches a hook to each in one detour
 * transaction. Both pointers stay null when bring-up fails.
 */
#include <cstdlib>
#include <exception>

#include "hook/hook.h"
#include "redirect/file_hooks.h"
#include "redirect/redirect.h"

// The hooks check both pointers and pass every call straight through while either is null.
MyPack::PackReader* pack = nullptr;
VirtualFileTable* fileTable = nullptr;

namespace {

constexpr int PACK_RESOURCE_ID = 1001;
constexpr const char* PACK_FILE_NAME = "BELQUIN_TW.PCK";

MyPack::PackReader* openPack(HINSTANCE moduleInstance)
{
    HRSRC resource = FindResourceA(moduleInstance, MAKEINTRESOURCEA(PACK_RESOURCE_ID),
                                   MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!resource)
        return new MyPack::PackReader(PACK_FILE_NAME);
    // Once the module carries a pack, the file beside the game is never
    // tried, whatever becomes of the resource.
    HGLOBAL loaded = LoadResource(moduleInstance, resource);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = SizeofResource(moduleInstance, resource);
    return new MyPack::PackReader(bytes, static_cast<uint32_t>(size));
}

}  // namespace

void startFileRedirection(HINSTANCE moduleInstance)
{
    // If either step throws, both objects are deleted and nulled, so every hook keeps calling the
    // original functions. Deleting a null pointer does nothing.
    try {
        pack = openPack(moduleInstance);
        fileTable = new VirtualFileTable();
    } catch (...) {
        delete fileTable;
        delete pack;
        fileTable = nullptr;
        pack = nullptr;
        return;
    }

    // insertVirtualFile draws handle values with std::rand, so the pack's address varies the
    // values from one run to the next.
    std::srand(static_cast<unsigned>(reinterpret_cast<uintptr_t>(pack)));

    HMODULE engine = GetModuleHandleA("PAL.DLL");
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    // Each slot starts as the original function's address. Attaching a detour repoints it, and the
    // hooks then call through it to pass on calls that are not for a virtual file.
    palFileCreateExSlot = engine ? reinterpret_cast<PalFileCreateExFn>(
                              reinterpret_cast<void*>(GetProcAddress(engine, "PalFileCreateEx")))
                                 : nullptr;
    palFileSetFilePointerSlot = engine ? reinterpret_cast<void*>(
                                    GetProcAddress(engine, "PalFileSetFilePointer"))
                                       : nullptr;
    readFileSlot = kernel ? reinterpret_cast<ReadFileFn>(
                       reinterpret_cast<void*>(GetProcAddress(kernel, "ReadFile")))
                          : nullptr;
    closeHandleSlot = kernel ? reinterpret_cast<CloseHandleFn>(
                          reinterpret_cast<void*>(GetProcAddress(kernel, "CloseHandle")))
                             : nullptr;

    // All four or none: a half-redirected file API would hand the engine
    // handles that ReadFile or CloseHandle then do not know.
    DetourTransactionBegin();
    // The && stops at the first failed attach, and aborting the transaction discards any attach
    // that already succeeded.
    bool ok = DetourAttach(&palFileCreateExSlot, &palFileCreateExHook) == 0 &&
              DetourAttach(&palFileSetFilePointerSlot,
                           reinterpret_cast<void*>(&palFileSetFilePointerHook)) == 0 &&
              attachReadAndCloseHooks() == 0;
    if (ok)
        DetourTransactionCommit();
    else
        DetourTransactionAbort();
}
