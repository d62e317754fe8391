#pragma once
// What the module uses of its host: the game executable and the engine
// module PAL.DLL. The offsets fit one build of each and are added to the
// module's base address as its module handle gives it. The substitute host
// in subhost/ is built from the same constants, so both stay in step; that
// also means no test here can show one of them wrong for the real game.
// Targets that include this header link the CMake library `hostif`.
#include <cstdint>

#ifndef PALPATCH_SCRIPT_TEXT_CAPACITY
#error "PALPATCH_SCRIPT_TEXT_CAPACITY comes from the build (link the hostif library)"
#endif

namespace host {

// Game executable (image base 0x400000 in the build the module targets).
constexpr uint32_t SCRIPT_TEXT_ROUTINE = 0x3E8B0;   // ECX record, EDX, 2 caller-removed stack args
constexpr uint32_t FULLSCREEN_ROUTINE  = 0x3EEF0;   // ECX object, no stack args
constexpr uint32_t FOLDER_TEXT         = 0x208970;  // NUL-terminated ANSI folder path

// Bytes a script line may occupy after the record's 32-bit id, its NUL
// included; a longer translation is cut at a character boundary of the ANSI
// code page. This is an assumption about the host build, not a known fact:
// what is documented of the game says that the record holds an id and a
// NUL-terminated line, not how much room the line has. 1024 was chosen as
// the room the game build the offsets above fit was taken to reserve; the
// module cannot see it, and the substitute host is built from this same
// value, so no test here can show it wrong. A patch maker who has measured
// the record of the game build at hand sets the CMake cache variable
// PALPATCH_SCRIPT_TEXT_CAPACITY (default 1024); the DLL and the substitute
// host are both built from it.
constexpr uint32_t SCRIPT_TEXT_CAPACITY = PALPATCH_SCRIPT_TEXT_CAPACITY;
static_assert(SCRIPT_TEXT_CAPACITY >= 2, "room for at least one byte and the NUL");

// Byte patches of the game executable, in the order they are written: each
// fills `count` bytes at `offset` with `value`. The last one turns a stretch
// of host code into no-operation instructions.
struct FillPatch {
    uint32_t offset;
    uint8_t value;
    uint32_t count;
};
constexpr FillPatch GAME_PATCHES[] = {
    {0x32CB1, 0x00, 1}, {0x32CB5, 0xFF, 1}, {0x32CB9, 0x00, 1},
    {0x32CBD, 0xFF, 1}, {0x32CC5, 0x00, 1}, {0x32CCA, 0xFF, 1},
    {0x3E23, 0x90, 94},
};

// PAL.DLL (preferred base 0x10000000).
constexpr const char* ENGINE_MODULE      = "PAL.DLL";
constexpr uint32_t ENGINE_PATCH_ROUTINE  = 0x9ED0;
constexpr uint32_t ENGINE_PATCH_SIZE     = 43;      // bytes replaced there
constexpr uint32_t ENGINE_GLOBAL_POINTER = 0x125E1C;  // holds a pointer to an object
constexpr uint32_t ENGINE_FLAG_FIELD     = 0x1C8;     // 16-bit field of that object
constexpr uint32_t ENGINE_PREFERRED_BASE = 0x10000000;

}  // namespace host
