#pragma once
// Trampoline builder: moves the first instructions of a target function
// (at least the 5 bytes a jmp rel32 overwrites) to another address, so that
// calling the moved copy runs the function as if it had not been patched.
//
// Pure computation over bytes and 32-bit addresses: the caller reads the
// target, chooses where the trampoline will live and writes the result
// there. Nothing here touches memory protection or executes anything, so it
// runs natively on made-up addresses.
#include <cstddef>
#include <cstdint>

namespace trampoline {

// Bytes the redirection overwrites: E9 rel32.
constexpr size_t PATCH_SIZE = 5;
// Upper bound of a trampoline: at most five moved instructions (15 bytes
// each, 19 bytes together) that may each grow when widened, and the jmp back.
constexpr size_t MAX_SIZE = 64;
// How far past the moved instructions we look for a branch back into the
// overwritten bytes.
constexpr size_t SCAN_WINDOW = 64;
// What the caller should make readable at the target for a full check.
constexpr size_t WANTED_BYTES = 20 + SCAN_WINDOW;
// How much of a function past its moved head may be carried along whole
// (see build()): enough for an import thunk or a leaf of a few instructions.
constexpr size_t TAIL_BYTES = 16;
constexpr size_t TAIL_INSTRUCTIONS = 6;

enum class Status {
    Ok,
    Undecodable,      // the first bytes are not instructions we can decode
    TooShort,         // a ret/jmp ends the function before 5 bytes and no padding follows
    Unrelocatable,    // a 16-bit relative branch or XBEGIN among the moved bytes
    LoopLeavesRange,  // LOOP/LOOPE/LOOPNE/JECXZ whose destination is not moved with it
    BranchIntoPatch,  // some branch lands inside the overwritten bytes 1..4
    TooLarge,         // cannot happen for decodable input; guards the buffer
};

struct Plan {
    uint8_t code[MAX_SIZE] = {};
    size_t size = 0;    // bytes of trampoline code
    size_t copied = 0;  // bytes of the target whose instructions it holds
};

// `target` holds `readable` bytes of the target function, which lives at
// `targetAddress`; the trampoline will be placed at `trampolineAddress`.
//
// With `carryTail`, a function whose flow ends (ret, jmp of any kind) within
// TAIL_BYTES and TAIL_INSTRUCTIONS past the moved head, through instructions
// with no relative operand that call nothing, is copied whole, and the trampoline ends as the
// function does instead of jumping back into it. Under emulation every jump
// between the target's page and the trampoline's is a lookup, so a thunk or
// leaf carried whole saves one. Copying more than the head is sound because
// only bytes 0..4 of the target are overwritten: the copy of each later
// instruction does what the original does, and the original stays in place
// for any branch that lands on it. A function that does not qualify gets
// the usual trampoline.
Status build(const uint8_t* target, size_t readable, uint32_t targetAddress,
             uint32_t trampolineAddress, Plan& out, bool carryTail = false);

// A test that a trampoline page can run ahead of the moved head, so that
// only the calls a hook may want reach it: the call goes to the hook when
// the 32-bit value at [esp+argOffset] on entry, ANDed with `mask`, equals
// `value`, and straight on into the moved head otherwise.
struct Filter {
    uint8_t argOffset;  // 4 is the first stack argument; at most 127
    uint32_t mask;
    uint32_t value;
};

// Filter code, FILTER_SIZE bytes, to be placed at `filterAddress` right in
// front of the trampoline, into which it falls through:
//   8B 44 24 ib   mov eax, [esp+argOffset]
//   25 id         and eax, mask
//   3D id         cmp eax, value
//   0F 84 cd      je hook             rel32 from filterAddress+20
// It overwrites EAX and the flags, which no stdcall, cdecl or fastcall
// caller passes anything in.
constexpr size_t FILTER_SIZE = 20;
void makeFilter(const Filter& filter, uint32_t filterAddress, uint32_t hookAddress,
                uint8_t out[FILTER_SIZE]);

// The 5-byte jmp written over the target: E9 rel32 to `hookAddress`.
void makePatch(uint32_t targetAddress, uint32_t hookAddress, uint8_t patch[PATCH_SIZE]);

const char* statusName(Status s);

}  // namespace trampoline
