// Every font the host creates gets the private face (or SimHei) and the ANSI
// character set, two requested heights are replaced, and the glyph bitmaps
// of tall fonts are drawn two units higher.
#include "font/font_hooks.h"

#include <cstring>

#include "common/last_error.h"
#include "font/font.h"
#include "hook/hook.h"

CreateFontIndirectAFn createFontIndirectASlot = nullptr;
CreateFontAFn createFontASlot = nullptr;
GetGlyphOutlineAFn getGlyphOutlineASlot = nullptr;

const char FALLBACK_FACE[] = "SimHei";

namespace {

// Set on a thread while the CreateFontA hook is inside the real CreateFontA.
// gdi32's CreateFontA builds a LOGFONTA and calls CreateFontIndirectA with
// it; that request already carries the CreateFontA hook's rules, and the
// CreateFontIndirectA hook must not apply its own over them (a height
// without a row, asked for as SimHei, would come out in the private face).
// A TLS slot rather than a thread_local: it needs no run-time support that
// could be gone when a hook runs after the module's detach.
const DWORD insideCreateFontA = TlsAlloc();

bool enteredFromCreateFontA()
{
    if (insideCreateFontA == TLS_OUT_OF_INDEXES)
        return false;
    LastErrorKeeper keep;  // TlsGetValue sets it
    return TlsGetValue(insideCreateFontA) != nullptr;
}

class CreateFontAScope {
public:
    CreateFontAScope() { mark(reinterpret_cast<void*>(1)); }
    ~CreateFontAScope() { mark(nullptr); }
    CreateFontAScope(const CreateFontAScope&) = delete;
    CreateFontAScope& operator=(const CreateFontAScope&) = delete;

private:
    static void mark(void* value)
    {
        if (insideCreateFontA == TLS_OUT_OF_INDEXES)
            return;
        LastErrorKeeper keep;
        TlsSetValue(insideCreateFontA, value);
    }
};

const char* substituteFace() { return privateFont.registered ? privateFont.faceName : FALLBACK_FACE; }

bool writable(DWORD protect)
{
    if (protect & (PAGE_GUARD | PAGE_NOACCESS))
        return false;
    return protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                      PAGE_EXECUTE_WRITECOPY);
}

// A caller may hand over a LOGFONTA that lives in read-only data (a static
// const description); writing into it would fault inside the host.
bool structureWritable(const void* p, size_t size)
{
    const char* at = static_cast<const char*>(p);
    const char* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (VirtualQuery(at, &info, sizeof info) != sizeof info || info.State != MEM_COMMIT ||
            !writable(info.Protect))
            return false;
        at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return true;
}

void substituteInto(LOGFONTA* lf)
{
    lf->lfCharSet = ANSI_CHARSET;
    std::strcpy(lf->lfFaceName, substituteFace());
}

bool raisesGlyphs(UINT format)
{
    return format == GGO_BITMAP || format == GGO_GRAY2_BITMAP || format == GGO_GRAY4_BITMAP ||
           format == GGO_GRAY8_BITMAP;
}

template <class Fn>
void attachOne(Fn* slot, Fn hook)
{
    // A function gdi32 does not export keeps its slot null and gets no
    // transaction at all.
    if (!*slot)
        return;
    DetourTransactionBegin();
    DetourAttach(slot, hook);
    DetourTransactionCommit();
}

template <class Fn>
Fn lookUp(HMODULE module, const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

HFONT WINAPI createFontIndirectAHook(const LOGFONTA* logFont)
{
    if (!logFont || enteredFromCreateFontA())
        return createFontIndirectASlot(logFont);
    bool inPlace;
    {
        LastErrorKeeper keep;
        inPlace = structureWritable(logFont, sizeof *logFont);
    }
    if (inPlace) {
        // The caller sees the new face and character set in its own structure.
        LOGFONTA* callers = const_cast<LOGFONTA*>(logFont);
        substituteInto(callers);
        return createFontIndirectASlot(callers);
    }
    LOGFONTA copy = *logFont;
    substituteInto(&copy);
    return createFontIndirectASlot(&copy);
}

HFONT WINAPI createFontAHook(int cHeight, int cWidth, int cEscapement, int cOrientation,
                             int cWeight, DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut,
                             DWORD, DWORD iOutPrecision, DWORD iClipPrecision, DWORD iQuality,
                             DWORD iPitchAndFamily, LPCSTR)
{
    const char* face = FALLBACK_FACE;
    if (privateFont.registered) {
        auto row = FontSizeTable->find(cHeight);
        if (row != FontSizeTable->end()) {
            cHeight = row->second.height;
            cWidth = row->second.width;
            cWeight = row->second.weight;
            face = privateFont.faceName;
        }
    }
    CreateFontAScope inside;
    return createFontASlot(cHeight, cWidth, cEscapement, cOrientation, cWeight, bItalic,
                           bUnderline, bStrikeOut, ANSI_CHARSET, iOutPrecision, iClipPrecision,
                           iQuality, iPitchAndFamily, face);
}

DWORD WINAPI getGlyphOutlineAHook(HDC hdc, UINT uChar, UINT fuFormat, LPGLYPHMETRICS lpgm,
                                  DWORD cjBuffer, LPVOID pvBuffer, const MAT2* lpmat2)
{
    const DWORD result = getGlyphOutlineASlot(hdc, uChar, fuFormat, lpgm, cjBuffer, pvBuffer, lpmat2);
    if (result == GDI_ERROR || !lpgm || !raisesGlyphs(fuFormat))
        return result;
    LastErrorKeeper keep;
    TEXTMETRICA tm{};
    if (GetTextMetricsA(hdc, &tm) && tm.tmHeight >= RAISE_FROM_HEIGHT)
        lpgm->gmptGlyphOrigin.y += GLYPH_RAISE;
    return result;
}

void installFontHooks()
{
    HMODULE gdi32 = GetModuleHandleA("gdi32.dll");
    if (!gdi32)
        return;
    createFontIndirectASlot = lookUp<CreateFontIndirectAFn>(gdi32, "CreateFontIndirectA");
    createFontASlot = lookUp<CreateFontAFn>(gdi32, "CreateFontA");
    getGlyphOutlineASlot = lookUp<GetGlyphOutlineAFn>(gdi32, "GetGlyphOutlineA");
    attachOne(&createFontIndirectASlot, &createFontIndirectAHook);
    attachOne(&createFontASlot, &createFontAHook);
    attachOne(&getGlyphOutlineASlot, &getGlyphOutlineAHook);
}
