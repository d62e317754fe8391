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
Status build(const uint8_t* target, size_t readable, uint32_t targetAddress,
             uint32_t trampolineAddress, Plan& out);

// The 5-byte jmp written over the target: E9 rel32 to `hookAddress`.
void makePatch(uint32_t targetAddress, uint32_t hookAddress, uint8_t patch[PATCH_SIZE]);

const char* statusName(Status s);

}  // namespace trampoline
