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

uint32_t toAnsiCodePage(const char16_t* units, uint32_t count, char* out, uint32_t outSize)
{
    const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(units),
                                      static_cast<int>(count), out, static_cast<int>(outSize),
                                      nullptr, nullptr);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

uint32_t ansiCharLength(unsigned char first)
{
    // IsDBCSLeadByte knows nothing of UTF-8, which a system may use as its
    // ANSI code page; there the length comes from the lead byte's pattern.
    if (GetACP() == CP_UTF8) {
        if (first >= 0xF0) return 4;
        if (first >= 0xE0) return 3;
        if (first >= 0xC0) return 2;
        return 1;
    }
    return IsDBCSLeadByte(first) ? 2 : 1;
}

const NameCodec SYSTEM_CODEC{toAnsiCodePage, ansiCharLength};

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
