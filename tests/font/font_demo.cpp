// Draws a few translated lines the way the game draws text: it asks for its
// font with CreateFontA (height 28, a Japanese face, SHIFTJIS_CHARSET), takes
// each glyph image from GetGlyphOutlineA and places it by the glyph origin.
// The left half is drawn before the font module is installed, the right
// half after loadPrivateFont("FONT.TTF") and installFontHooks(), so the same
// calls go through the hooks. Writes a 32-bit BMP and a text transcript.
//
//   font_demo OUT.bmp OUT.txt      (FONT.TTF in the current directory)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "font/font.h"

namespace {

const char* const LINES[] = {
    "「欢迎来到贝尔昆。」",
    "少女轻轻推开了图书馆的门。",
    "从今天起，这里就是你的家了。",
};
const char JAPANESE_FACE[] = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ ゴシック

// Each half is HALF_WIDTH pixels wide. The first baseline sits TOP pixels down and each later line
// LINE_HEIGHT below it. LEFT insets both the text and its guide inside a half.
constexpr int HALF_WIDTH = 520, LINE_HEIGHT = 48, TOP = 48, LEFT = 16;
// With three lines, HEIGHT = 48 + 48 * 3 + 16 = 208, so the last baseline at y 144 leaves 64 rows
// below it. WIDTH is 1040.
constexpr int WIDTH = 2 * HALF_WIDTH, HEIGHT = TOP + LINE_HEIGHT * 3 + 16;

// Goes from UTF-8 to UTF-16 to the process's ANSI code page, the bytes an A-suffixed GDI call
// takes. With -1 as the length, n counts the terminator, which n - 1 drops. A negative or zero m
// gives an empty string.
std::string toAnsi(const char* utf8)
{
    wchar_t wide[256];
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 256);
    char ansi[512];
    int m = WideCharToMultiByte(CP_ACP, 0, wide, n - 1, ansi, sizeof ansi, nullptr, nullptr);
    return std::string(ansi, m > 0 ? m : 0);
}

// White, opaque, row-major pixels, top row first, matching the top-down header that writeBmp
// writes.
struct Canvas {
    std::vector<uint32_t> pixels = std::vector<uint32_t>(WIDTH * HEIGHT, 0xFFFFFFFF);
    void blend(int x, int y, int coverage /* 0..64 */)
    {
        if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT)
            return;
        // Maps glyph coverage 0..64 to a grey level: 64 gives 0 (black), 32 gives 255 - 127 = 128,
        // 0 leaves white.
        const int v = 255 - coverage * 255 / 64;
        uint32_t& p = pixels[y * WIDTH + x];
        // Only the low (blue) byte of the old pixel is compared. Over a guide pixel 0xFFE0A0A0
        // that byte is 160, so weak coverage turns the guide into grey 160.
        const int old = p & 0xFF;
        // Keeps the darker value, so overlapping glyph boxes never lighten ink already drawn.
        const int c = v < old ? v : old;
        p = 0xFF000000u | c << 16 | c << 8 | c;
    }
    // No bounds check: callers pass rows 4 and the baselines, and x ranges inside the canvas.
    void rule(int x0, int x1, int y, uint32_t colour)
    {
        for (int x = x0; x < x1; ++x)
            pixels[y * WIDTH + x] = colour;
    }
};

// One line, glyph by glyph, as a game that composes its own text does.
void drawLine(HDC dc, Canvas& canvas, const std::string& text, int x, int baseline)
{
    // Large enough for any glyph bitmap asked for here, kept across calls so it is allocated once.
    static std::vector<BYTE> buffer(1 << 20);
    // MAT2 fields are FIXED {fract, value}, so {0, 1} is 1.0 and the matrix leaves glyphs
    // untransformed.
    const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    for (size_t i = 0; i < text.size(); ++i) {
        UINT code = static_cast<unsigned char>(text[i]);
        // A lead byte of the ANSI code page joins the next byte into one code, 0xLLTT, as
        // GetGlyphOutlineA expects. A lead byte at the very end is drawn alone.
        if (IsDBCSLeadByte(static_cast<BYTE>(code)) && i + 1 < text.size())
            code = code << 8 | static_cast<unsigned char>(text[++i]);
        GLYPHMETRICS gm{};
        const DWORD size = GetGlyphOutlineA(dc, code, GGO_GRAY8_BITMAP, &gm, static_cast<DWORD>(buffer.size()),
                                            buffer.data(), &identity);
        // A blank glyph such as a space returns size 0 and a failure returns GDI_ERROR. Neither
        // draws anything, but the pen still advances.
        if (size != GDI_ERROR && size > 0) {
            // Rows of a GGO_GRAY8_BITMAP are padded to four bytes: a 13-pixel-wide box has a pitch
            // of 16.
            const int pitch = (gm.gmBlackBoxX + 3) & ~3;
            for (UINT row = 0; row < gm.gmBlackBoxY; ++row)
                for (UINT col = 0; col < gm.gmBlackBoxX; ++col)
                    canvas.blend(x + gm.gmptGlyphOrigin.x + col, baseline - gm.gmptGlyphOrigin.y + row,
                                 buffer[row * pitch + col]);
        }
        // gm starts zeroed, so a failed glyph advances by 0.
        x += gm.gmCellIncX;
    }
}

void drawHalf(Canvas& canvas, int left, const char* label, FILE* log)
{
    // The same request in both halves, so any difference comes from the hooks installed in
    // between.
    HFONT font = CreateFontA(28, 12, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, JAPANESE_FACE);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    LOGFONTA lf{};
    GetObjectA(font, sizeof lf, &lf);
    char face[LF_FACESIZE] = {};
    // Reports the face of the font actually selected, which can differ from lf.lfFaceName, the
    // face asked for.
    GetTextFaceA(dc, sizeof face, face);
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    std::fprintf(log,
                 "[%s]\nCreateFontA(height 28, width 12, FW_BOLD, SHIFTJIS_CHARSET, %s)\n"
                 "  created: height %ld width %ld weight %ld charset %d face \"%s\"\n"
                 "  drawn with: \"%s\", tmHeight %ld, tmAscent %ld\n",
                 label, "Japanese face (Shift-JIS bytes)", lf.lfHeight, lf.lfWidth, lf.lfWeight, lf.lfCharSet, lf.lfFaceName, face,
                 tm.tmHeight, tm.tmAscent);
    // A blue bar along row 4 marks the extent of each half.
    canvas.rule(left, left + HALF_WIDTH, 4, 0xFF3060C0);
    for (int i = 0; i < 3; ++i) {
        const int baseline = TOP + LINE_HEIGHT * i;
        canvas.rule(left + LEFT, left + HALF_WIDTH - LEFT, baseline, 0xFFE0A0A0);  // baseline guide
        const std::string line = toAnsi(LINES[i]);
        drawLine(dc, canvas, line, left + LEFT, baseline);
        std::fprintf(log, "  line %d: %s\n", i + 1, line.c_str());
    }
    // The original font goes back into the DC before the DC and the created font are deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
}

bool writeBmp(const char* path, const Canvas& canvas)
{
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = WIDTH;
    info.biHeight = -HEIGHT;  // top-down
    info.biPlanes = 1;
    info.biBitCount = 32;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    // 14 + 40 header bytes plus 1040 * 208 * 4 pixel bytes. A 32-bit bitmap has no palette, so the
    // pixels start right after the headers.
    file.bfSize = file.bfOffBits + WIDTH * HEIGHT * 4;
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    std::fwrite(&file, sizeof file, 1, f);
    std::fwrite(&info, sizeof info, 1, f);
    std::fwrite(canvas.pixels.data(), 4, canvas.pixels.size(), f);
    return std::fclose(f) == 0;
}

}  // namespace

// Holds the rules that main adds, keyed by requested height, before installFontHooks runs.
Immortal<FontSizeMap> FontSizeTable;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: font_demo OUT.bmp OUT.txt\n");
        return 2;
    }
    FILE* log = std::fopen(argv[2], "wb");
    if (!log)
        return 1;
    std::fprintf(log, "ANSI code page %u\n", GetACP());
    Canvas canvas;
    drawHalf(canvas, 0, "without the patch", log);

    // The font is loaded and the rules added before the hooks are installed, and the right half is
    // drawn only after all three steps.
    const bool read = loadPrivateFont(L"FONT.TTF");
    // The height-28 key is the one drawHalf asks for. No call in this program asks for height 14.
    FontSizeTable->emplace(28, FontSizeRule{0, 36, FW_LIGHT});
    FontSizeTable->emplace(14, FontSizeRule{0, 21, FW_LIGHT});
    installFontHooks();
    std::fprintf(log, "loadPrivateFont(FONT.TTF): %s, registered %s, face \"%s\"\n", read ? "read" : "not read",
                 privateFont.registered ? "yes" : "no", privateFont.faceName);
    drawHalf(canvas, HALF_WIDTH, "with the font hooks", log);
    // The private font is released once both halves are drawn, before the bitmap is written.
    unloadPrivateFont();
    std::fclose(log);
    // The exit status is 0 only if the bitmap file was written and closed without error.
    return writeBmp(argv[1], canvas) ? 0 : 1;
}
