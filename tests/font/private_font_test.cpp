// loadPrivateFont / unloadPrivateFont against the real file system and GDI,
// once per ANSI code page (936 and 1252).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "font/font.h"

namespace {

void resetPrivateFont() { privateFont = PrivateFont{}; }

// True when no handle to the file is open any more: an open without any
// sharing succeeds only then.
bool openExclusively(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

// The face GDI actually selects for a request of this face name. Each call
// asks for another height: Wine keeps recently used fonts in a cache keyed
// by the whole request and would answer from it.
std::string realizedFace(const char* face)
{
    static int height = -20;
    HFONT font = CreateFontA(--height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    char name[LF_FACESIZE] = {};
    GetTextFaceA(dc, sizeof name, name);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    return name;
}

// Why a font read whole is not registered.
enum class Refusal { None, Name, Gdi, NotRealized };

Refusal refusalOf(const PrivateFontReport& r)
{
    if (privateFont.registered)
        return Refusal::None;
    if (r.nameStatus != FaceNameStatus::Found)
        return Refusal::Name;
    return r.fontsAdded <= 0 ? Refusal::Gdi : Refusal::NotRealized;
}

struct LoadCase {
    const char* label;
    const wchar_t* file;
    // Expected face on code page 936 and on 1252; nullopt: not registered.
    std::optional<std::string> face936;
    std::optional<std::string> face1252;
    // The family GDI reports for a font asked for by that face (a full name
    // realises the font under its family name).
    const char* realizedAs = nullptr;
    Refusal refusal = Refusal::Name;  // when not registered
    uint32_t attempts = 1;            // faces asked of GDI, when registered
};

const std::string CHINESE_GBK = "\xB2\xE2\xCA\xD4\xBA\xDA\xCC\xE5";  // 测试黑体

class FreshPrivateFont : public ::testing::Test {
protected:
    void SetUp() override { resetPrivateFont(); }
    void TearDown() override { unloadPrivateFont(); }
};

class LoadFont : public FreshPrivateFont, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFont, RegistersOnlyWhatGdiRealizesAndReleasesEverything)
{
    const LoadCase& c = GetParam();
    const std::optional<std::string>& face = GetACP() == 936 ? c.face936 : c.face1252;
    ASSERT_TRUE(GetACP() == 936 || GetACP() == 1252) << GetACP();

    EXPECT_TRUE(loadPrivateFont(c.file));
    EXPECT_EQ(privateFont.fileData, nullptr);
    EXPECT_EQ(privateFont.fileSize, 0u);
    const PrivateFontReport& r = privateFontReport;
    EXPECT_TRUE(r.read);
    if (face) {
        EXPECT_EQ(privateFont.registered, FONT_REGISTERED_MARK);
        EXPECT_EQ(std::string(privateFont.faceName), *face);
        EXPECT_GT(r.fontsAdded, 0);
        EXPECT_EQ(r.attemptCount, c.attempts);
        // The point of the name: GDI gives the private font for it.
        EXPECT_EQ(realizedFace(privateFont.faceName), c.realizedAs ? c.realizedAs : *face);
    } else {
        EXPECT_EQ(privateFont.registered, 0);
        EXPECT_STREQ(privateFont.faceName, "");
        EXPECT_EQ(refusalOf(r), c.refusal);
        EXPECT_TRUE(openExclusively(c.file)) << "a handle to the font file stayed open";
    }
    unloadPrivateFont();
    EXPECT_EQ(privateFont.registered, 0);
    EXPECT_TRUE(openExclusively(c.file)) << "a handle to the font file stayed open";
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadFont,
    ::testing::Values(
        LoadCase{"plain_family", L"fonts\\basic.ttf", "PalTest Sans", "PalTest Sans"},
        LoadCase{"mac_family_first", L"fonts\\mac_first.ttf", "Win Family", "Win Family"},
        LoadCase{"family_before_full_name", L"fonts\\full_first.ttf", "Family Later", "Family Later"},
        LoadCase{"english_before_japanese", L"fonts\\two_languages.ttf", "English Entry", "English Entry"},
        // Wine, with English as the system's language, names the family
        // after the first English family record even when it is empty; no
        // request reaches the font then, and the module sees that.
        LoadCase{"zero_length_skipped", L"fonts\\zero_length.ttf", "After Empty", std::nullopt, nullptr,
                 Refusal::NotRealized},
        LoadCase{"no_qualifying_record", L"fonts\\no_qualifying.ttf", std::nullopt, std::nullopt},
        LoadCase{"name_table_at_end", L"fonts\\name_at_end.ttf", "Name At End", "Name At End"},
        LoadCase{"name_table_past_end", L"fonts\\name_past_end.ttf", std::nullopt, std::nullopt},
        LoadCase{"shorter_than_offset_table", L"fonts\\short.ttf", std::nullopt, std::nullopt},
        // Code page 1252 cannot carry the name; "????" would name no font.
        LoadCase{"chinese_name", L"fonts\\chinese.ttf", CHINESE_GBK, std::nullopt},
        // GDI knows a longer name by its first 31 characters.
        LoadCase{"long_ascii_first_31", L"fonts\\long_ascii.ttf", "An Extremely Long Family Name U",
                 "An Extremely Long Family Name U"},
        // 34 bytes in GBK: no prefix of it names the font.
        LoadCase{"long_chinese_only", L"fonts\\long_chinese.ttf", std::nullopt, std::nullopt},
        LoadCase{"long_chinese_then_english", L"fonts\\long_chinese_english.ttf", "PalTest Hei", "PalTest Hei"},
        // GDI does not know the font by its typographic family name, asked
        // for first; the family name after it is registered.
        LoadCase{"unrealized_name_gives_way", L"fonts\\typographic_first.ttf", "PalTest Trad", "PalTest Trad",
                 nullptr, Refusal::Name, 2},
        LoadCase{"no_name_gdi_realizes", L"fonts\\typographic_only.ttf", std::nullopt, std::nullopt, nullptr,
                 Refusal::NotRealized},
        LoadCase{"file_gdi_refuses", L"fonts\\names_only.ttf", std::nullopt, std::nullopt, nullptr, Refusal::Gdi}),
    [](const auto& info) { return std::string(info.param.label); });

// The fonts translators ship (scripts/fetch-fonts.sh): collections as they
// are, and the first font of one saved alone, whose naming table lists
// Traditional Chinese names, which GDI does not know it by here, first.
struct RealCase {
    const char* label;
    const wchar_t* file;
    const char* face;
    FontFileKind kind;
    uint32_t fonts;
};

class RealFont : public FreshPrivateFont, public ::testing::WithParamInterface<RealCase> {};

TEST_P(RealFont, IsRegisteredUnderANameGdiRealizesAndDraws)
{
    const RealCase& c = GetParam();
    ASSERT_TRUE(loadPrivateFont(c.file)) << "run scripts/fetch-fonts.sh (the font_real_files target)";
    const PrivateFontReport& r = privateFontReport;
    ASSERT_EQ(privateFont.registered, FONT_REGISTERED_MARK);
    EXPECT_STREQ(privateFont.faceName, c.face);
    EXPECT_EQ(r.layout.kind, c.kind);
    EXPECT_EQ(r.layout.fontCount, c.fonts);
    EXPECT_EQ(r.font, 0u);
    // Every font of the file, and Wine adds a vertical ("@") face for each
    // font with CJK glyphs.
    EXPECT_GE(r.fontsAdded, static_cast<int>(c.fonts));
    EXPECT_EQ(r.attemptCount, 1u);

    // Drawn in that font: the face GDI selects is one of its names, and it
    // has a glyph for a Chinese character.
    HFONT font = CreateFontA(36, 0, 0, 0, FW_LIGHT, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, privateFont.faceName);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    wchar_t realized[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, realized);
    WORD glyph = 0xFFFF;
    EXPECT_EQ(GetGlyphIndicesW(dc, L"\u4E2D", 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS), 1u);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    EXPECT_EQ(std::wstring(realized), std::wstring(r.attempts[0].realized));
    EXPECT_NE(glyph, 0xFFFF);
    char shown[3 * LF_FACESIZE] = {};
    WideCharToMultiByte(CP_UTF8, 0, realized, -1, shown, sizeof shown, nullptr, nullptr);
    std::printf("%s: asked for \"%s\", GDI draws \"%s\"\n", c.label, privateFont.faceName, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealFont,
    ::testing::Values(RealCase{"wqy_microhei_ttc", L"real\\wqy-microhei.ttc", "WenQuanYi Micro Hei",
                               FontFileKind::Collection, 2},
                      RealCase{"wqy_microhei_first_font_alone", L"real\\wqy-microhei-0.ttf", "WenQuanYi Micro Hei",
                               FontFileKind::Single, 1},
                      RealCase{"uming_ttc", L"real\\uming.ttc", "AR PL UMing CN", FontFileKind::Collection, 4}),
    [](const auto& info) { return std::string(info.param.label); });

class LoadFailure : public ::testing::Test {
protected:
    void SetUp() override { resetPrivateFont(); }
    void expectNothingLoaded()
    {
        EXPECT_EQ(privateFont.registered, 0);
        EXPECT_STREQ(privateFont.faceName, "");
        EXPECT_EQ(privateFont.fileData, nullptr);
        EXPECT_EQ(privateFont.fileSize, 0u);
    }
};

TEST_F(LoadFailure, MissingFile)
{
    EXPECT_FALSE(loadPrivateFont(L"fonts\\does_not_exist.ttf"));
    expectNothingLoaded();
    unloadPrivateFont();  // nothing registered: nothing to remove
    expectNothingLoaded();
}

TEST_F(LoadFailure, EmptyFileIsClosedAgain)
{
    const wchar_t* path = L"empty_font.ttf";
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_FALSE(loadPrivateFont(path));
    expectNothingLoaded();
    EXPECT_TRUE(openExclusively(path));
    DeleteFileW(path);
}

TEST_F(LoadFailure, FileHeldWithoutSharing)
{
    HANDLE h = CreateFileW(L"fonts\\basic.ttf", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(loadPrivateFont(L"fonts\\basic.ttf"));
    CloseHandle(h);
    expectNothingLoaded();
}

TEST_F(LoadFailure, DirectoryInsteadOfFile)
{
    EXPECT_FALSE(loadPrivateFont(L"fonts"));
    expectNothingLoaded();
}

// The attach sequence names the file relative to the current directory; the
// registration must still be removed when the directory has changed since.
TEST(PrivateFontRegistration, FaceIsUsableUntilUnloadEvenAfterDirectoryChange)
{
    resetPrivateFont();
    wchar_t start[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, start), 0u);
    ASSERT_TRUE(CopyFileW(L"fonts\\basic.ttf", L"FONT.TTF", FALSE));

    ASSERT_NE(realizedFace("PalTest Sans"), "PalTest Sans") << "the test font is known before registration";
    ASSERT_TRUE(loadPrivateFont(L"FONT.TTF"));
    ASSERT_EQ(privateFont.registered, FONT_REGISTERED_MARK);
    EXPECT_EQ(realizedFace(privateFont.faceName), "PalTest Sans");

    ASSERT_TRUE(SetCurrentDirectoryW(L"fonts"));
    unloadPrivateFont();
    EXPECT_TRUE(SetCurrentDirectoryW(start));
    EXPECT_EQ(privateFont.registered, 0);
    EXPECT_NE(realizedFace("PalTest Sans"), "PalTest Sans") << "the registration outlived the unload";
    EXPECT_TRUE(openExclusively(L"FONT.TTF"));
    EXPECT_TRUE(DeleteFileW(L"FONT.TTF"));
    // Unloading twice removes nothing more.
    unloadPrivateFont();
    EXPECT_EQ(privateFont.registered, 0);
}

}  // namespace
