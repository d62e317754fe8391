// Reads FONT.TTF once at attach, registers the file with GDI for this process
// only and keeps the registration under the first of its names that GDI
// really realizes the font by; removes the registration at detach.
#include "font/font.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "font/name_table.h"

PrivateFont privateFont{};
PrivateFontReport privateFontReport{};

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

// The face GDI selects for a request of this ANSI face name, made as the
// hooks make theirs (ANSI character set; GDI turns the name into UTF-16
// with the ANSI code page). The W functions are not hooked, so this asks
// GDI itself whenever it runs.
void realizedFace(const char* face, wchar_t (&realized)[FACE_NAME_CAPACITY])
{
    realized[0] = L'\0';
    LOGFONTW request{};
    request.lfHeight = 36;
    request.lfWeight = FW_NORMAL;
    request.lfCharSet = ANSI_CHARSET;
    if (!MultiByteToWideChar(CP_ACP, 0, face, -1, request.lfFaceName, LF_FACESIZE))
        return;
    HFONT font = CreateFontIndirectW(&request);
    HDC dc = CreateCompatibleDC(nullptr);
    if (font && dc) {
        HGDIOBJ old = SelectObject(dc, font);
        if (!GetTextFaceW(dc, FACE_NAME_CAPACITY, realized))
            realized[0] = L'\0';
        SelectObject(dc, old);
    }
    if (dc)
        DeleteDC(dc);
    if (font)
        DeleteObject(font);
}

// Whether GDI's face is one of the font's own names, in any of its
// languages (as far as a face name holds: GDI reports at most its first 31
// units). Compared without regard to case, as GDI matches names.
bool isOwnName(const wchar_t* realized, const FaceNameChoice& choice, const uint8_t* data)
{
    if (!realized[0])
        return false;
    for (const NameRecordInfo& record : choice.names) {
        std::u16string name = nameText(data, record);
        if (name.size() > FACE_NAME_UNITS)
            name.resize(FACE_NAME_UNITS);
        const std::wstring wide(name.begin(), name.end());
        if (CompareStringOrdinal(realized, -1, wide.c_str(), -1, TRUE) == CSTR_EQUAL)
            return true;
    }
    return false;
}

// Asks GDI for each candidate in turn and keeps the first it realizes the
// font by.
bool realizeOneCandidate(const FaceNameChoice& choice, const uint8_t* data)
{
    PrivateFontReport& report = privateFontReport;
    for (const FaceCandidate& candidate : choice.candidates) {
        if (report.attemptCount == MAX_FACE_CANDIDATES)
            break;
        FaceAttempt& attempt = report.attempts[report.attemptCount++];
        std::memcpy(attempt.asked, candidate.faceName, FACE_NAME_CAPACITY);
        realizedFace(candidate.faceName, attempt.realized);
        if (isOwnName(attempt.realized, choice, data)) {
            std::memcpy(privateFont.faceName, candidate.faceName, FACE_NAME_CAPACITY);
            return true;
        }
    }
    return false;
}

}  // namespace

bool readFaceName(const unsigned char* data, uint32_t size, char* out, uint32_t outCapacity)
{
    return readFaceName(data, size, out, outCapacity, SYSTEM_CODEC, languageForCodePage(GetACP()));
}

bool loadPrivateFont(const wchar_t* fileName)
{
    PrivateFontReport& report = privateFontReport;
    report = PrivateFontReport{};
    if (!readWholeFile(fileName))
        return false;
    report.read = true;
    const FaceNameChoice choice = chooseFaceName(privateFont.fileData, privateFont.fileSize, SYSTEM_CODEC,
                                                 languageForCodePage(GetACP()));
    report.nameStatus = choice.status;
    report.layout = choice.layout;
    report.font = choice.font;
    const DWORD pathLength = GetFullPathNameW(fileName, MAX_PATH, registeredPath, nullptr);
    report.pathTooLong = pathLength == 0 || pathLength >= MAX_PATH;
    if (choice.status == FaceNameStatus::Found && !report.pathTooLong) {
        // Registered by name: GDI reads the file itself (a collection as a
        // whole), the copy in memory only serves to find the names. A file
        // GDI takes but realizes by none of them is given back, so the
        // hooks fall back on SimHei rather than on whatever GDI maps an
        // unknown face to.
        report.fontsAdded = AddFontResourceExW(registeredPath, PRIVATE_FLAGS, nullptr);
        if (report.fontsAdded > 0) {
            if (realizeOneCandidate(choice, privateFont.fileData))
                privateFont.registered = FONT_REGISTERED_MARK;
            else
                RemoveFontResourceExW(registeredPath, PRIVATE_FLAGS, nullptr);
        }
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
