#include "font_face.h"

#include <cstdio>
#include <ostream>

#include "code_page.h"

namespace {

// The module's converter is the system's, exact or nothing; CodePage::encode
// is exact in the same way, one code point at a time.
uint32_t toCodePage(const void* context, const char16_t* units, uint32_t count, char* out, uint32_t outSize)
{
    const auto* page = static_cast<const CodePage*>(context);
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i) {
        char32_t c = units[i];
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
    if (!out)
        return static_cast<uint32_t>(bytes.size());
    const uint32_t n = bytes.size() < outSize ? static_cast<uint32_t>(bytes.size()) : outSize;
    bytes.copy(out, n);
    return n;
}

// A name record's string as UTF-8, up to its first NUL (where GDI stops).
// The choice has measured the string against the file already.
std::string recordText(const std::vector<uint8_t>& font, const NameRecordInfo& r, uint32_t* units)
{
    std::string out;
    *units = 0;
    const uint32_t end = r.textOffset + r.textLength / 2u * 2u;
    for (uint32_t at = r.textOffset; at < end; at += 2) {
        char32_t c = static_cast<char32_t>(font[at] << 8 | font[at + 1]);
        if (c == 0)
            break;
        ++*units;
        if (c >= 0xD800 && c <= 0xDBFF && at + 3 < end) {
            const char32_t low = static_cast<char32_t>(font[at + 2] << 8 | font[at + 3]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
                ++*units;
            }
        }
        out += encodeUtf8(c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
    }
    return out;
}

std::string describeRecord(const NameRecordInfo& r)
{
    char lang[8];
    std::snprintf(lang, sizeof lang, "0x%04X", static_cast<unsigned>(r.languageID));
    return "name record " + std::to_string(r.index) + " (" + (r.nameID == 1 ? "family" : "full") + " name, " +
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
        return (units > FACE_NAME_UNITS ? "its first " + std::to_string(FACE_NAME_UNITS) +
                                              " characters, all GDI compares, are "
                                        : "it is ") +
               std::to_string(p.ansiBytes) + " bytes in " + page + "; a face name holds " +
               std::to_string(FACE_NAME_CAPACITY - 1) + ", and GDI matches no shorter part of it";
    }
    return "";
}

std::string statusReason(FaceNameStatus status, uint32_t codePage)
{
    switch (status) {
    case FaceNameStatus::Found: return "";
    case FaceNameStatus::TooShort: return "the file is too short to be a TrueType font";
    case FaceNameStatus::NoNameTable: return "the font has no naming table";
    case FaceNameStatus::NameTableDamaged: return "the naming table runs past the end of the file";
    case FaceNameStatus::NoNameRecords: return "the naming table has no records";
    case FaceNameStatus::NoQualifyingRecord:
        return "the naming table has no family or full name of the Unicode or Windows platform";
    case FaceNameStatus::NoUsableRecord:
        return "none of its family or full names can be asked for in code page " + std::to_string(codePage);
    }
    return "";
}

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
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

}  // namespace

FontFaceReport reportFontFace(const std::vector<uint8_t>& font, const CodePage& page)
{
    FontFaceReport report;
    std::vector<PassedOver> passed;
    const NameCodec codec{toCodePage, &page};
    const FaceNameChoice choice = chooseFaceName(font.data(), static_cast<uint32_t>(font.size()), codec, &passed);
    for (const PassedOver& p : passed) {
        uint32_t units = 0;
        std::string text = recordText(font, p.record, &units);
        report.passedOver.push_back({p, std::move(text), problemMessage(p, units, page.number())});
    }
    report.registered = choice.status == FaceNameStatus::Found;
    if (report.registered) {
        uint32_t units = 0;
        report.record = choice.record;
        report.faceBytes = choice.faceName;
        report.face = recordText(font, choice.record, &units);
        // A longer name is asked for by the part GDI compares.
        if (units > FACE_NAME_UNITS) {
            std::string cut;
            uint32_t n = 0;
            for (size_t at = 0; at < report.face.size();) {
                const Utf8Char c = decodeUtf8(report.face, at);
                n += c.codePoint >= 0x10000 ? 2 : 1;
                if (n > FACE_NAME_UNITS)
                    break;
                cut.append(report.face, at, c.length);
                at += c.length;
            }
            report.face = cut;
        }
    } else {
        report.reason = statusReason(choice.status, page.number());
    }
    return report;
}

void printFontFace(const FontFaceReport& report, const std::string& label, std::ostream& out)
{
    for (const auto& s : report.passedOver)
        out << label << ": warning: " << describeRecord(s.entry.record) << " \"" << s.text
            << "\" is passed over: " << s.message << '\n';
    if (report.registered)
        out << label << ": the module registers the font under the face \"" << report.face << "\" from "
            << describeRecord(report.record) << '\n';
    else
        out << label << ": the module will not register the font: " << report.reason
            << "; every font the game makes falls back to \"SimHei\" at the size it asks for\n";
}

void addFontFaceJson(const FontFaceReport& report, const std::string& label, cJSON* root)
{
    cJSON* font = cJSON_AddObjectToObject(root, "font");
    cJSON_AddStringToObject(font, "file", label.c_str());
    cJSON_AddBoolToObject(font, "registered", report.registered);
    if (report.registered) {
        cJSON_AddStringToObject(font, "face", report.face.c_str());
        cJSON_AddStringToObject(font, "faceBytes", hex(report.faceBytes).c_str());
        cJSON_AddItemToObject(font, "record", recordJson(report.record));
    } else {
        cJSON_AddStringToObject(font, "reason", report.reason.c_str());
    }
    cJSON* list = cJSON_AddArrayToObject(font, "passedOver");
    for (const auto& s : report.passedOver) {
        cJSON* item = recordJson(s.entry.record);
        cJSON_AddStringToObject(item, "name", s.text.c_str());
        cJSON_AddStringToObject(item, "problem", problemKind(s.entry.problem));
        if (s.entry.problem == RecordProblem::TooLong)
            cJSON_AddNumberToObject(item, "bytes", s.entry.ansiBytes);
        cJSON_AddStringToObject(item, "message", s.message.c_str());
        cJSON_AddItemToArray(list, item);
    }
}
