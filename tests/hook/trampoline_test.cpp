// The trampoline builder on made-up addresses: what it moves, how it
// relocates each kind of branch byte by byte, and what it refuses.
#include "hook/trampoline.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using trampoline::Status;

// Made-up address of the target's first byte; every expected destination below is written as
// TARGET plus an offset, so a relocated field is checked against where the original instruction
// pointed.
constexpr uint32_t TARGET = 0x10001000;
// Code measures every expected rel32 from this made-up trampoline address, so offset k in an
// expected vector sits at TRAMP + k.
constexpr uint32_t TRAMP = 0x7FFE0000;  // far away: every relocated rel32 changes

// Expected trampoline bytes, with rel32 fields computed from where they end.
struct Code {
    // The expected trampoline so far; its size is the offset, from TRAMP, of the next byte
    // appended.
    Bytes bytes;
    Code& raw(std::initializer_list<uint8_t> b)
    {
        bytes.insert(bytes.end(), b);
        return *this;
    }
    // Appends the rel32 of an instruction whose field is the last thing it encodes, so the
    // instruction ends 4 bytes past the current size. Unsigned subtraction wraps modulo 2^32 as
    // the processor does: jmpBack(6) after six moved bytes puts E9 at offset 6 and a field ending
    // at offset 11, giving 0x10001006 - 0x7FFE000B = 0x90020FFB.
    Code& rel32To(uint32_t dest)
    {
        return u32(dest - (TRAMP + static_cast<uint32_t>(bytes.size()) + 4));
    }
    // Appends v low byte first, the order x86 uses for immediates and displacements.
    Code& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The usual trampoline ending: E9 back to the first target byte that was not moved, with the
    // offset counted from TARGET.
    Code& jmpBack(uint32_t offset) { return raw({0xE9}).rel32To(TARGET + offset); }
};

// Little-endian bytes for building target inputs, where no trampoline offset is involved.
Bytes le32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Joins the parts in the order given.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Code after the head is C3 followed by padding, so the scan for branches
// back into the patch finds nothing unless a case puts one there.
Bytes withTail(Bytes head)
{
    // The ret ends the function right after the head, and the 16 CC bytes after it keep the buffer
    // readable past the ret.
    head.push_back(0xC3);
    head.resize(head.size() + 16, 0xCC);
    return head;
}

// One input buffer and what build must return for it; expected and copied are read only when
// status is Ok.
struct BuildCase {
    const char* label;
    // Bytes readable at TARGET; the vector's size is passed as the readable length, so bytes past
    // its end count as unreadable, as in the cut-short cases.
    Bytes target;
    Status status;
    Bytes expected;   // trampoline bytes when status is Ok
    size_t copied;    // target bytes moved when status is Ok
};

TEST(Trampoline, RelocatesOrRefusesEachKindOfHead)
{
    // Destination of a jump already in the target; the target encodes it relative to TARGET + 5,
    // and the trampoline must encode the same destination relative to TRAMP + 5.
    const uint32_t farAway = 0x00401000;
    // Worked case, the fastcall null test: 74 05 at byte 2 ends at 4 and points at TARGET + 9;
    // widened to 0F 84 at trampoline offset 2, its field ends at offset 8, and moving stops after
    // 8B 01 at byte 6, the first instruction boundary at or past 5.
    const BuildCase cases[] = {
        {"frame prologue: whole instructions to byte 6, jmp back",
         withTail({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}), Status::Ok,
         Code{}.raw({0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}).jmpBack(6).bytes, 6},
        {"hot-patch prologue", withTail({0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x83, 0xEC, 0x10}), Status::Ok,
         Code{}.raw({0x8B, 0xFF, 0x55, 0x8B, 0xEC}).jmpBack(5).bytes, 5},
        {"stack-realigning prologue",
         withTail({0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0, 0xFF, 0x71, 0xFC}), Status::Ok,
         Code{}.raw({0x8D, 0x4C, 0x24, 0x04, 0x83, 0xE4, 0xF0}).jmpBack(7).bytes, 7},
        {"Wine kernel32 thunk", {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xFF, 0x25, 0x78, 0x56, 0x34, 0x12},
         Status::Ok, Code{}.raw({0x8B, 0xFF, 0x55, 0x8B, 0xEC}).jmpBack(5).bytes, 5},
        {"SEH prologue with fs:[0] load",
         withTail({0x64, 0xA1, 0x00, 0x00, 0x00, 0x00, 0x50}), Status::Ok,
         Code{}.raw({0x64, 0xA1, 0x00, 0x00, 0x00, 0x00}).jmpBack(6).bytes, 6},
        {"E9 head, hooked by someone else: same destination, nothing after",
         cat({{0xE9}, le32(farAway - (TARGET + 5)), {0xCC}}), Status::Ok,
         Code{}.raw({0xE9}).rel32To(farAway).bytes, 5},
        {"FF 25 head: absolute, copied as is",
         {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00, 0xCC}, Status::Ok,
         Code{}.raw({0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}).bytes, 6},
        {"push imm32 / ret", {0x68, 0x00, 0x10, 0x40, 0x00, 0xC3}, Status::Ok,
         Code{}.raw({0x68, 0x00, 0x10, 0x40, 0x00}).jmpBack(5).bytes, 5},
        {"jcc rel8 widened to 0F 8x rel32 (fastcall null test)",
         withTail({0x85, 0xC9, 0x74, 0x05, 0x8B, 0x01, 0x03, 0xC2}), Status::Ok,
         Code{}.raw({0x85, 0xC9, 0x0F, 0x84}).rel32To(TARGET + 9).raw({0x8B, 0x01}).jmpBack(6).bytes, 6},
        {"jcc rel32 recomputed",
         withTail(cat({{0x0F, 0x8C}, le32(0x200)})), Status::Ok,
         Code{}.raw({0x0F, 0x8C}).rel32To(TARGET + 6 + 0x200).jmpBack(6).bytes, 6},
        {"jcc rel8 with a branch-hint prefix keeps the prefix",
         withTail({0x3E, 0x75, 0x10, 0x90, 0x90}), Status::Ok,
         Code{}.raw({0x3E, 0x0F, 0x85}).rel32To(TARGET + 3 + 0x10).raw({0x90, 0x90}).jmpBack(5).bytes, 5},
        {"call rel32 first: push of the original return address, jmp to the callee",
         withTail(cat({{0xE8}, le32(0x100)})), Status::Ok,
         Code{}.raw({0x68}).u32(TARGET + 5).raw({0xE9}).rel32To(TARGET + 5 + 0x100).jmpBack(5).bytes, 5},
        {"jmp rel8 then padding: widened, nothing after",
         {0xEB, 0x20, 0xCC, 0xCC, 0xCC, 0x55}, Status::Ok,
         Code{}.raw({0xE9}).rel32To(TARGET + 2 + 0x20).bytes, 2},
        {"ret then int3 padding", {0xC3, 0xCC, 0xCC, 0xCC, 0xCC, 0x55}, Status::Ok, {0xC3}, 1},
        {"xor/ret then nop padding", {0x33, 0xC0, 0xC3, 0x90, 0x90, 0x55}, Status::Ok,
         {0x33, 0xC0, 0xC3}, 3},
        {"ret imm16 then padding", {0xC2, 0x08, 0x00, 0xCC, 0xCC}, Status::Ok, {0xC2, 0x08, 0x00}, 3},
        {"loop whose destination moves along is kept short",
         withTail({0x31, 0xC0, 0x40, 0xE2, 0xFD}), Status::Ok,
         Code{}.raw({0x31, 0xC0, 0x40, 0xE2, 0xFD}).jmpBack(5).bytes, 5},
        {"jcc back to byte 0 follows into the trampoline",
         withTail({0x40, 0x75, 0xFD, 0x90, 0x90}), Status::Ok,
         Code{}.raw({0x40, 0x0F, 0x85}).rel32To(TRAMP).raw({0x90, 0x90}).jmpBack(5).bytes, 5},
        {"loop in the following code back to byte 0 is fine (it enters the hook)",
         {0x31, 0xC0, 0x01, 0xC8, 0x49, 0x75, 0xF9, 0xC3, 0xCC}, Status::Ok,
         Code{}.raw({0x31, 0xC0, 0x01, 0xC8, 0x49}).jmpBack(5).bytes, 5},

        {"ret before byte 5 with code after it", {0x33, 0xC0, 0xC3, 0x55, 0x8B, 0xEC}, Status::TooShort, {}, 0},
        {"jmp rel8 before byte 5 with code after it", {0xEB, 0x05, 0x55, 0x8B, 0xEC}, Status::TooShort, {}, 0},
        {"ret with too few bytes readable to see padding", {0xC3, 0xCC}, Status::TooShort, {}, 0},
        {"jecxz leaving the moved bytes", withTail({0xE3, 0x06, 0x8D, 0x04, 0x09}),
         Status::LoopLeavesRange, {}, 0},
        {"loop leaving the moved bytes", withTail({0x90, 0x90, 0x90, 0xE2, 0x10}),
         Status::LoopLeavesRange, {}, 0},
        {"jcc into the middle of the first instruction", withTail({0x8B, 0xC0, 0x74, 0xFD, 0x90}),
         Status::BranchIntoPatch, {}, 0},
        {"loop in the following code back into byte 2",
         {0x31, 0xC0, 0x01, 0xC8, 0x49, 0x75, 0xFB, 0xC3, 0xCC}, Status::BranchIntoPatch, {}, 0},
        {"jmp rel32 in the following code back into byte 4",
         cat({{0x55, 0x8B, 0xEC, 0x90, 0x90, 0x90, 0xE9}, le32(uint32_t(-7)), {0xC3}}),
         Status::BranchIntoPatch, {}, 0},
        {"jnz in the following code back to byte 1 (a loop whose head is after a 1-byte nop)",
         {0x90, 0x40, 0x01, 0xC8, 0x49, 0x75, 0xFA, 0xC3, 0xCC}, Status::BranchIntoPatch, {}, 0},
        // A ret or jmp that ends the moved head ends the copy, not the
        // function: what follows it may still come back.
        {"head ended by ret, its loop past the ret back into byte 2",
         {0x85, 0xC9, 0x74, 0x01, 0xC3, 0x49, 0xEB, 0xFA, 0xCC}, Status::BranchIntoPatch, {}, 0},
        {"head ended by jmp [abs32], code past it back into byte 1",
         {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00, 0xEB, 0xF9, 0xCC}, Status::BranchIntoPatch, {}, 0},
        {"head ended by jmp rel32, code past it back into byte 4",
         cat({{0xE9}, le32(0x100), {0x48, 0x75, 0xFC, 0xCC}}), Status::BranchIntoPatch, {}, 0},
        {"jmp rel8 into the padding the jmp overwrites (fewer than 5 bytes moved)",
         {0x90, 0x90, 0xEB, 0x00, 0xCC, 0x55}, Status::BranchIntoPatch, {}, 0},
        {"jcc rel8 with twelve prefixes: widened it would be 18 bytes",
         withTail({0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x67, 0x7F, 0xE0}),
         Status::Unrelocatable, {}, 0},
        {"jcc with 66 (EIP truncated to 16 bits)", withTail({0x66, 0x74, 0x02, 0x90, 0x90}),
         Status::Unrelocatable, {}, 0},
        {"xbegin", withTail({0xC7, 0xF8, 0, 0, 0, 0}), Status::Unrelocatable, {}, 0},
        {"undecodable first bytes", {0xFF, 0xFF, 0x90, 0x90, 0x90}, Status::Undecodable, {}, 0},
        {"head cut short by unreadable memory", {0x55, 0x8B, 0xEC}, Status::Undecodable, {}, 0},
        {"nothing readable", {}, Status::Undecodable, {}, 0},
    };
    // Each case builds into a fresh Plan, so nothing carries over from the case before.
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.label);
        trampoline::Plan plan;
        // An empty vector passes a null pointer with length 0, which is the nothing-readable case.
        const Status st = trampoline::build(c.target.empty() ? nullptr : c.target.data(),
                                            c.target.size(), TARGET, TRAMP, plan);
        // Comparing names makes a mismatch print both status names; ASSERT ends the test at the
        // first wrong status.
        ASSERT_STREQ(trampoline::statusName(st), trampoline::statusName(c.status));
        // A refused build has no trampoline to compare.
        if (st != Status::Ok) continue;
        // plan.code holds plan.size trampoline bytes, and plan.copied is how many target bytes
        // they take the place of.
        EXPECT_EQ(Bytes(plan.code, plan.code + plan.size), c.expected);
        EXPECT_EQ(plan.copied, c.copied);
    }
}

TEST(Trampoline, RelativeFieldsWrapAroundTheAddressSpace)
{
    // A target near the top and a trampoline near the bottom: rel32 is
    // taken modulo 2^32, as the processor computes EIP.
    const uint32_t target = 0xFFFFF000, tramp = 0x00010000;
    // jz +0x10 and three nops make the five moved bytes; the ret at byte 5 stays in the target, so
    // the trampoline needs a jmp back.
    const Bytes code = {0x74, 0x10, 0x90, 0x90, 0x90, 0xC3, 0xCC, 0xCC};
    trampoline::Plan plan;
    ASSERT_EQ(trampoline::build(code.data(), code.size(), target, tramp, plan), Status::Ok);
    // The jz widened to 0F 84 rel32 (6 bytes), the three nops (3), and the jmp back (5).
    ASSERT_EQ(plan.size, 6u + 3u + 5u);
    // Reads the little-endian rel32 that starts at plan.code[at].
    auto rel = [&](size_t at) {
        return uint32_t(plan.code[at]) | uint32_t(plan.code[at + 1]) << 8 |
               uint32_t(plan.code[at + 2]) << 16 | uint32_t(plan.code[at + 3]) << 24;
    };
    // The widened jz's field ends at tramp + 6 = 0x10006 and must reach target + 0x12, which wraps
    // to 0x12; the field holds 0xFFFF000C, and the sum wraps back to the same place.
    EXPECT_EQ(tramp + 6 + rel(2), target + 2 + 0x10);
    // The jmp back's field ends at offset 14 and returns to target + 5, the first byte not moved,
    // through a field of 0xFFFEEFF7.
    EXPECT_EQ(tramp + 14 + rel(10), target + 5);
}

TEST(Trampoline, PatchIsAJmpRel32ToTheHook)
{
    // Each case gives target and hook addresses and the five bytes expected: E9, then hook minus
    // (target + 5).
    const struct {
        const char* label;
        uint32_t target, hook;
        Bytes expected;
    } cases[] = {
        {"forward", 0x00401000, 0x10001000, cat({{0xE9}, le32(0x10001000 - 0x00401005)})},
        {"backward", 0x7C801000, 0x00402000, cat({{0xE9}, le32(0x00402000 - 0x7C801005u)})},
        {"to itself", 0x00401000, 0x00401000, {0xE9, 0xFB, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t patch[trampoline::PATCH_SIZE];
        // When hook equals target the field is -5, FB FF FF FF, a jump to the patch's own first
        // byte.
        trampoline::makePatch(c.target, c.hook, patch);
        EXPECT_EQ(Bytes(patch, patch + trampoline::PATCH_SIZE), c.expected);
    }
}

// A function that ends soon after its head is moved whole when asked, so
// the trampoline never jumps back into the target; anything that does not
// end in bounds through byte-for-byte instructions gets the usual head.
TEST(Trampoline, CarriesAShortTailWholeOnlyWhenItEndsInBounds)
{
    // mov edi,edi; push ebp; mov ebp,esp; pop ebp; jmp [0x12345678]: three head instructions reach
    // byte 5, and the tail ends in the indirect jmp at byte 12.
    const Bytes thunk = {0x8B, 0xFF, 0x55, 0x8B, 0xEC, 0x5D, 0xFF, 0x25, 0x78, 0x56, 0x34, 0x12};
    const Bytes head5 = {0x8B, 0xFF, 0x55, 0x8B, 0xEC};
    // 16 bytes of tail past the head: mov eax, imm32 x3 (15) then ret (1).
    const Bytes fullTail = cat({head5, {0xB8, 1, 0, 0, 0, 0xB8, 2, 0, 0, 0, 0xB8, 3, 0, 0, 0, 0xC3}});
    // One byte longer: the ret ends at 17 past the head.
    const Bytes longTail = cat({head5, {0xB8, 1, 0, 0, 0, 0xB8, 2, 0, 0, 0, 0xB8, 3, 0, 0, 0, 0x90, 0xC3}});
    // Five nops and a ret are six instructions past the head, within the limit, so all 11 bytes
    // move.
    const Bytes sixTail = cat({head5, {0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}});
    // One nop more makes seven instructions past the head, so only the head moves and the
    // trampoline jumps back.
    const Bytes sevenNops = cat({head5, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xC3}});
    // The limits these cases show: at most 16 bytes and six instructions past the head, with no
    // relative branch and none of the calls shown. A carried tail leaves no jmp back, and a head
    // that already ends by itself is moved as it would be without the option.
    const BuildCase cases[] = {
        {"Wine kernel32 thunk: pop ebp / jmp [cell] carried, no jmp back", thunk, Status::Ok, thunk, 12},
        {"leaf ending in ret 8", cat({head5, {0x8B, 0x45, 0x08, 0x5D, 0xC2, 0x08, 0x00}}), Status::Ok,
         cat({head5, {0x8B, 0x45, 0x08, 0x5D, 0xC2, 0x08, 0x00}}), 12},
        {"tail of exactly 16 bytes", fullTail, Status::Ok, fullTail, 21},
        {"tail of 17 bytes: head only", longTail, Status::Ok, Code{head5}.jmpBack(5).bytes, 5},
        {"six tail instructions", sixTail, Status::Ok, sixTail, 11},
        {"seven tail instructions: head only", sevenNops, Status::Ok,
         Code{head5}.jmpBack(5).bytes, 5},
        {"relative branch in the tail: head only",
         withTail(cat({head5, {0x74, 0x02, 0x5D, 0xC3}})), Status::Ok,
         Code{head5}.jmpBack(5).bytes, 5},
        {"call rel32 in the tail: head only",
         withTail(cat({head5, {0xE8, 0, 0, 0, 0, 0x5D}})), Status::Ok,
         Code{head5}.jmpBack(5).bytes, 5},
        {"indirect call in the tail: head only (the callee would see the trampoline as caller)",
         withTail(cat({head5, {0xFF, 0x15, 0x78, 0x56, 0x34, 0x12, 0x5D}})), Status::Ok,
         Code{head5}.jmpBack(5).bytes, 5},
        {"call through a register in the tail: head only", withTail(cat({head5, {0xFF, 0xD0, 0x5D}})),
         Status::Ok, Code{head5}.jmpBack(5).bytes, 5},
        {"far call in the tail: head only",
         withTail(cat({head5, {0x9A, 0, 0, 0, 0, 0x23, 0}})), Status::Ok, Code{head5}.jmpBack(5).bytes, 5},
        {"push of a cell (FF /6) is no call: carried",
         cat({head5, {0xFF, 0x35, 0x78, 0x56, 0x34, 0x12, 0x5D, 0xC3}}), Status::Ok,
         cat({head5, {0xFF, 0x35, 0x78, 0x56, 0x34, 0x12, 0x5D, 0xC3}}), 13},
        {"tail cut by unreadable memory: head only", cat({head5, {0x5D, 0xFF, 0x25, 0x78}}), Status::Ok,
         Code{head5}.jmpBack(5).bytes, 5},
        {"head that ends by itself needs no tail", {0xFF, 0x25, 0x00, 0x20, 0x40, 0x00, 0xCC}, Status::Ok,
         Code{}.raw({0xFF, 0x25, 0x00, 0x20, 0x40, 0x00}).bytes, 6},
        {"a head branch into the carried tail lands on its copy",
         {0x85, 0xC9, 0x74, 0x01, 0x90, 0x90, 0xC3}, Status::Ok,
         Code{}.raw({0x85, 0xC9, 0x0F, 0x84}).rel32To(TRAMP + 9).raw({0x90, 0x90, 0xC3}).bytes, 7},
        {"a refused head is refused with a tail too", withTail({0x66, 0x74, 0x02, 0x90, 0x90}),
         Status::Unrelocatable, {}, 0},
        // Code past a carried ret is still this function's when a branch of
        // the head reaches it: carrying must not let it land in the patch.
        {"a head branch past the carried ret comes back into the patch: refused as without the tail",
         {0x85, 0xC0, 0x74, 0x02, 0x40, 0xC3, 0x48, 0xEB, 0xF9, 0xCC, 0xCC, 0xCC}, Status::BranchIntoPatch,
         {}, 0},
        {"a head ended by ret, then a loop back into byte 2: refused with the option too",
         {0x85, 0xC9, 0x74, 0x01, 0xC3, 0x49, 0xEB, 0xFA, 0xCC}, Status::BranchIntoPatch, {}, 0},
        {"a branch just past a carried thunk lands in the patch: refused as without the tail",
         cat({thunk, {0xEB, 0xF5, 0xCC, 0xCC}}), Status::BranchIntoPatch, {}, 0},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.label);
        trampoline::Plan plan;
        // The final true asks build to carry the tail. In the branch-into-tail case, jz at byte 2
        // points at byte 5; widened, it ends at trampoline offset 8, where the copy of byte 4's
        // nop sits, so byte 5's copy is at TRAMP + 9.
        const Status st = trampoline::build(c.target.data(), c.target.size(), TARGET, TRAMP, plan, true);
        ASSERT_STREQ(trampoline::statusName(st), trampoline::statusName(c.status));
        if (st != Status::Ok) continue;
        EXPECT_EQ(Bytes(plan.code, plan.code + plan.size), c.expected);
        EXPECT_EQ(plan.copied, c.copied);
    }
    // Without the option the thunk gets the usual trampoline.
    trampoline::Plan plan;
    // Without the flag, build stops at byte 5 even though the thunk ends in bounds.
    ASSERT_EQ(trampoline::build(thunk.data(), thunk.size(), TARGET, TRAMP, plan), Status::Ok);
    EXPECT_EQ(Bytes(plan.code, plan.code + plan.size), Code{head5}.jmpBack(5).bytes);
}

TEST(Trampoline, FilterLoadsMasksComparesAndBranchesToTheHook)
{
    // Each case gives the filter's three values, the address the filter code will sit at, and the
    // hook it branches to.
    const struct {
        const char* label;
        trampoline::Filter filter;
        uint32_t at, hook;
        Bytes expected;
    } cases[] = {
        {"first argument, hook above", {4, 0xFFFF9C15, 0x5B391C15}, 0x00010000, 0x00401000,
         cat({{0x8B, 0x44, 0x24, 0x04, 0x25}, le32(0xFFFF9C15), {0x3D}, le32(0x5B391C15), {0x0F, 0x84},
              le32(0x00401000 - 0x00010014)})},
        {"second argument, hook below", {8, 0xFF, 0x7F}, 0x7FFE0000, 0x00401000,
         cat({{0x8B, 0x44, 0x24, 0x08, 0x25}, le32(0xFF), {0x3D}, le32(0x7F), {0x0F, 0x84},
              le32(0x00401000 - 0x7FFE0014u)})},
        {"rel32 wraps past the top of the address space", {4, 1, 1}, 0xFFFFFFF0, 0x00000010,
         cat({{0x8B, 0x44, 0x24, 0x04, 0x25}, le32(1), {0x3D}, le32(1), {0x0F, 0x84}, le32(0x0C)})},
    };
    // Expected code, 20 bytes: mov eax,[esp+first value]; and eax, second value; cmp eax, third
    // value; je hook, whose rel32 is measured from at + 0x14.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        uint8_t code[trampoline::FILTER_SIZE];
        // In the wrap case at + 0x14 = 0x100000004 wraps to 4, so reaching hook 0x10 takes a field
        // of 0x0C.
        trampoline::makeFilter(c.filter, c.at, c.hook, code);
        EXPECT_EQ(Bytes(code, code + trampoline::FILTER_SIZE), c.expected);
    }
}

}  // namespace
