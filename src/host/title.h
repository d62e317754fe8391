#pragma once
// The game's title, answered for every product-name query of VerQueryValueA.
#include <string>

// The title in the system's ANSI code page. Its size() is the byte count the
// hook reports: the converted text with its terminating zero, or the 10
// bytes of the fallback "belquin_tw" without one. data() is always followed
// by a zero byte.
using TitleTextBytes = std::string;

// Filled on the first call, from whichever thread comes first; every caller
// gets the same object, whose bytes never move and outlive the module's
// detach (the hook keeps handing out pointers into them).
const TitleTextBytes& getTitleText();

// How getTitleText builds the title, with the conversion to the ANSI code
// page passed in (so a failing conversion and its fallback can be tested).
using WideToAnsiFn = int (*)(const wchar_t* text, char* out, int outSize);
TitleTextBytes makeTitleText(WideToAnsiFn convert);
