// Reads FONT.TTF once at attach, takes its name and registers the file with
// GDI for this process only; removes the registration at detach.
#include "font/font.h"

#include <windows.h>

#include <cstdlib>

#include "font/name_table.h"

PrivateFont privateFont{};

namespace {

constexpr DWORD PRIVATE_FLAGS = FR_PRIVATE | FR_NOT_ENUM;

// The file as registered, with its full path: GDI removes a private font
// only under the name it was added with, and the process's current
// directory may have changed by the time the module detaches.
wchar_t registeredPath[MAX_PATH];

// Exact or nothing: a name with a character the code page lacks would come
// out with '?' or a look-alike in its place, a face GDI holds no font for.
uint32_t toAnsiCodePage(const void*, const char16_t* units, uint32_t count, char* out, uint32_t outSize)
{
    const auto* wide = reinterpret_cast<const wchar_t*>(units);
    const UINT codePage = GetACP();
    int n;
    if (codePage == CP_UTF8) {
        // UTF-8 holds every character; only a lone surrogate fails, and the
        // default-character arguments must be null for this code page.
        n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, static_cast<int>(count), out,
                                static_cast<int>(outSize), nullptr, nullptr);
    } else {
        BOOL usedDefault = FALSE;
        n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(count), out,
                                static_cast<int>(outSize), nullptr, &usedDefault);
        if (usedDefault)
            return 0;
    }
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

const NameCodec SYSTEM_CODEC{toAnsiCodePage, nullptr};

void discardFileData()
{
    std::free(privateFont.fileData);
    privateFont.fileData = nullptr;
    privateFont.fileSize = 0;
}

// Fills fileData/fileSize with the whole file; false (nothing held, handle
// closed) when it cannot be opened or read completely.
bool readWholeFile(const wchar_t* fileName)
{
    HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = false;
    const DWORD size = GetFileSize(file, nullptr);
    if (size != 0 && size != INVALID_FILE_SIZE) {
        privateFont.fileSize = size;
        privateFont.fileData = static_cast<unsigned char*>(std::malloc(size));
        if (privateFont.fileData) {
            DWORD got = 0;
            ok = ReadFile(file, privateFont.fileData, size, &got, nullptr) && got == size;
        }
        if (!ok)
            discardFileData();
    }
    privateFont.fileSize = ok ? size : 0;
    CloseHandle(file);
    return ok;
}

}  // namespace

bool readFaceName(const unsigned char* data, uint32_t size, char* out, uint32_t outCapacity)
{
    return readFaceName(data, size, out, outCapacity, SYSTEM_CODEC);
}

bool loadPrivateFont(const wchar_t* fileName)
{
    if (!readWholeFile(fileName))
        return false;
    const DWORD pathLength = GetFullPathNameW(fileName, MAX_PATH, registeredPath, nullptr);
    if (pathLength != 0 && pathLength < MAX_PATH &&
        readFaceName(privateFont.fileData, privateFont.fileSize, privateFont.faceName,
                     sizeof privateFont.faceName)) {
        // Registered by name: GDI reads the file itself, the copy in memory
        // only served to find the name. Whatever GDI answers, the hooks ask
        // for this face from now on; GDI's font mapping covers a refusal.
        AddFontResourceExW(registeredPath, PRIVATE_FLAGS, nullptr);
        privateFont.registered = FONT_REGISTERED_MARK;
    }
    discardFileData();
    return true;
}

void unloadPrivateFont()
{
    if (!privateFont.registered)
        return;
    RemoveFontResourceExW(registeredPath, PRIVATE_FLAGS, nullptr);
    privateFont.registered = 0;
}
