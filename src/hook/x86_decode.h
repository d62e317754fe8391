#pragma once
// Length decoder for x86-32 instructions, as the processor reads them in
// 32-bit protected mode.
//
// It knows the whole integer instruction set with its legacy prefixes
// (66 67 F0 F2 F3 and the six segment overrides), ModRM/SIB/displacement
// forms in 32- and 16-bit addressing, the x87 escapes D8-DF, the 0F, 0F 38 and
// 0F 3A maps, and the VEX/EVEX escapes. It reports what the trampoline
// builder needs to move the instruction: its length, whether it is a branch
// relative to its own address, and whether control can fall through it.
//
// Portable C++: no Windows, no reads past `available`.
#include <cstddef>
#include <cstdint>

namespace x86 {

enum class Branch : uint8_t {
    None,          // no operand relative to the instruction's address
    JmpRel8,       // EB cb
    JmpRel32,      // E9 cd
    JccRel8,       // 70-7F cb
    JccRel32,      // 0F 80-8F cd
    CallRel32,     // E8 cd
    LoopRel8,      // E0 LOOPNE, E1 LOOPE, E2 LOOP, E3 JECXZ/JCXZ: rel8 only
    Unrelocatable  // relative with a 16-bit operand (66 prefix), or XBEGIN
};

struct Instruction {
    uint8_t length = 0;       // whole instruction, prefixes included
    uint8_t prefixes = 0;     // legacy prefix bytes before the opcode
    Branch branch = Branch::None;
    bool endsFlow = false;    // ret, iret, jmp of any kind: never falls through
    int32_t relative = 0;     // branch displacement, from the end of the instruction
};

// Decodes the instruction at `code`, reading at most `available` bytes (and
// never more than 15). Returns false for bytes that do not form a complete
// instruction the processor would execute in 32-bit mode.
bool decode(const uint8_t* code, size_t available, Instruction& out);

}  // namespace x86
