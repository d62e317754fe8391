// Every export is `jmp [slot]`. A slot starts at a resolver that loads the
// real DLL and then jumps on, so an export called before the DLL is loaded,
// from whichever thread, still reaches the real function.
//
// The real DLL is not loaded in DllMain: its own attach (and its imports')
// would then run nested inside ours under the loader lock, in an order the
// loader did not plan. It is loaded by the entry-point stub, before any game
// code and outside the loader lock, or earlier by the first export called
// (for instance by another DLL's attach, which is under the loader lock
// anyway).
//
// No lock of ours is held across LoadLibraryExW. A thread inside another
// DLL's DLL_THREAD_ATTACH holds the loader lock when it calls an export; had
// the entry stub's thread taken a guard of ours first and then waited in
// LoadLibraryExW for the loader lock, each would wait for the other for
// ever. So every thread that finds the DLL missing loads it itself: the
// system counts the references and hands all of them the same module, and
// each fills the slots with the same addresses.
#include "forwarding.h"

#include <cstdint>
#include <string>

#include "report.h"
#include "loader_report.h"

extern "C" {
extern uintptr_t loader_slots[];
extern const uint32_t loader_export_count;
extern const char* const loader_export_names[];
extern const uint16_t loader_export_ordinals[];
uintptr_t __stdcall loader_resolve(uint32_t index);
}

namespace loader {

HMODULE selfModule = nullptr;

namespace {

// Published once every slot it can fill is filled; read without a lock.
HMODULE volatile realModule = nullptr;

FARPROC lookUp(HMODULE module, uint32_t index)
{
    const char* name = loader_export_names[index];
    return GetProcAddress(module, name ? name : MAKEINTRESOURCEA(loader_export_ordinals[index]));
}

std::wstring realPath()
{
    std::wstring folder(MAX_PATH, L'\0');
    UINT n = GetSystemDirectoryW(&folder[0], UINT(folder.size()));
    if (n >= folder.size()) {
        folder.resize(n);
        n = GetSystemDirectoryW(&folder[0], UINT(folder.size()));
    }
    folder.resize(n < folder.size() ? n : 0);
    return folder + L"\\" + systemDllName();
}

HMODULE loadReal()
{
    const std::wstring path = realPath();
    // Altered search path: the real DLL's own imports come from the system
    // folder too, not from the game's.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        fatal(L"找不到系统文件：\n" + path + L"\n游戏离不开它，无法继续运行，即将退出。\n原因：" +
                  launcher::systemReason(GetLastError()),
              ERROR_MOD_NOT_FOUND);
    }
    // A copy of this loader put into the system folder would load itself and
    // every export would jump to itself for ever.
    if (module == selfModule) {
        fatal(L"系统文件夹中的 " + std::wstring(systemDllName()) +
                  L" 是汉化补丁的载入器，不是系统原本的文件。\n请从系统文件夹中删除它（并恢复原文件）。游戏无法继续运行，即将退出。",
              ERROR_MOD_NOT_FOUND);
    }
    for (uint32_t i = 0; i < loader_export_count; ++i) {
        // A function the real DLL lacks keeps its resolver, which reports it
        // when the game really calls it.
        if (FARPROC p = lookUp(module, i))
            InterlockedExchange(reinterpret_cast<volatile LONG*>(&loader_slots[i]), LONG(uintptr_t(p)));
    }
    // A second thread that got here meanwhile holds one more reference to
    // the same module; it is never freed either way, so it is kept.
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&realModule), module);
    return module;
}

}  // namespace

HMODULE ensureRealDll()
{
    if (HMODULE module = realModule)
        return module;
    return loadReal();
}

}  // namespace loader

uintptr_t __stdcall loader_resolve(uint32_t index)
{
    const DWORD error = GetLastError();
    FARPROC p = loader::lookUp(loader::ensureRealDll(), index);
    if (!p) {
        wchar_t what[96];
        const char* name = loader_export_names[index];
        if (name)
            wsprintfW(what, L"%hs", name);
        else
            wsprintfW(what, L"序号 %u", unsigned(loader_export_ordinals[index]));
        // What the function would have taken off the stack is not known
        // here, so the call cannot be answered with a failure and returned
        // from: the game ends, telling the player why.
        loader::fatal(L"系统的 " + std::wstring(loader::systemDllName()) + L" 中没有游戏要用的函数 " + what +
                          L"。\n游戏无法继续运行，即将退出。",
                      ERROR_PROC_NOT_FOUND);
    }
    // The call goes on as the caller made it, last-error value included.
    SetLastError(error);
    return uintptr_t(p);
}
