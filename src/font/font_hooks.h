#pragma once
// The three GDI hooks and their slots. Declared here so tests can call a
// hook directly with its slot pointing at gdi32, without installing it.
#include <windows.h>

using CreateFontIndirectAFn = HFONT(WINAPI*)(const LOGFONTA*);
using CreateFontAFn = HFONT(WINAPI*)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD,
                                     DWORD, DWORD, DWORD, LPCSTR);
using GetGlyphOutlineAFn = DWORD(WINAPI*)(HDC, UINT, UINT, LPGLYPHMETRICS, DWORD, LPVOID,
                                          const MAT2*);

extern CreateFontIndirectAFn createFontIndirectASlot;
extern CreateFontAFn createFontASlot;
extern GetGlyphOutlineAFn getGlyphOutlineASlot;

// Fonts of this cell height or more have their glyph bitmaps raised.
constexpr LONG RAISE_FROM_HEIGHT = 34;
constexpr LONG GLYPH_RAISE = 2;
extern const char FALLBACK_FACE[];  // "SimHei"

HFONT WINAPI createFontIndirectAHook(const LOGFONTA* logFont);
HFONT WINAPI createFontAHook(int cHeight, int cWidth, int cEscapement, int cOrientation,
                             int cWeight, DWORD bItalic, DWORD bUnderline, DWORD bStrikeOut,
                             DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                             DWORD iQuality, DWORD iPitchAndFamily, LPCSTR pszFaceName);
DWORD WINAPI getGlyphOutlineAHook(HDC hdc, UINT uChar, UINT fuFormat, LPGLYPHMETRICS lpgm,
                                  DWORD cjBuffer, LPVOID pvBuffer, const MAT2* lpmat2);
