#include "hook/trampoline.h"

#include "hook/x86_decode.h"

#include <cstring>

namespace trampoline {
namespace {

// Five instructions at most can start in the first 5 bytes; a carried tail
// adds its own.
constexpr size_t MAX_HEAD = PATCH_SIZE;
constexpr size_t MAX_MOVED = MAX_HEAD + TAIL_INSTRUCTIONS;
constexpr size_t MAX_INSTRUCTION = 15;

struct Moved {
    x86::Instruction insn;
    size_t offset = 0;     // in the target
    size_t newOffset = 0;  // in the trampoline
    size_t newSize = 0;
};

struct Writer {
    uint8_t* out;
    size_t pos = 0;
    bool overflow = false;

    void byte(uint8_t b)
    {
        if (pos >= MAX_SIZE) {
            overflow = true;
            return;
        }
        out[pos++] = b;
    }
    void bytes(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i) byte(p[i]);
    }
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
};

bool isPadding(uint8_t b) { return b == 0xCC || b == 0x90; }

// FF /2 and FF /3 (indirect near and far call) and 9A (far call direct)
// push the address after themselves: from a carried tail that would be the
// trampoline's, and a callee that looks at its caller would see a stranger.
bool isCall(const uint8_t* code, const x86::Instruction& insn)
{
    const uint8_t* opcode = code + insn.prefixes;
    if (opcode[0] == 0x9A) return true;
    if (opcode[0] != 0xFF || insn.length < insn.prefixes + 2u) return false;
    const uint8_t reg = (opcode[1] >> 3) & 7;
    return reg == 2 || reg == 3;
}

// Size of an instruction once moved (see the table in emit()).
size_t movedSize(const x86::Instruction& insn)
{
    switch (insn.branch) {
    case x86::Branch::JmpRel8:
    case x86::Branch::JmpRel32: return insn.prefixes + 5u;
    case x86::Branch::JccRel8:
    case x86::Branch::JccRel32: return insn.prefixes + 6u;
    case x86::Branch::CallRel32: return 5u + insn.prefixes + 5u;
    default: return insn.length;
    }
}

uint32_t destinationOf(const x86::Instruction& insn, uint32_t address)
{
    return address + insn.length + static_cast<uint32_t>(insn.relative);
}

// Where a moved branch must go. A destination inside the moved range at an
// instruction start is followed into the trampoline (the original bytes
// there are overwritten, or would send us through the hook again); one
// elsewhere in bytes 1..4 lands in the middle of the jmp we write.
Status retarget(const Moved* moved, size_t count, size_t copied, uint32_t targetAddress,
                uint32_t trampolineAddress, uint32_t dest, bool& internal, uint32_t& newDest)
{
    internal = false;
    newDest = dest;
    const uint32_t d = dest - targetAddress;
    // A short function ended by padding moves fewer than 5 bytes; the jmp
    // still overwrites the padding, so a branch there lands in it too.
    if (d >= copied && d >= PATCH_SIZE) return Status::Ok;
    for (size_t i = 0; i < count; ++i) {
        if (moved[i].offset == d) {
            internal = true;
            newDest = trampolineAddress + static_cast<uint32_t>(moved[i].newOffset);
            return Status::Ok;
        }
    }
    // Past byte 4 the original bytes stay as they are.
    return d < PATCH_SIZE ? Status::BranchIntoPatch : Status::Ok;
}

// Relocation of one moved instruction. Offsets below are from the start of
// its copy in the trampoline; P stands for the instruction's own prefix bytes
// (segment hints, F2 bound), which are kept in front of the opcode.
//
//   original              moved
//   --------------------  ----------------------------------------------
//   EB cb      jmp rel8   P E9 cd        widened: byte 0 E9, bytes 1-4 rel32
//   E9 cd      jmp rel32  P E9 cd        bytes 1-4 rel32 recomputed
//   7x cb      jcc rel8   P 0F 8x cd     widened: byte 0 0F, byte 1 80|cc,
//                                        bytes 2-5 rel32
//   0F 8x cd   jcc rel32  P 0F 8x cd     bytes 2-5 rel32 recomputed
//   E8 cd      call rel32 68 id P E9 cd  byte 0 68 push, bytes 1-4 the
//                                        original return address; byte 5
//                                        E9, bytes 6-9 rel32 to the callee.
//                                        The callee sees the return address
//                                        it always saw (position-independent
//                                        code that pops it keeps working)
//                                        and returns straight into the
//                                        original function past the patch.
//   E0-E3 cb   loop/jecxz P Ex cb        kept short: only a destination
//                                        moved along is accepted, byte 1 is
//                                        its new rel8
//   anything else         copied byte for byte (x86-32 has no
//                                        EIP-relative data operands)
Status emit(const uint8_t* target, const Moved& m, uint32_t targetAddress,
            uint32_t trampolineAddress, uint32_t dest, bool internal, Writer& w)
{
    const x86::Instruction& insn = m.insn;
    const uint8_t* src = target + m.offset;
    const uint8_t* opcode = src + insn.prefixes;
    const uint32_t here = trampolineAddress + static_cast<uint32_t>(m.newOffset);
    const uint32_t end = here + static_cast<uint32_t>(m.newSize);
    switch (insn.branch) {
    case x86::Branch::None:
        w.bytes(src, insn.length);
        return Status::Ok;
    case x86::Branch::Unrelocatable:
        return Status::Unrelocatable;
    case x86::Branch::JmpRel8:
    case x86::Branch::JmpRel32:
        w.bytes(src, insn.prefixes);
        w.byte(0xE9);
        w.u32(dest - end);
        return Status::Ok;
    case x86::Branch::JccRel8:
        w.bytes(src, insn.prefixes);
        w.byte(0x0F);
        w.byte(static_cast<uint8_t>(0x80 | (opcode[0] & 0x0F)));
        w.u32(dest - end);
        return Status::Ok;
    case x86::Branch::JccRel32:
        w.bytes(src, insn.prefixes);
        w.byte(0x0F);
        w.byte(opcode[1]);
        w.u32(dest - end);
        return Status::Ok;
    case x86::Branch::CallRel32:
        w.byte(0x68);
        w.u32(targetAddress + static_cast<uint32_t>(m.offset + insn.length));
        w.bytes(src, insn.prefixes);
        w.byte(0xE9);
        w.u32(dest - end);
        return Status::Ok;
    case x86::Branch::LoopRel8: {
        if (!internal) return Status::LoopLeavesRange;
        const int32_t rel = static_cast<int32_t>(dest - end);
        if (rel < -128 || rel > 127) return Status::LoopLeavesRange;
        w.bytes(src, insn.prefixes);
        w.byte(opcode[0]);
        w.byte(static_cast<uint8_t>(rel));
        return Status::Ok;
    }
    }
    return Status::Unrelocatable;
}

// A branch in the code after the moved instructions that lands in bytes
// 1..4 would execute half of our jmp. Only a window is looked at: a far
// branch from elsewhere in the function is not found.
bool branchesBackIntoPatch(const uint8_t* target, size_t readable, size_t copied,
                           uint32_t targetAddress)
{
    const size_t end = copied + SCAN_WINDOW < readable ? copied + SCAN_WINDOW : readable;
    size_t pos = copied;
    while (pos < end) {
        x86::Instruction insn;
        if (!x86::decode(target + pos, end - pos, insn)) break;
        if (insn.branch != x86::Branch::None && insn.branch != x86::Branch::Unrelocatable) {
            const uint32_t d =
                destinationOf(insn, targetAddress + static_cast<uint32_t>(pos)) - targetAddress;
            if (d >= 1 && d < PATCH_SIZE) return true;
        }
        pos += insn.length;
    }
    return false;
}

Status buildWith(const uint8_t* target, size_t readable, uint32_t targetAddress,
                 uint32_t trampolineAddress, Plan& out, bool carryTail)
{
    out = Plan{};
    if (target == nullptr) return Status::Undecodable;

    Moved moved[MAX_MOVED];
    size_t count = 0;
    size_t pos = 0;
    bool ended = false;
    while (pos < PATCH_SIZE) {
        Moved& m = moved[count];
        if (!x86::decode(target + pos, readable - pos, m.insn)) return Status::Undecodable;
        m.offset = pos;
        m.newSize = movedSize(m.insn);
        // A widened branch keeps its prefixes; past 15 bytes the processor
        // would fault on the copy instead of running it.
        const size_t widened = m.insn.branch == x86::Branch::CallRel32 ? m.newSize - 5u : m.newSize;
        if (widened > MAX_INSTRUCTION) return Status::Unrelocatable;
        pos += m.insn.length;
        ++count;
        if (m.insn.endsFlow && pos < PATCH_SIZE) {
            // A function this short may still be patched when what follows
            // it up to byte 5 is alignment padding nobody executes.
            if (readable < PATCH_SIZE) return Status::TooShort;
            for (size_t i = pos; i < PATCH_SIZE; ++i)
                if (!isPadding(target[i])) return Status::TooShort;
            ended = true;
            break;
        }
        ended = m.insn.endsFlow;
    }
    // The tail is only taken when it ends within bounds through instructions
    // that copy byte for byte and call nothing; otherwise `count` and `pos`
    // stay at the head.
    if (carryTail && !ended) {
        const size_t limit = pos + TAIL_BYTES;
        size_t tailCount = count;
        size_t tailPos = pos;
        while (tailCount < count + TAIL_INSTRUCTIONS && tailPos < limit) {
            Moved& m = moved[tailCount];
            if (!x86::decode(target + tailPos, readable - tailPos, m.insn) ||
                m.insn.branch != x86::Branch::None || isCall(target + tailPos, m.insn))
                break;
            m.offset = tailPos;
            m.newSize = m.insn.length;
            tailPos += m.insn.length;
            ++tailCount;
            if (m.insn.endsFlow) {
                if (tailPos <= limit) {
                    count = tailCount;
                    pos = tailPos;
                    ended = true;
                }
                break;
            }
        }
    }
    const size_t copied = pos;

    size_t newPos = 0;
    for (size_t i = 0; i < count; ++i) {
        moved[i].newOffset = newPos;
        newPos += moved[i].newSize;
    }

    Writer w{out.code};
    for (size_t i = 0; i < count; ++i) {
        const Moved& m = moved[i];
        uint32_t dest = 0;
        bool internal = false;
        if (m.insn.branch != x86::Branch::None && m.insn.branch != x86::Branch::Unrelocatable) {
            const uint32_t original =
                destinationOf(m.insn, targetAddress + static_cast<uint32_t>(m.offset));
            const Status st = retarget(moved, count, copied, targetAddress, trampolineAddress,
                                       original, internal, dest);
            if (st != Status::Ok) return st;
        }
        const Status st = emit(target, m, targetAddress, trampolineAddress, dest, internal, w);
        if (st != Status::Ok) return st;
    }
    if (!ended) {
        // Back to the first original instruction we did not move.
        w.byte(0xE9);
        w.u32(targetAddress + static_cast<uint32_t>(copied) -
              (trampolineAddress + static_cast<uint32_t>(w.pos + 4)));
    }
    // Whatever ends the moved bytes (the jmp back, a carried tail, or a
    // ret/jmp of the head itself) ends the copy, not the function: code past
    // it that a head branch (or any other) reaches may still come back into
    // the patch. `test ecx,ecx; jz +1; ret; dec ecx; jmp -6` ends its head
    // with the ret, and its loop then jumps into byte 2 of our jmp.
    if (branchesBackIntoPatch(target, readable, copied, targetAddress))
        return Status::BranchIntoPatch;
    if (w.overflow) return Status::TooLarge;
    out.size = w.pos;
    out.copied = copied;
    return Status::Ok;
}

}  // namespace

Status build(const uint8_t* target, size_t readable, uint32_t targetAddress,
             uint32_t trampolineAddress, Plan& out, bool carryTail)
{
    // A head that fills the buffer may leave no room for a tail; it then
    // gets the usual trampoline.
    if (carryTail &&
        buildWith(target, readable, targetAddress, trampolineAddress, out, true) == Status::Ok)
        return Status::Ok;
    return buildWith(target, readable, targetAddress, trampolineAddress, out, false);
}

void makePatch(uint32_t targetAddress, uint32_t hookAddress, uint8_t patch[PATCH_SIZE])
{
    const uint32_t rel = hookAddress - (targetAddress + static_cast<uint32_t>(PATCH_SIZE));
    patch[0] = 0xE9;
    for (int i = 0; i < 4; ++i) patch[1 + i] = static_cast<uint8_t>(rel >> (8 * i));
}

void makeFilter(const Filter& filter, uint32_t filterAddress, uint32_t hookAddress,
                uint8_t out[FILTER_SIZE])
{
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 0x8B;
    out[1] = 0x44;
    out[2] = 0x24;
    out[3] = filter.argOffset;
    out[4] = 0x25;
    put32(5, filter.mask);
    out[9] = 0x3D;
    put32(10, filter.value);
    out[14] = 0x0F;
    out[15] = 0x84;
    put32(16, hookAddress - (filterAddress + static_cast<uint32_t>(FILTER_SIZE)));
}

const char* statusName(Status s)
{
    switch (s) {
    case Status::Ok: return "Ok";
    case Status::Undecodable: return "Undecodable";
    case Status::TooShort: return "TooShort";
    case Status::Unrelocatable: return "Unrelocatable";
    case Status::LoopLeavesRange: return "LoopLeavesRange";
    case Status::BranchIntoPatch: return "BranchIntoPatch";
    case Status::TooLarge: return "TooLarge";
    }
    return "?";
}

}  // namespace trampoline
