// The four file hooks called directly, with the engine's functions replaced
// by recording fakes and a pack built in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "redirect/file_hooks.h"
#include "redirect/guarded_copy.h"
#include "redirect/redirect.h"
#include "support/failing_new.h"
#include "support/tiny_pack.h"

namespace {

// Returned by fakeCreate on every call, so a test can tell an open that went on to the engine from
// one the hook answered with a handle of its own.
const HANDLE ENGINE_HANDLE = reinterpret_cast<HANDLE>(0x00C0FFEE);

// One recorded call to the engine's create function. The path is kept as a pointer, so a test
// compares addresses and can check that the hook forwarded the caller's own string.
struct CreateCall {
    const char* path;
    uint32_t a2, a3, a4, a5;
    uint32_t* info;
};
// Global because fakeCreate is a plain function pointer with no context. It is cleared in SetUp
// and again before each table case.
std::vector<CreateCall> createCalls;
// Records the call and returns ENGINE_HANDLE without writing to info. A record that still holds
// its 0xEE fill therefore shows the engine, not the hook, handled the open.
HANDLE __cdecl fakeCreate(const char* path, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                          uint32_t* info)
{
    createCalls.push_back({path, a2, a3, a4, a5, info});
    return ENGINE_HANDLE;
}

// Arguments of the most recent fakeSeek call, and how many calls reached it; SetUp resets the
// count.
uint32_t seekArgs[6];
int seekCalls = 0;
// Answers 0x5A, a value the hook itself is never expected to give for a virtual handle (the tests
// expect 1 or 0). A 0x5A result therefore shows the call was passed on.
extern "C" uint8_t __cdecl fakeSeek(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                    uint32_t a6)
{
    uint32_t args[6] = {a1, a2, a3, a4, a5, a6};
    std::memcpy(seekArgs, args, sizeof args);
    ++seekCalls;
    return 0x5A;
}
using SeekFn = uint8_t(__cdecl*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
// Calls the seek hook through a six-argument __cdecl pointer. Arguments 2 to 4 and 6 are fixed at
// 7, 8, 9 and 0xABCD, so a pass-through can be compared argument by argument with seekArgs. Only
// the handle and the method vary.
uint8_t seek(uint32_t handle, uint32_t method)
{
    return reinterpret_cast<SeekFn>(&palFileSetFilePointerHook)(handle, 7, 8, 9, method, 0xABCD);
}

// Builds n bytes cycling a to z; for example big(28) is the alphabet followed by "ab". The pack
// builder and the expectations both call it, so equal n gives equal bytes.
std::string big(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Gives each test a fresh pack and table, stored in the hooks' globals pack and fileTable. It also
// points the four function slots at either fakes or the system.
class FileHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Covers stored, zstd and empty entries, a name stored in lower case, and names of 259 and
        // 260 bytes, the boundary the path tests probe.
        bytes = testpack::build({
            {"SCENE01.PGD", "stored picture bytes", testpack::Method::Stored},
            {"BIG.PGD", big(100000), testpack::Method::Zstd},
            {"EMPTY.PGD", "", testpack::Method::Stored},
            {"lower.pgd", "never matched", testpack::Method::Stored},
            {std::string(259, 'L'), "long name", testpack::Method::Stored},
            {std::string(260, 'T'), "too long", testpack::Method::Stored},
            {"LAST.PGD", "last", testpack::Method::Stored},
        });
        // The reader is given a pointer into the member bytes, which stays alive until after
        // TearDown deletes the reader.
        pack = new MyPack::PackReader(bytes.data(), static_cast<uint32_t>(bytes.size()));
        fileTable = new VirtualFileTable();
        // Create and seek go to recording fakes. ReadFile and CloseHandle go to kernel32's real
        // functions, so passed-on calls get the system's own results and last-error values.
        palFileCreateExSlot = &fakeCreate;
        palFileSetFilePointerSlot = reinterpret_cast<void*>(&fakeSeek);
        HMODULE k32 = GetModuleHandleA("kernel32.dll");
        readFileSlot = reinterpret_cast<ReadFileFn>(reinterpret_cast<void*>(GetProcAddress(k32, "ReadFile")));
        closeHandleSlot = reinterpret_cast<CloseHandleFn>(reinterpret_cast<void*>(GetProcAddress(k32, "CloseHandle")));
        createCalls.clear();
        seekCalls = 0;
    }
    void TearDown() override
    {
        // Entries still filed by a test that stopped early are given back through pack before
        // anything is deleted. For that reason pack is deleted after the table.
        for (auto& kv : *fileTable)
            pack->ReleaseEntry(&kv.second);
        delete fileTable;
        delete pack;
        fileTable = nullptr;
        pack = nullptr;
    }

    // Passes 2, 3, 4 and 5 as the middle arguments, which the tests later check were forwarded
    // unchanged. Without a caller's record, a local three-word record filled with 0xEE takes
    // whatever the hook writes.
    HANDLE open(const char* path, uint32_t* info = nullptr)
    {
        uint32_t local[3] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
        return palFileCreateExHook(path, 2, 3, 4, 5, info ? info : local);
    }

    std::vector<uint8_t> bytes;
};

TEST_F(FileHooks, PackNamesMatchWhateverDirectorySeparatorAndCase)
{
    struct Case { const char* label; std::string path; bool virtualFile; };
    const Case cases[] = {
        {"bare upper", "SCENE01.PGD", true},
        {"bare lower", "scene01.pgd", true},
        {"mixed case", "Scene01.Pgd", true},
        {"backslash dir", "data\\image\\scene01.pgd", true},
        {"slash dir", "data/image/SCENE01.pgd", true},
        {"drive path", "C:\\game\\data\\Scene01.PGD", true},
        {"absent name", "data\\SCENE02.PGD", false},
        {"pack name with lower case", "lower.pgd", false},
        {"pack name with lower case, upper request", "LOWER.PGD", false},
        {"trailing separator", "data\\", false},
        {"259-byte component", "x\\" + std::string(259, 'l'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string& path = c.path;
        createCalls.clear();
        uint32_t info[3] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
        // A fresh 0xEE-filled record for each case shows whether the hook wrote into it.
        HANDLE h = open(path.c_str(), info);
        // A virtual open must not reach the engine, and its value must carry every HANDLE_MASK bit
        // and bit 0 and fall inside the asserted range. In the record, word 0 must be 0 and words
        // 1 and 2 equal. Other tests show word 1 is the entry size.
        if (c.virtualFile) {
            EXPECT_TRUE(createCalls.empty());
            uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
            EXPECT_EQ(v & HANDLE_MASK, HANDLE_MASK);
            EXPECT_EQ(v & 1u, 1u);
            EXPECT_GE(v, 0x5B391C15u);
            EXPECT_LE(v, 0x5B397FFFu);
            EXPECT_EQ(info[0], 0u);
            EXPECT_EQ(info[1], info[2]);
            // Closing in each case keeps the table and the pack's open count at zero between
            // cases.
            EXPECT_TRUE(closeHandleHook(h));
        } else {
            // The path is compared by pointer: the hook must forward the caller's buffer itself,
            // not a rewritten copy.
            EXPECT_EQ(h, ENGINE_HANDLE);
            ASSERT_EQ(createCalls.size(), 1u);
            EXPECT_EQ(createCalls[0].path, path.c_str());
            EXPECT_EQ(createCalls[0].a2, 2u);
            EXPECT_EQ(createCalls[0].a3, 3u);
            EXPECT_EQ(createCalls[0].a4, 4u);
            EXPECT_EQ(createCalls[0].a5, 5u);
            EXPECT_EQ(info[0], 0xEEEEEEEEu) << "the engine's record is the engine's to fill";
        }
    }
}

TEST_F(FileHooks, ComponentOf260BytesOrMoreIsPassedOnUntouched)
{
    // One byte past the 259-byte component that still matches. The request must reach the engine,
    // and the caller's string must come back unmodified.
    std::string path = "dir\\" + std::string(260, 't');
    std::string before = path;
    HANDLE h = open(path.c_str());
    EXPECT_EQ(h, ENGINE_HANDLE);
    ASSERT_EQ(createCalls.size(), 1u);
    EXPECT_EQ(path, before);
    // A much longer component must also go on to the engine without harm.
    std::string longer = "dir\\" + std::string(5000, 'T');
    EXPECT_EQ(open(longer.c_str()), ENGINE_HANDLE);
}

TEST_F(FileHooks, ReadsServeTheEntryFromItsFirstByte)
{
    uint32_t info[3];
    HANDLE h = open("BIG.PGD", info);
    ASSERT_NE(h, ENGINE_HANDLE);
    // Word 1 of the record carries the entry's size after decompression.
    EXPECT_EQ(info[1], 100000u);
    const std::string want = big(100000);
    struct Case { const char* label; DWORD ask; DWORD got; };
    const Case cases[] = {
        {"zero bytes", 0, 0}, {"one byte", 1, 1}, {"part", 4096, 4096},
        {"exactly the size", 100000, 100000}, {"more than the size", 250000, 100000},
        {"again after larger read", 10, 10},
    };
    // Larger than the 250000-byte request, so the oversized case writes only into the buffer. The
    // '#' fill shows any byte written past the returned count.
    std::vector<char> buf(300000, '#');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::fill(buf.begin(), buf.end(), '#');
        // The count starts at 0xFFFFFFFF, so a count left unwritten cannot pass as 0.
        DWORD read = 0xFFFFFFFF;
        // A successful read of a virtual file must leave the last-error value as the caller set
        // it.
        SetLastError(0xdeadbeef);
        ASSERT_TRUE(readFileHook(h, buf.data(), c.ask, &read, nullptr));
        EXPECT_EQ(GetLastError(), 0xdeadbeefu);
        EXPECT_EQ(read, c.got);
        EXPECT_EQ(0, std::memcmp(buf.data(), want.data(), c.got));
        EXPECT_EQ(buf[c.got], '#') << "nothing written beyond the count";
        // Between cases, a seek with method 0 on the handle must be answered 1 by the hook. Each
        // following case is again compared from the entry's first byte.
        EXPECT_EQ(seek(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)), 0), 1);
    }
    // Nowhere to store the count: the read still happens.
    std::memset(buf.data(), 0, 8);
    // With a null count pointer the hook must still copy and succeed, comparing the first 8 bytes
    // with the entry's start.
    EXPECT_TRUE(readFileHook(h, buf.data(), 8, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(buf.data(), want.data(), 8));
    EXPECT_TRUE(closeHandleHook(h));
}

TEST_F(FileHooks, EmptyEntryOpensAndReadsNothing)
{
    uint32_t info[3];
    // The request is lower case and the pack name upper case; the match is case-insensitive.
    HANDLE h = open("empty.pgd", info);
    ASSERT_NE(h, ENGINE_HANDLE);
    EXPECT_EQ(info[1], 0u);
    EXPECT_EQ(info[2], 0u);
    char c = 'x';
    DWORD read = 99;
    // Reading one byte from a zero-length entry succeeds with count 0 and leaves the destination
    // untouched.
    EXPECT_TRUE(readFileHook(h, &c, 1, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(c, 'x');
    EXPECT_TRUE(closeHandleHook(h));
}

TEST_F(FileHooks, SeekAnswersVirtualFilesAndPassesOthersWithEveryArgument)
{
    HANDLE h = open("SCENE01.PGD");
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
    struct Case { uint32_t method; uint8_t result; };
    // Methods 0, 1 and 2 are answered 1 and any other method 0, all without reaching the engine or
    // changing the last error.
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 0}, Case{0xFFFFFFFF, 0}}) {
        SetLastError(0xdeadbeef);
        EXPECT_EQ(seek(v, c.method), c.result) << "method " << c.method;
        EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    }
    EXPECT_EQ(seekCalls, 0);

    // 0x1234 is not a fabricated value. The second value has the mask bits but was never filed.
    // Both must reach fakeSeek with all six arguments in order.
    for (uint32_t other : {0x1234u, v ^ 0x8000u /* mask bits, not in the table */}) {
        EXPECT_EQ(seek(other, 3), 0x5A);
        const uint32_t want[6] = {other, 7, 8, 9, 3, 0xABCD};
        EXPECT_EQ(0, std::memcmp(seekArgs, want, sizeof want));
    }
    EXPECT_EQ(seekCalls, 2);
    EXPECT_TRUE(closeHandleHook(h));
}

TEST_F(FileHooks, CloseReleasesOnceAndASecondCloseReachesTheSystem)
{
    // Two opens of one name must give two distinct values, each holding its own open entry.
    HANDLE a = open("BIG.PGD");
    HANDLE b = open("BIG.PGD");
    EXPECT_NE(a, b);
    EXPECT_EQ(pack->OpenEntryCount(), 2u);
    SetLastError(0xdeadbeef);
    EXPECT_TRUE(closeHandleHook(a));
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    EXPECT_EQ(pack->OpenEntryCount(), 1u);
    EXPECT_EQ(fileTable->count(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a))), 0u);
    // The system never issued this value.
    EXPECT_FALSE(closeHandleHook(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    char c;
    DWORD read = 0;
    // Closing a must not disturb b, which still reads.
    EXPECT_TRUE(readFileHook(b, &c, 1, &read, nullptr));
    EXPECT_EQ(read, 1u);
    EXPECT_TRUE(closeHandleHook(b));
    EXPECT_EQ(pack->OpenEntryCount(), 0u);
}

// Here the allocator the hooks' inner work calls changes the thread's
// last-error value, as a system's allocator may; the caller of the hooked
// function must still find the value it had before the call.
DWORD clobbers = 0;
// Installed as the failnew side effect, so every allocation through it overwrites the last error
// and bumps the count.
void clobberLastError()
{
    ++clobbers;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(FileHooks, OpenAndCloseOfAVirtualFileLeaveTheLastErrorAlone)
{
    struct Case { const char* label; const char* name; };
    const Case cases[] = {
        {"stored entry", "SCENE01.PGD"},
        {"zstd entry, decompressed into a buffer of its own", "BIG.PGD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Nothing between SetLastError and the hook allocates.
        failnew::setSideEffect(clobberLastError);
        // Counts are taken separately for open and close. A case where nothing allocated would
        // prove nothing, and the EXPECT_GT checks below report that.
        clobbers = 0;
        SetLastError(0xdeadbeef);
        const HANDLE h = open(c.name);
        const DWORD afterOpen = GetLastError();
        const DWORD openClobbers = clobbers;
        clobbers = 0;
        SetLastError(0xdeadbeef);
        const BOOL closed = closeHandleHook(h);
        const DWORD afterClose = GetLastError();
        const DWORD closeClobbers = clobbers;
        // The side effect is removed before any gtest assertion runs, since assertions may
        // allocate.
        failnew::setSideEffect(nullptr);

        ASSERT_NE(h, ENGINE_HANDLE);
        EXPECT_GT(openClobbers, 0u) << "the open allocated nothing, so this case shows nothing";
        EXPECT_EQ(afterOpen, 0xdeadbeefu);
        EXPECT_TRUE(closed);
        EXPECT_GT(closeClobbers, 0u) << "the close freed nothing, so this case shows nothing";
        EXPECT_EQ(afterClose, 0xdeadbeefu);
    }
    EXPECT_EQ(pack->OpenEntryCount(), 0u);
}

TEST_F(FileHooks, OrdinaryHandlesGoToTheSystemUnchanged)
{
    // Real kernel handles pass through both hooks: a write handle closes and a read handle reads
    // five bytes back.
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    std::strcat(path, "redirect_hooks_plain.txt");
    HANDLE w = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(w, "plain", 5, &n, nullptr);
    EXPECT_TRUE(closeHandleHook(w));
    HANDLE r = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(readFileHook(r, buf, sizeof buf, &read, nullptr));
    EXPECT_EQ(read, 5u);
    EXPECT_STREQ(buf, "plain");
    EXPECT_TRUE(closeHandleHook(r));
    DeleteFileA(path);
}

TEST_F(FileHooks, AllHandleValuesInUseFallsBackToTheEngine)
{
    std::vector<HANDLE> open512;
    // The test expects 512 concurrent virtual opens of one entry to succeed.
    for (int i = 0; i < 512; ++i) {
        HANDLE h = open("BIG.PGD");
        ASSERT_NE(h, ENGINE_HANDLE) << "open " << i;
        open512.push_back(h);
    }
    EXPECT_EQ(fileTable->size(), 512u);
    EXPECT_EQ(pack->OpenEntryCount(), 512u);
    // The 513th open must fall back to the engine (one create call) and give its entry back, so
    // the open count stays at 512.
    EXPECT_EQ(open("BIG.PGD"), ENGINE_HANDLE);
    EXPECT_EQ(createCalls.size(), 1u);
    EXPECT_EQ(pack->OpenEntryCount(), 512u) << "the 513th entry was given back";
    EXPECT_TRUE(closeHandleHook(open512.back()));
    open512.pop_back();
    // Closing one handle frees a value, so the next open is virtual again.
    HANDLE again = open("BIG.PGD");
    EXPECT_NE(again, ENGINE_HANDLE);
    open512.push_back(again);
    for (HANDLE h : open512)
        EXPECT_TRUE(closeHandleHook(h));
    EXPECT_EQ(pack->OpenEntryCount(), 0u);
}

TEST_F(FileHooks, OutOfMemoryWhileFilingTheHandleGivesTheEntryBack)
{
    // A compressed entry, so an opened entry holds a buffer the reader
    // counts: each allocation fails in turn, the first ones in the
    // decompression and the later ones after the entry was opened, while it
    // is filed. Whichever fails, nothing may stay open.
    long budget = 0;
    HANDLE h = ENGINE_HANDLE;
    // Budgets are tried from 0 upward until an open succeeds. After every failed open, the table
    // must be empty and no entry may stay open, whichever allocation was refused.
    for (; budget < 64 && h == ENGINE_HANDLE; ++budget) {
        failnew::setBudget(budget);
        h = open("BIG.PGD");
        // The budget is lifted right after the call, so the checks below allocate freely.
        failnew::setBudget(-1);
        if (h != ENGINE_HANDLE)
            break;
        EXPECT_TRUE(fileTable->empty()) << "budget " << budget;
        EXPECT_EQ(pack->OpenEntryCount(), 0u) << "budget " << budget;
    }
    ASSERT_NE(h, ENGINE_HANDLE) << "never opened, even with 64 allocations";
    // The loop breaks before incrementing, so budget is the first budget that worked. At least 2
    // means budgets 0 and 1 both made the open fail.
    EXPECT_GE(budget, 2) << "no allocation after the decompression's was ever refused";
    EXPECT_EQ(pack->OpenEntryCount(), 1u);
    EXPECT_TRUE(closeHandleHook(h));
    EXPECT_EQ(pack->OpenEntryCount(), 0u);
}

TEST_F(FileHooks, NoPackMeansEveryCallPassesOn)
{
    MyPack::PackReader* saved = pack;
    // With no reader set, both hooks pass calls on. Even HANDLE_MASK reaches fakeSeek and gets
    // 0x5A. The reader is restored for TearDown.
    pack = nullptr;
    EXPECT_EQ(open("SCENE01.PGD"), ENGINE_HANDLE);
    EXPECT_EQ(seek(HANDLE_MASK, 0), 0x5A);
    pack = saved;
}

TEST_F(FileHooks, ThreadsOpeningReadingAndClosingAtOnce)
{
    const std::string want = big(100000);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Six threads each run 150 open-read-close cycles, alternating the large zstd entry and the
    // small stored one by (i + t) parity. Any engine fallback, short read, wrong byte or failed
    // close is counted as a failure.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buf(100000);
            for (int i = 0; i < 150; ++i) {
                bool bigOne = (i + t) % 2 == 0;
                HANDLE h = open(bigOne ? "big.pgd" : "scene01.pgd");
                if (h == ENGINE_HANDLE) { ++failures; continue; }
                DWORD read = 0;
                if (!readFileHook(h, buf.data(), 100000, &read, nullptr)) ++failures;
                // When bigOne is true the conditional copies want into a temporary. Binding that
                // temporary to the reference keeps it alive for the loop body.
                const std::string& expect = bigOne ? want : std::string("stored picture bytes");
                if (read != expect.size() || std::memcmp(buf.data(), expect.data(), read) != 0)
                    ++failures;
                if (!closeHandleHook(h)) ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(fileTable->empty());
    EXPECT_EQ(pack->OpenEntryCount(), 0u);
}

// What one ReadFile call answered: result, last error and count.
struct ReadOutcome {
    BOOL ok;
    DWORD error;
    DWORD read;
};

// Sets marker values for the last error and the count first. The outcome then shows whether the
// call changed either one.
ReadOutcome readOutcome(HANDLE h, void* buffer, DWORD ask)
{
    SetLastError(0xdeadbeef);
    DWORD read = 0xFFFFFFFF;
    BOOL ok = readFileHook(h, buffer, ask, &read, nullptr);
    return ReadOutcome{ok, GetLastError(), read};
}

// An ordinary file of 16 bytes, whose reads show what the system answers.
class PlainFile {
public:
    // Writes 16 known bytes and reopens the file read-only. The write handle is closed first
    // because it was opened without sharing.
    PlainFile()
    {
        GetTempPathA(MAX_PATH, path_);
        std::strcat(path_, "redirect_hooks_plain.txt");
        HANDLE w = CreateFileA(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n;
        WriteFile(w, "0123456789abcdef", 16, &n, nullptr);
        CloseHandle(w);
        handle_ = CreateFileA(path_, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~PlainFile()
    {
        CloseHandle(handle_);
        DeleteFileA(path_);
    }
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;
    // Seeks back to offset 0 so each system read starts where a virtual read does.
    HANDLE rewound() const
    {
        SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
        return handle_;
    }
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    char path_[MAX_PATH];
    HANDLE handle_;
};

void expectSameOutcome(const ReadOutcome& ours, const ReadOutcome& system)
{
    EXPECT_EQ(ours.ok, system.ok);
    EXPECT_EQ(ours.error, system.error);
    EXPECT_EQ(ours.read, system.read);
}

TEST_F(FileHooks, NullBufferIsAnsweredAsTheSystemAnswersIt)
{
    // The same calls on an ordinary file and on a virtual one must give the
    // same result, last error and count.
    PlainFile plain;
    ASSERT_TRUE(plain.ok());
    HANDLE virt = open("BIG.PGD");
    ASSERT_NE(virt, ENGINE_HANDLE);

    struct Case { const char* label; DWORD ask; };
    // With a null buffer and a nonzero request, both files must fail with ERROR_NOACCESS. For a
    // zero request the virtual file only has to match whatever the system answers.
    for (Case c : {Case{"one byte", 1}, Case{"more than either file", 200000}, Case{"nothing", 0}}) {
        SCOPED_TRACE(c.label);
        const ReadOutcome system = readOutcome(plain.rewound(), nullptr, c.ask);
        const ReadOutcome ours = readOutcome(virt, nullptr, c.ask);
        expectSameOutcome(ours, system);
        if (c.ask != 0) {
            EXPECT_FALSE(ours.ok);
            EXPECT_EQ(ours.error, static_cast<DWORD>(ERROR_NOACCESS));
        }
    }
    EXPECT_TRUE(closeHandleHook(virt));
}

TEST_F(FileHooks, UnwritableBufferIsAnsweredAsTheSystemAnswersIt)
{
    // A copy into such a buffer would fault inside the hook with the table's
    // lock held; the system answers ERROR_NOACCESS. Two pages: the first
    // takes each case's protection; for the straddling case the first is
    // writable and the second read-only.
    PlainFile plain;
    ASSERT_TRUE(plain.ok());
    HANDLE virt = open("BIG.PGD");
    ASSERT_NE(virt, ENGINE_HANDLE);

    struct Case { const char* label; DWORD first; DWORD second; size_t offset; };
    const Case cases[] = {
        {"read-only", PAGE_READONLY, PAGE_READONLY, 0},
        {"no access", PAGE_NOACCESS, PAGE_NOACCESS, 0},
        {"execute and read", PAGE_EXECUTE_READ, PAGE_EXECUTE_READ, 0},
        {"writable, then read-only from its fifth byte", PAGE_READWRITE, PAGE_READONLY, 4092},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Two pages allocated writable, then given each case's protections. At offset 4092 an
        // 8-byte read puts four bytes on the first page and four on the second.
        auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(pages, nullptr);
        DWORD old;
        ASSERT_TRUE(VirtualProtect(pages, 4096, c.first, &old));
        ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, c.second, &old));
        const ReadOutcome system = readOutcome(plain.rewound(), pages + c.offset, 8);
        const ReadOutcome ours = readOutcome(virt, pages + c.offset, 8);
        EXPECT_FALSE(ours.ok);
        EXPECT_EQ(ours.error, static_cast<DWORD>(ERROR_NOACCESS));
        // A refused copy reports a count of 0, the same as the system's read.
        EXPECT_EQ(ours.read, 0u);
        expectSameOutcome(ours, system);
        VirtualFree(pages, 0, MEM_RELEASE);
    }
    // The lock was let go: the handle still reads, and closes.
    char good[8] = {};
    DWORD got = 0;
    // This read can succeed only if the hook released its table lock after each refused copy.
    EXPECT_TRUE(readFileHook(virt, good, sizeof good, &got, nullptr));
    EXPECT_EQ(got, sizeof good);
    EXPECT_TRUE(closeHandleHook(virt));
}

// The head of this thread's exception-handler chain.
void* exceptionChain()
{
    void* head;
    // On 32-bit Windows, FS addresses the thread information block, whose first word is this
    // chain's head; the operands use AT&T syntax.
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// The copy the read hook makes, on its own: a fault on either side ends it
// with false, the thread's exception chain is as before, and the bytes
// before the fault are written (as the system's own copy would).
TEST(GuardedCopy, AFaultOnEitherSideEndsTheCopyWithFalse)
{
    struct Case {
        const char* label;
        DWORD destFirst, destSecond;  // protections of the two destination pages
        bool freeDest;                // the destination is given back first
        DWORD sourceProtection;
        size_t offset, size;          // where in the destination, how much
        bool expected;
    };
    const Case cases[] = {
        {"nothing to copy", PAGE_READWRITE, PAGE_READWRITE, false, PAGE_READWRITE, 0, 0, true},
        {"three bytes", PAGE_READWRITE, PAGE_READWRITE, false, PAGE_READWRITE, 1, 3, true},
        {"both pages, odd size", PAGE_READWRITE, PAGE_READWRITE, false, PAGE_READONLY, 5, 8187, true},
        {"read-only destination", PAGE_READONLY, PAGE_READONLY, false, PAGE_READWRITE, 0, 16, false},
        {"destination given back", PAGE_READWRITE, PAGE_READWRITE, true, PAGE_READWRITE, 0, 16, false},
        {"unreadable source", PAGE_READWRITE, PAGE_READWRITE, false, PAGE_NOACCESS, 0, 16, false},
        {"read-only from the destination's fifth byte", PAGE_READWRITE, PAGE_READONLY, false,
         PAGE_READWRITE, 4092, 8, false},
        {"guard page in the destination", PAGE_READWRITE, PAGE_READWRITE | PAGE_GUARD, false,
         PAGE_READWRITE, 4000, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* dest = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        auto* source = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_TRUE(dest && source);
        // Each byte is i*7+1 truncated to 8 bits, so a shifted or partial copy shows up in the
        // comparison.
        for (size_t i = 0; i < 8192; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
        DWORD old;
        ASSERT_TRUE(VirtualProtect(dest, 4096, c.destFirst, &old));
        ASSERT_TRUE(VirtualProtect(dest + 4096, 4096, c.destSecond, &old));
        // The source's protection is set only after it is filled, since PAGE_NOACCESS or
        // PAGE_READONLY would make the fill fault.
        ASSERT_TRUE(VirtualProtect(source, 8192, c.sourceProtection, &old));
        if (c.freeDest) {
            ASSERT_TRUE(VirtualFree(dest, 0, MEM_RELEASE));
        }
        void* chainBefore = exceptionChain();
        EXPECT_EQ(guardedCopy(dest + c.offset, source, static_cast<uint32_t>(c.size)), c.expected);
        // The copy must unhook any handler it installed, on success and on fault alike.
        EXPECT_EQ(exceptionChain(), chainBefore);
        if (c.expected) {
            // The source is made readable again because the memcmp below reads it directly.
            ASSERT_TRUE(VirtualProtect(source, 8192, PAGE_READWRITE, &old));
            EXPECT_EQ(std::memcmp(dest + c.offset, source, c.size), 0);
        } else if (c.destFirst == PAGE_READWRITE && c.destSecond == PAGE_READONLY) {
            EXPECT_EQ(std::memcmp(dest + c.offset, source, 4), 0) << "the writable part is written";
        }
        if (!c.freeDest) VirtualFree(dest, 0, MEM_RELEASE);
        VirtualFree(source, 0, MEM_RELEASE);
    }
}

// The game may protect or give back a buffer on one thread while another
// reads into it. Checked before the copy, the buffer could change before
// the copy touched it; every read here answers as the system would, and
// the table's lock is let go each time (the closes at the end need it).
TEST_F(FileHooks, BufferProtectedOrGivenBackWhileAReadCopiesIntoIt)
{
    struct Case { const char* label; bool decommit; };
    for (const Case c : {Case{"protected", false}, Case{"given back", true}}) {
        SCOPED_TRACE(c.label);
        HANDLE virt = open("BIG.PGD");
        ASSERT_NE(virt, ENGINE_HANDLE);
        // Sixteen 4 KiB pages; the flipper toggles only the last one, which starts at 61440. A
        // 65536-byte read of the 100000-byte entry either fills every page or meets that one.
        auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(pages, nullptr);
        std::atomic<bool> stop{false};
        // Flips the last page of the buffer between writable and not, each
        // state held for about a millisecond, so that reads meet both.
        std::thread flipper([&] {
            while (!stop.load()) {
                DWORD old;
                if (c.decommit) {
                    // Decommitting and recommitting gives the page back and brings it in again
                    // writable, as a buffer that is freed and reused would be.
                    VirtualFree(pages + 61440, 4096, MEM_DECOMMIT);
                    Sleep(1);
                    VirtualAlloc(pages + 61440, 4096, MEM_COMMIT, PAGE_READWRITE);
                } else {
                    VirtualProtect(pages + 61440, 4096, PAGE_READONLY, &old);
                    Sleep(1);
                    VirtualProtect(pages + 61440, 4096, PAGE_READWRITE, &old);
                }
                Sleep(1);
            }
        });
        // Until both answers have been seen a few times (or 20 s have gone).
        int whole = 0, refused = 0;
        const DWORD start = GetTickCount();
        // Reads until both answers have been seen five times or 20 s have passed. The unsigned
        // tick difference stays correct across a counter wrap.
        while ((whole < 5 || refused < 5) && GetTickCount() - start < 20000) {
            const ReadOutcome r = readOutcome(virt, pages, 65536);
            if (r.ok) {
                // A successful read here must copy the whole request, never a partial count.
                ASSERT_EQ(r.read, 65536u);
                ++whole;
            } else {
                ASSERT_EQ(r.error, static_cast<DWORD>(ERROR_NOACCESS));
                ASSERT_EQ(r.read, 0u);
                ++refused;
            }
        }
        stop = true;
        flipper.join();
        std::printf("[          ] %s: %d whole reads, %d refused\n", c.label, whole, refused);
        // Only the refused count is asserted. Whole reads may be fewer if time ran out, but a
        // refusal shows a copy actually met the flip.
        EXPECT_GE(refused, 5) << "the race never made a copy fault";
        // The close must still succeed, which shows no refused read kept the table lock.
        EXPECT_TRUE(closeHandleHook(virt));
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

TEST(HandleValues, OnlyValuesWithTheFabricatedBitsMayBeVirtual)
{
    // Every value the handle maker can draw, exhaustively.
    for (uint32_t r = 0; r <= HANDLE_RANDOM_BITS; ++r)
        ASSERT_TRUE(mayBeVirtual(r | HANDLE_MASK)) << r;
    struct Case { const char* label; uint32_t value; };
    // System pseudo-handles, null, an ordinary kernel handle and values with a mask bit missing or
    // an extra bit set must all be rejected.
    const Case never[] = {
        {"INVALID_HANDLE_VALUE, GetCurrentProcess()", 0xFFFFFFFFu},
        {"GetCurrentThread()", 0xFFFFFFFEu},
        {"other pseudo-handles", 0xFFFFFFFAu},
        {"null", 0},
        {"mask with bit 15", HANDLE_MASK | 0x8000u},
        {"mask with a high bit", HANDLE_MASK | 0x80000000u},
        {"mask less its lowest bit", HANDLE_MASK & ~1u},
        {"mask less bit 10", HANDLE_MASK & ~0x400u},
        {"an ordinary kernel handle", 0x000001F4u},
    };
    for (const Case& c : never)
        EXPECT_FALSE(mayBeVirtual(c.value)) << c.label;
}

TEST_F(FileHooks, PseudoHandlesNeverWaitForTheTableLock)
{
    // With the table held exclusively (an open or close in progress on
    // another thread), calls on values that cannot be fabricated must go
    // straight on to the system and answer as it does.
    HANDLE virt = open("SCENE01.PGD");
    ASSERT_NE(virt, ENGINE_HANDLE);
    const HANDLE values[] = {INVALID_HANDLE_VALUE, GetCurrentProcess(), GetCurrentThread(),
                             reinterpret_cast<HANDLE>(static_cast<uintptr_t>(HANDLE_MASK | 0x8000u))};
    struct Seen { BOOL ok; DWORD error; };
    std::vector<Seen> expected, hooked;
    // The system's answers are taken first through the real function slots, before the lock is
    // held.
    for (HANDLE h : values) {
        char c;
        DWORD read;
        SetLastError(0xdeadbeef);
        BOOL ok = readFileSlot(h, &c, 1, &read, nullptr);
        expected.push_back({ok, GetLastError()});
        SetLastError(0xdeadbeef);
        ok = closeHandleSlot(h);
        expected.push_back({ok, GetLastError()});
    }

    // The test thread holds the table lock exclusively. Any hook call that tried to take it would
    // block the caller thread until the wait below ends.
    AcquireSRWLockExclusive(&fileTableLock->lock);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread caller([&] {
        for (HANDLE h : values) {
            char c;
            DWORD read;
            SetLastError(0xdeadbeef);
            BOOL ok = readFileHook(h, &c, 1, &read, nullptr);
            hooked.push_back({ok, GetLastError()});
            SetLastError(0xdeadbeef);
            ok = closeHandleHook(h);
            hooked.push_back({ok, GetLastError()});
        }
        SetEvent(done);
    });
    // A wait for a deadlock, not a timing: the calls take microseconds.
    const DWORD waited = WaitForSingleObject(done, 30000);
    // The lock is released before join. A blocked caller can then finish, and the test reports a
    // failure instead of hanging.
    ReleaseSRWLockExclusive(&fileTableLock->lock);
    caller.join();
    CloseHandle(done);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "a call on a pseudo-handle waited for the table lock";
    ASSERT_EQ(hooked.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(hooked[i].ok, expected[i].ok) << "call " << i;
        EXPECT_EQ(hooked[i].error, expected[i].error) << "call " << i;
    }
    EXPECT_TRUE(closeHandleHook(virt));
}

// Reads and closes of the same virtual handles from several threads at once,
// as a game's loader and cleanup threads can misuse them. Entries are large
// zstd ones, so a read's copy takes long enough for a close on another
// thread to land in the middle of it. A read either sees the whole entry or
// meets a handle already closed (the system's "invalid handle"); a close
// must never free bytes a read is still copying.
TEST(FileHooksRace, ReadsRacingClosesOfTheSameHandles)
{
    // 4 MiB of zstd content makes each copy long enough for closes on other threads to land during
    // it.
    const size_t SIZE = 4u << 20;
    const std::string content = big(SIZE);
    std::vector<uint8_t> bytes = testpack::build({{"HUGE.PGD", content, testpack::Method::Zstd}});
    // This test has no fixture, so it sets the hook globals itself and deletes them at the end.
    pack = new MyPack::PackReader(bytes.data(), static_cast<uint32_t>(bytes.size()));
    fileTable = new VirtualFileTable();
    HMODULE k32 = GetModuleHandleA("kernel32.dll");
    readFileSlot = reinterpret_cast<ReadFileFn>(reinterpret_cast<void*>(GetProcAddress(k32, "ReadFile")));
    closeHandleSlot = reinterpret_cast<CloseHandleFn>(reinterpret_cast<void*>(GetProcAddress(k32, "CloseHandle")));
    palFileCreateExSlot = &fakeCreate;
    auto openHuge = [] {
        uint32_t info[3];
        return static_cast<uint32_t>(
            reinterpret_cast<uintptr_t>(palFileCreateExHook("huge.pgd", 0, 0, 0, 0, info)));
    };

    constexpr int SLOTS = 3, READERS = 4, CLOSERS = 2, CYCLES = 12;
    // Each slot holds a handle value currently open. A closer swaps in a fresh value before
    // closing the old one, so a reader may load a value just as it is being closed.
    std::atomic<uint32_t> slots[SLOTS];
    for (auto& s : slots)
        s = openHuge();
    std::atomic<int> closersLeft{CLOSERS};
    std::atomic<int> wrongBytes{0}, wrongFailures{0}, goodReads{0}, closedUnderUs{0}, failedCloses{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < READERS; ++t) {
        threads.emplace_back([&, t] {
            std::vector<char> buf(SIZE + 16);
            // Readers keep going while any closer runs, and each makes at least two reads.
            for (int i = 0; closersLeft.load() > 0 || i < 2; ++i) {
                const uint32_t value = slots[(t + i) % SLOTS].load();
                DWORD read = 0;
                SetLastError(0);
                // Asks for 16 bytes more than the entry, so a whole read returns exactly SIZE.
                if (readFileHook(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value)), buf.data(),
                                 static_cast<DWORD>(buf.size()), &read, nullptr)) {
                    if (read != SIZE || std::memcmp(buf.data(), content.data(), SIZE) != 0)
                        ++wrongBytes;
                    else
                        ++goodReads;
                } else if (GetLastError() != ERROR_INVALID_HANDLE) {
                    ++wrongFailures;
                } else {
                    ++closedUnderUs;
                }
            }
        });
    }
    for (int t = 0; t < CLOSERS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < CYCLES; ++i) {
                const uint32_t fresh = openHuge();
                // The exchange ensures each old value is closed by exactly one closer, so every
                // close must succeed.
                const uint32_t old = slots[(t + i) % SLOTS].exchange(fresh);
                if (!closeHandleHook(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(old))))
                    ++failedCloses;
            }
            --closersLeft;
        });
    }
    for (auto& th : threads)
        th.join();
    // Closes the values left in the slots, after which the table and the pack's open count must
    // both be empty.
    for (auto& s : slots)
        EXPECT_TRUE(closeHandleHook(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(s.load()))));

    std::printf("reads whole: %d, reads that met a closed handle: %d\n", goodReads.load(),
                closedUnderUs.load());
    EXPECT_EQ(wrongBytes.load(), 0);
    EXPECT_EQ(wrongFailures.load(), 0);
    EXPECT_EQ(failedCloses.load(), 0);
    EXPECT_GT(goodReads.load(), 0);
    EXPECT_TRUE(fileTable->empty());
    EXPECT_EQ(pack->OpenEntryCount(), 0u);
    delete fileTable;
    delete pack;
    fileTable = nullptr;
    pack = nullptr;
}

}  // namespace
