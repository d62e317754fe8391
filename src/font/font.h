#pragma once
// Private font registration and the font hooks.
#include <cstdint>
#include <unordered_map>
#include "common/immortal.h"

struct FontSizeRule {
    int32_t width;
    int32_t height;
    int32_t weight;
};
using FontSizeMap = std::unordered_map<int32_t, FontSizeRule>;
// Requested CreateFontA height -> replacement. Defined with the module's other
// static objects (entry/statics.cpp) so their construction order is fixed.
extern Immortal<FontSizeMap> FontSizeTable;

struct PrivateFont {
    char faceName[32];
    int32_t registered;
    unsigned char* fileData;
    uint32_t fileSize;
};
extern PrivateFont privateFont;

// The mark stored in PrivateFont::registered (readers test for nonzero).
constexpr int32_t FONT_REGISTERED_MARK = 1131796;

bool loadPrivateFont(const wchar_t* fileName);
// The naming-table reader with the system's ANSI code page as converter.
bool readFaceName(const unsigned char* data, uint32_t size, char* out, uint32_t outCapacity);
void unloadPrivateFont();
void installFontHooks();
