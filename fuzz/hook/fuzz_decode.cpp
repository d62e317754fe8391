// The length decoder and the trampoline builder over arbitrary bytes.
//
// Input: the target's address (4 bytes, little-endian), the trampoline's
// address (4 bytes), then the target's readable bytes. Every buffer handed
// to the decoder is an exactly sized heap copy, so a read past `available`
// is an over-read the address sanitizer reports.
//
// Beyond the sanitizers it holds the builder to what a hook relies on, with
// and without a carried tail: a plan it accepts moves whole instructions,
// each relocated branch keeps its destination (or follows it into the
// trampoline), the trampoline decodes instruction by instruction into
// exactly the moved instructions and the jmp back (none after a ret or jmp),
// and no branch among the moved instructions or in the code after them (as
// far as the builder promises to look) lands in bytes 1..4 of the jmp.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hook/trampoline.h"
#include "hook/x86_decode.h"

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Heap {
    std::unique_ptr<uint8_t[]> bytes;
    explicit Heap(const uint8_t* data, size_t size) : bytes(new uint8_t[size ? size : 1])
    {
        if (size)
            std::memcpy(bytes.get(), data, size);
    }
};

bool isRelative(x86::Branch b) { return b != x86::Branch::None && b != x86::Branch::Unrelocatable; }

uint32_t destination(const x86::Instruction& insn, uint32_t address)
{
    return address + insn.length + static_cast<uint32_t>(insn.relative);
}

// The decoder at every offset of the head: within the bytes given, and the
// same instruction when given exactly its own bytes; one byte fewer is not
// an instruction.
void checkDecoder(const uint8_t* code, size_t size)
{
    for (size_t pos = 0; pos < size && pos < 32; ++pos) {
        const size_t available = size - pos;
        Heap copy(code + pos, available);
        x86::Instruction insn;
        if (!x86::decode(copy.bytes.get(), available, insn))
            continue;
        require(insn.length >= 1 && insn.length <= 15 && insn.length <= available);
        require(insn.prefixes < insn.length);

        Heap exact(code + pos, insn.length);
        x86::Instruction again;
        require(x86::decode(exact.bytes.get(), insn.length, again));
        require(again.length == insn.length && again.prefixes == insn.prefixes &&
                again.branch == insn.branch && again.endsFlow == insn.endsFlow &&
                again.relative == insn.relative);

        Heap shorter(code + pos, insn.length - 1u);
        x86::Instruction cut;
        require(!x86::decode(shorter.bytes.get(), insn.length - 1u, cut));
    }
}

// Every relative branch decoded from the end of the moved bytes through the
// SCAN_WINDOW bytes past them: none may land in bytes 1..4, whatever ended
// the moved instructions (a jmp back, a ret or jmp of the head, a tail).
// (The moved ones are checked where they are relocated.)
void checkNoBranchIntoPatch(const uint8_t* code, size_t size, size_t copied, uint32_t target)
{
    const size_t end = copied + trampoline::SCAN_WINDOW < size ? copied + trampoline::SCAN_WINDOW : size;
    size_t pos = copied;
    while (pos < end) {
        x86::Instruction insn;
        if (!x86::decode(code + pos, end - pos, insn))
            break;
        if (isRelative(insn.branch)) {
            const uint32_t d = destination(insn, target + static_cast<uint32_t>(pos)) - target;
            require(d == 0 || d >= trampoline::PATCH_SIZE);
        }
        pos += insn.length;
    }
}

constexpr size_t MAX_MOVED = trampoline::PATCH_SIZE + trampoline::TAIL_INSTRUCTIONS;

void checkBuilder(const uint8_t* code, size_t size, uint32_t target, uint32_t tramp, bool carryTail)
{
    Heap copy(code, size);
    trampoline::Plan plan;
    const trampoline::Status st =
        trampoline::build(size ? copy.bytes.get() : nullptr, size, target, tramp, plan, carryTail);
    if (st != trampoline::Status::Ok)
        return;
    require(plan.size >= 1 && plan.size <= trampoline::MAX_SIZE);
    require(plan.copied >= 1 && plan.copied <= size);

    // Instruction starts of the moved head, and where each went.
    size_t starts[MAX_MOVED] = {};
    size_t newStarts[MAX_MOVED] = {};
    uint32_t was[MAX_MOVED] = {};
    uint32_t now[MAX_MOVED] = {};
    bool relative[MAX_MOVED] = {};
    size_t count = 0;
    size_t in = 0;      // offset in the target
    size_t out = 0;     // offset in the trampoline
    bool ended = false;
    while (in < plan.copied) {
        require(count < MAX_MOVED);
        // Only the head may be cut short by a ret or jmp of its own; past
        // byte 5 the instructions go on to one that ends the flow (a tail).
        require(!ended);
        x86::Instruction orig;
        require(x86::decode(copy.bytes.get() + in, size - in, orig));
        const size_t k = count++;
        starts[k] = in;
        newStarts[k] = out;
        // Each moved instruction re-decodes from the trampoline at the
        // place the previous one ended.
        x86::Instruction moved;
        require(out < plan.size && x86::decode(plan.code + out, plan.size - out, moved));
        const uint32_t origAt = target + static_cast<uint32_t>(in);
        if (orig.branch == x86::Branch::CallRel32) {
            // push of the original return address, then a jmp to the callee.
            require(moved.length == 5 && plan.code[out] == 0x68 &&
                    le32(plan.code + out + 1) == origAt + orig.length);
            out += moved.length;
            require(out < plan.size && x86::decode(plan.code + out, plan.size - out, moved));
            require(moved.branch == x86::Branch::JmpRel32);
        }
        const uint32_t movedAt = tramp + static_cast<uint32_t>(out);
        if (isRelative(orig.branch)) {
            require(isRelative(moved.branch));
            relative[k] = true;
            was[k] = destination(orig, origAt);
            now[k] = destination(moved, movedAt);
        } else {
            require(moved.length == orig.length &&
                    std::memcmp(plan.code + out, copy.bytes.get() + in, orig.length) == 0);
        }
        out += moved.length;
        in += orig.length;
        ended = orig.endsFlow;
    }
    require(in == plan.copied);
    if (plan.copied < trampoline::PATCH_SIZE) {
        require(ended);
    }
    if (!ended) {
        // The jmp back to the first instruction left in place.
        x86::Instruction back;
        require(out < plan.size && x86::decode(plan.code + out, plan.size - out, back));
        require(back.branch == x86::Branch::JmpRel32 &&
                destination(back, tramp + static_cast<uint32_t>(out)) == target + static_cast<uint32_t>(plan.copied));
        out += back.length;
    }
    require(out == plan.size);
    // Past the head (instructions starting at byte 5 on) only a carried tail
    // is moved, and it holds no relative branch.
    for (size_t k = 0; k < count; ++k) {
        if (starts[k] >= trampoline::PATCH_SIZE) {
            require(carryTail && ended && !relative[k]);
            require(plan.copied - trampoline::PATCH_SIZE <= trampoline::TAIL_BYTES + 15);
        }
    }
    checkNoBranchIntoPatch(copy.bytes.get(), size, plan.copied, target);

    for (size_t k = 0; k < count; ++k) {
        if (!relative[k])
            continue;
        // Where a moved branch lands is never the bytes the jmp overwrites.
        require(now[k] - target >= trampoline::PATCH_SIZE);
        if (now[k] == was[k])
            continue;
        // Otherwise it went to a moved instruction: now to its copy.
        bool followed = false;
        for (size_t j = 0; j < count; ++j)
            followed |= was[k] - target == starts[j] && now[k] - tramp == newStarts[j];
        require(followed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    const uint32_t target = le32(data);
    const uint32_t tramp = le32(data + 4);
    // A trampoline overlapping the target's bytes is no placement a caller
    // makes, and would blur which bytes a branch lands in.
    if (tramp - target < 256 || target - tramp < 256)
        return 0;
    const uint8_t* code = data + 8;
    const size_t codeSize = size - 8 > trampoline::WANTED_BYTES ? trampoline::WANTED_BYTES : size - 8;
    checkDecoder(code, codeSize);
    checkBuilder(code, codeSize, target, tramp, false);
    checkBuilder(code, codeSize, target, tramp, true);
    return 0;
}
