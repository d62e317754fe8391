#pragma once
// The host texts the presentation hooks recognise, and how they are told
// apart. Plain byte comparisons, free of any locale: the host passes its
// texts in Shift-JIS or ASCII whatever the system's code page is.
#include <cstddef>
#include <cstdint>

// "本当に終了しますか" in code page 932, as the host passes it to MessageBoxA.
constexpr uint8_t QUIT_QUESTION[18] = {0x96, 0x7B, 0x93, 0x96, 0x82, 0xC9, 0x8F, 0x49, 0x97,
                                       0xB9, 0x82, 0xB5, 0x82, 0xDC, 0x82, 0xB7, 0x82, 0xA9};

constexpr char OPENING_MOVIE[] = "OPENING.WMV";
constexpr char OPENING_MOVIE_CHS[] = "OPENING_CHS.WMV";

// True when the version sub-block path ends in "\ProductName" (ASCII case
// ignored): every language's product name, whatever the rest of the path.
bool isProductNameQuery(const char* subBlock);

// True for the quit question alone or followed by the full-width question
// mark 81 48, and nothing else after it.
bool isQuitQuestion(const char* text);

// The movie the engine is asked to play instead of `name`: the Chinese
// opening for exactly "OPENING.WMV" (ASCII case ignored, no folder part),
// otherwise `name` itself, null included.
const char* movieNameFor(const char* name);
