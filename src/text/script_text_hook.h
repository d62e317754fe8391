#pragma once
// The hook on the game executable's script text routine.
//
// The routine takes its record in ECX and a value in EDX, two stack
// arguments that the caller removes, and returns a 32-bit value in EAX. No C
// calling convention matches that, so the hook is an assembly thunk
// (script_text_thunk.S): it calls the routine through scriptTextRoutine with
// ECX, EDX and both stack arguments exactly as received, keeps EAX (and EDX),
// calls applyScriptTranslation, and returns the routine's result without
// removing the stack arguments.
#include <cstdint>

extern "C" {
// HookSlot: the routine's address until the attach, its trampoline after.
extern void* scriptTextRoutine;
// The thunk. Only its address is taken; it is not callable from C++.
void scriptTextHook();
// Called by the thunk after the routine has filled the record.
void applyScriptTranslation(void* record, uint32_t selector);
}

// Selectors with bit 28 set, and 0x0FFFFFFF, leave the line as it is.
bool selectorTranslates(uint32_t selector);

// Copies `text` with its NUL over the record's text area, never more than
// host::SCRIPT_TEXT_CAPACITY bytes; bytes after the NUL keep their values.
void writeRecordText(void* record, const char* text);

struct AnsiEncoding;
// The ids switch: "#<id> " and then `text`, or the game's own text where
// `text` is null, cut at a character boundary of `encoding` to the area.
void writeRecordWithId(void* record, int32_t id, const char* text, const AnsiEncoding& encoding);
