#include "host/title.h"

#include <windows.h>

#include "common/immortal.h"
#include "common/last_error.h"
#include "hook/hook.h"
#include "host/names.h"
#include "host/presentation.h"

namespace {

const wchar_t TITLE[] = L"[Heronmere]Lanternfield ~Amber Tide~";
const char FALLBACK_PRODUCT_NAME[] = "belquin_tw";

using VerQueryValueAFn = BOOL(WINAPI*)(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length);
VerQueryValueAFn verQueryValueA = nullptr;

int convertWithAnsiCodePage(const wchar_t* text, char* out, int outSize)
{
    return WideCharToMultiByte(CP_ACP, 0, text, -1, out, outSize, nullptr, nullptr);
}

BOOL WINAPI titleHook(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (!isProductNameQuery(subBlock) || !buffer)
        return verQueryValueA(block, subBlock, buffer, length);

    // The first query converts the title; the real VerQueryValueA would not
    // have touched the caller's last-error value on success, so neither may
    // that conversion.
    LastErrorKeeper keep;
    const TitleTextBytes& title = getTitleText();

    *buffer = const_cast<char*>(title.data());
    if (length)
        *length = static_cast<UINT>(title.size());
    return TRUE;
}

}  // namespace

TitleTextBytes makeTitleText(WideToAnsiFn convert)
{
    int needed = convert(TITLE, nullptr, 0);
    if (needed > 0) {
        TitleTextBytes text(static_cast<size_t>(needed), '\0');
        convert(TITLE, &text[0], needed);
        return text;
    }
    return TitleTextBytes(FALLBACK_PRODUCT_NAME, sizeof FALLBACK_PRODUCT_NAME - 1);
}

const TitleTextBytes& getTitleText()
{
    // A function-local static is constructed exactly once even when several
    // threads arrive together; the others wait for the fill. Immortal keeps
    // the bytes alive through the run-time's static destruction, because the
    // hook stays installed and callers keep the pointers it handed out.
    static Immortal<TitleTextBytes> TitleText(makeTitleText(&convertWithAnsiCodePage));
    return *TitleText;
}

void installTitleHook()
{
    if (verQueryValueA)
        return;
    // version.dll is only hooked when the host has loaded it already.
    HMODULE version = GetModuleHandleA("version.dll");
    if (!version)
        return;
    verQueryValueA = reinterpret_cast<VerQueryValueAFn>(
        reinterpret_cast<void*>(GetProcAddress(version, "VerQueryValueA")));
    if (!verQueryValueA)
        return;
    DetourTransactionBegin();
    DetourAttach(&verQueryValueA, &titleHook);
    DetourTransactionCommit();
}
