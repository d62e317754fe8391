// The host's quit question, asked in Chinese.
#include <windows.h>

#include "hook/hook.h"
#include "host/names.h"
#include "host/presentation.h"

namespace {

const wchar_t QUIT_QUESTION_CHS[] = L"要退出游戏吗？";
const wchar_t CAPTION[] = L"提示";

using MessageBoxAFn = int(WINAPI*)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
MessageBoxAFn messageBoxA = nullptr;

int WINAPI quitPromptHook(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    // The host's window and its buttons, icon and default button carry over,
    // so the answer means to the host what its own box's answer would have.
    if (isQuitQuestion(text))
        return MessageBoxW(owner, QUIT_QUESTION_CHS, CAPTION, type);
    return messageBoxA(owner, text, caption, type);
}

}  // namespace

void installQuitPromptHook()
{
    if (messageBoxA)
        return;
    HMODULE user32 = GetModuleHandleA("user32.dll");
    if (!user32)
        return;
    messageBoxA = reinterpret_cast<MessageBoxAFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxA")));
    if (!messageBoxA)
        return;
    DetourTransactionBegin();
    DetourAttach(&messageBoxA, &quitPromptHook);
    DetourTransactionCommit();
}
