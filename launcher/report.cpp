#include "report.h"

#include <cwchar>

namespace launcher {
const wchar_t LAUNCHER_CAPTION[] = L"汉化补丁启动器";

namespace {

std::wstring formatted(DWORD flags, const void* source, DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        source, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring out;
    if (length && text) out.assign(text, length);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ' || out.back() == L'.'))
        out.pop_back();
    wchar_t number[32];
    std::swprintf(number, 32, code > 0xFFFF ? L"0x%08lX" : L"%lu", static_cast<unsigned long>(code));
    return out.empty() ? std::wstring(L"错误代码 ") + number : out + L"（" + number + L"）";
}

void writeStderr(const std::wstring& text)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(err, &mode)) {
        WriteConsoleW(err, text.c_str(), DWORD(text.size()), &written, nullptr);
        return;
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return;
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &utf8[0], bytes, nullptr, nullptr);
    WriteFile(err, utf8.data(), DWORD(utf8.size()), &written, nullptr);
}

}  // namespace

void report(const std::wstring& text, bool showBox, const wchar_t* caption)
{
    writeStderr(text + L"\n");
    if (showBox) MessageBoxW(nullptr, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

std::wstring systemReason(DWORD error)
{
    return formatted(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error);
}

std::wstring statusReason(DWORD status)
{
    // Not every system carries ntdll's message table; the statuses a failed
    // import ends a process with are named here as well.
    static const struct {
        DWORD status;
        const wchar_t* text;
    } known[] = {
        {0xC0000135, L"找不到程序所需的 DLL"},
        {0xC0000138, L"DLL 中找不到所需的序号"},
        {0xC0000139, L"DLL 中找不到所需的入口点"},
        {0xC0000142, L"DLL 初始化失败"},
        {0xC000007B, L"DLL 不是有效的 Windows 映像，或与游戏的位数不符"},
    };
    std::wstring text = formatted(FORMAT_MESSAGE_FROM_HMODULE, GetModuleHandleW(L"ntdll.dll"), status);
    if (text.compare(0, 4, L"错误代码") != 0) return text;
    for (const auto& k : known) {
        if (k.status == status) return std::wstring(k.text) + L"（" + text.substr(5) + L"）";
    }
    return text;
}

}  // namespace launcher
