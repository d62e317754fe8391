// The title, quit-prompt and movie hooks installed for real inside this
// process: VerQueryValueA of version.dll, MessageBoxA of user32 and the
// PalVideoPlay this program exports (fake_engine.S).
//
// MessageBoxA and MessageBoxW are first redirected to recording fakes, so no
// box is ever shown: the quit-prompt hook is then installed over the fake
// MessageBoxA, and its Chinese box lands in the fake MessageBoxW.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hook/hook.h"
#include "host/names.h"
#include "host/presentation.h"
#include "host/title.h"

extern "C" {
extern const char* seenName;
extern int seenArg2, seenArg3;
extern DWORD seenEcx, seenEdx, seenEbx, seenEsi, seenEdi, seenEsp;
extern DWORD espBeforeCall, espAfterCall;
int callVideoPlay(void* entry, const char* name, int arg2, int arg3);
}

namespace {

const char TITLE[] = "[Heronmere]Lanternfield ~Amber Tide~";
const char PRODUCT_NAME_PATH[] = "\\StringFileInfo\\041104b0\\ProductName";

// ---- recording message boxes -------------------------------------------

struct Box {
    bool wide;
    HWND owner;
    bool nullText;
    std::string text;      // narrow boxes
    std::string caption;
    std::wstring wideText;  // wide boxes
    std::wstring wideCaption;
    UINT type;
};
std::vector<Box> boxes;
int nextAnswer = IDOK;

using MessageBoxAFn = int(WINAPI*)(HWND, LPCSTR, LPCSTR, UINT);
using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
MessageBoxAFn realMessageBoxA = nullptr;
MessageBoxWFn realMessageBoxW = nullptr;

int WINAPI fakeMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    boxes.push_back({false, owner, text == nullptr, text ? text : "", caption ? caption : "", {}, {}, type});
    return nextAnswer;
}

int WINAPI fakeMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    boxes.push_back({true, owner, text == nullptr, {}, {}, text ? text : L"", caption ? caption : L"", type});
    return nextAnswer;
}

// ---- the program's own version block ------------------------------------

std::vector<char> versionBlock;

struct Answer {
    BOOL result;
    void* buffer;
    UINT length;
};

Answer query(const void* block, const char* subBlock)
{
    Answer a{FALSE, reinterpret_cast<void*>(0x1111), 0x2222};
    a.result = VerQueryValueA(block, subBlock, &a.buffer, &a.length);
    return a;
}

// Queries the title hook must leave to version.dll, answered before the hook
// exists and asked again through it.
struct PassThrough {
    const char* label;
    const char* subBlock;
    bool nullBlock;
    Answer before;
};
PassThrough passThroughs[] = {
    {"product version", "\\StringFileInfo\\041104b0\\ProductVersion", false, {}},
    {"product name without backslash", "ProductName", false, {}},
    {"longer name", "\\StringFileInfo\\041104b0\\ProductNameX", false, {}},
    {"root", "\\", false, {}},
    {"translation table", "\\VarFileInfo\\Translation", false, {}},
    {"product version, null block", "\\StringFileInfo\\041104b0\\ProductVersion", true, {}},
};

class HostHooks : public ::testing::Environment {
public:
    void SetUp() override
    {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, sizeof path);
        DWORD size = GetFileVersionInfoSizeA(path, nullptr);
        ASSERT_NE(size, 0u);
        versionBlock.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, versionBlock.data()));
        for (auto& p : passThroughs)
            p.before = query(p.nullBlock ? nullptr : versionBlock.data(), p.subBlock);

        HMODULE user32 = GetModuleHandleA("user32.dll");
        realMessageBoxA = reinterpret_cast<MessageBoxAFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxA")));
        realMessageBoxW = reinterpret_cast<MessageBoxWFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
        ASSERT_EQ(DetourTransactionBegin(), 0);
        ASSERT_EQ(DetourAttach(&realMessageBoxA, &fakeMessageBoxA), 0);
        ASSERT_EQ(DetourAttach(&realMessageBoxW, &fakeMessageBoxW), 0);
        ASSERT_EQ(DetourTransactionCommit(), 0);

        installTitleHook();
        installQuitPromptHook();
        installMovieHook(GetModuleHandleA(nullptr));
    }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HostHooks);

// ---- title ---------------------------------------------------------------

// First in this file: the title is filled by whichever of these threads gets
// there first, and the others must wait for it rather than see it half made.
TEST(TitleHook, ConcurrentFirstQueriesShareOneFill)
{
    constexpr int THREADS = 8;
    std::atomic<bool> go{false};
    Answer answers[THREADS];
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            answers[i] = query(nullptr, PRODUCT_NAME_PATH);
        });
    go = true;
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(answers[i].result, TRUE) << "thread " << i;
        EXPECT_EQ(answers[i].buffer, answers[0].buffer) << "thread " << i;
        EXPECT_EQ(answers[i].length, sizeof TITLE) << "thread " << i;
    }
    ASSERT_NE(answers[0].buffer, nullptr);
    EXPECT_EQ(std::memcmp(answers[0].buffer, TITLE, sizeof TITLE), 0);
}

TEST(TitleHook, EveryProductNameQueryGetsTheTitle)
{
    struct Case {
        const char* label;
        const char* subBlock;
        bool nullBlock;
    } cases[] = {
        {"Japanese block", PRODUCT_NAME_PATH, false},
        {"lower case", "\\stringfileinfo\\041104b0\\productname", false},
        {"English block absent from the file", "\\StringFileInfo\\040904b0\\ProductName", false},
        {"name alone", "\\ProductName", false},
        {"no version block at all", PRODUCT_NAME_PATH, true},
    };
    const TitleTextBytes& title = getTitleText();
    ASSERT_EQ(title.size(), sizeof TITLE) << "the title is ASCII in every code page, plus its zero";
    for (const auto& c : cases) {
        Answer a = query(c.nullBlock ? nullptr : versionBlock.data(), c.subBlock);
        EXPECT_EQ(a.result, TRUE) << c.label;
        EXPECT_EQ(a.buffer, title.data()) << c.label;
        EXPECT_EQ(a.length, sizeof TITLE) << c.label;
        EXPECT_STREQ(static_cast<const char*>(a.buffer), TITLE) << c.label;
    }
}

TEST(TitleHook, OtherQueriesGetVersionDllsOwnAnswer)
{
    for (const auto& p : passThroughs) {
        Answer now = query(p.nullBlock ? nullptr : versionBlock.data(), p.subBlock);
        EXPECT_EQ(now.result, p.before.result) << p.label;
        EXPECT_EQ(now.buffer, p.before.buffer) << p.label;
        EXPECT_EQ(now.length, p.before.length) << p.label;
    }
    // The file's own product version really is read from its block.
    Answer version = query(versionBlock.data(), passThroughs[0].subBlock);
    ASSERT_EQ(version.result, TRUE);
    EXPECT_STREQ(static_cast<const char*>(version.buffer), "1.2.3");
}

TEST(TitleHook, NullOutputs)
{
    // No place for the pointer: version.dll answers, here FALSE for a null
    // block, and the length is left alone.
    UINT length = 0x2222;
    EXPECT_EQ(VerQueryValueA(nullptr, PRODUCT_NAME_PATH, nullptr, &length), FALSE);
    EXPECT_EQ(length, 0x2222u);

    // No place for the length: the pointer alone.
    void* buffer = nullptr;
    EXPECT_EQ(VerQueryValueA(versionBlock.data(), PRODUCT_NAME_PATH, &buffer, nullptr), TRUE);
    EXPECT_EQ(buffer, getTitleText().data());
}

TEST(TitleHook, LeavesLastErrorAlone)
{
    SetLastError(0xC0DE1234);
    Answer a = query(nullptr, PRODUCT_NAME_PATH);
    EXPECT_EQ(a.result, TRUE);
    EXPECT_EQ(GetLastError(), 0xC0DE1234u);
}

TEST(TitleText, BuiltFromTheConversionOrTheFallback)
{
    struct Case {
        const char* label;
        WideToAnsiFn convert;
        std::string expected;
    } cases[] = {
        {"conversion fails", [](const wchar_t*, char*, int) { return 0; }, std::string("belquin_tw")},
        {"conversion reports a negative size", [](const wchar_t*, char*, int) { return -1; },
         std::string("belquin_tw")},
        {"short code page form",
         [](const wchar_t*, char* out, int size) {
             if (out)
                 std::memcpy(out, "abc", size < 4 ? size : 4);
             return 4;
         },
         std::string("abc\0", 4)},
        {"conversion fills less than it asked for",
         [](const wchar_t*, char* out, int) {
             if (out)
                 out[0] = 'x';
             return 3;
         },
         std::string("x\0\0", 3)},
    };
    for (const auto& c : cases) {
        TitleTextBytes text = makeTitleText(c.convert);
        EXPECT_EQ(text, c.expected) << c.label;
        EXPECT_EQ(text.c_str()[text.size()], '\0') << c.label << ": a zero byte follows the counted bytes";
    }
}

// ---- quit prompt -----------------------------------------------------------

const std::string QUESTION(reinterpret_cast<const char*>(QUIT_QUESTION), sizeof QUIT_QUESTION);
const HWND OWNER = reinterpret_cast<HWND>(0x00120034);

TEST(QuitPromptHook, QuitQuestionIsAskedInChineseWithTheHostsButtons)
{
    struct Case {
        const char* label;
        std::string text;
        UINT type;
        int answer;
    } cases[] = {
        {"question, yes", QUESTION, MB_YESNO | MB_ICONQUESTION, IDYES},
        {"question, no", QUESTION, MB_YESNO | MB_ICONQUESTION, IDNO},
        {"with full-width question mark, yes", QUESTION + "\x81\x48", MB_YESNO, IDYES},
        {"with full-width question mark, no, default second",
         QUESTION + "\x81\x48", MB_YESNO | MB_DEFBUTTON2, IDNO},
        {"OK/Cancel box keeps its buttons", QUESTION, MB_OKCANCEL | MB_ICONWARNING, IDCANCEL},
    };
    for (const auto& c : cases) {
        boxes.clear();
        nextAnswer = c.answer;
        SetLastError(0xC0DE0001);
        int got = MessageBoxA(OWNER, c.text.c_str(), "\x8F\x49\x97\xB9", c.type);
        EXPECT_EQ(got, c.answer) << c.label;
        EXPECT_EQ(GetLastError(), 0xC0DE0001u) << c.label;
        ASSERT_EQ(boxes.size(), 1u) << c.label;
        const Box& b = boxes[0];
        EXPECT_TRUE(b.wide) << c.label;
        EXPECT_EQ(b.owner, OWNER) << c.label;
        EXPECT_EQ(b.wideText, L"要退出游戏吗？") << c.label;
        EXPECT_EQ(b.wideCaption, L"提示") << c.label;
        EXPECT_EQ(b.type, c.type) << c.label;
    }
}

TEST(QuitPromptHook, AnyOtherTextIsTheHostsOwnBox)
{
    struct Case {
        const char* label;
        std::string text;
        bool nullText;
    } cases[] = {
        {"ASCII question mark", QUESTION + "?", false},
        {"line break", QUESTION + "\r\n", false},
        {"other text", "save failed", false},
        {"null text", "", true},
    };
    for (const auto& c : cases) {
        boxes.clear();
        nextAnswer = IDRETRY;
        int got = MessageBoxA(OWNER, c.nullText ? nullptr : c.text.c_str(), "caption", MB_RETRYCANCEL);
        EXPECT_EQ(got, IDRETRY) << c.label;
        ASSERT_EQ(boxes.size(), 1u) << c.label;
        const Box& b = boxes[0];
        EXPECT_FALSE(b.wide) << c.label;
        EXPECT_EQ(b.owner, OWNER) << c.label;
        EXPECT_EQ(b.nullText, c.nullText) << c.label;
        EXPECT_EQ(b.text, c.text) << c.label;
        EXPECT_EQ(b.caption, "caption") << c.label;
        EXPECT_EQ(b.type, static_cast<UINT>(MB_RETRYCANCEL)) << c.label;
    }
}

TEST(QuitPromptHook, SecondInstallationChangesNothing)
{
    installQuitPromptHook();
    boxes.clear();
    nextAnswer = IDNO;
    EXPECT_EQ(MessageBoxA(OWNER, QUESTION.c_str(), "", MB_YESNO), IDNO);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].wide);
    boxes.clear();
    MessageBoxA(OWNER, "other", "", MB_OK);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].wide);
}

// ---- opening movie ---------------------------------------------------------

void* videoPlayEntry()
{
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "PalVideoPlay"));
}

TEST(MovieHook, EngineGetsTheCallersFrameWithOnlyTheNameSwapped)
{
    static const char upper[] = "OPENING.WMV";
    static const char lower[] = "opening.wmv";
    static const char chinese[] = "OPENING_CHS.WMV";
    static const char inFolder[] = "movie\\OPENING.WMV";
    static const char other[] = "ENDING.WMV";
    struct Case {
        const char* label;
        const char* name;
        bool swapped;
    } cases[] = {
        {"upper case", upper, true},
        {"lower case", lower, true},
        {"already Chinese", chinese, false},
        {"in a folder", inFolder, false},
        {"other movie", other, false},
        {"null name", nullptr, false},
    };
    void* entry = videoPlayEntry();
    ASSERT_NE(entry, nullptr);
    for (const auto& c : cases) {
        seenName = reinterpret_cast<const char*>(0x1);
        SetLastError(0xC0DE0002);
        int result = callVideoPlay(entry, c.name, 0x7777, -3);
        EXPECT_EQ(GetLastError(), 0xC0DE0002u) << c.label;
        EXPECT_EQ(result, 0x5EEDF00D) << c.label;
        if (c.swapped) {
            EXPECT_STREQ(seenName, "OPENING_CHS.WMV") << c.label;
        } else {
            EXPECT_EQ(seenName, c.name) << c.label << ": the caller's own pointer";
        }
        EXPECT_EQ(seenArg2, 0x7777) << c.label;
        EXPECT_EQ(seenArg3, -3) << c.label;
        // Entered by a jump: the engine's return address is the caller's,
        // right below its arguments, and its own clean-up balances the stack.
        EXPECT_EQ(seenEsp, espBeforeCall - 4) << c.label;
        EXPECT_EQ(espAfterCall, espBeforeCall + 12) << c.label;
        EXPECT_EQ(seenEcx, 0x11111111u) << c.label;
        EXPECT_EQ(seenEdx, 0x22222222u) << c.label;
        EXPECT_EQ(seenEbx, 0x33333333u) << c.label;
        EXPECT_EQ(seenEsi, 0x44444444u) << c.label;
        EXPECT_EQ(seenEdi, 0x55555555u) << c.label;
    }
}

TEST(MovieHook, SecondInstallationChangesNothing)
{
    // Another install must not stack a second stand-in on the first, whose
    // trampoline would lead back into the stand-in.
    installMovieHook(GetModuleHandleA(nullptr));
    installMovieHook(nullptr);
    callVideoPlay(videoPlayEntry(), "Opening.Wmv", 1, 2);
    EXPECT_STREQ(seenName, "OPENING_CHS.WMV");
    EXPECT_EQ(espAfterCall, espBeforeCall + 12);
}

}  // namespace
