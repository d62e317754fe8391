#include <cstdio>
#include <cstring>

#include "hostif/host_items.h"
#include "entry/startup.h"
#include "hook/hook.h"

namespace {

// The host routine takes its object in ECX and no stack arguments; GCC's
// thiscall has exactly that shape when the function has one parameter.
using FullScreenRoutine = int(__attribute__((thiscall)) *)(void* object);
FullScreenRoutine fullScreenRoutine = nullptr;

const wchar_t QUESTION[] = L"是否使用全屏模式进行游戏？";
const wchar_t CAPTION[] = L"提示";

int __attribute__((thiscall)) fullScreenHook(void* object)
{
    runLateStartup();

    auto base = reinterpret_cast<const char*>(GetModuleHandleA(nullptr));
    const char* folder = base + host::FOLDER_TEXT;
    char path[MAX_PATH];
    std::memset(path, 0, sizeof path);
    std::snprintf(path, sizeof path, "%s\\system.dat", folder);

    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
        return fullScreenRoutine(object);

    int answer = MessageBoxW(nullptr, QUESTION, CAPTION, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    return answer == IDYES ? 1 : 0;
}

}  // namespace

void installFullScreenHook()
{
    auto base = reinterpret_cast<char*>(GetModuleHandleA(nullptr));
    fullScreenRoutine = reinterpret_cast<FullScreenRoutine>(base + host::FULLSCREEN_ROUTINE);
    DetourTransactionBegin();
    DetourAttach(&fullScreenRoutine, &fullScreenHook);
    DetourTransactionCommit();
}
