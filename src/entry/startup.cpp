#include "entry/startup.h"

#include "diag/diag.h"
#include "entry/startup_report.h"
#include "font/font.h"
#include "guard/guard.h"
#include "host/presentation.h"
#include "redirect/redirect.h"
#include "text/live_table.h"
#include "text/text.h"

bool attachDone = false;
HINSTANCE moduleInstance = nullptr;
std::atomic<long> lateStartupRuns{0};
bool hostCodeWritable = true;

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
    diag::beginStep("title hook");
    installTitleHook();
    diag::endStep("version.dll is not loaded, or has no VerQueryValueA");
    if (hostCodeWritable) {
        diag::beginStep("full-screen question hook");
        installFullScreenHook();
        diag::endStep("nothing was tried");
        patchGameExecutable();
        diag::reportGamePatches();
    }
    becomeDpiAware();
}

// The parts of the start-up that reach the host only through exported
// functions; run late normally, at attach when the host's code may not be
// written.
static void installMovieHookStep(HMODULE engine)
{
    diag::beginStep("movie hook");
    installMovieHook(engine);
    diag::endStep(engine ? "PAL.DLL has no PalVideoPlay" : "PAL.DLL is not loaded");
}

static void startQuitPromptAndFiles()
{
    diag::beginStep("quit prompt hook");
    installQuitPromptHook();
    diag::endStep("user32.dll is not loaded");
    diag::beginStep("file hooks");
    startFileRedirection(moduleInstance);
    diag::reportPack(moduleInstance);
    diag::endStep("no pack to serve files from");
}

static void startWithoutHostCode()
{
    // Without the full-screen hook nothing would run the late start-up, and
    // with it would go the pack, the quit prompt and the movie, which reach
    // the host only through exported functions. They are brought up here, on
    // the loading thread, rather than on a thread of their own: the engine
    // then finds its files served from its very first request, which the
    // start-up thread could not promise. The translation table is left
    // unloaded, since no script text hook would ever read it.
    installMovieHookStep(GetModuleHandleA("PAL.DLL"));
    startQuitPromptAndFiles();
}

void onProcessAttach(HINSTANCE instance)
{
    pinModule(instance);
    diag::openSwitches(instance);
    warnAboutCodePage();
    hostCodeWritable = hostImagesMatch(instance, GetModuleHandleA(nullptr), GetModuleHandleA("PAL.DLL"));
    diag::reportCodePage();
    diag::reportFont(loadPrivateFont(L"FONT.TTF"));
    insertFontSizeRows();
    installHostPatches(instance);
    diag::beginStep("font hooks");
    installFontHooks();
    diag::endStep("gdi32.dll is not loaded");
    if (hostCodeWritable) {
        diag::beginStep("script text hook");
        installScriptTextHook();
        diag::endStep("nothing was tried");
    } else {
        startWithoutHostCode();
    }
    attachDone = true;
}

void onProcessDetach(bool processEnding)
{
    diag::flushHarvest();
    // At process end the system drops a private font with the process, and
    // the font call would wait on GDI's lock, which a game thread stopped
    // in the middle of drawing may hold for ever.
    if (!processEnding)
        unloadPrivateFont();
}

namespace {

BOOL CALLBACK lateStartupOnce(PINIT_ONCE, PVOID, PVOID*)
{
    HANDLE process = GetCurrentProcess();
    HMODULE engine = GetModuleHandleA("PAL.DLL");
    // The engine may have come into the process after the attach checked it.
    if (hostImagesMatch(moduleInstance, nullptr, engine)) {
        patchEngineModule(process, engine);
        diag::reportEnginePatch(engine);
    }
    installMovieHookStep(engine);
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
    startQuitPromptAndFiles();
    loadTranslationTable();
    diag::reportTable();
    startLiveTranslation();
    ExitThread(0);
}
