#pragma once
// The game executable's items at fixed image offsets (host_items.h), and the
// helper through which the scenario calls routines with register arguments.
#include <cstdint>

#include "hostif/host_items.h"

// Room reserved for the folder text at host::FOLDER_TEXT.
constexpr uint32_t FOLDER_TEXT_ROOM = 0x400;

// The record the script text routine fills: a 32-bit id and its text area.
struct ScriptTextRecord {
    int32_t textId;
    unsigned char text[host::SCRIPT_TEXT_CAPACITY];
};

// What the routine behind the call saw of the caller's frame: the stack
// pointer difference after the caller removed its arguments (0 when the
// callee kept the convention) and three callee-saved registers, which the
// helper loads with the CALLEE_SAVED_* marks before the call.
struct CallCheck {
    int32_t stackDelta;
    uint32_t ebx, edi, ebp;
    bool ok() const;
};
constexpr uint32_t CALLEE_SAVED_EBX = 0xB0B0B0B0;
constexpr uint32_t CALLEE_SAVED_EDI = 0xD1D1D1D1;
constexpr uint32_t CALLEE_SAVED_EBP = 0xEBEBEBEB;
inline bool CallCheck::ok() const
{
    return stackDelta == 0 && ebx == CALLEE_SAVED_EBX && edi == CALLEE_SAVED_EDI &&
           ebp == CALLEE_SAVED_EBP;
}

extern "C" {
// Calls target with ECX and EDX set and `count` 32-bit stack arguments
// (args[0] nearest the return address), which the caller removes afterwards
// unless calleeRemoves (WINAPI). Returns EAX.
uint32_t callHostRoutine(const void* target, uint32_t ecx, uint32_t edx, uint32_t count,
                         const uint32_t* args, CallCheck* check, int calleeRemoves = 0);

// The game's folder text, at host::FOLDER_TEXT of the image.
extern char hostFolderText[];

// C++ bodies of the game's routines; the entry stubs at the fixed offsets
// move the register arguments onto the stack and call these (cdecl).
uint32_t hostScriptText(ScriptTextRecord* record, uint32_t edx, uint32_t selector, uint32_t arg4);
uint32_t hostFullScreen(void* object);
}

// A WINAPI or cdecl call that comes back when the callee faults (for system
// functions that Wine lets fault on arguments a test must pass): *faulted
// says so, the result is then 0 and the check meaningless.
uint32_t callGuarded(const void* target, uint32_t count, const uint32_t* args, bool calleeRemoves,
                     CallCheck* check, bool* faulted);

// Entry addresses of the two routines in this image.
const void* scriptTextRoutineAddress();
const void* fullScreenRoutineAddress();
