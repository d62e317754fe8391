// Font commands: CreateFontA, CreateFontIndirectA and GetGlyphOutlineA as a
// game calls them, with what GDI made of each request read back.
#include <windows.h>

#include <cstring>
#include <map>
#include <vector>

#include "game/commands.h"
#include "game/host_image.h"
#include "game/transcript.h"

namespace {

// Maps each font variable name to the font font_a or font_indirect created for it, including null
// when creation failed. Entries that are replaced are not deleted.
std::map<std::string, HFONT> fonts;
// One memory device context, created on first use and shared by the read-back, glyph and draw.
// Each user selects its own objects into it and puts back the ones it replaced.
HDC memoryDc()
{
    static HDC dc = CreateCompatibleDC(nullptr);
    return dc;
}

// Options both constructors accept. Each one sets one CreateFontA parameter, or the LOGFONTA field
// of the same meaning, and defaults to 0. "face" is read as text.
const std::vector<std::string> FONT_OPTIONS = {
    "height", "width", "escapement", "orientation", "weight", "italic", "underline",
    "strikeout", "charset", "outprecision", "clipprecision", "quality", "pitch", "face"};

// Reports height, width, weight, italic, charset and face under the given prefix. The face is
// given as raw bytes and also converted from the ANSI code page to UTF-8.
void addLogFont(Event& e, const char* prefix, const LOGFONTA& lf)
{
    std::string p = prefix;
    e.num((p + "height").c_str(), lf.lfHeight).num((p + "width").c_str(), lf.lfWidth);
    e.num((p + "weight").c_str(), lf.lfWeight).num((p + "italic").c_str(), lf.lfItalic);
    e.num((p + "charset").c_str(), lf.lfCharSet);
    // Bounded by LF_FACESIZE, so a face name that fills the array without a terminator is not read
    // past its end.
    size_t n = strnlen(lf.lfFaceName, LF_FACESIZE);
    e.bytes((p + "face").c_str(), lf.lfFaceName, n);
    e.text((p + "face_acp").c_str(), utf8FromAnsi(lf.lfFaceName, n));
}

// What GDI made: the LOGFONTA it keeps, and the face and metrics of the
// font once selected into a memory device context.
void addReadBack(Event& e, HFONT font)
{
    e.num("font", reinterpret_cast<uintptr_t>(font));
    // A failed creation reports only font 0.
    if (!font)
        return;
    // Zeroed first, so a failing GetObjectA leaves every reported field at zero, and object_ok is
    // false.
    LOGFONTA lf{};
    e.flag("object_ok", GetObjectA(font, sizeof lf, &lf) == sizeof lf);
    addLogFont(e, "object_", lf);
    HDC dc = memoryDc();
    HGDIOBJ old = SelectObject(dc, font);
    // One byte larger than the face array and zeroed, so strnlen always finds a terminator even if
    // GetTextFaceA writes nothing.
    char face[LF_FACESIZE + 1] = {};
    int n = GetTextFaceA(dc, sizeof face, face);
    e.bytes("dc_face", face, n > 0 ? strnlen(face, sizeof face) : 0);
    e.text("dc_face_acp", utf8FromAnsi(face, strnlen(face, sizeof face)));
    TEXTMETRICA tm{};
    // Metrics are reported only when GetTextMetricsA succeeds. Otherwise the tm_ fields are left
    // out.
    if (GetTextMetricsA(dc, &tm)) {
        e.num("tm_height", tm.tmHeight).num("tm_ascent", tm.tmAscent).num("tm_weight", tm.tmWeight);
        e.num("tm_avecharwidth", tm.tmAveCharWidth).num("tm_charset", tm.tmCharSet);
        e.num("tm_italic", tm.tmItalic);
    }
    // Puts the previous font back, so the shared device context does not keep this one selected.
    SelectObject(dc, old);
}

void fontA(const Command& c)
{
    c.expectArgs(1, 1);
    c.allowOptions(FONT_OPTIONS);
    std::string face = c.optionText("face", "");
    // Without a face option CreateFontA gets a null face pointer, while face="" passes an empty
    // string. These are two different requests.
    bool nullFace = !c.has("face");
    HFONT font = CreateFontA(
        c.option("height", 0), c.option("width", 0), c.option("escapement", 0),
        c.option("orientation", 0), c.option("weight", 0), c.option("italic", 0),
        c.option("underline", 0), c.option("strikeout", 0), c.option("charset", 0),
        c.option("outprecision", 0), c.option("clipprecision", 0), c.option("quality", 0),
        c.option("pitch", 0), nullFace ? nullptr : face.c_str());
    fonts[c.arg(0)] = font;
    Event e("font_a");
    e.text("var", c.arg(0));
    addReadBack(e, font);
    e.emit();
}

void fontIndirect(const Command& c)
{
    c.expectArgs(1, 1);
    c.allowOptions(FONT_OPTIONS);
    // Zeroed first. strncpy copies at most LF_FACESIZE-1 bytes, so the last byte stays 0 and
    // longer faces are cut short. Without a face option the face is empty, not null as in font_a.
    LOGFONTA lf{};
    lf.lfHeight = c.option("height", 0);
    lf.lfWidth = c.option("width", 0);
    lf.lfEscapement = c.option("escapement", 0);
    lf.lfOrientation = c.option("orientation", 0);
    lf.lfWeight = c.option("weight", 0);
    lf.lfItalic = c.option("italic", 0);
    lf.lfUnderline = c.option("underline", 0);
    lf.lfStrikeOut = c.option("strikeout", 0);
    // Byte fields keep only the low 8 bits of the option. Example: charset=0x180 stores 0x80.
    lf.lfCharSet = c.option("charset", 0);
    lf.lfOutPrecision = c.option("outprecision", 0);
    lf.lfClipPrecision = c.option("clipprecision", 0);
    lf.lfQuality = c.option("quality", 0);
    lf.lfPitchAndFamily = c.option("pitch", 0);
    std::string face = c.optionText("face", "");
    std::strncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectA(&lf);
    fonts[c.arg(0)] = font;
    Event e("font_indirect");
    e.text("var", c.arg(0));
    addLogFont(e, "caller_", lf);  // the caller's structure after the call
    addReadBack(e, font);
    e.emit();
}

void glyph(const Command& c)
{
    c.expectArgs(3, 3);
    c.allowOptions({"query", "nometrics"});
    auto it = fonts.find(c.arg(0));
    if (it == fonts.end())
        throw ScenarioError(c.line, "no font variable " + c.arg(0));
    UINT ch = c.u32(1), format = c.u32(2);
    // query passes size 0 and a null buffer, so GetGlyphOutlineA returns the size it needs.
    // nometrics passes a null GLYPHMETRICS pointer.
    bool query = c.option("query", 0) != 0, noMetrics = c.option("nometrics", 0) != 0;
    HDC dc = memoryDc();
    HGDIOBJ old = SelectObject(dc, it->second);
    // A 1 MiB buffer, allocated once and reused by every glyph command.
    static std::vector<unsigned char> buffer(1 << 20);
    GLYPHMETRICS gm;
    // Filled with a byte pattern, so any metric field GDI leaves unwritten shows that pattern.
    std::memset(&gm, 0xA5, sizeof gm);
    // Each FIXED is {fract, value}. {0, 1} is 1.0, so the diagonal holds 1.0 and the rest 0: the
    // identity transform.
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    DWORD result = GetGlyphOutlineA(dc, ch, format, noMetrics ? nullptr : &gm,
                                    query ? 0 : static_cast<DWORD>(buffer.size()),
                                    query ? nullptr : buffer.data(), &identity);
    // The previous font is restored before reporting.
    SelectObject(dc, old);
    Event e("glyph");
    e.text("var", c.arg(0)).num("char", ch).num("format", format).num("result", result);
    if (noMetrics) {
        e.null("metrics");
    } else {
        e.num("black_box_x", gm.gmBlackBoxX).num("black_box_y", gm.gmBlackBoxY);
        e.num("origin_x", gm.gmptGlyphOrigin.x).num("origin_y", gm.gmptGlyphOrigin.y);
        e.num("cell_inc_x", gm.gmCellIncX).num("cell_inc_y", gm.gmCellIncY);
    }
    e.emit();
}

// Draws script lines as a game does: each id is fetched through the script
// text routine (translated when the patch is in), then drawn with TextOutA
// in the font into a 24-bit bitmap, written to FILE as a BMP.
void draw(const Command& c)
{
    // Arguments: font variable, output file, then 1 to 30 script line ids.
    c.expectArgs(3, 32);
    auto it = fonts.find(c.arg(0));
    if (it == fonts.end())
        throw ScenarioError(c.line, "no font variable " + c.arg(0));
    std::vector<std::string> lines;
    for (size_t i = 2; i < c.args.size(); ++i) {
        ScriptTextRecord record;
        // Zeroed, so the text stays terminated if the routine writes nothing into it.
        std::memset(&record, 0, sizeof record);
        uint32_t args[2] = {0, 0};
        CallCheck check{};
        // The record's address and the line id go as the routine's first two values, with two zero
        // stacked words, as in script_text.
        callHostRoutine(scriptTextRoutineAddress(), reinterpret_cast<uintptr_t>(&record), c.u32(i), 2,
                        args, &check);
        // Takes the text up to its first NUL, or the whole field if it has none.
        lines.emplace_back(reinterpret_cast<const char*>(record.text),
                           strnlen(reinterpret_cast<const char*>(record.text), sizeof record.text));
    }
    // 48 pixels per line plus a 16-pixel margin. Example: 2 lines give a height of 112.
    const int width = 640, lineHeight = 48, height = lineHeight * static_cast<int>(lines.size()) + 16;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A positive height makes a bottom-up DIB, whose rows are already in BMP file order, so the
    // bits are written out unchanged.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HDC dc = memoryDc();
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, it->second);
    RECT all{0, 0, width, height};
    // White background. With transparent mode, TextOutA draws only the glyph pixels.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    for (size_t i = 0; i < lines.size(); ++i)
        TextOutA(dc, 8, 8 + lineHeight * static_cast<int>(i), lines[i].data(), static_cast<int>(lines[i].size()));
    // Flushes batched GDI drawing before the bits are read from memory.
    GdiFlush();
    // Rows are padded to 4 bytes. Here 640·3 = 1920 is already a multiple of 4, so stride is 1920
    // and size is 1920·height.
    const DWORD stride = (width * 3 + 3) & ~3u, size = stride * height;
    BITMAPFILEHEADER file{};
    // The BMP file signature.
    file.bfType = 0x4D42;
    // Pixels start right after the file header and the 40-byte info header. A 24-bit image has no
    // colour table.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + size;
    bool written = false;
    HANDLE out = CreateFileA(c.arg(1).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
        DWORD n = 0, total = 0;
        WriteFile(out, &file, sizeof file, &n, nullptr);
        total += n;
        WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &n, nullptr);
        total += n;
        WriteFile(out, bits, size, &n, nullptr);
        total += n;
        CloseHandle(out);
        // True only if every byte of the file was written. A failed or short write leaves it
        // false.
        written = total == file.bfSize;
    }
    // The bitmap is selected out before DeleteObject, since GDI does not delete a bitmap that is
    // still selected into a device context.
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    Event e("draw");
    e.text("var", c.arg(0)).bytes("file", c.arg(1).data(), c.arg(1).size());
    e.num("width", width).num("height", height).flag("written", written);
    std::vector<std::string> hex;
    // Lines are reported in hex, so the game's bytes pass through unchanged, whatever their
    // encoding.
    static const char digits[] = "0123456789abcdef";
    for (const std::string& l : lines) {
        std::string h;
        for (unsigned char b : l) {
            h += digits[b >> 4];
            h += digits[b & 15];
        }
        hex.push_back(h);
    }
    e.texts("lines_hex", hex).emit();
}

}  // namespace

bool runFontCommand(const Command& c)
{
    const std::string& n = c.name;
    if (n == "font_a") fontA(c);
    else if (n == "font_indirect") fontIndirect(c);
    else if (n == "draw") draw(c);
    else if (n == "glyph") glyph(c);
    else return false;
    return true;
}
