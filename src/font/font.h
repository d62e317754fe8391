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

bool loadPrivateFont(const wchar_t* fileName);
void unloadPrivateFont();
void installFontHooks();
