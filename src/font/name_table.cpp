/*
 * Picks the face names a font file in memory can be requested by, going font by font through a
 * collection until one font yields a usable name. For each font, findNameTable finds the first
 * name table. chooseInFont then gathers its Windows and Unicode family, typographic family and
 * full names, orders them by preference, and keeps the distinct ones that convertName turns
 * exactly into a short ANSI name through the caller's NameCodec. Rejected names go to passedOver
 * with their reason. readFaceName takes only the top candidate, and describeFontProblem turns a
 * failure into one line of text.
 */
#include "font/name_table.h"

#include <algorithm>
#include <cstring>

namespace {

// The directory's numTables sits at +4, and table records follow the 12-byte header at 16 bytes
// each.
constexpr uint32_t DIRECTORY_HEADER_SIZE = 12;
constexpr uint32_t TABLE_RECORD_SIZE = 16;
constexpr uint32_t NAME_HEADER_SIZE = 6;
// A name table has a 6-byte header with the record count at +2 and the string offset at +4. Its
// 12-byte records hold platform, encoding, language, name ID, length and offset, in that order.
constexpr uint32_t NAME_RECORD_SIZE = 12;
constexpr uint16_t ENGLISH = 0x0409;

enum class Found { None, Outside, Inside };

// Locates the first "name" table of the font whose directory is at
// `directory`. Only that one counts: a damaged first table is not made good
// by a later one.
Found findNameTable(const uint8_t* data, uint32_t size, uint32_t directory, uint32_t* tableOffset)
{
    const uint16_t numTables = readBe16(data + directory + 4);
    if (numTables == 0)
        return Found::None;
    // Widened to 64 bits so directory + 12 and 16 * numTables cannot wrap before insideFile
    // compares them with size.
    const uint64_t records = uint64_t{directory} + DIRECTORY_HEADER_SIZE;
    if (!insideFile(size, records, uint64_t{TABLE_RECORD_SIZE} * numTables))
        return Found::Outside;
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = data + records + TABLE_RECORD_SIZE * i;
        if (std::memcmp(rec, "name", 4) != 0)
            continue;
        const uint32_t offset = readBe32(rec + 8);
        const uint32_t length = readBe32(rec + 12);
        if (!insideFile(size, offset, length))
            return Found::Outside;
        *tableOffset = offset;
        return Found::Inside;
    }
    return Found::None;
}

bool qualifies(const uint8_t* rec)
{
    // Platform 0 or 3, name ID 1, 16 or 4, and a non-empty string qualify; encoding and language
    // play no part here.
    const uint16_t platformID = readBe16(rec);
    const uint16_t nameID = readBe16(rec + 6);
    const uint16_t length = readBe16(rec + 8);
    return (platformID == 0 || platformID == 3) && (nameID == 1 || nameID == 16 || nameID == 4) &&
           length != 0;
}

// Lower asks first: English, the system's language, other Windows names in
// stored order, and the Unicode platform's last (Windows' GDI reads only
// the Windows platform's names; Wine may fall back on others).
uint32_t preference(const NameRecordInfo& r, uint16_t language)
{
    // Example: a Chinese (0x0804) family name on a system of language 0x0804 scores 1*4+0 = 4.
    // That is after every English name (0..2) and before a Windows full name in another language
    // (2*4+2 = 10).
    uint32_t byLanguage = 2;
    if (r.platformID == 0)
        byLanguage = 3;
    else if (r.languageID == ENGLISH)
        byLanguage = 0;
    else if (language != 0 && r.languageID == language)
        byLanguage = 1;
    const uint32_t byName = r.nameID == 1 ? 0 : r.nameID == 16 ? 1 : 2;
    // Multiplying by 4 keeps byName (0..2) inside one language band, so language always outranks
    // the kind of name.
    return byLanguage * 4 + byName;
}

enum class Converted { Written, Unusable };

// Converts the part of one record's string that GDI compares and, when a
// request can carry it exactly, writes it NUL-terminated into out.
// Otherwise says why in *problem.
Converted convertName(const uint8_t* data, const NameRecordInfo& r, char* out, const NameCodec& codec,
                      PassedOver* problem)
{
    std::u16string units = nameText(data, r);
    // Empty when the string is empty, is a single byte, or starts with a NUL unit.
    if (units.empty()) {
        problem->problem = RecordProblem::NoText;
        return Converted::Unusable;
    }
    // Cut to the 31 units GDI compares before converting, so a long name is judged by the prefix
    // GDI would match.
    if (units.size() > FACE_NAME_UNITS)
        units.resize(FACE_NAME_UNITS);
    const auto count = static_cast<uint32_t>(units.size());
    // With out null this only measures; 0 means the codec refused an exact conversion.
    const uint32_t needed = codec.toAnsi(codec.context, units.data(), count, nullptr, 0);
    if (needed == 0) {
        problem->problem = RecordProblem::NotInCodePage;
        return Converted::Unusable;
    }
    // Example: 16 CJK units in a double-byte code page need 32 bytes, one more than fits before
    // the NUL, so the name is TooLong with ansiBytes 32.
    if (needed > FACE_NAME_CAPACITY - 1) {
        problem->problem = RecordProblem::TooLong;
        problem->ansiBytes = needed;
        return Converted::Unusable;
    }
    char ansi[FACE_NAME_CAPACITY];
    // Converted into a local buffer so out is written only once both checks below pass.
    const uint32_t written = codec.toAnsi(codec.context, units.data(), count, ansi, FACE_NAME_CAPACITY - 1);
    // A converter that answers differently the second time, or puts a NUL
    // inside the name, would hand GDI a name other than the one measured.
    if (written != needed || std::memchr(ansi, 0, written)) {
        problem->problem = RecordProblem::NotInCodePage;
        return Converted::Unusable;
    }
    std::memcpy(out, ansi, written);
    out[written] = '\0';
    return Converted::Written;
}

// The qualifying names of the font whose directory is at `directory`, into
// choice->names; their usable ones into choice->candidates. Returns the
// font's status.
FaceNameStatus chooseInFont(const uint8_t* data, uint32_t size, uint32_t directory, uint32_t font,
                            const NameCodec& codec, uint16_t language, FaceNameChoice* choice,
                            uint32_t* recordsRead)
{
    // names holds only the current font's records. candidates is still empty here, because a font
    // that fills it ends the search as Found.
    choice->names.clear();
    uint32_t table = 0;
    switch (findNameTable(data, size, directory, &table)) {
    case Found::None: return FaceNameStatus::NoNameTable;
    case Found::Outside: return FaceNameStatus::NameTableDamaged;
    case Found::Inside: break;
    }
    if (!insideFile(size, table, NAME_HEADER_SIZE))
        return FaceNameStatus::NameTableDamaged;
    const uint16_t count = readBe16(data + table + 2);
    const uint16_t stringOffset = readBe16(data + table + 4);
    if (count == 0)
        return FaceNameStatus::NoNameRecords;
    // Widened: the table offset plus 12 * 65535 records can exceed 32 bits.
    if (!insideFile(size, uint64_t{table} + NAME_HEADER_SIZE, uint64_t{NAME_RECORD_SIZE} * count))
        return FaceNameStatus::NameTableDamaged;
    *recordsRead += count;

    bool anyQualified = false, damaged = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = data + table + NAME_HEADER_SIZE + NAME_RECORD_SIZE * i;
        if (!qualifies(rec))
            continue;
        anyQualified = true;
        const uint16_t length = readBe16(rec + 8);
        // A record whose string runs past the file is skipped but marks the table damaged.
        const uint64_t start = uint64_t{table} + stringOffset + readBe16(rec + 10);
        if (!insideFile(size, start, length)) {
            damaged = true;
            continue;
        }
        choice->names.push_back(NameRecordInfo{font, i, readBe16(rec), readBe16(rec + 2), readBe16(rec + 4),
                                               readBe16(rec + 6), static_cast<uint32_t>(start), length});
    }
    std::vector<NameRecordInfo> ordered = choice->names;
    // stable_sort keeps stored order among records of equal preference, which the ordering rule
    // for other Windows names relies on.
    std::stable_sort(ordered.begin(), ordered.end(), [language](const NameRecordInfo& a, const NameRecordInfo& b) {
        return preference(a, language) < preference(b, language);
    });
    for (const NameRecordInfo& r : ordered) {
        FaceCandidate candidate{r, {}};
        PassedOver problem{r, RecordProblem::NoText, 0};
        // Each unusable record is logged in passedOver, even after the candidate list is full.
        if (convertName(data, r, candidate.faceName, codec, &problem) == Converted::Unusable) {
            choice->passedOver.push_back(problem);
            continue;
        }
        const bool repeated = std::any_of(choice->candidates.begin(), choice->candidates.end(),
                                          [&](const FaceCandidate& c) {
                                              return std::strcmp(c.faceName, candidate.faceName) == 0;
                                          });
        // Beyond MAX_FACE_CANDIDATES, further usable names are dropped and recorded nowhere.
        if (!repeated && choice->candidates.size() < MAX_FACE_CANDIDATES)
            choice->candidates.push_back(candidate);
    }
    if (!choice->candidates.empty())
        return FaceNameStatus::Found;
    // Damage is reported only when nothing usable was found: a font with one good name is Found
    // despite broken records.
    if (damaged)
        return FaceNameStatus::NameTableDamaged;
    return anyQualified ? FaceNameStatus::NoUsableRecord : FaceNameStatus::NoQualifyingRecord;
}

}  // namespace

// Code pages not listed here, 1252 among them, give 0, and preference then never uses the
// system-language band.
uint16_t languageForCodePage(uint32_t codePage)
{
    switch (codePage) {
    case 874: return 0x041E;   // Thai
    case 932: return 0x0411;   // Japanese
    case 936: return 0x0804;   // Chinese (PRC)
    case 949: return 0x0412;   // Korean
    case 950: return 0x0404;   // Chinese (Taiwan)
    case 1251: return 0x0419;  // Russian
    case 1253: return 0x0408;  // Greek
    case 1254: return 0x041F;  // Turkish
    case 1255: return 0x040D;  // Hebrew
    case 1256: return 0x0401;  // Arabic
    case 1258: return 0x042A;  // Vietnamese
    default: return 0;
    }
}

std::u16string nameText(const uint8_t* data, const NameRecordInfo& record)
{
    std::u16string units;
    const uint8_t* str = data + record.textOffset;
    // GDI stops a face name at its first NUL; an odd last byte is no unit.
    for (uint32_t i = 0; i < record.textLength / 2u; ++i) {
        const char16_t u = static_cast<char16_t>(readBe16(str + 2 * i));
        if (u == 0)
            break;
        units.push_back(u);
    }
    return units;
}

FaceNameChoice chooseFaceName(const uint8_t* data, uint32_t size, const NameCodec& codec, uint16_t language)
{
    FaceNameChoice choice;
    choice.layout = readFontFileLayout(data, size);
    if (choice.layout.kind == FontFileKind::NotFont) {
        choice.status = FaceNameStatus::NotFontFile;
        return choice;
    }
    if (choice.layout.kind == FontFileKind::DamagedCollection) {
        choice.status = FaceNameStatus::DamagedCollection;
        return choice;
    }
    const uint32_t fonts = std::min(choice.layout.fontCount, MAX_COLLECTION_FONTS);
    std::vector<uint32_t> seen;  // directories already read: fonts may share one
    uint32_t recordsRead = 0;
    FaceNameStatus first = FaceNameStatus::NotFontFile;
    std::vector<NameRecordInfo> firstNames;
    // The record budget is checked between fonts, so one large table can push recordsRead past the
    // limit, but then no further font is read.
    for (uint32_t font = 0; font < fonts && recordsRead < MAX_NAME_RECORDS_READ; ++font) {
        uint32_t directory = 0;
        FaceNameStatus status = FaceNameStatus::NotFontFile;
        // A later font whose directory cannot be read or repeats an earlier one is skipped. Font 0
        // in that case still falls through and records NotFontFile as the first font's status.
        if (fontDirectory(data, size, choice.layout, font, &directory) &&
            std::find(seen.begin(), seen.end(), directory) == seen.end()) {
            seen.push_back(directory);
            status = chooseInFont(data, size, directory, font, codec, language, &choice, &recordsRead);
        } else if (font > 0) {
            continue;
        }
        if (status == FaceNameStatus::Found) {
            choice.status = status;
            choice.font = font;
            return choice;
        }
        // Only font 0's status and names are kept for the failure report.
        if (font == 0) {
            first = status;
            firstNames = choice.names;
        }
    }
    // Said of the first font: the one a reader of the file looks at first.
    choice.status = first;
    // Restored because chooseInFont cleared and refilled names for every later font; choice.font
    // stays 0.
    choice.names = firstNames;
    return choice;
}

bool readFaceName(const uint8_t* data, uint32_t size, char* out, uint32_t outCapacity, const NameCodec& codec,
                  uint16_t language)
{
    // Rejected before any parsing, so out is left untouched.
    if (!out || outCapacity < FACE_NAME_CAPACITY)
        return false;
    const FaceNameChoice choice = chooseFaceName(data, size, codec, language);
    if (choice.status != FaceNameStatus::Found)
        return false;
    // The bytes after the NUL are zero from the candidate's {} initializer; candidates is
    // non-empty whenever status is Found.
    std::memcpy(out, choice.candidates.front().faceName, FACE_NAME_CAPACITY);
    return true;
}

namespace {

std::string nameProblem(FaceNameStatus status, const FontFileLayout& layout, uint32_t codePage)
{
    switch (status) {
    case FaceNameStatus::Found: return "";
    case FaceNameStatus::NotFontFile:
        // On a Collection layout this status means font 0's directory could not be read in
        // chooseFaceName.
        return layout.kind == FontFileKind::Collection
                   ? "no font header where the collection's header places it"
                   : "not a font file: it begins with neither a TrueType/OpenType header nor a "
                     "collection's (\"ttcf\")";
    case FaceNameStatus::DamagedCollection:
        return "a collection (\"ttcf\") whose list of fonts is empty or runs past the end of the file";
    case FaceNameStatus::NoNameTable: return "the font has no naming table";
    case FaceNameStatus::NameTableDamaged: return "the naming table runs past the end of the file";
    case FaceNameStatus::NoNameRecords: return "the naming table has no records";
    case FaceNameStatus::NoQualifyingRecord:
        return "the naming table has no family or full name of the Windows or Unicode platform";
    case FaceNameStatus::NoUsableRecord:
        return "none of its family or full names can be asked for in code page " + std::to_string(codePage);
    }
    return "";
}

}  // namespace

std::string describeFontProblem(FontProblem problem, FaceNameStatus status, const FontFileLayout& layout,
                                uint32_t codePage)
{
    switch (problem) {
    case FontProblem::NoFile: return "the file is missing or cannot be read";
    case FontProblem::GdiRefused: return "GDI refused the file (AddFontResourceEx registered no font from it)";
    case FontProblem::NotRealized: return "GDI does not realize the face: it draws another font for every name asked for";
    // Only Name uses status and layout; the other problems have fixed texts.
    case FontProblem::Name: break;
    }
    std::string text = nameProblem(status, layout, codePage);
    // Example: a collection of 3 fonts whose first has no name table reads "a collection of 3
    // fonts, none with a usable name (the first: the font has no naming table)".
    if (layout.kind == FontFileKind::Collection && status != FaceNameStatus::Found)
        text = "a collection of " + std::to_string(layout.fontCount) +
               (layout.fontCount == 1 ? " font" : " fonts") + ", none with a usable name (the first: " + text +
               ")";
    return text;
}
