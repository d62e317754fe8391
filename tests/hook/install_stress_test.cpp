// Hooks installed while other threads keep calling their targets, as the
// module installs them while the game runs (no thread is suspended): a
// thread entering a target must only ever run the function or its hook,
// never a half-written jump. Targets of each shape the installer treats
// differently (stress_routines.S), each hooked twice: the second hook stacks
// on the first while the first is being called.
#include "hook/hook.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

using PairFn = int (*)(int, int);
extern "C" PairFn stressTargets[] __asm__("stress_targets");

namespace {

constexpr int PER_SHAPE = 8;
constexpr int SHAPES = 6;
constexpr int TARGETS = PER_SHAPE * SHAPES;
constexpr int ROUNDS = 2;
constexpr int HOOK_ADDS = 1000;
const char* const SHAPE_NAMES[SHAPES] = {
    "one aligned word", "4 mod 8", "7 mod 8", "hot-patch, 90 padding, 4 mod 8",
    "hot-patch, CC padding", "hot-patch, CC padding, 3 mod 8"};

PairFn slots[ROUNDS][TARGETS];

template <int Round, int N>
int stressHook(int a, int b)
{
    return slots[Round][N](a, b) + HOOK_ADDS;
}

template <int Round, int... N>
constexpr std::array<PairFn, TARGETS> hooksOf(std::integer_sequence<int, N...>)
{
    return {&stressHook<Round, N>...};
}
const std::array<PairFn, TARGETS> hooks[ROUNDS] = {
    hooksOf<0>(std::make_integer_sequence<int, TARGETS>{}),
    hooksOf<1>(std::make_integer_sequence<int, TARGETS>{})};

const uint8_t* bytesOf(PairFn f) { return reinterpret_cast<const uint8_t*>(f); }

const uint8_t* jumpFrom(const uint8_t* at)
{
    int32_t rel;
    std::memcpy(&rel, at + 1, 4);
    return at + 5 + rel;
}

// Where a call of the target goes first.
const uint8_t* entryOf(PairFn f)
{
    const uint8_t* t = bytesOf(f);
    if (t[0] == 0xEB && t[1] == 0xF9 && t[-5] == 0xE9) return jumpFrom(t - 5);
    if (t[0] == 0xE9) return jumpFrom(t);
    return t;
}

struct Caller {
    std::atomic<int> current{-1};  // the target being called
    std::atomic<long> calls{0};
    std::atomic<long> bad{0};
    int firstBadTarget = -1, firstBadResult = 0;
};

TEST(InstallWhileCalled, EveryCallRunsTheFunctionOrItsHooksWhole)
{
    for (int i = 0; i < TARGETS; ++i) {
        ASSERT_EQ(stressTargets[i](i, 1), i + 1);
        const bool hot = i / PER_SHAPE >= 3;
        EXPECT_EQ(bytesOf(stressTargets[i])[0], hot ? 0x8B : 0xB8) << i;
    }
    std::atomic<bool> stop{false};
    Caller callers[3];
    std::vector<std::thread> threads;
    for (Caller& c : callers) {
        threads.emplace_back([&stop, &c] {
            // What each target has answered so far on this thread: a call
            // may find more hooks than the one before, never fewer.
            int seen[TARGETS] = {};
            int a = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < TARGETS; ++i) {
                    a = (a + 7) & 0xFFFF;
                    c.current.store(i, std::memory_order_relaxed);
                    const int got = stressTargets[i](a, i) - (a + i);
                    const bool whole = got % HOOK_ADDS == 0 && got / HOOK_ADDS <= ROUNDS;
                    if (!whole || got < seen[i]) {
                        if (c.bad++ == 0) {
                            c.firstBadTarget = i;
                            c.firstBadResult = got;
                        }
                    } else {
                        seen[i] = got;
                    }
                    c.calls.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    auto callsNow = [&] {
        long n = 0;
        for (Caller& c : callers) n += c.calls.load();
        return n;
    };
    // A thread that stops making calls is stuck in a target: say where and
    // what the target's bytes are, and end the process (the thread cannot
    // be got out).
    auto waitForCalls = [&](long atLeast) {
        const DWORD start = GetTickCount();
        while (callsNow() < atLeast) {
            if (GetTickCount() - start > 30000) {
                for (Caller& c : callers) {
                    const int i = c.current.load();
                    const uint8_t* t = i >= 0 ? bytesOf(stressTargets[i]) : nullptr;
                    std::printf("stuck: thread at target %d (%s)", i, i >= 0 ? SHAPE_NAMES[i / PER_SHAPE] : "");
                    if (t)
                        for (int k = -5; k < 8; ++k) std::printf(" %02X", t[k]);
                    std::printf("\n");
                }
                std::fflush(stdout);
                ADD_FAILURE() << "callers stopped making calls";
                ExitProcess(3);
            }
            Sleep(0);
        }
    };
    // Every thread is calling before the first attach.
    for (Caller& c : callers)
        while (c.calls.load() == 0) Sleep(1);

    for (int round = 0; round < ROUNDS; ++round) {
        for (int i = 0; i < TARGETS; ++i) {
            slots[round][i] = stressTargets[i];
            ASSERT_EQ(DetourTransactionBegin(), 0);
            ASSERT_EQ(DetourAttach(&slots[round][i], hooks[round][i]), 0) << SHAPE_NAMES[i / PER_SHAPE];
            ASSERT_EQ(DetourTransactionCommit(), 0);
            EXPECT_EQ(entryOf(stressTargets[i]), bytesOf(hooks[round][i])) << SHAPE_NAMES[i / PER_SHAPE];
            // Some calls between two installs.
            waitForCalls(callsNow() + 20);
        }
    }
    // A full pass of every thread after the last install.
    waitForCalls(callsNow() + 3 * TARGETS);
    stop = true;
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < TARGETS; ++i) {
        SCOPED_TRACE(SHAPE_NAMES[i / PER_SHAPE]);
        EXPECT_EQ(stressTargets[i](i, 1), i + 1 + ROUNDS * HOOK_ADDS);
        const uint8_t* t = bytesOf(stressTargets[i]);
        if (i / PER_SHAPE >= 3) {
            // The short jump to the padding, and the head past it untouched.
            EXPECT_EQ(t[0], 0xEB);
            EXPECT_EQ(t[1], 0xF9);
            EXPECT_EQ(t[2], 0x55);
            EXPECT_EQ(t[3], 0x8B);
            EXPECT_EQ(t[4], 0xEC);
        }
    }
    long calls = 0;
    for (Caller& c : callers) {
        calls += c.calls.load();
        EXPECT_EQ(c.bad.load(), 0) << "first bad call: target " << c.firstBadTarget << " ("
                                   << (c.firstBadTarget >= 0 ? SHAPE_NAMES[c.firstBadTarget / PER_SHAPE] : "")
                                   << ") answered " << c.firstBadResult << " over a + b";
    }
    std::printf("[          ] %d installs while 3 threads made %ld calls\n", ROUNDS * TARGETS, calls);
}

}  // namespace
