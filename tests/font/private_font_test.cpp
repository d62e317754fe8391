// loadPrivateFont / unloadPrivateFont against the real file system and GDI,
// once per ANSI code page (936 and 1252).
#include <gtest/gtest.h>

#include <windows.h>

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

struct LoadCase {
    const char* label;
    const wchar_t* file;
    // Expected face on code page 936 and on 1252; nullopt: not registered.
    std::optional<std::string> face936;
    std::optional<std::string> face1252;
    // The family GDI reports for a font asked for by that face (a full name
    // realises the font under its family name).
    const char* realizedAs = nullptr;
    // Wine, with English as the system's language, names a family after the
    // first English family record even when it is empty; no request then
    // reaches the font, whatever the module asks for.
    bool realizedOn1252 = true;
};

const std::string CHINESE_GBK = "\xB2\xE2\xCA\xD4\xBA\xDA\xCC\xE5";  // 测试黑体

class LoadFont : public ::testing::TestWithParam<LoadCase> {
protected:
    void SetUp() override { resetPrivateFont(); }
    void TearDown() override { unloadPrivateFont(); }
};

TEST_P(LoadFont, ReadsNameRegistersAndReleasesEverything)
{
    const LoadCase& c = GetParam();
    const std::optional<std::string>& face = GetACP() == 936 ? c.face936 : c.face1252;
    ASSERT_TRUE(GetACP() == 936 || GetACP() == 1252) << GetACP();

    EXPECT_TRUE(loadPrivateFont(c.file));
    EXPECT_EQ(privateFont.fileData, nullptr);
    EXPECT_EQ(privateFont.fileSize, 0u);
    if (face) {
        EXPECT_EQ(privateFont.registered, FONT_REGISTERED_MARK);
        EXPECT_EQ(std::string(privateFont.faceName), *face);
        // The point of the name: GDI gives the private font for it.
        const std::string realized = c.realizedAs ? c.realizedAs : *face;
        if (GetACP() == 936 || c.realizedOn1252) {
            EXPECT_EQ(realizedFace(privateFont.faceName), realized);
        }
    } else {
        EXPECT_EQ(privateFont.registered, 0);
        EXPECT_STREQ(privateFont.faceName, "");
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
        LoadCase{"full_name_first", L"fonts\\full_first.ttf", "Full Name First", "Full Name First", "Family Later"},
        LoadCase{"first_language_wins", L"fonts\\two_languages.ttf", "Japanese Entry", "Japanese Entry"},
        LoadCase{"zero_length_skipped", L"fonts\\zero_length.ttf", "After Empty", "After Empty", nullptr, false},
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
        LoadCase{"long_chinese_then_english", L"fonts\\long_chinese_english.ttf", "PalTest Hei", "PalTest Hei"}),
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
