#include "guard/guard.h"

#include <atomic>

#include "diag/diag.h"
#include "guard/host_signature.h"

namespace {

constexpr int SIGNATURE_RESOURCE_ID = 1002;

const wchar_t WRONG_BUILD[] =
    L"本补丁是为另一个版本的游戏制作的，与您的游戏程序版本不一致。\n"
    L"为避免游戏崩溃，补丁没有修改游戏程序：剧情文本将保持日文，"
    L"文件、字体和标题等其余部分仍为中文。\n"
    L"\n"
    L"请使用与本补丁对应的游戏版本（例如撤销游戏更新或使用未修改过的游戏文件），"
    L"或向补丁制作者索取适合您游戏版本的补丁。";
const wchar_t CAPTION[] = L"提示";

// Reads through the system rather than by pointer, so a place on a page the
// image does not map is reported as unreadable instead of faulting.
bool readOwnProcess(void*, uint32_t address, void* out, size_t size)
{
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(static_cast<uintptr_t>(address)),
                             out, size, &got) &&
           got == size;
}

guard::ImageMemory processImage(HMODULE module)
{
    guard::ImageMemory m;
    m.base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(module));
    m.read = &readOwnProcess;
    return m;
}

DWORD WINAPI showWrongBuild(LPVOID)
{
    // Topmost: the game may be starting full screen on its own thread.
    MessageBoxW(nullptr, WRONG_BUILD, CAPTION, MB_OK | MB_ICONWARNING | MB_TOPMOST);
    return 0;
}

// The first refusal comes inside DllMain, under the loader lock, where a
// message box would run the window machinery (and whatever other DLLs hook
// into it) with the lock held. A thread of its own shows it instead: the
// system starts it once the lock is free, and nothing waits for it.
void tellPlayerOnce()
{
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    if (HANDLE thread = CreateThread(nullptr, 0, showWrongBuild, nullptr, 0, nullptr))
        CloseHandle(thread);
}

// Compares one image; the translator's log names every place that differs,
// and another time stamp or size of image, which decide nothing.
bool matches(const guard::Signature& signature, guard::ImageId image, HMODULE module)
{
    const guard::Comparison found = guard::compareImage(signature, image, processImage(module));
    for (const guard::Difference& d : found.notes)
        diag::log("game build guard: %s: %s (not compared: the places decide)", d.place.c_str(), d.what.c_str());
    for (const guard::Difference& d : found.differences)
        diag::log("game build guard: %s differs: %s", d.place.c_str(), d.what.c_str());
    if (found.differences.empty())
        diag::log("game build guard: %s matches the signature at every place",
                  image == guard::ImageId::Game ? "the game executable" : "PAL.DLL");
    return found.differences.empty();
}

}  // namespace

bool hostImagesMatch(HINSTANCE moduleInstance, HMODULE game, HMODULE engine)
{
    HRSRC resource = FindResourceA(moduleInstance, MAKEINTRESOURCEA(SIGNATURE_RESOURCE_ID),
                                   MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!resource)
        return true;
    // From here on the module carries a signature: anything short of a full
    // match, an unreadable signature included, keeps the fixed places unwritten.
    HGLOBAL loaded = LoadResource(moduleInstance, resource);
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    const DWORD size = SizeofResource(moduleInstance, resource);
    bool match = false;
    try {
        guard::Signature signature;
        std::string error;
        if (text && guard::parseSignature(text, size, signature, error)) {
            match = true;
            if (game && !matches(signature, guard::ImageId::Game, game))
                match = false;
            if (engine && !matches(signature, guard::ImageId::Engine, engine))
                match = false;
        } else {
            diag::log("game build guard: the embedded signature is unreadable: %s", error.c_str());
        }
    } catch (...) {
        match = false;
    }
    if (!match)
        tellPlayerOnce();
    return match;
}
