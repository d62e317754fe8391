// The three font hooks called directly, with their slots pointing at gdi32,
// so GDI itself answers: the face, size and character set of each created
// font are read back, and glyph metrics are compared with GDI's own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "font/font.h"
#include "font/font_hooks.h"

namespace {

// The real gdi32 functions, whatever the slots hold.
CreateFontAFn realCreateFontA;
// Both are filled once in SetUpTestSuite from gdi32's own exports. The glyph tests use
// realGetGlyphOutlineA as the reference answer, and NestedCreateFont restores the CreateFontA slot
// from realCreateFontA.
GetGlyphOutlineAFn realGetGlyphOutlineA;

// Fixture shared by the hook tests. The slots and the height table are set once for the suite,
// while each test gets a fresh memory DC and an empty privateFont, so registration never carries
// over from one test to the next.
class FontHooks : public ::testing::Test {
protected:
    // Runs once before the suite's first test. With every slot aimed at gdi32, each hook's onward
    // call is answered by GDI itself, so what the tests read back is what GDI really created.
    static void SetUpTestSuite()
    {
        HMODULE gdi32 = GetModuleHandleA("gdi32.dll");
        // GetProcAddress returns a FARPROC; going through void* turns it into the typed pointer
        // the slots hold.
        realCreateFontA = reinterpret_cast<CreateFontAFn>(reinterpret_cast<void*>(GetProcAddress(gdi32, "CreateFontA")));
        realGetGlyphOutlineA = reinterpret_cast<GetGlyphOutlineAFn>(
            reinterpret_cast<void*>(GetProcAddress(gdi32, "GetGlyphOutlineA")));
        createFontASlot = realCreateFontA;
        getGlyphOutlineASlot = realGetGlyphOutlineA;
        createFontIndirectASlot = reinterpret_cast<CreateFontIndirectAFn>(
            reinterpret_cast<void*>(GetProcAddress(gdi32, "CreateFontIndirectA")));
        // Cleared first so only these two rows exist. The cases below read row 28 as height 36,
        // width 0 and weight 300, and row 14 as height 21. Any other request height, 20 or -28
        // among them, has no row.
        FontSizeTable->clear();
        FontSizeTable->emplace(28, FontSizeRule{0, 36, FW_LIGHT});
        FontSizeTable->emplace(14, FontSizeRule{0, 21, FW_LIGHT});
    }
    void SetUp() override
    {
        // Reset so a test starts unregistered until it calls registerTestFont.
        privateFont = PrivateFont{};
        dc = CreateCompatibleDC(nullptr);
    }
    void TearDown() override
    {
        DeleteDC(dc);
        // Called in every test, including those that never loaded the font, so the next test
        // starts without the private face.
        unloadPrivateFont();
    }
    void registerTestFont()
    {
        // An ASSERT inside a void helper only leaves the helper, so a failed load does not by
        // itself end the calling test.
        ASSERT_TRUE(loadPrivateFont(L"fonts\\basic.ttf"));
        ASSERT_STREQ(privateFont.faceName, "PalTest Sans");
    }
    HDC dc = nullptr;
};

struct Made {
    LOGFONTA asked{};     // GetObjectA: what the font was created with
    std::string realized;  // GetTextFaceA in a DC
    TEXTMETRICA tm{};
};

// Takes ownership of the font. It reads back the LOGFONTA the font was created with, then selects
// the font into dc to learn the face and metrics GDI actually realized. It reselects the previous
// object before deleting, so the font is no longer selected when it is deleted.
Made inspect(HDC dc, HFONT font)
{
    Made m;
    EXPECT_NE(font, nullptr);
    // GetObjectA returns the bytes it wrote, so a full LOGFONTA shows the handle really is a font.
    EXPECT_EQ(GetObjectA(font, sizeof m.asked, &m.asked), static_cast<int>(sizeof m.asked));
    HGDIOBJ old = SelectObject(dc, font);
    // Zeroed so realized stays empty if GetTextFaceA writes nothing.
    char face[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof face, face);
    m.realized = face;
    GetTextMetricsA(dc, &m.tm);
    SelectObject(dc, old);
    DeleteObject(font);
    return m;
}

// Calls the hook itself rather than a slot. Escapement, orientation, underline and strike-out are
// zero, and precision, quality and pitch are defaults, so only the fields the rules look at are
// left to the caller.
HFONT hookedCreateFont(int height, int width, int weight, DWORD italic, DWORD charSet, const char* face)
{
    return createFontAHook(height, width, 0, 0, weight, italic, 0, 0, charSet, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, face);
}

// Every case below expects this face to be replaced, by the private face or by SimHei, whatever
// the height.
const char JAPANESE_FACE[] = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ ゴシック

struct CreateCase {
    const char* label;
    bool registered;
    int height, width, weight;
    DWORD charSet;
    // expected request after the hook
    int outHeight, outWidth, outWeight;
    bool privateFace;
};

class CreateFontCases : public FontHooks, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateFontCases, RequestIsRewritten)
{
    const CreateCase& c = GetParam();
    if (c.registered)
        registerTestFont();
    // Italic is TRUE in every case, so the check below shows a field outside the rules passing
    // through unchanged.
    const Made m = inspect(dc, hookedCreateFont(c.height, c.width, c.weight, TRUE, c.charSet, JAPANESE_FACE));
    EXPECT_EQ(m.asked.lfHeight, c.outHeight);
    EXPECT_EQ(m.asked.lfWidth, c.outWidth);
    EXPECT_EQ(m.asked.lfWeight, c.outWeight);
    EXPECT_EQ(m.asked.lfItalic, TRUE);
    // The character set becomes ANSI_CHARSET whatever was asked: Shift-JIS, default, GB2312 and
    // OEM alike.
    EXPECT_EQ(m.asked.lfCharSet, ANSI_CHARSET);
    EXPECT_EQ(std::string(m.asked.lfFaceName), c.privateFace ? "PalTest Sans" : "SimHei");
    // A positive lfHeight asks for a cell height. With the private face realized, tmHeight
    // therefore equals the rewritten request, for example 36 for a request of 28.
    if (c.privateFace) {
        // GDI really draws with the private font, at the new height.
        EXPECT_EQ(m.realized, "PalTest Sans");
        EXPECT_EQ(m.tm.tmHeight, c.outHeight);
    }
    EXPECT_EQ(m.tm.tmCharSet, ANSI_CHARSET);
}

// Trace of the first case: the font is registered and 28 has a row, so 28, 12 and FW_BOLD become
// 36, 0 and 300, with the private face. A negative height is matched as its own value, so -28
// finds no row and keeps its size. Without registration even 28 keeps its size, width and weight;
// only the face and character set change.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFontCases,
    ::testing::Values(
        CreateCase{"h28_bold_w12_japanese", true, 28, 12, FW_BOLD, SHIFTJIS_CHARSET, 36, 0, 300, true},
        CreateCase{"h14", true, 14, 7, FW_NORMAL, DEFAULT_CHARSET, 21, 0, 300, true},
        CreateCase{"minus_28_is_another_height", true, -28, 12, FW_BOLD, SHIFTJIS_CHARSET, -28, 12, FW_BOLD, false},
        CreateCase{"other_height_gets_simhei", true, 20, 0, FW_NORMAL, GB2312_CHARSET, 20, 0, FW_NORMAL, false},
        CreateCase{"not_registered_28", false, 28, 12, FW_BOLD, SHIFTJIS_CHARSET, 28, 12, FW_BOLD, false},
        CreateCase{"not_registered_14", false, 14, 0, FW_NORMAL, OEM_CHARSET, 14, 0, FW_NORMAL, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Runs unregistered first, then registered. Registration made in the second pass stays until
// TearDown.
TEST_F(FontHooks, CreateFontIndirectWritesIntoCallersStructure)
{
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "not registered");
        if (registered)
            registerTestFont();
        LOGFONTA lf{};
        lf.lfHeight = 28;
        lf.lfWidth = 9;
        lf.lfWeight = FW_BOLD;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        strcpy(lf.lfFaceName, JAPANESE_FACE);
        // The hook is handed the caller's own structure. The checks on lf below show the new face
        // and character set written into it.
        const Made m = inspect(dc, createFontIndirectAHook(&lf));
        const std::string face = registered ? "PalTest Sans" : "SimHei";
        EXPECT_EQ(lf.lfCharSet, ANSI_CHARSET);
        EXPECT_EQ(std::string(lf.lfFaceName), face);
        // No height rule here: the size passes as the caller set it.
        EXPECT_EQ(lf.lfHeight, 28);
        EXPECT_EQ(m.asked.lfHeight, 28);
        EXPECT_EQ(m.asked.lfWidth, 9);
        EXPECT_EQ(m.asked.lfWeight, FW_BOLD);
        EXPECT_EQ(m.asked.lfCharSet, ANSI_CHARSET);
        EXPECT_EQ(std::string(m.asked.lfFaceName), face);
        if (registered) {
            EXPECT_EQ(m.realized, "PalTest Sans");
        }
    }
}

// The caller's structure sits in a page made read-only before the hook runs, so the request can
// only be rewritten in a copy.
TEST_F(FontHooks, CreateFontIndirectWithReadOnlyStructureUsesACopy)
{
    registerTestFont();
    // VirtualAlloc commits zeroed memory, so every field not set below is zero.
    auto* page = static_cast<LOGFONTA*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(page, nullptr);
    page->lfHeight = 30;
    page->lfCharSet = SHIFTJIS_CHARSET;
    strcpy(page->lfFaceName, JAPANESE_FACE);
    DWORD old = 0;
    // From here on, a write through page raises an access violation and ends the test process.
    ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
    const Made m = inspect(dc, createFontIndirectAHook(page));
    EXPECT_EQ(m.asked.lfCharSet, ANSI_CHARSET);
    EXPECT_STREQ(m.asked.lfFaceName, "PalTest Sans");
    EXPECT_EQ(m.asked.lfHeight, 30);
    // The caller's structure still holds exactly what it was given.
    EXPECT_EQ(page->lfCharSet, SHIFTJIS_CHARSET);
    EXPECT_STREQ(page->lfFaceName, JAPANESE_FACE);
    VirtualFree(page, 0, MEM_RELEASE);
}

// A null structure has no face to rewrite. The hook's result and last error must match a direct
// call to the slot, which holds gdi32's CreateFontIndirectA.
TEST_F(FontHooks, CreateFontIndirectPassesNullOn)
{
    // The same sentinel goes in before both calls, so an error left untouched by the function also
    // compares equal.
    SetLastError(0xdeadbeef);
    const HFONT real = createFontIndirectASlot(nullptr);
    const DWORD realError = GetLastError();
    SetLastError(0xdeadbeef);
    EXPECT_EQ(createFontIndirectAHook(nullptr), real);
    EXPECT_EQ(GetLastError(), realError);
}

// ---- CreateFontA reaching CreateFontIndirectA ---------------------------

// gdi32's CreateFontA on Windows makes a LOGFONTA and calls
// CreateFontIndirectA with it, so with both hooked the CreateFontA hook's
// request meets the CreateFontIndirectA hook. This stand-in does the same,
// and a recorder in the CreateFontIndirectA slot sees what reaches GDI.
CreateFontIndirectAFn realCreateFontIndirectA;
// The last request the recorder passed on to GDI; each call overwrites it.
LOGFONTA reachedGdi;
int gdiCalls;
HANDLE standInEntered, otherThreadDone;  // for the test with a second thread

// Sits in the CreateFontIndirectA slot. It counts the call, copies the request that reached it and
// forwards it unchanged to gdi32.
HFONT WINAPI recordingCreateFontIndirectA(const LOGFONTA* lf)
{
    ++gdiCalls;
    reachedGdi = *lf;
    return realCreateFontIndirectA(lf);
}

// Sits in the CreateFontA slot. Like gdi32's CreateFontA, it packs the arguments into a LOGFONTA,
// then calls createFontIndirectAHook directly, so the outer hook's request passes through the
// inner hook before reaching the recorder.
HFONT WINAPI createFontAThroughIndirect(int height, int width, int escapement, int orientation, int weight,
                                        DWORD italic, DWORD underline, DWORD strikeOut, DWORD charSet,
                                        DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                                        DWORD pitchAndFamily, LPCSTR face)
{
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // strncpy stops at LF_FACESIZE - 1 and lf{} zeroed the last byte, so the name is always
    // terminated. A null face leaves it empty.
    if (face)
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    // Set only in the two-thread test. It signals that this thread is inside CreateFontA and
    // blocks until the other thread is done, with the signal and the wait made in one call.
    if (standInEntered) {
        SignalObjectAndWait(standInEntered, otherThreadDone, INFINITE, FALSE);
    }
    const HFONT font = createFontIndirectAHook(&lf);
    SetLastError(0x1234);  // what the real function leaves must reach the caller
    return font;
}

class NestedCreateFont : public FontHooks {
protected:
    void SetUp() override
    {
        FontHooks::SetUp();
        // Saved before the slot is replaced. It holds gdi32's function here, put there by
        // SetUpTestSuite.
        realCreateFontIndirectA = createFontIndirectASlot;
        createFontIndirectASlot = recordingCreateFontIndirectA;
        createFontASlot = createFontAThroughIndirect;
        gdiCalls = 0;
    }
    void TearDown() override
    {
        // The slots are shared by every suite in the process, so both go back to gdi32 before the
        // base teardown runs.
        createFontIndirectASlot = realCreateFontIndirectA;
        createFontASlot = realCreateFontA;
        FontHooks::TearDown();
    }
};

TEST_F(NestedCreateFont, RulesApplyOnceWhenCreateFontAReachesCreateFontIndirectA)
{
    struct Case {
        const char* label;
        bool registered;
        int height;
        int outHeight, outWeight;
        const char* face;
    } cases[] = {
        // Without the guard the inner hook would put the private face on a
        // height the size table has no row for.
        {"height_without_row_stays_simhei", true, 12, 12, FW_BOLD, "SimHei"},
        {"height_28_once", true, 28, 36, FW_LIGHT, "PalTest Sans"},
        {"not_registered", false, 28, 28, FW_BOLD, "SimHei"},
        {"registered_again", true, 14, 21, FW_LIGHT, "PalTest Sans"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Registration carries over from the previous case, so the font is loaded only when
        // missing.
        if (c.registered && !privateFont.registered)
            registerTestFont();
        if (!c.registered)
            unloadPrivateFont();
        gdiCalls = 0;
        SetLastError(0xdeadbeef);
        const HFONT font = hookedCreateFont(c.height, 12, FW_BOLD, FALSE, SHIFTJIS_CHARSET, JAPANESE_FACE);
        EXPECT_EQ(GetLastError(), 0x1234u);
        EXPECT_EQ(gdiCalls, 1);
        // In height_28_once, the outer hook turns 28 and FW_BOLD into 36 and FW_LIGHT, and that is
        // the request GDI sees. At 12, which has no row, size and weight stay as asked.
        EXPECT_EQ(reachedGdi.lfHeight, c.outHeight);
        EXPECT_EQ(reachedGdi.lfWeight, c.outWeight);
        EXPECT_EQ(reachedGdi.lfCharSet, ANSI_CHARSET);
        EXPECT_STREQ(reachedGdi.lfFaceName, c.face);
        const Made m = inspect(dc, font);
        EXPECT_STREQ(m.asked.lfFaceName, c.face);
    }
    // Out of CreateFontA again, a CreateFontIndirectA of the thread gets its
    // rules.
    LOGFONTA lf{};
    // After the last case the font is still registered. Outside CreateFontA, the indirect hook
    // again replaces the face, even at a height with no row.
    lf.lfHeight = 12;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    std::strcpy(lf.lfFaceName, JAPANESE_FACE);
    DeleteObject(createFontIndirectAHook(&lf));
    EXPECT_STREQ(reachedGdi.lfFaceName, "PalTest Sans");
    EXPECT_EQ(reachedGdi.lfCharSet, ANSI_CHARSET);
}

TEST_F(NestedCreateFont, AnotherThreadInsideCreateFontADoesNotExemptThisOne)
{
    registerTestFont();
    // Auto-reset events, created unsignaled.
    standInEntered = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    otherThreadDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Height 12 has no row, so the other thread's request is expected to reach GDI with SimHei.
    std::thread inside([] { DeleteObject(hookedCreateFont(12, 0, FW_NORMAL, FALSE, SHIFTJIS_CHARSET, JAPANESE_FACE)); });
    // The other thread now waits inside the real CreateFontA.
    ASSERT_EQ(WaitForSingleObject(standInEntered, 60000), WAIT_OBJECT_0);
    LOGFONTA lf{};
    lf.lfHeight = 12;
    std::strcpy(lf.lfFaceName, JAPANESE_FACE);
    // lfCharSet is left 0, which is ANSI_CHARSET. This thread is not inside CreateFontA, so the
    // rules apply to it.
    DeleteObject(createFontIndirectAHook(&lf));
    // Copied now, because the other thread's inner call overwrites reachedGdi once it resumes.
    const LOGFONTA mine = reachedGdi;
    HANDLE entered = standInEntered;
    standInEntered = nullptr;  // later stand-in calls do not wait
    SetEvent(otherThreadDone);
    inside.join();
    EXPECT_STREQ(mine.lfFaceName, "PalTest Sans");
    EXPECT_STREQ(reachedGdi.lfFaceName, "SimHei");  // the other thread's, passed through
    CloseHandle(entered);
    CloseHandle(otherThreadDone);
}

// ---- glyph origin ----------------------------------------------------------

struct Glyph {
    DWORD result;
    GLYPHMETRICS gm;
};

// Each MAT2 entry is a FIXED written as fraction then integer part, so {0, 1} is 1.0 and {0, 0} is
// 0: no transformation.
const MAT2 IDENTITY{{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Asks for 'A', or for glyph index 2 when the format uses indices. A size query passes size 0 and
// a null buffer, so GDI returns only the bytes needed. A fetch passes a 64 KiB buffer that every
// call shares.
Glyph glyph(GetGlyphOutlineAFn fn, HDC dc, UINT format, bool fetch)
{
    static BYTE buffer[1 << 16];
    Glyph g{};
    // The real and hooked calls start from the same filled bytes. A field neither call writes
    // still compares equal, and a field written as 0 cannot pass by chance.
    memset(&g.gm, 0x5A, sizeof g.gm);
    // With GGO_GLYPH_INDEX the code is a glyph index: 2 is the test font's box.
    const UINT code = format & GGO_GLYPH_INDEX ? 2 : 'A';
    g.result = fn(dc, code, format, &g.gm, fetch ? sizeof buffer : 0, fetch ? buffer : nullptr, &IDENTITY);
    return g;
}

// Selects the private test font at a request height and returns tmHeight.
LONG selectAt(HDC dc, int height, HFONT* font)
{
    *font = realCreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "PalTest Sans");
    // The font created above bypasses the hooks, so GDI gets the height as asked. The font it
    // replaces in the DC is deleted, so each call frees the one selected before.
    DeleteObject(SelectObject(dc, *font));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    return tm.tmHeight;
}

struct FormatCase {
    const char* label;
    UINT format;
    bool raised;  // at tmHeight 34 or more
};

class GlyphFormats : public FontHooks, public ::testing::WithParamInterface<FormatCase> {};

// Selects the private font at request heights 30 to 40 and compares the hook with gdi32 at each,
// both as a size query and as a fetch. Only the origin's y may differ: by 2 for raised formats
// once tmHeight is 34 or more.
TEST_P(GlyphFormats, OriginRaisedOnlyForPlainBitmapsOfTallFonts)
{
    registerTestFont();
    const FormatCase& c = GetParam();
    bool saw33 = false, saw34 = false;
    // Request heights do not map one to one onto tmHeight, so saw33 and saw34 confirm that both
    // sides of the threshold were met.
    for (int height = 30; height <= 40; ++height) {
        HFONT font;
        const LONG tmHeight = selectAt(dc, height, &font);
        saw33 |= tmHeight == 33;
        saw34 |= tmHeight == 34;
        SCOPED_TRACE("tmHeight " + std::to_string(tmHeight));
        for (bool fetch : {false, true}) {
            SCOPED_TRACE(fetch ? "fetching the data" : "size query");
            // The same value goes in before both calls, so their last errors can be compared.
            SetLastError(0x1234);
            const Glyph want = glyph(realGetGlyphOutlineA, dc, c.format, fetch);
            const DWORD wantError = GetLastError();
            SetLastError(0x1234);
            const Glyph got = glyph(getGlyphOutlineAHook, dc, c.format, fetch);
            EXPECT_EQ(GetLastError(), wantError);
            // Without a real answer the comparisons below mean nothing, so the test stops here.
            ASSERT_NE(want.result, GDI_ERROR);
            EXPECT_EQ(got.result, want.result);
            // For example, gray8 at tmHeight 33 expects a raise of 0 and at tmHeight 34 a raise of
            // 2. Metrics, native and bezier never get one.
            const LONG raise = c.raised && tmHeight >= 34 ? 2 : 0;
            EXPECT_EQ(got.gm.gmptGlyphOrigin.y, want.gm.gmptGlyphOrigin.y + raise);
            EXPECT_EQ(got.gm.gmptGlyphOrigin.x, want.gm.gmptGlyphOrigin.x);
            EXPECT_EQ(got.gm.gmBlackBoxX, want.gm.gmBlackBoxX);
            EXPECT_EQ(got.gm.gmBlackBoxY, want.gm.gmBlackBoxY);
            EXPECT_EQ(got.gm.gmCellIncX, want.gm.gmCellIncX);
        }
    }
    EXPECT_TRUE(saw33 && saw34) << "the heights tried did not straddle tmHeight 33/34";
}

// The four plain bitmap formats are raised. Adding GGO_GLYPH_INDEX or GGO_UNHINTED to a bitmap
// format turns the raise off.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlyphFormats,
    ::testing::Values(FormatCase{"bitmap", GGO_BITMAP, true},
                      FormatCase{"gray2", GGO_GRAY2_BITMAP, true},
                      FormatCase{"gray4", GGO_GRAY4_BITMAP, true},
                      FormatCase{"gray8", GGO_GRAY8_BITMAP, true},
                      FormatCase{"metrics", GGO_METRICS, false},
                      FormatCase{"native", GGO_NATIVE, false},
                      FormatCase{"bezier", GGO_BEZIER, false},
                      FormatCase{"gray8_glyph_index", GGO_GRAY8_BITMAP | GGO_GLYPH_INDEX, false},
                      FormatCase{"bitmap_unhinted", GGO_BITMAP | GGO_UNHINTED, false}),
    [](const auto& info) { return std::string(info.param.label); });

// A caller that sizes its buffer from a query and then fetches must see one origin. At tmHeight 34
// or more, both calls carry the raise.
TEST_F(FontHooks, SizeQueryAndBitmapReportTheSameOrigin)
{
    registerTestFont();
    HFONT font;
    // Request 36 must give tmHeight 34 or more, or no raise would apply and the comparison would
    // show nothing.
    ASSERT_GE(selectAt(dc, 36, &font), 34);
    const Glyph query = glyph(getGlyphOutlineAHook, dc, GGO_GRAY8_BITMAP, false);
    const Glyph bitmap = glyph(getGlyphOutlineAHook, dc, GGO_GRAY8_BITMAP, true);
    EXPECT_EQ(query.gm.gmptGlyphOrigin.y, bitmap.gm.gmptGlyphOrigin.y);
    EXPECT_EQ(query.result, bitmap.result);
}

TEST_F(FontHooks, FailingCallAndNullMetricsPassThrough)
{
    registerTestFont();
    HFONT font;
    ASSERT_GE(selectAt(dc, 36, &font), 34);
    // A format GDI does not know fails; the metrics are as GDI left them.
    const Glyph want = glyph(realGetGlyphOutlineA, dc, 0x7F, true);
    const Glyph got = glyph(getGlyphOutlineAHook, dc, 0x7F, true);
    ASSERT_EQ(want.result, GDI_ERROR);
    EXPECT_EQ(got.result, GDI_ERROR);
    // The whole structure is compared: after a failed call, the hook must leave GDI's prefilled
    // metrics exactly as they were, origin included.
    EXPECT_EQ(memcmp(&got.gm, &want.gm, sizeof got.gm), 0);

    BYTE buffer[4096];
    // A null metrics pointer: the result must match GDI's, with nothing written through the
    // pointer.
    const DWORD real = realGetGlyphOutlineA(dc, 'A', GGO_GRAY8_BITMAP, nullptr, sizeof buffer, buffer, &IDENTITY);
    EXPECT_EQ(getGlyphOutlineAHook(dc, 'A', GGO_GRAY8_BITMAP, nullptr, sizeof buffer, buffer, &IDENTITY), real);
}

}  // namespace
