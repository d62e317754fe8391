// Font commands: CreateFontA, CreateFontIndirectA and GetGlyphOutlineA as a
// game calls them, with what GDI made of each request read back.
#include <windows.h>

#include <cstring>
#include <map>
#include <vector>

#include "game/commands.h"
#include "game/transcript.h"

namespace {

std::map<std::string, HFONT> fonts;
HDC memoryDc()
{
    static HDC dc = CreateCompatibleDC(nullptr);
    return dc;
}

const std::vector<std::string> FONT_OPTIONS = {
    "height", "width", "escapement", "orientation", "weight", "italic", "underline",
    "strikeout", "charset", "outprecision", "clipprecision", "quality", "pitch", "face"};

void addLogFont(Event& e, const char* prefix, const LOGFONTA& lf)
{
    std::string p = prefix;
    e.num((p + "height").c_str(), lf.lfHeight).num((p + "width").c_str(), lf.lfWidth);
    e.num((p + "weight").c_str(), lf.lfWeight).num((p + "italic").c_str(), lf.lfItalic);
    e.num((p + "charset").c_str(), lf.lfCharSet);
    size_t n = strnlen(lf.lfFaceName, LF_FACESIZE);
    e.bytes((p + "face").c_str(), lf.lfFaceName, n);
    e.text((p + "face_acp").c_str(), utf8FromAnsi(lf.lfFaceName, n));
}

// What GDI made: the LOGFONTA it keeps, and the face and metrics of the
// font once selected into a memory device context.
void addReadBack(Event& e, HFONT font)
{
    e.num("font", reinterpret_cast<uintptr_t>(font));
    if (!font)
        return;
    LOGFONTA lf{};
    e.flag("object_ok", GetObjectA(font, sizeof lf, &lf) == sizeof lf);
    addLogFont(e, "object_", lf);
    HDC dc = memoryDc();
    HGDIOBJ old = SelectObject(dc, font);
    char face[LF_FACESIZE + 1] = {};
    int n = GetTextFaceA(dc, sizeof face, face);
    e.bytes("dc_face", face, n > 0 ? strnlen(face, sizeof face) : 0);
    e.text("dc_face_acp", utf8FromAnsi(face, strnlen(face, sizeof face)));
    TEXTMETRICA tm{};
    if (GetTextMetricsA(dc, &tm)) {
        e.num("tm_height", tm.tmHeight).num("tm_ascent", tm.tmAscent).num("tm_weight", tm.tmWeight);
        e.num("tm_avecharwidth", tm.tmAveCharWidth).num("tm_charset", tm.tmCharSet);
        e.num("tm_italic", tm.tmItalic);
    }
    SelectObject(dc, old);
}

void fontA(const Command& c)
{
    c.expectArgs(1, 1);
    c.allowOptions(FONT_OPTIONS);
    std::string face = c.optionText("face", "");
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
    LOGFONTA lf{};
    lf.lfHeight = c.option("height", 0);
    lf.lfWidth = c.option("width", 0);
    lf.lfEscapement = c.option("escapement", 0);
    lf.lfOrientation = c.option("orientation", 0);
    lf.lfWeight = c.option("weight", 0);
    lf.lfItalic = c.option("italic", 0);
    lf.lfUnderline = c.option("underline", 0);
    lf.lfStrikeOut = c.option("strikeout", 0);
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
    bool query = c.option("query", 0) != 0, noMetrics = c.option("nometrics", 0) != 0;
    HDC dc = memoryDc();
    HGDIOBJ old = SelectObject(dc, it->second);
    static std::vector<unsigned char> buffer(1 << 20);
    GLYPHMETRICS gm;
    std::memset(&gm, 0xA5, sizeof gm);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    DWORD result = GetGlyphOutlineA(dc, ch, format, noMetrics ? nullptr : &gm,
                                    query ? 0 : static_cast<DWORD>(buffer.size()),
                                    query ? nullptr : buffer.data(), &identity);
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

}  // namespace

bool runFontCommand(const Command& c)
{
    const std::string& n = c.name;
    if (n == "font_a") fontA(c);
    else if (n == "font_indirect") fontIndirect(c);
    else if (n == "glyph") glyph(c);
    else return false;
    return true;
}
