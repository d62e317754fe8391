// The loader's attach only takes over the entry point; the real DLL and the
// patch come in later (forwarding.cpp, entry.cpp), outside the loader lock.
#include <windows.h>

#include <string>

#include "entry.h"
#include "forwarding.h"
#include "loader_report.h"

#ifndef LOADER_SYSTEM_DLL
#error LOADER_SYSTEM_DLL names the system DLL this build stands in for
#endif

namespace loader {

const wchar_t* systemDllName() { return LOADER_SYSTEM_DLL; }

namespace {

void claimName(wchar_t (&name)[64])
{
    wsprintfW(name, L"Local\\belquin_tw_loader.%lu", GetCurrentProcessId());
}

// Several loader builds beside one game (say winmm.dll and version.dll) each
// attach; only the first takes the entry point, so the patch is loaded and
// a failure reported once. The event lives as long as the process.
bool firstLoaderInProcess()
{
    wchar_t name[64];
    claimName(name);
    SetLastError(ERROR_SUCCESS);
    HANDLE claim = CreateEventW(nullptr, TRUE, FALSE, name);
    return claim && GetLastError() != ERROR_ALREADY_EXISTS;
}

// A loader build loaded late has nothing to say when the patch is in the
// process already (the launcher put it in, or another loader name did) or
// will be (another loader build took the entry point and reports for
// itself).
bool patchComesAnyway()
{
    if (GetModuleHandleW(PATCH_FILE))
        return true;
    wchar_t name[64];
    claimName(name);
    HANDLE claim = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!claim)
        return false;
    CloseHandle(claim);
    return true;
}

// A box must not open under the loader lock: a thread says it once the
// loader is done.
DWORD WINAPI tellLate(LPVOID text)
{
    auto* message = static_cast<std::wstring*>(text);
    notify(*message);
    delete message;
    return 0;
}

void tellLater(const std::wstring& text)
{
    auto* message = new std::wstring(text);
    HANDLE thread = CreateThread(nullptr, 0, tellLate, message, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        delete message;
}

}  // namespace
}  // namespace loader

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    using namespace loader;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    selfModule = instance;
    DisableThreadLibraryCalls(instance);
    const std::wstring self = systemDllName();
    // Loaded by LoadLibrary (reserved is null): the game's code is already
    // running, too late for the patch. The exports still forward.
    if (reserved == nullptr) {
        if (patchComesAnyway())
            return TRUE;
        tellLater(L"游戏在启动之后才载入了 " + self +
                  L"，汉化补丁没有随它载入，游戏将以原版（没有汉化）运行。\n请换用游戏启动时就载入的其他文件名（见 README.txt），或使用汉化补丁启动器。");
        return TRUE;
    }
    if (firstLoaderInProcess() && !redirectEntry()) {
        tellLater(L"汉化补丁载入器（" + self + L"）无法接管游戏程序的入口，汉化补丁没有载入，游戏将以原版（没有汉化）运行。\n请使用汉化补丁启动器。");
    }
    return TRUE;
}
