// Hooking transactions on real Win32 code under Wine: system functions with
// their real heads, and routines of this executable (routines.S) with the
// register conventions and heads the game executable has.
#include "hook/hook.h"
#include "hook/x86_decode.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Exercises the Detour transaction API against live code: each test stores a target address in a
// slot, opens a transaction with DetourTransactionBegin, attaches one or more hooks (plain or
// filtered), then commits or aborts. After a commit the slot holds a trampoline and each hook
// calls the original through it, so the hooks, slots and counters below form chains whose call
// order the tests check. Byte-level checks read the patched heads directly: an E9 at the target,
// or EB F9 to an E9 in the padding before it. Failure tests verify that a single bad attach leaves
// every slot, head and page protection untouched, and that the observer sees each step's result.
struct Record {
    int sum;
    int scale;
};

extern "C" {
int callRegRecord(Record* r, int d, int a, int b) __asm__("call_reg_record");
void regRecord() __asm__("reg_record");
void regRecordHook() __asm__("reg_record_hook");
extern void* regRecordSlot __asm__("reg_record_slot");
extern int regRecordHookCalls __asm__("reg_record_hook_calls");
int __attribute__((fastcall)) fastBranch(int* p, int d) __asm__("fast_branch");
int callFirst() __asm__("call_first");
int callHelperFirst() __asm__("call_helper_first");
int tinyPadded() __asm__("tiny_padded");
int tinyUnpadded() __asm__("tiny_unpadded");
int __attribute__((fastcall)) jecxzFirst(int c) __asm__("jecxz_first");
int __attribute__((fastcall)) backJump(int c) __asm__("back_jump");
int addPair(int a, int b) __asm__("add_pair");
int addPairIndirect(int a, int b) __asm__("add_pair_indirect");
int addPairPushret(int a, int b) __asm__("add_pair_pushret");
int addPairHotpatch(int a, int b) __asm__("add_pair_hotpatch");
int addPairHotPadded(int a, int b) __asm__("add_pair_hot_padded");
void __attribute__((fastcall)) retThenLoopBack(int c) __asm__("ret_then_loop_back");
int pickLeaf(int a, int b) __asm__("pick_leaf");
int pickLong(int a, int b) __asm__("pick_long");
}

// Defined under the assembler name declared above, so code that refers to reg_record_slot sees the
// same pointer; it starts at the routine itself and the commit replaces it with the trampoline.
void* regRecordSlot = reinterpret_cast<void*>(&regRecord);
// The observer lambda set in the all-or-nothing test captures nothing, so it can only record into
// a global such as this one; each entry is a step paired with the result that step returned.
std::vector<std::pair<DetourStep, long>> observed;
// Also defined under its assembler name; the register-convention test expects it to be 1 after
// exactly one hooked call.
int regRecordHookCalls = 0;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies n bytes starting at p, 16 by default, so a head can be compared before and after a
// transaction; p must have n readable bytes.
Bytes head(const void* p, size_t n = 16)
{
    const auto* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

// Where the jmp at a redirected target goes (past EB F9 to the padding).
const uint8_t* jumpDestination(const void* at)
{
    const auto* t = static_cast<const uint8_t*>(at);
    // EB F9 is a short jump of -7, which lands at t + 2 - 7 = t - 5, where the E9 sits in the
    // padding; any other head is taken to be the E9 itself.
    if (t[0] == 0xEB && t[1] == 0xF9) t -= 5;
    int32_t rel;
    std::memcpy(&rel, t + 1, 4);
    // A rel32 counts from the end of the 5-byte jmp: for example, an E9 at 0x1000 with rel 0x200
    // lands at 0x1205.
    return t + 5 + rel;
}

DWORD protectionOf(const void* p)
{
    MEMORY_BASIC_INFORMATION mbi{};
    // VirtualQuery returns the number of bytes it filled, so anything other than the full
    // structure means the query failed.
    EXPECT_EQ(VirtualQuery(p, &mbi, sizeof mbi), sizeof mbi);
    return mbi.Protect;
}

template <class Fn>
void* fnAddress(Fn* fn)
{
    // Turns a function pointer into a plain address so it can be compared with slot values and
    // jump destinations.
    return reinterpret_cast<void*>(fn);
}

// Checks what a commit must leave: the target's first bytes E9 to the hook
// (or, for a hot-patchable head, EB F9 to an E9 to the hook in the padding
// before it), the rest of the target unchanged, the target's protection as
// it was, and a trampoline that is executable but not writable.
void expectInstalled(void* target, void* hook, void* slotValue, const Bytes& before,
                     DWORD protectionBefore)
{
    const auto* t = static_cast<const uint8_t*>(target);
    // The short-jump form applies only when the original head began with 8B FF and the committed
    // head now begins with EB; in that case only those two bytes may differ.
    const bool hotPatched = before[0] == 0x8B && before[1] == 0xFF && t[0] == 0xEB;
    const uint8_t* jump = t;
    size_t kept = 5;
    if (hotPatched) {
        ASSERT_EQ(t[1], 0xF9);
        jump = t - 5;
        kept = 2;
    }
    ASSERT_EQ(jump[0], 0xE9);
    int32_t rel;
    std::memcpy(&rel, jump + 1, 4);
    // Resolves the rel32 exactly as jumpDestination does and requires it to land on the hook.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(jump) + 5 + rel, reinterpret_cast<uintptr_t>(hook));
    // Bytes past the patched part (5 for an E9, 2 for EB F9) must match the snapshot, up to the
    // snapshot's length.
    EXPECT_EQ(Bytes(t + kept, t + before.size()), Bytes(before.begin() + kept, before.end()));
    EXPECT_EQ(protectionOf(target), protectionBefore);
    // After the commit the slot no longer holds the target; it points at the trampoline, whose
    // page must be executable and read-only.
    EXPECT_NE(slotValue, target);
    EXPECT_EQ(protectionOf(slotValue), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// GetProcAddress returns null when a name isn't exported, and the tests assert on that before
// using the address.
void* kernel32(const char* name) { return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)); }
void* user32(const char* name) { return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), name)); }
void* gdi32(const char* name) { return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("gdi32.dll"), name)); }

// --- kernel32 ReadFile / CloseHandle ------------------------------------

using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
// Each slot is loaded with the real export before the attach; the commit overwrites it with the
// trampoline, and the hooks below call through it.
ReadFileFn readFileSlot;
CloseHandleFn closeHandleSlot;
// Only calls on this handle are counted, so unrelated file activity in the process does not move
// the counters.
HANDLE watchedHandle = INVALID_HANDLE_VALUE;
int readFileSeen = 0;
int closeHandleSeen = 0;

BOOL WINAPI readFileHook(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED ov)
{
    if (h == watchedHandle) ++readFileSeen;
    return readFileSlot(h, buf, n, got, ov);
}

BOOL WINAPI closeHandleHook(HANDLE h)
{
    if (h == watchedHandle) ++closeHandleSeen;
    return closeHandleSlot(h);
}

TEST(SystemTargets, ReadFileAndCloseHandleRunThroughTheirTrampolines)
{
    readFileSlot = reinterpret_cast<ReadFileFn>(kernel32("ReadFile"));
    closeHandleSlot = reinterpret_cast<CloseHandleFn>(kernel32("CloseHandle"));
    void* readTarget = reinterpret_cast<void*>(readFileSlot);
    void* closeTarget = reinterpret_cast<void*>(closeHandleSlot);
    ASSERT_NE(readTarget, nullptr);
    ASSERT_NE(closeTarget, nullptr);
    const Bytes readBefore = head(readTarget), closeBefore = head(closeTarget);
    // Both hot-patchable, in Wine as in Windows (8B FF after 5 bytes of
    // padding): the short jump is what they must get.
    auto hotPatchable = [](const void* p) {
        const auto* b = static_cast<const uint8_t*>(p);
        bool padded = true;
        // Checks the five bytes before the head, where the hot-patch E9 must fit; each one must be
        // a NOP (90) or an INT3 (CC) filler.
        for (int i = 1; i <= 5; ++i) padded &= b[-i] == 0x90 || b[-i] == 0xCC;
        return padded && b[0] == 0x8B && b[1] == 0xFF;
    };
    ASSERT_TRUE(hotPatchable(readTarget));
    ASSERT_TRUE(hotPatchable(closeTarget));
    // Both functions live in kernel32's image, and this one protection value, read from ReadFile's
    // page, is used to check both targets.
    const DWORD protBefore = protectionOf(readTarget);

    // Both attaches share one transaction, so the two heads are rewritten together by the single
    // commit.
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&readFileSlot, readFileHook), 0);
    ASSERT_EQ(DetourAttach(&closeHandleSlot, closeHandleHook), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    expectInstalled(readTarget, fnAddress(readFileHook), reinterpret_cast<void*>(readFileSlot),
                    readBefore, protBefore);
    expectInstalled(closeTarget, fnAddress(closeHandleHook),
                    reinterpret_cast<void*>(closeHandleSlot), closeBefore, protBefore);
    // Confirms the short-jump form was chosen for these padded heads rather than a 5-byte jmp
    // written over the head.
    EXPECT_EQ(static_cast<const uint8_t*>(readTarget)[0], 0xEB);
    EXPECT_EQ(static_cast<const uint8_t*>(closeTarget)[0], 0xEB);

    char path[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    GetTempFileNameA(dir, "hk", 0, path);
    HANDLE w = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(w, "through the trampoline", 22, &n, nullptr));
    // This close also goes through closeHandleHook, but watchedHandle is still
    // INVALID_HANDLE_VALUE at this point, so closeHandleSeen stays 0.
    CloseHandle(w);

    watchedHandle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(watchedHandle, INVALID_HANDLE_VALUE);
    char buf[64] = {};
    ASSERT_TRUE(ReadFile(watchedHandle, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "through the trampoline");
    EXPECT_EQ(readFileSeen, 1);
    // Clearing the last error first means a nonzero value afterwards can only come from the
    // failing ReadFile, carried back through the hook and the trampoline.
    SetLastError(0);
    EXPECT_FALSE(ReadFile(nullptr, buf, 1, &n, nullptr)) << "failures pass through too";
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_TRUE(CloseHandle(watchedHandle));
    // Exactly one counted close: the write handle was not watched, and the invalid ReadFile was
    // not counted because its handle is null.
    EXPECT_EQ(closeHandleSeen, 1);
    watchedHandle = INVALID_HANDLE_VALUE;
    DeleteFileA(path);
}

// --- user32 MessageBoxA: a hook that never calls through, so no box shows --

using MessageBoxAFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
// The hook never calls through this slot; after the commit it is read only to inspect the
// trampoline's bytes.
MessageBoxAFn messageBoxSlot;
std::string messageBoxText;

int WINAPI messageBoxHook(HWND, LPCSTR text, LPCSTR, UINT)
{
    messageBoxText = text;
    return 4242;
}

TEST(SystemTargets, MessageBoxAReachesTheHookAndItsTrampolineHoldsTheMovedHead)
{
    messageBoxSlot = reinterpret_cast<MessageBoxAFn>(user32("MessageBoxA"));
    void* target = reinterpret_cast<void*>(messageBoxSlot);
    ASSERT_NE(target, nullptr);
    // Takes 32 bytes so the decoder below has room for instructions that start before byte 5 and
    // end past it.
    const Bytes before = head(target, 32);
    const DWORD protBefore = protectionOf(target);
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&messageBoxSlot, messageBoxHook), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    expectInstalled(target, fnAddress(messageBoxHook), reinterpret_cast<void*>(messageBoxSlot),
                    before, protBefore);

    // The test expects the hook's own return value, which shows the real MessageBoxA never ran and
    // no box appeared.
    EXPECT_EQ(MessageBoxA(nullptr, "quit?", "caption", MB_YESNO), 4242);
    EXPECT_EQ(messageBoxText, "quit?");

    // The trampoline is the whole instructions covering bytes 0..4, then a
    // jmp back to the first one not moved.
    size_t copied = 0;
    // Counts whole instructions until at least five bytes are covered. For example, heads of 2 and
    // 3 bytes give copied = 5, and heads of 1, 2 and 3 bytes give 6.
    while (copied < 5) {
        x86::Instruction insn;
        ASSERT_TRUE(x86::decode(before.data() + copied, before.size() - copied, insn));
        // A branch in the moved head would be rewritten in the trampoline, so a plain byte
        // comparison would no longer hold.
        ASSERT_EQ(insn.branch, x86::Branch::None) << "this check assumes a head without branches";
        copied += insn.length;
    }
    const auto* tramp = reinterpret_cast<const uint8_t*>(messageBoxSlot);
    EXPECT_EQ(Bytes(tramp, tramp + copied), Bytes(before.begin(), before.begin() + copied));
    ASSERT_EQ(tramp[copied], 0xE9);
    int32_t rel;
    std::memcpy(&rel, tramp + copied + 1, 4);
    // The jmp after the copied bytes must land on target + copied, the first instruction that was
    // left in place.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tramp) + copied + 5 + rel,
              reinterpret_cast<uintptr_t>(target) + copied);
}

// --- gdi32 CreateFontA ---------------------------------------------------

using CreateFontAFn = HFONT(WINAPI*)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD,
                                     DWORD, DWORD, DWORD, LPCSTR);
CreateFontAFn createFontSlot;
int createFontHeight = 0;

HFONT WINAPI createFontHook(int h, int w, int esc, int ori, int weight, DWORD it, DWORD ul,
                            DWORD so, DWORD cs, DWORD op, DWORD cp, DWORD q, DWORD pf, LPCSTR face)
{
    createFontHeight = h;
    // The hook doubles the height before calling through: -12 reaches the real CreateFontA as -24,
    // and GetObjectA reads that value back from the font.
    return createFontSlot(h * 2, w, esc, ori, weight, it, ul, so, cs, op, cp, q, pf, face);
}

TEST(SystemTargets, CreateFontAPassesThroughWithChangedArguments)
{
    createFontSlot = reinterpret_cast<CreateFontAFn>(gdi32("CreateFontA"));
    void* target = reinterpret_cast<void*>(createFontSlot);
    ASSERT_NE(target, nullptr);
    const Bytes before = head(target);
    const DWORD protBefore = protectionOf(target);
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&createFontSlot, createFontHook), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    expectInstalled(target, fnAddress(createFontHook), reinterpret_cast<void*>(createFontSlot),
                    before, protBefore);

    HFONT f = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(createFontHeight, -12);
    LOGFONTA lf{};
    ASSERT_EQ(GetObjectA(f, sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -24) << "the font was made by the real CreateFontA with the hook's arguments";
    DeleteObject(f);
}

// --- routines with register conventions and special heads ---------------

TEST(RegisterConventions, EcxRecordEdxAndCallerRemovedStackArgumentsSurvive)
{
    Record r{0, 3};
    // Baseline taken before hooking, so the hooked results below can be compared with the
    // routine's own behaviour.
    EXPECT_EQ(callRegRecord(&r, 10, 5, 2), 21);
    EXPECT_EQ(r.sum, 13);

    void* target = regRecordSlot;
    const Bytes before = head(target);
    const DWORD protBefore = protectionOf(target);
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&regRecordSlot, fnAddress(regRecordHook)), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    // regRecordSlot is a plain void*, so the hook's address goes through fnAddress;
    // expectInstalled then reads the trampoline address straight from the slot.
    expectInstalled(target, fnAddress(regRecordHook), regRecordSlot, before, protBefore);

    r = Record{0, 4};
    // The expected values change only with r.scale: 21 with scale 3 and 28 with scale 4, which
    // shows the record in ECX and both stack arguments still reached the routine.
    EXPECT_EQ(callRegRecord(&r, 10, 5, 2), 28) << "ECX record and stack arguments reach the routine";
    EXPECT_EQ(r.sum, 113) << "EDX as the hook left it";
    EXPECT_EQ(regRecordHookCalls, 1);
}

using FastFn = int(__attribute__((fastcall))*)(int*, int);
FastFn fastBranchSlot;
int fastBranchCalls = 0;

// As a fastcall function the hook receives p in ECX and d in EDX, and it passes them on the same
// way to the trampoline.
int __attribute__((fastcall)) fastBranchHook(int* p, int d)
{
    ++fastBranchCalls;
    return fastBranchSlot(p, d);
}

TEST(RegisterConventions, FastcallWithAShortBranchInItsHeadTakesBothWays)
{
    fastBranchSlot = &fastBranch;
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&fastBranchSlot, &fastBranchHook), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    int v = 40;
    // The two calls take opposite ways through the short branch in the moved head: with a valid
    // pointer the result is 42, and with null it is -1. Both must work from the relocated copy.
    EXPECT_EQ(fastBranch(&v, 2), 42);
    EXPECT_EQ(fastBranch(nullptr, 2), -1);
    EXPECT_EQ(fastBranchCalls, 2);
}

using IntFn = int (*)();
IntFn callFirstSlot, callHelperSlot, tinyPaddedSlot;
int callFirstCalls = 0, callHelperCalls = 0;
int callFirstHook() { ++callFirstCalls; return callFirstSlot(); }
// The hook multiplies the trampoline's result by 10, so the expected 80 below means the original
// still returned 8 through its relocated head call.
int callHelperHook() { ++callHelperCalls; return callHelperSlot() * 10; }
int tinyPaddedHook() { return 9; }

TEST(Heads, CallRel32FirstKeepsItsReturnAddressAndResult)
{
    // Baseline: unhooked, callFirst returns 0, and the same value is expected once its call rel32
    // runs from the trampoline.
    ASSERT_EQ(callFirst(), 0);
    callFirstSlot = &callFirst;
    callHelperSlot = &callHelperFirst;
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&callFirstSlot, &callFirstHook), 0);
    ASSERT_EQ(DetourAttach(&callHelperSlot, &callHelperHook), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    EXPECT_EQ(callFirst(), 0) << "the pushed return address is the original one";
    EXPECT_EQ(callFirstCalls, 1);
    EXPECT_EQ(callHelperFirst(), 80);
    EXPECT_EQ(callHelperCalls, 1);
}

TEST(Heads, TinyFunctionWithPaddingIsHookedAndItsTrampolineReturns)
{
    tinyPaddedSlot = &tinyPadded;
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&tinyPaddedSlot, &tinyPaddedHook), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    EXPECT_EQ(tinyPadded(), 9);
    // Calling the trampoline directly returns the routine's own 0, not the hook's 9, so the tiny
    // body moved into the trampoline runs and returns properly.
    EXPECT_EQ(tinyPaddedSlot(), 0);
}

using PairFn = int (*)(int, int);
std::vector<int> pairOrder;
// One slot per hook instantiation; pairHook<N> records N in pairOrder and continues through
// pairSlots[N], so pairOrder shows which hooks ran and in what order.
PairFn pairSlots[6];
template <int N>
int pairHook(int a, int b)
{
    pairOrder.push_back(N);
    return pairSlots[N](a, b);
}

TEST(Heads, FrameHotpatchIndirectAndPushRetHeadsCallThrough)
{
    // Each case hooks a different head form through its own slot, so no two cases share a
    // trampoline.
    struct Case {
        const char* label;
        PairFn target;
        int slot;
        PairFn hook;
    } cases[] = {
        {"FF 25 abs32", &addPairIndirect, 0, &pairHook<0>},
        {"push imm32 / ret", &addPairPushret, 1, &pairHook<1>},
        {"8B FF 55 8B EC", &addPairHotpatch, 2, &pairHook<2>},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        pairSlots[c.slot] = c.target;
        ASSERT_EQ(DetourTransactionBegin(), 0);
        ASSERT_EQ(DetourAttach(&pairSlots[c.slot], c.hook), 0);
        ASSERT_EQ(DetourTransactionCommit(), 0);
        pairOrder.clear();
        EXPECT_EQ(c.target(20, 22), 42);
        // Only this case's hook may appear, once, in pairOrder, even though earlier cases left
        // their own hooks installed.
        EXPECT_EQ(pairOrder, std::vector<int>{c.slot});
    }
}

TEST(Heads, SecondHookStacksOnATargetAlreadyHookedWithE9)
{
    pairSlots[3] = &addPair;
    pairSlots[4] = &addPair;
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&pairSlots[3], &pairHook<3>), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    // The first commit must have left a 5-byte jmp, which is the head the second attach then has
    // to relocate.
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(&addPair)[0], 0xE9);
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&pairSlots[4], &pairHook<4>), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    pairOrder.clear();
    EXPECT_EQ(addPair(1, 2), 3);
    // The newer hook runs first; its trampoline leads to hook 3, which reaches the original
    // through slot 3. Only then does the result 1 + 2 = 3 come back.
    EXPECT_EQ(pairOrder, (std::vector<int>{4, 3}));
}

// A hot-patched target starts with EB F9 to the jmp in its padding; the
// next hook replaces that jmp and goes on to the first hook.
TEST(Heads, SecondHookStacksOnAHotPatchedTarget)
{
    pairSlots[3] = &addPairHotPadded;
    pairSlots[4] = &addPairHotPadded;
    const auto* t = reinterpret_cast<const uint8_t*>(&addPairHotPadded);
    const Bytes before = head(t);
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&pairSlots[3], &pairHook<3>), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    EXPECT_EQ(Bytes(t, t + 2), (Bytes{0xEB, 0xF9}));
    // The E9 in the padding must point at the first hook before the second one is stacked on top.
    EXPECT_EQ(jumpDestination(t), reinterpret_cast<const uint8_t*>(&pairHook<3>));
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&pairSlots[4], &pairHook<4>), 0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    EXPECT_EQ(Bytes(t, t + 2), (Bytes{0xEB, 0xF9}));
    EXPECT_EQ(jumpDestination(t), reinterpret_cast<const uint8_t*>(&pairHook<4>));
    // Both commits rewrote only the padding jmp, so every byte after EB F9 still matches the
    // original snapshot.
    EXPECT_EQ(Bytes(t + 2, t + 16), Bytes(before.begin() + 2, before.end())) << "past 8B FF nothing changed";
    pairOrder.clear();
    EXPECT_EQ(addPairHotPadded(1, 2), 3);
    EXPECT_EQ(pairOrder, (std::vector<int>{4, 3}));
}

// --- all-or-nothing ------------------------------------------------------

int refusedHook() { return 77; }

// A transaction whose second attach fails installs nothing, whether the
// installer then commits (ignoring the result) or aborts.
TEST(AllOrNothing, AFailedAttachLeavesEveryTargetAndSlotAlone)
{
    // Each case names the second attach's failure: a null slot, a slot holding null, a null hook,
    // or a head that cannot be moved. It also gives the error expected and whether the transaction
    // is aborted or committed.
    struct Case {
        const char* label;
        void* failingTarget;  // stored in the failing slot
        bool nullSlot;
        bool nullHook;
        long expected;
        bool abort;
    } cases[] = {
        {"null slot, commit", nullptr, true, false, ERROR_INVALID_HANDLE, false},
        {"slot holding null, commit", nullptr, false, false, ERROR_INVALID_HANDLE, false},
        {"null hook, commit", fnAddress(&addPair), false, true, ERROR_INVALID_PARAMETER, false},
        {"ret without padding, commit", fnAddress(&tinyUnpadded), false, false, ERROR_INVALID_BLOCK, false},
        {"jecxz leaving the head, commit", fnAddress(&jecxzFirst), false, false, ERROR_INVALID_BLOCK, false},
        {"loop back into bytes 1..4, commit", fnAddress(&backJump), false, false, ERROR_INVALID_BLOCK, false},
        {"ret ending the head, then a loop back into byte 2, commit", fnAddress(&retThenLoopBack), false,
         false, ERROR_INVALID_BLOCK, false},
        {"jecxz leaving the head, abort", fnAddress(&jecxzFirst), false, false, ERROR_INVALID_BLOCK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The first attach of the transaction is fine on its own.
        PairFn goodSlot = &addPairHotpatch;
        const Bytes goodBefore = head(fnAddress(&addPairHotpatch));
        // When failingTarget is null, no head snapshot is taken, because reading bytes at that
        // address would fault.
        void* failingSlot = c.failingTarget;
        const Bytes failingBefore = c.failingTarget ? head(c.failingTarget) : Bytes{};
        const DWORD protBefore = protectionOf(fnAddress(&addPairHotpatch));

        // The observer (what the translator's log reads) is told each step's
        // result exactly as the caller gets it.
        observed.clear();
        // Installed before Begin so the observer sees the whole sequence, including the second
        // Begin/Abort pair used to confirm the transaction was closed.
        detourObserver = [](DetourStep step, long result) { observed.emplace_back(step, result); };
        ASSERT_EQ(DetourTransactionBegin(), 0);
        ASSERT_EQ(DetourAttach(&goodSlot, &pairHook<5>), 0);
        EXPECT_EQ(DetourAttach(c.nullSlot ? nullptr : &failingSlot,
                               c.nullHook ? nullptr : fnAddress(&refusedHook)),
                  c.expected);
        // A good attach made after the failure still returns the first error, because the
        // transaction keeps its failed state until it ends.
        EXPECT_EQ(DetourAttach(&goodSlot, &pairHook<5>), c.expected) << "the transaction stays failed";
        if (c.abort) {
            EXPECT_EQ(DetourTransactionAbort(), 0);
        } else {
            // Committing a failed transaction reports the same error and installs nothing, even
            // the first attach that succeeded on its own.
            EXPECT_EQ(DetourTransactionCommit(), c.expected);
        }
        EXPECT_EQ(goodSlot, &addPairHotpatch);
        EXPECT_EQ(failingSlot, c.failingTarget);
        EXPECT_EQ(head(fnAddress(&addPairHotpatch)), goodBefore);
        if (c.failingTarget) {
            EXPECT_EQ(head(c.failingTarget), failingBefore);
        }
        EXPECT_EQ(protectionOf(fnAddress(&addPairHotpatch)), protBefore);
        // A new Begin succeeding proves the failed commit or the abort closed the transaction; it
        // is then aborted at once.
        ASSERT_EQ(DetourTransactionBegin(), 0) << "the failed transaction is closed";
        ASSERT_EQ(DetourTransactionAbort(), 0);
        detourObserver = nullptr;
        const std::vector<std::pair<DetourStep, long>> expected = {
            {DetourStep::Begin, 0},
            {DetourStep::Attach, 0},
            {DetourStep::Attach, c.expected},
            {DetourStep::Attach, c.expected},
            c.abort ? std::pair{DetourStep::Abort, 0L} : std::pair{DetourStep::Commit, c.expected},
            {DetourStep::Begin, 0},
            {DetourStep::Abort, 0},
        };
        EXPECT_EQ(observed, expected);
    }
    // The refused routines must still run correctly afterwards: both ways of jecxz, the backward
    // loop, the bare ret and both loop counts.
    EXPECT_EQ(jecxzFirst(0), -1);
    EXPECT_EQ(jecxzFirst(4), 8);
    EXPECT_EQ(backJump(4), 10);
    EXPECT_EQ(tinyUnpadded(), 0);
    retThenLoopBack(0);
    retThenLoopBack(3);
}

TEST(AllOrNothing, AbortKeepsEveryTargetInItsSlot)
{
    PairFn a = &addPairHotpatch;
    IntFn b = &callHelperFirst;
    const Bytes aBefore = head(fnAddress(a)), bBefore = head(fnAddress(b));
    const DWORD protBefore = protectionOf(fnAddress(a));
    ASSERT_EQ(DetourTransactionBegin(), 0);
    ASSERT_EQ(DetourAttach(&a, &pairHook<5>), 0);
    ASSERT_EQ(DetourAttach(&b, &tinyPaddedHook), 0);
    // Image pages report the copy-on-write form of the same protection.
    const DWORD prepared = protectionOf(fnAddress(a));
    EXPECT_TRUE(prepared == PAGE_EXECUTE_READWRITE || prepared == PAGE_EXECUTE_WRITECOPY)
        << "attach prepared the target for the commit: " << prepared;
    ASSERT_EQ(DetourTransactionAbort(), 0);
    EXPECT_EQ(a, &addPairHotpatch);
    EXPECT_EQ(b, &callHelperFirst);
    EXPECT_EQ(head(fnAddress(a)), aBefore);
    EXPECT_EQ(head(fnAddress(b)), bBefore);
    EXPECT_EQ(protectionOf(fnAddress(a)), protBefore);
}

// --- filtered hooks: only the calls the filter lets through reach the hook -

PairFn pickSlots[2];
int pickHookCalls = 0;
// The hook adds 1000 to the original's result, so a hooked call is told apart from a direct one by
// its value alone.
template <int N>
int pickHook(int a, int b)
{
    ++pickHookCalls;
    return pickSlots[N](a, b) + 1000;
}


TEST(Filtered, OnlyCallsThatPassTheTestReachTheHook)
{
    struct Call {
        int a, b;
        int result;
        bool hooked;
    };
    // Filter fields as used here: offset from ESP at entry, then mask, then value. A call reaches
    // the hook when the masked stack dword equals value. At entry [esp+4] is the first cdecl
    // argument, so for example 0x4201 & 0xFF00 = 0x4200 passes, while 0x10042 & 0xFF00 = 0 does
    // not.
    struct Case {
        const char* label;
        PairFn target;
        int slot;
        PairFn hook;
        DetourFilter filter;
        std::vector<Call> calls;
    } cases[] = {
        {"first argument masked, tail carried", &pickLeaf, 0, &pickHook<0>, {4, 0xFF00, 0x4200},
         {{0x4201, 1, 0x4200 + 1000, true},
          {0x4301, 1, 0x4300, false},
          {0x10042, 2, 0x10040, false},
          {0x7FFF42FF, 0xFF, 0x7FFF4200 + 1000, true}}},
        {"second argument exact, trampoline jumps back", &pickLong, 1, &pickHook<1>,
         {8, 0xFFFFFFFF, 7},
         {{10, 7, 3 + 1000, true}, {10, 6, 4, false}, {0, 7, 1000, true}, {0, 8, 0, false},
          {10, -7, 17, false}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        pickSlots[c.slot] = c.target;
        const Bytes before = head(reinterpret_cast<void*>(c.target));
        const DWORD protBefore = protectionOf(reinterpret_cast<void*>(c.target));
        ASSERT_EQ(DetourTransactionBegin(), 0);
        ASSERT_EQ(DetourAttachFiltered(&pickSlots[c.slot], c.hook, c.filter), 0);
        ASSERT_EQ(DetourTransactionCommit(), 0);
        // The target jumps to the test, and the slot holds what follows it.
        const uint8_t* test = jumpDestination(reinterpret_cast<void*>(c.target));
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(pickSlots[c.slot]), test + trampoline::FILTER_SIZE);
        // The filter code takes the hook's place in the usual checks on bytes, protection and the
        // trampoline.
        expectInstalled(reinterpret_cast<void*>(c.target), const_cast<uint8_t*>(test),
                        reinterpret_cast<void*>(pickSlots[c.slot]), before, protBefore);
        for (const Call& call : c.calls) {
            SCOPED_TRACE(call.a);
            pickHookCalls = 0;
            EXPECT_EQ(c.target(call.a, call.b), call.result);
            EXPECT_EQ(pickHookCalls, call.hooked ? 1 : 0);
            // Through the slot the original runs, never the hook again.
            pickHookCalls = 0;
            // Through the slot the original result comes back without the 1000, whether or not the
            // filter would have passed the call.
            EXPECT_EQ(pickSlots[c.slot](call.a, call.b), call.result - (call.hooked ? 1000 : 0));
            EXPECT_EQ(pickHookCalls, 0);
        }
    }
}

TEST(Filtered, OffsetPastADisplacementByteFailsTheWholeTransaction)
{
    PairFn slot = &addPair;
    PairFn other = &addPairHotpatch;
    const Bytes before = head(reinterpret_cast<void*>(&addPair));
    ASSERT_EQ(DetourTransactionBegin(), 0);
    EXPECT_EQ(DetourAttach(&other, &pairHook<5>), 0);
    // An offset of 128 is refused, whereas 4 and 8 were accepted above. The refusal fails the
    // transaction, so the earlier good attach on other is not installed either.
    EXPECT_EQ(DetourAttachFiltered(&slot, &pairHook<5>, DetourFilter{128, 1, 1}),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(slot, &addPair);
    EXPECT_EQ(other, &addPairHotpatch);
    EXPECT_EQ(head(reinterpret_cast<void*>(&addPair)), before);
}

// A stand-in for the file hooks: values with the high bits 0x5B39 are its
// own and closed without the system; every other one goes to the system,
// and neither path touches the last-error value.
CloseHandleFn filteredCloseSlot;
int filteredCloseSeen = 0;
BOOL WINAPI filteredCloseHook(HANDLE h)
{
    ++filteredCloseSeen;
    // A handle whose upper 16 bits are 0x5B39 is treated as closed with TRUE and never reaches the
    // system; any other handle goes on through the trampoline.
    if ((reinterpret_cast<uintptr_t>(h) >> 16) == 0x5B39) return TRUE;
    return filteredCloseSlot(h);
}

TEST(Filtered, CloseHandleOfOtherValuesGoesToTheSystemWithTheLastErrorKept)
{
    filteredCloseSlot = reinterpret_cast<CloseHandleFn>(kernel32("CloseHandle"));
    ASSERT_EQ(DetourTransactionBegin(), 0);
    // The filter compares the whole upper half of the first stdcall argument, so only handles
    // carrying these high bits reach the hook at all.
    ASSERT_EQ(DetourAttachFiltered(&filteredCloseSlot, filteredCloseHook,
                                   DetourFilter{4, 0xFFFF0000, 0x5B390000}),
              0);
    ASSERT_EQ(DetourTransactionCommit(), 0);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const struct {
        const char* label;
        HANDLE handle;
        BOOL result;
        int seen;
    } cases[] = {
        {"pseudo-handle", GetCurrentProcess(), TRUE, 0},
        {"real handle", event, TRUE, 0},
        {"one of the hook's values", reinterpret_cast<HANDLE>(0x5B391C15), TRUE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        filteredCloseSeen = 0;
        SetLastError(0xdeadbeef);
        EXPECT_EQ(CloseHandle(c.handle), c.result);
        // Each call path must leave the last-error value set just before it unchanged, including a
        // successful close by the system.
        EXPECT_EQ(GetLastError(), 0xdeadbeefu);
        EXPECT_EQ(filteredCloseSeen, c.seen);
    }
    // The event is closed for real: a second close is refused by the system.
    EXPECT_FALSE(CloseHandle(event));
    // The real event was closed in the loop, so the system refuses it now and sets
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// --- one transaction at a time ---------------------------------------------

TEST(Transactions, OneOpenAtATimeAndOnlyItsThreadUsesIt)
{
    PairFn slot = &addPairHotpatch;
    // Attach, commit and abort all return ERROR_INVALID_OPERATION when no transaction is open.
    EXPECT_EQ(DetourAttach(&slot, &pairHook<5>), ERROR_INVALID_OPERATION) << "no transaction";
    EXPECT_EQ(DetourTransactionCommit(), ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourTransactionAbort(), ERROR_INVALID_OPERATION);

    ASSERT_EQ(DetourTransactionBegin(), 0);
    EXPECT_EQ(DetourTransactionBegin(), ERROR_INVALID_OPERATION);
    long otherBegin = 0, otherAttach = 0, otherCommit = 0;
    // Another thread can neither begin its own transaction while this one is open nor use this
    // one; each of its calls gets ERROR_INVALID_OPERATION.
    std::thread([&] {
        otherBegin = DetourTransactionBegin();
        PairFn s = &addPairHotpatch;
        otherAttach = DetourAttach(&s, &pairHook<5>);
        otherCommit = DetourTransactionCommit();
    }).join();
    EXPECT_EQ(otherBegin, ERROR_INVALID_OPERATION);
    EXPECT_EQ(otherAttach, ERROR_INVALID_OPERATION);
    EXPECT_EQ(otherCommit, ERROR_INVALID_OPERATION);
    EXPECT_EQ(DetourAttach(&slot, &pairHook<5>), 0) << "still open and not failed";
    // A second attach on the same slot in one transaction is refused, and abort still succeeds and
    // returns 0 afterwards.
    EXPECT_EQ(DetourAttach(&slot, &pairHook<5>), ERROR_INVALID_OPERATION) << "same target twice";
    EXPECT_EQ(DetourTransactionAbort(), 0);
    EXPECT_EQ(slot, &addPairHotpatch);
}

}  // namespace
