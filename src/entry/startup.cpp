#include "entry/startup.h"

#include "font/font.h"
#include "host/presentation.h"
#include "redirect/redirect.h"
#include "text/text.h"

bool attachDone = false;
HINSTANCE moduleInstance = nullptr;
std::atomic<long> lateStartupRuns{0};

namespace {

const wchar_t CODE_PAGE_WARNING[] =
    L"本程序只能在简体中文环境下运行。\n"
    L"如果您的设备使用的是其他语言设置，软件可能无法正常启动或运行。\n"
    L"\n"
    L"您可以选择以下任一方法解决：\n"
    L"1. 将系统的“非Unicode程序的语言”设置为“简体中文（中国）”，然后重启设备。\n"
    L"2. 使用 Locale Emulator 等工具以简体中文环境启动本软件。";
const wchar_t CAPTION[] = L"提示";

void warnAboutCodePage()
{
    if (GetACP() != 936)
        MessageBoxW(nullptr, CODE_PAGE_WARNING, CAPTION, MB_OK | MB_ICONWARNING);
}

void insertFontSizeRows()
{
    FontSizeTable->emplace(28, FontSizeRule{0, 36, FW_LIGHT});
    FontSizeTable->emplace(14, FontSizeRule{0, 21, FW_LIGHT});
}

void becomeDpiAware()
{
    // Only when user32 is already in the process: loading it from DllMain
    // would run its initialisation under the loader lock.
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (!user32)
        return;
    using SetDpiAwareFn = BOOL(WINAPI*)();
    auto fn = reinterpret_cast<SetDpiAwareFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
    if (fn)
        fn();
}

// Hooks are never removed, so the code and data they reach must outlive any
// FreeLibrary of the module: pinning keeps it mapped until the process ends.
void pinModule(HINSTANCE instance)
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(instance), &self);
}

}  // namespace

void installHostPatches(HINSTANCE instance)
{
    moduleInstance = instance;
    installTitleHook();
    installFullScreenHook();
    patchGameExecutable();
    becomeDpiAware();
}

void onProcessAttach(HINSTANCE instance)
{
    pinModule(instance);
    warnAboutCodePage();
    loadPrivateFont(L"FONT.TTF");
    insertFontSizeRows();
    installHostPatches(instance);
    installFontHooks();
    installScriptTextHook();
    attachDone = true;
}

void onProcessDetach()
{
    unloadPrivateFont();
}

namespace {

BOOL CALLBACK lateStartupOnce(PINIT_ONCE, PVOID, PVOID*)
{
    HANDLE process = GetCurrentProcess();
    HMODULE engine = GetModuleHandleA("PAL.DLL");
    patchEngineModule(process, engine);
    installMovieHook(engine);
    // Nothing ever waits for the start-up thread or asks about it; a handle
    // kept would be one kernel object leaked for the life of the game.
    if (HANDLE thread = CreateThread(nullptr, 0, startupThreadMain, nullptr, 0, nullptr))
        CloseHandle(thread);
    lateStartupRuns.fetch_add(1);
    // Done even when a step failed: a second try would not do better, and
    // the steps that succeeded must not be repeated.
    return TRUE;
}

}  // namespace

void runLateStartup()
{
    // The host may ask its full-screen question more than once, and from
    // more than one thread. A second run would attach a second movie hook
    // over the first and a second set of file hooks over a second pack, so
    // the work runs once; and every caller returns only after it has run,
    // since the caller goes on to use the patched engine.
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(&once, lateStartupOnce, nullptr, nullptr);
}

DWORD WINAPI startupThreadMain(LPVOID)
{
    installQuitPromptHook();
    startFileRedirection(moduleInstance);
    loadTranslationTable();
    ExitThread(0);
}
