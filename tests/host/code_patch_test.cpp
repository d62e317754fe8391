// Byte writes into this process's memory: a reserved stand-in for the game
// executable's image, pages of every protection, and addresses that are not
// mapped at all.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/code_patch.h"
#include "host/presentation.h"

namespace {

constexpr SIZE_T PAGE = 0x1000;

// A reserved range whose pages are committed one by one, filled with 0xCC and
// left with the protection asked for.
class Region {
public:
    explicit Region(SIZE_T size) : size_(size)
    {
        base_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
    }
    ~Region() { VirtualFree(base_, 0, MEM_RELEASE); }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    uint8_t* base() const { return base_; }
    bool commit(SIZE_T offset, SIZE_T size, DWORD protection)
    {
        if (!VirtualAlloc(base_ + offset, size, MEM_COMMIT, PAGE_READWRITE))
            return false;
        std::memset(base_ + offset, 0xCC, size);
        DWORD old = 0;
        return VirtualProtect(base_ + offset, size, protection, &old) != 0;
    }

private:
    uint8_t* base_ = nullptr;
    SIZE_T size_;
};

DWORD protectionAt(const void* address)
{
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(address, &info, sizeof info);
    return info.Protect;
}

// Expected result of the game executable's patches, written out here rather
// than taken from the table the module uses.
struct ExpectedRange {
    uint32_t offset;
    uint8_t value;
    uint32_t count;
};
const ExpectedRange GAME_RANGES[] = {
    {0x32CB1, 0x00, 1}, {0x32CB5, 0xFF, 1}, {0x32CB9, 0x00, 1}, {0x32CBD, 0xFF, 1},
    {0x32CC5, 0x00, 1}, {0x32CCA, 0xFF, 1}, {0x3E23, 0x90, 94},
};
constexpr size_t SINGLE_BYTE_RANGES = 6;

bool holds(const uint8_t* base, const ExpectedRange& r)
{
    for (uint32_t i = 0; i < r.count; ++i)
        if (base[r.offset + i] != r.value)
            return false;
    return true;
}

constexpr SIZE_T IMAGE_SIZE = 0x34000;
constexpr SIZE_T NOP_PAGE = 0x3000;
constexpr SIZE_T SINGLE_BYTE_PAGE = 0x32000;

TEST(GamePatches, WrittenExactlyAndProtectionRestored)
{
    Region image(IMAGE_SIZE);
    ASSERT_NE(image.base(), nullptr);
    ASSERT_TRUE(image.commit(NOP_PAGE, PAGE, PAGE_EXECUTE_READ));
    ASSERT_TRUE(image.commit(SINGLE_BYTE_PAGE, PAGE, PAGE_READONLY));

    size_t written = applyFillPatches(GetCurrentProcess(), image.base(), host::GAME_PATCHES,
                                      sizeof host::GAME_PATCHES / sizeof host::GAME_PATCHES[0]);
    EXPECT_EQ(written, 7u);
    for (const auto& r : GAME_RANGES)
        EXPECT_TRUE(holds(image.base(), r)) << "range at 0x" << std::hex << r.offset;

    // Nothing beside the ranges: count every byte of both pages that changed.
    size_t changed = 0;
    for (SIZE_T page : {NOP_PAGE, SINGLE_BYTE_PAGE})
        for (SIZE_T i = 0; i < PAGE; ++i)
            changed += image.base()[page + i] != 0xCC;
    EXPECT_EQ(changed, 6u + 94u);  // every byte written differs from the 0xCC fill

    EXPECT_EQ(protectionAt(image.base() + NOP_PAGE), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(protectionAt(image.base() + SINGLE_BYTE_PAGE), static_cast<DWORD>(PAGE_READONLY));
}

TEST(GamePatches, AFailedWriteDoesNotStopTheOnesAfterIt)
{
    struct Case {
        const char* label;
        bool commitSingleBytePage;
        bool commitNopPage;
        size_t expectedWrites;
    } cases[] = {
        {"single-byte page unmapped", false, true, 1},
        {"no-operation page unmapped", true, false, 6},
        {"nothing mapped", false, false, 0},
    };
    for (const auto& c : cases) {
        Region image(IMAGE_SIZE);
        ASSERT_NE(image.base(), nullptr);
        if (c.commitNopPage) {
            ASSERT_TRUE(image.commit(NOP_PAGE, PAGE, PAGE_EXECUTE_READ));
        }
        if (c.commitSingleBytePage) {
            ASSERT_TRUE(image.commit(SINGLE_BYTE_PAGE, PAGE, PAGE_EXECUTE_READ));
        }
        EXPECT_EQ(applyFillPatches(GetCurrentProcess(), image.base(), host::GAME_PATCHES,
                                   sizeof host::GAME_PATCHES / sizeof host::GAME_PATCHES[0]),
                  c.expectedWrites)
            << c.label;
        if (c.commitNopPage) {
            EXPECT_TRUE(holds(image.base(), GAME_RANGES[SINGLE_BYTE_RANGES])) << c.label;
        }
        if (c.commitSingleBytePage) {
            for (size_t i = 0; i < SINGLE_BYTE_RANGES; ++i) {
                EXPECT_TRUE(holds(image.base(), GAME_RANGES[i])) << c.label << ", range " << i;
            }
        }
    }
}

TEST(WriteProcessBytes, LiftsAnyProtectionForTheWriteAndPutsItBack)
{
    const DWORD protections[] = {PAGE_NOACCESS, PAGE_READONLY, PAGE_READWRITE,
                                 PAGE_EXECUTE, PAGE_EXECUTE_READ, PAGE_EXECUTE_READWRITE};
    const uint8_t bytes[] = {0x12, 0x34, 0x56};
    for (DWORD protection : protections) {
        Region region(2 * PAGE);
        ASSERT_TRUE(region.commit(0, 2 * PAGE, protection));
        // Across the page boundary, so both pages' protections are involved.
        uint8_t* target = region.base() + PAGE - 1;
        EXPECT_TRUE(writeProcessBytes(GetCurrentProcess(), target, bytes, sizeof bytes))
            << "protection 0x" << std::hex << protection;
        EXPECT_EQ(protectionAt(region.base()), protection) << std::hex << protection;
        EXPECT_EQ(protectionAt(region.base() + PAGE), protection) << std::hex << protection;
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(region.base(), 2 * PAGE, PAGE_READONLY, &old));
        EXPECT_EQ(std::memcmp(target, bytes, sizeof bytes), 0) << std::hex << protection;
        EXPECT_EQ(target[-1], 0xCC);
        EXPECT_EQ(target[sizeof bytes], 0xCC);
    }
}

TEST(WriteProcessBytes, EachPageOfAWriteAcrossPagesGetsItsOwnProtectionBack)
{
    struct Case {
        const char* label;
        DWORD first, second, third;
    } cases[] = {
        {"code then read-only data", PAGE_EXECUTE_READ, PAGE_READONLY, PAGE_READONLY},
        {"read-only data then code", PAGE_READONLY, PAGE_EXECUTE_READ, PAGE_EXECUTE_READ},
        {"writable then code", PAGE_READWRITE, PAGE_EXECUTE_READ, PAGE_READWRITE},
        {"no access then execute-only then writable", PAGE_NOACCESS, PAGE_EXECUTE, PAGE_READWRITE},
        {"three different", PAGE_EXECUTE_READ, PAGE_READWRITE, PAGE_READONLY},
    };
    std::vector<uint8_t> bytes(PAGE + 64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    for (const auto& c : cases) {
        Region region(3 * PAGE);
        ASSERT_NE(region.base(), nullptr) << c.label;
        ASSERT_TRUE(region.commit(0, PAGE, c.first)) << c.label;
        ASSERT_TRUE(region.commit(PAGE, PAGE, c.second)) << c.label;
        ASSERT_TRUE(region.commit(2 * PAGE, PAGE, c.third)) << c.label;
        // From the last 32 bytes of the first page over the whole second page
        // into the third.
        uint8_t* target = region.base() + PAGE - 32;
        EXPECT_TRUE(writeProcessBytes(GetCurrentProcess(), target, bytes.data(), bytes.size())) << c.label;
        EXPECT_EQ(protectionAt(region.base()), c.first) << c.label;
        EXPECT_EQ(protectionAt(region.base() + PAGE), c.second) << c.label;
        EXPECT_EQ(protectionAt(region.base() + 2 * PAGE), c.third) << c.label;
        DWORD old = 0;
        ASSERT_TRUE(VirtualProtect(region.base(), 3 * PAGE, PAGE_READONLY, &old)) << c.label;
        EXPECT_EQ(std::memcmp(target, bytes.data(), bytes.size()), 0) << c.label;
        EXPECT_EQ(target[-1], 0xCC) << c.label;
        EXPECT_EQ(target[bytes.size()], 0xCC) << c.label;
    }
}

TEST(WriteProcessBytes, AWriteThatFailsOnALaterPageLeavesEveryPageAsItWas)
{
    // The third page is only reserved: the protection of the first two is
    // lifted before the third refuses, and both must get their own back.
    Region region(3 * PAGE);
    ASSERT_NE(region.base(), nullptr);
    ASSERT_TRUE(region.commit(0, PAGE, PAGE_EXECUTE_READ));
    ASSERT_TRUE(region.commit(PAGE, PAGE, PAGE_READONLY));
    std::vector<uint8_t> bytes(PAGE + 64, 0x90);
    EXPECT_FALSE(writeProcessBytes(GetCurrentProcess(), region.base() + PAGE - 32, bytes.data(), bytes.size()));
    EXPECT_EQ(protectionAt(region.base()), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(protectionAt(region.base() + PAGE), static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(region.base()[PAGE - 32], 0xCC);
    EXPECT_EQ(region.base()[PAGE], 0xCC);
}

TEST(WriteProcessBytes, RefusesWhatItCannotWriteWhole)
{
    const uint8_t bytes[] = {0x90, 0x90, 0x90, 0x90};
    Region region(3 * PAGE);
    ASSERT_NE(region.base(), nullptr);
    ASSERT_TRUE(region.commit(0, PAGE, PAGE_EXECUTE_READ));  // page 1 reserved, page 2 too

    struct Case {
        const char* label;
        HANDLE process;
        void* address;
        const uint8_t* bytes;
        size_t count;
    } cases[] = {
        {"reserved, not committed", GetCurrentProcess(), region.base() + PAGE + 16, bytes, sizeof bytes},
        {"runs from a committed page into a reserved one", GetCurrentProcess(), region.base() + PAGE - 2,
         bytes, sizeof bytes},
        {"never mapped", GetCurrentProcess(), reinterpret_cast<void*>(0x1000), bytes, sizeof bytes},
        {"null address", GetCurrentProcess(), nullptr, bytes, sizeof bytes},
        {"no bytes", GetCurrentProcess(), region.base(), bytes, 0},
        {"null bytes", GetCurrentProcess(), region.base(), nullptr, 4},
        {"invalid process handle", nullptr, region.base(), bytes, sizeof bytes},
        {"range wraps past the end of the address space", GetCurrentProcess(), region.base(), bytes,
         SIZE_MAX - reinterpret_cast<uintptr_t>(region.base()) + 2},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(writeProcessBytes(c.process, c.address, c.bytes, c.count)) << c.label;
        // The committed page keeps its bytes and its protection.
        EXPECT_EQ(region.base()[PAGE - 2], 0xCC) << c.label;
        EXPECT_EQ(region.base()[0], 0xCC) << c.label;
        EXPECT_EQ(protectionAt(region.base()), static_cast<DWORD>(PAGE_EXECUTE_READ)) << c.label;
    }
}

TEST(WriteProcessBytes, AFailedWritePutsTheProtectionBack)
{
    // A handle that may change protection but not write: the protection is
    // lifted, the write itself is refused, and the page must not be left
    // writable and executable behind it.
    HANDLE limited = OpenProcess(PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(limited, nullptr);
    Region region(PAGE);
    ASSERT_TRUE(region.commit(0, PAGE, PAGE_EXECUTE_READ));
    const uint8_t bytes[] = {0x90, 0x90};
    EXPECT_FALSE(writeProcessBytes(limited, region.base() + 8, bytes, sizeof bytes));
    EXPECT_EQ(protectionAt(region.base()), static_cast<DWORD>(PAGE_EXECUTE_READ));
    EXPECT_EQ(region.base()[8], 0xCC);
    CloseHandle(limited);
}

// The routine as it reads at the engine's preferred base, written out here
// rather than taken from the module.
const uint8_t ROUTINE_AT_PREFERRED_BASE[43] = {
    0x55, 0x8B, 0xEC, 0x8B, 0x4D, 0x08, 0xA1, 0x1C, 0x5E, 0x12, 0x10, 0x83, 0xF9, 0x04, 0x66,
    0xC7, 0x80, 0xC8, 0x01, 0x00, 0x00, 0x01, 0x00, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x5D, 0xC3,
    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};

TEST(EnginePatch, RoutineAddressesTheGlobalOfTheEngineWhereverItIsLoaded)
{
    struct Case {
        const char* label;
        uint32_t base;
        uint8_t operand[4];  // the global's address, little-endian
    } cases[] = {
        {"preferred base", 0x10000000, {0x1C, 0x5E, 0x12, 0x10}},
        {"moved up", 0x20000000, {0x1C, 0x5E, 0x12, 0x20}},
        {"moved below the preferred base", 0x00A10000, {0x1C, 0x5E, 0xB3, 0x00}},
        {"high in a large-address-aware process", 0xBFE00000, {0x1C, 0x5E, 0xF2, 0xBF}},
    };
    for (const auto& c : cases) {
        const auto routine = engineRoutineFor(c.base);
        EXPECT_EQ(std::memcmp(routine.data(), ROUTINE_AT_PREFERRED_BASE, 7), 0) << c.label;
        EXPECT_EQ(std::memcmp(routine.data() + 7, c.operand, 4), 0) << c.label;
        EXPECT_EQ(std::memcmp(routine.data() + 11, ROUTINE_AT_PREFERRED_BASE + 11, 43 - 11), 0) << c.label;
    }
}

TEST(EnginePatch, WrittenAtItsOffsetAndRunsAgainstThisEnginesGlobal)
{
    // A stand-in engine wherever the system puts it (not at 0x10000000 here
    // unless by chance), with its code page and its global's page committed.
    constexpr SIZE_T ENGINE_SIZE = 0x126000;
    Region engine(ENGINE_SIZE);
    ASSERT_NE(engine.base(), nullptr);
    ASSERT_TRUE(engine.commit(0x9000, 0x2000, PAGE_EXECUTE_READ));
    ASSERT_TRUE(engine.commit(0x125000, PAGE, PAGE_READWRITE));
    // Something else's data where the unrelocated address would point, if
    // that range is free: the routine must not touch it.
    uint8_t* decoy = static_cast<uint8_t*>(
        VirtualAlloc(reinterpret_cast<void*>(0x10120000), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    std::vector<uint8_t> decoyObject(0x200, 0xDD);
    if (decoy && engine.base() != reinterpret_cast<uint8_t*>(0x10000000))
        *reinterpret_cast<uint8_t**>(decoy + 0x5E1C) = decoyObject.data();

    patchEngineModule(GetCurrentProcess(), reinterpret_cast<HMODULE>(engine.base()));

    const uint8_t* routine = engine.base() + 0x9ED0;
    const auto expected = engineRoutineFor(reinterpret_cast<uintptr_t>(engine.base()));
    EXPECT_EQ(std::memcmp(routine, expected.data(), expected.size()), 0);
    EXPECT_EQ(routine[-1], 0xCC);
    EXPECT_EQ(routine[expected.size()], 0xCC);
    EXPECT_EQ(protectionAt(routine), static_cast<DWORD>(PAGE_EXECUTE_READ));

    std::vector<uint8_t> object(0x200, 0xEE);
    *reinterpret_cast<uint8_t**>(engine.base() + 0x125E1C) = object.data();
    using Routine = int(__cdecl*)(int);
    auto run = reinterpret_cast<Routine>(const_cast<uint8_t*>(routine));
    for (int argument : {0, 4, -1}) {
        object[0x1C8] = object[0x1C9] = 0xEE;
        EXPECT_EQ(run(argument), 1) << argument;
        EXPECT_EQ(object[0x1C8], 1) << argument;
        EXPECT_EQ(object[0x1C9], 0) << argument;
        EXPECT_EQ(object[0x1C7], 0xEE) << argument;
        EXPECT_EQ(object[0x1CA], 0xEE) << argument;
    }
    EXPECT_EQ(decoyObject[0x1C8], 0xDD);
    if (decoy)
        VirtualFree(decoy, 0, MEM_RELEASE);
}

}  // namespace
