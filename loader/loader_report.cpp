#include "loader_report.h"

#include "report.h"

namespace loader {
namespace {

const wchar_t CAPTION[] = L"汉化补丁载入器";
volatile LONG fatalTaken = 0;
volatile DWORD fatalThread = 0;

}  // namespace

void notify(const std::wstring& text)
{
    launcher::report(text, true, CAPTION);
}

void fatal(const std::wstring& text, UINT exitCode)
{
    if (InterlockedExchange(&fatalTaken, 1) == 0) {
        fatalThread = GetCurrentThreadId();
        notify(text);
        ExitProcess(exitCode);
    }
    // Our own message box called an export that has nothing to go to:
    // waiting here would hold the box open for ever. The text is on stderr.
    if (fatalThread == GetCurrentThreadId())
        ExitProcess(exitCode);
    for (;;)
        Sleep(INFINITE);
}

}  // namespace loader
