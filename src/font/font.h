#pragma once
// Private font registration and the font hooks.
#include <cstdint>
#include <unordered_map>
#include "common/immortal.h"
#include "font/name_table.h"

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

// What loadPrivateFont found out, for the translator's log: a plain record,
// written once at attach and never freed.
struct FaceAttempt {
    char asked[FACE_NAME_CAPACITY];  // ANSI, as the hooks ask for it
    wchar_t realized[FACE_NAME_CAPACITY];  // the face GDI drew instead or for it
};
struct PrivateFontReport {
    bool read;  // the file was opened and read whole
    FaceNameStatus nameStatus;
    FontFileLayout layout;
    uint32_t font;          // the font of a collection the face is from
    bool pathTooLong;       // the file's full path does not fit MAX_PATH
    int fontsAdded;         // AddFontResourceExW's answer, when it was called
    uint32_t attemptCount;  // faces asked for; the last is the registered one
    FaceAttempt attempts[MAX_FACE_CANDIDATES];
};
extern PrivateFontReport privateFontReport;

// Registers the file and keeps it only when GDI realizes the font by one of
// its names; true when the file was read whole.
bool loadPrivateFont(const wchar_t* fileName);
// The naming-table reader with the system's ANSI code page as converter.
bool readFaceName(const unsigned char* data, uint32_t size, char* out, uint32_t outCapacity);
void unloadPrivateFont();
void installFontHooks();
