/*
 * Loading always fails; unloading and hook installation do nothing here.
 */
#include "font/font.h"
PrivateFont privateFont{};
bool loadPrivateFont(const wchar_t*) { return false; }
void unloadPrivateFont() {}
void installFontHooks() {}
