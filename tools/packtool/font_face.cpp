/*
 * Builds the face-name report for packtool check --font. It runs the module's chooseFaceName with
 * a converter built on CodePage, then turns the choice into UTF-8 text and messages.
 * reportFontFace fills a FontFaceReport, and printFontFace and addFontFaceJson only read it, one
 * as text lines and the other as a cJSON object. The names shown for passed-over records, the
 * registered face and the fallbacks are read again from the font's name records, while faceBytes
 * keeps the code-page bytes the module stores.
 */
#include "font_face.h"

#include <cstdio>
#include <ostream>

#include "code_page.h"

namespace {

// The module's converter is the system's, exact or nothing; CodePage::encode
// is exact in the same way, one code point at a time.
uint32_t toCodePage(const void* context, const char16_t* units, uint32_t count, char* out, uint32_t outSize)
{
    // context is the CodePage that reportFontFace hands to NameCodec. The whole input is encoded
    // before anything is copied, so any code point the page cannot carry makes the result 0 and
    // leaves out untouched.
    const auto* page = static_cast<const CodePage*>(context);
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            return 0;  // a lone surrogate converts to nothing exact
        }
        const auto encoded = page->encode(c);
        if (!encoded)
            return 0;
        bytes += *encoded;
    }
    // A null out asks only for the byte count. Otherwise at most outSize bytes are copied and
    // their count is returned, with no terminator added.
    if (!out)
        return static_cast<uint32_t>(bytes.size());
    const uint32_t n = bytes.size() < outSize ? static_cast<uint32_t>(bytes.size()) : outSize;
    bytes.copy(out, n);
    return n;
}

// UTF-16 as UTF-8; a lone surrogate as U+FFFD.
std::string utf8Of(const std::u16string& units)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out += encodeUtf8(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
    return out;
}

// A name as GDI compares it: its first 31 units.
std::u16string comparedPart(std::u16string units)
{
    if (units.size() > FACE_NAME_UNITS)
        units.resize(FACE_NAME_UNITS);
    return units;
}

const char* nameKind(uint16_t nameID)
{
    // Only nameID 1 and 16 are named; every other id is described as the full name.
    return nameID == 1 ? "family" : nameID == 16 ? "typographic family" : "full";
}

std::string describeRecord(const NameRecordInfo& r, const FontFileLayout& layout)
{
    char lang[8];
    std::snprintf(lang, sizeof lang, "0x%04X", static_cast<unsigned>(r.languageID));
    const std::string font =
        layout.kind == FontFileKind::Collection ? "font " + std::to_string(r.font) + " of the collection, " : "";
    return font + "name record " + std::to_string(r.index) + " (" + nameKind(r.nameID) + " name, " +
           (r.platformID == 0 ? "Unicode" : "Windows") + " platform, language " + lang + ")";
}

std::string problemMessage(const PassedOver& p, uint32_t units, uint32_t codePage)
{
    const std::string page = "code page " + std::to_string(codePage);
    switch (p.problem) {
    case RecordProblem::NoText:
        return "the name is empty";
    case RecordProblem::NotInCodePage:
        return page + " cannot carry the name exactly, and GDI holds no font under the name it would carry";
    case RecordProblem::TooLong:
        // The wording depends on the name's length in UTF-16 units. Past FACE_NAME_UNITS it speaks
        // of the first characters GDI compares. The limit stated is FACE_NAME_CAPACITY - 1 bytes.
        return (units > FACE_NAME_UNITS ? "its first " + std::to_string(FACE_NAME_UNITS) +
                                              " characters, all GDI compares, are "
                                        : "it is ") +
               std::to_string(p.ansiBytes) + " bytes in " + page + "; a face name holds " +
               std::to_string(FACE_NAME_CAPACITY - 1) + ", and GDI matches no shorter part of it";
    }
    return "";
}

// These strings are the problem values in the JSON report, so changing one changes that output.
const char* problemKind(RecordProblem p)
{
    switch (p) {
    case RecordProblem::NoText: return "empty";
    case RecordProblem::NotInCodePage: return "not-in-code-page";
    case RecordProblem::TooLong: return "too-long";
    }
    return "";
}

cJSON* recordJson(const NameRecordInfo& r)
{
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "font", r.font);
    cJSON_AddNumberToObject(o, "index", r.index);
    cJSON_AddNumberToObject(o, "platformID", r.platformID);
    cJSON_AddNumberToObject(o, "encodingID", r.encodingID);
    cJSON_AddNumberToObject(o, "languageID", r.languageID);
    cJSON_AddNumberToObject(o, "nameID", r.nameID);
    return o;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        // Each byte becomes two lower-case hex digits, so byte 0x41 gives "41"; b holds the two
        // digits and the terminator.
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

}  // namespace

FontFaceReport reportFontFace(const std::vector<uint8_t>& font, const CodePage& page)
{
    FontFaceReport report;
    // The codec holds a pointer to page, and it is used only during the chooseFaceName call.
    const NameCodec codec{toCodePage, &page};
    const FaceNameChoice choice = chooseFaceName(font.data(), static_cast<uint32_t>(font.size()), codec,
                                                 languageForCodePage(page.number()));
    // layout and font are copied before the status is checked, so a failed report can still
    // describe a collection.
    report.layout = choice.layout;
    report.font = choice.font;
    for (const PassedOver& p : choice.passedOver) {
        // The unit count goes to problemMessage so that a too-long record's message can tell
        // whether the name was cut to the compared part.
        const std::u16string units = nameText(font.data(), p.record);
        report.passedOver.push_back(
            {p, utf8Of(units), problemMessage(p, static_cast<uint32_t>(units.size()), page.number())});
    }
    report.registered = choice.status == FaceNameStatus::Found;
    // On failure only reason, layout, font and the passed-over records are filled; face, record
    // and fallbacks stay empty.
    if (!report.registered) {
        report.reason = describeFontProblem(FontProblem::Name, choice.status, choice.layout, page.number());
        return report;
    }
    // The first candidate is the registered face; each later candidate becomes a fallback, in the
    // module's order.
    const FaceCandidate& first = choice.candidates.front();
    report.record = first.record;
    report.faceBytes = first.faceName;
    // A longer name is asked for by the part GDI compares.
    report.face = utf8Of(comparedPart(nameText(font.data(), first.record)));
    for (size_t i = 1; i < choice.candidates.size(); ++i)
        report.fallbacks.push_back(utf8Of(comparedPart(nameText(font.data(), choice.candidates[i].record))));
    return report;
}

void printFontFace(const FontFaceReport& report, const std::string& label, std::ostream& out)
{
    for (const auto& s : report.passedOver)
        out << label << ": warning: " << describeRecord(s.entry.record, report.layout) << " \"" << s.text
            << "\" is passed over: " << s.message << '\n';
    if (!report.registered) {
        out << label << ": the module will not register the font: " << report.reason
            << "; every font the game makes falls back to \"SimHei\" at the size it asks for\n";
        return;
    }
    out << label << ": the module registers the font under the face \"" << report.face << "\" from "
        << describeRecord(report.record, report.layout) << '\n';
    if (report.fallbacks.empty())
        return;
    out << label << ": should GDI not realize the font by that face, the module asks for";
    // With fallbacks A and B the line ends: asks for "A", then "B".
    for (size_t i = 0; i < report.fallbacks.size(); ++i)
        out << (i ? ", then \"" : " \"") << report.fallbacks[i] << '"';
    out << '\n';
}

void addFontFaceJson(const FontFaceReport& report, const std::string& label, cJSON* root)
{
    cJSON* font = cJSON_AddObjectToObject(root, "font");
    cJSON_AddStringToObject(font, "file", label.c_str());
    cJSON_AddBoolToObject(font, "registered", report.registered);
    // collectionFonts and font are written only for a collection, so the JSON for a single font
    // has neither.
    if (report.layout.kind == FontFileKind::Collection) {
        cJSON_AddNumberToObject(font, "collectionFonts", report.layout.fontCount);
        cJSON_AddNumberToObject(font, "font", report.font);
    }
    if (report.registered) {
        cJSON_AddStringToObject(font, "face", report.face.c_str());
        cJSON_AddStringToObject(font, "faceBytes", hex(report.faceBytes).c_str());
        cJSON_AddItemToObject(font, "record", recordJson(report.record));
        cJSON* fallbacks = cJSON_AddArrayToObject(font, "fallbacks");
        for (const std::string& face : report.fallbacks)
            cJSON_AddItemToArray(fallbacks, cJSON_CreateString(face.c_str()));
    } else {
        cJSON_AddStringToObject(font, "reason", report.reason.c_str());
    }
    cJSON* list = cJSON_AddArrayToObject(font, "passedOver");
    for (const auto& s : report.passedOver) {
        cJSON* item = recordJson(s.entry.record);
        cJSON_AddStringToObject(item, "name", s.text.c_str());
        cJSON_AddStringToObject(item, "problem", problemKind(s.entry.problem));
        // bytes is added only for too-long records, the one problem whose message uses ansiBytes.
        if (s.entry.problem == RecordProblem::TooLong)
            cJSON_AddNumberToObject(item, "bytes", s.entry.ansiBytes);
        cJSON_AddStringToObject(item, "message", s.message.c_str());
        cJSON_AddItemToArray(list, item);
    }
}
