#include "entry.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "forwarding.h"
#include "host/presentation.h"
#include "loader_report.h"
#include "report.h"

extern "C" {
void loader_entry_stub();
uintptr_t loader_on_entry();
}

namespace loader {

const wchar_t PATCH_FILE[] = L"belquin_tw.dll";

namespace {

constexpr size_t JUMP_SIZE = 5;

uint8_t* entryPoint = nullptr;
uint8_t savedBytes[JUMP_SIZE];

// The five bytes may cross into the next page, which can have another
// protection than the first: the patch's own code writer lifts and restores
// each page on its own.
bool writeCode(uint8_t* at, const uint8_t* bytes, size_t size)
{
    return writeProcessBytes(GetCurrentProcess(), at, bytes, size);
}

std::wstring folderOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::wstring modulePath(HMODULE module)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, &buffer[0], DWORD(buffer.size()));
        if (n == 0) return std::wstring();
        if (n < buffer.size()) return buffer.substr(0, n);
        buffer.resize(buffer.size() * 2);
    }
}

void loadPatch()
{
    // Started through the launcher as well: the patch is in already.
    if (GetModuleHandleW(PATCH_FILE)) return;
    const std::wstring patch = folderOf(modulePath(selfModule)) + L"\\" + PATCH_FILE;
    const DWORD attributes = GetFileAttributesW(patch.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : DWORD(ERROR_DIRECTORY);
        notify(L"找不到汉化补丁文件：\n" + patch + L"\n请把 belquin_tw.dll 放在游戏程序所在的文件夹中。游戏将以原版（没有汉化）运行。\n原因：" +
               launcher::systemReason(error));
        return;
    }
    if (!LoadLibraryExW(patch.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        notify(L"无法载入汉化补丁：\n" + patch + L"\n游戏将以原版（没有汉化）运行。\n原因：" +
               launcher::systemReason(GetLastError()));
    }
}

}  // namespace

bool redirectEntry()
{
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE || nt->OptionalHeader.AddressOfEntryPoint == 0) return false;
    uint8_t* entry = base + nt->OptionalHeader.AddressOfEntryPoint;
    std::memcpy(savedBytes, entry, JUMP_SIZE);
    // rel32 wraps modulo 2^32, so the jump reaches the stub from anywhere.
    const uint32_t rel = uint32_t(reinterpret_cast<uintptr_t>(&loader_entry_stub)) -
                         uint32_t(reinterpret_cast<uintptr_t>(entry) + JUMP_SIZE);
    const uint8_t jump[JUMP_SIZE] = {0xE9, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)};
    entryPoint = entry;
    if (writeCode(entry, jump, JUMP_SIZE)) return true;
    entryPoint = nullptr;
    return false;
}

}  // namespace loader

// Runs on the game's main thread in place of its first instruction. The
// bytes go back first, so that whatever follows, the game starts as built.
uintptr_t loader_on_entry()
{
    using namespace loader;
    const DWORD error = GetLastError();
    if (!writeCode(entryPoint, savedBytes, JUMP_SIZE)) {
        // The jump is still there: going on would come back here for ever.
        fatal(L"汉化补丁载入器无法恢复游戏程序的入口代码，游戏无法继续运行，即将退出。\n原因：" +
              launcher::systemReason(GetLastError()), ERROR_INVALID_FUNCTION);
    }
    ensureRealDll();
    loadPatch();
    SetLastError(error);
    return uintptr_t(entryPoint);
}
