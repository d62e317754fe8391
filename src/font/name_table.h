#pragma once
// Decides which names of a font file held in memory the font may be asked
// for by, in what order, and in what ANSI bytes. Portable: the conversion
// into the ANSI code page sits behind NameCodec, so the module, the pack
// tool's check and the fuzzer all run this one decision. Whether GDI then
// realizes the font by a name only GDI can say; the module asks it (see
// private_font.cpp), the pack tool can only list the order.
//
// GDI knows a font by its Windows-platform family names and full names, in
// each language the naming table holds; the one stored first is often a
// language GDI does not match at all (tables are sorted by language, and
// Traditional Chinese, 0x0404, sorts before English). So the names are
// ordered English first, then the language of the system's code page, then
// the rest in stored order; family before typographic family before full
// name within each language.
//
// A request is matched whole: the name, or for a longer name its first 31
// UTF-16 units (LF_FACESIZE less the NUL). A request made through the A
// functions is at most 31 ANSI bytes, which GDI turns back into UTF-16. So a
// name is usable only when those (at most 31) units convert exactly into at
// most 31 bytes; a name cut anywhere else, or one that came back as other
// characters, would name no font at all.
//
// A collection (.ttc) is read font by font: the names of its first font,
// and of a later one only when no earlier font has a usable name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "font/font_file.h"

// A face name handed to GDI fits LOGFONTA::lfFaceName: 31 bytes and a NUL.
constexpr uint32_t FACE_NAME_CAPACITY = 32;
// How many UTF-16 units of a name GDI compares with a request.
constexpr uint32_t FACE_NAME_UNITS = FACE_NAME_CAPACITY - 1;
// Fonts of a collection looked at, at most, and the name records read in
// all: shipped collections hold a few dozen fonts and are read in their
// first, while a crafted one must not make the module read tables of 65,535
// records a million times at start-up.
constexpr uint32_t MAX_COLLECTION_FONTS = 256;
constexpr uint32_t MAX_NAME_RECORDS_READ = 65536;
// Names offered, at most: each costs the module one font realization at
// start-up, and a font has a handful (one per language), not 65,535.
constexpr uint32_t MAX_FACE_CANDIDATES = 16;

struct NameCodec {
    // Converts `count` UTF-16 code units (host order) into ANSI bytes. With
    // out null returns the number of bytes the conversion needs; otherwise
    // writes at most outSize bytes and returns how many it wrote. Returns 0
    // when the conversion fails or is not exact (a character the code page
    // lacks, or one it would only approximate).
    uint32_t (*toAnsi)(const void* context, const char16_t* units, uint32_t count, char* out,
                       uint32_t outSize);
    const void* context;
};

// The language of names preferred after English on a system of this ANSI
// code page (0x0804 for 936); 0 when the code page is not one language's.
uint16_t languageForCodePage(uint32_t codePage);

enum class FaceNameStatus {
    Found,
    NotFontFile,         // too short, or neither a font's nor a collection's header
    DamagedCollection,   // a collection whose list of fonts is empty or cut short
    NoNameTable,
    NameTableDamaged,    // the table, its records or a string run past the end
    NoNameRecords,
    NoQualifyingRecord,  // no family, typographic family or full name
    NoUsableRecord,      // some, none of them can be asked for (see passedOver)
};

struct NameRecordInfo {
    uint32_t font;   // index in a collection; 0 for a single font
    uint32_t index;  // position among that font's name records
    uint16_t platformID;
    uint16_t encodingID;
    uint16_t languageID;
    uint16_t nameID;
    uint32_t textOffset;  // the record's string, from the start of the file
    uint16_t textLength;  // in bytes
};

enum class RecordProblem {
    NoText,          // empty, or a NUL first
    NotInCodePage,   // the code page cannot carry it exactly
    TooLong,         // more than 31 bytes in the code page
};

struct PassedOver {
    NameRecordInfo record;
    RecordProblem problem;
    uint32_t ansiBytes;  // the converted length, for TooLong
};

struct FaceCandidate {
    NameRecordInfo record;
    char faceName[FACE_NAME_CAPACITY];  // NUL-terminated ANSI bytes
};

struct FaceNameChoice {
    FaceNameStatus status = FaceNameStatus::NotFontFile;
    FontFileLayout layout;
    uint32_t font = 0;  // the font the candidates come from (the first, when none)
    // Usable names of that font, in the order to ask GDI for them; no two
    // with the same bytes, at most MAX_FACE_CANDIDATES. Not empty exactly
    // when status is Found.
    std::vector<FaceCandidate> candidates;
    // Every family, typographic family and full name of that font, usable
    // or not: whichever of them GDI reports is this font.
    std::vector<NameRecordInfo> names;
    // Names that qualify but cannot be asked for, of every font looked at.
    std::vector<PassedOver> passedOver;
};

// `language`: the system's language (languageForCodePage of its code page),
// 0 for none.
FaceNameChoice chooseFaceName(const uint8_t* data, uint32_t size, const NameCodec& codec,
                              uint16_t language);

// A record's string as GDI reads it: UTF-16 in host order, up to its first
// NUL. The record must come from a choice over the same bytes.
std::u16string nameText(const uint8_t* data, const NameRecordInfo& record);

// The first candidate, NUL-terminated, into out (outCapacity at least
// FACE_NAME_CAPACITY). Returns false, leaving out untouched, when there is
// none or the arguments are unusable.
bool readFaceName(const uint8_t* data, uint32_t size, char* out, uint32_t outCapacity,
                  const NameCodec& codec, uint16_t language = 0);

// Why a font file gives the module no face, or why GDI would not take it:
// one text per cause, written by the module's log and the pack tool's check
// alike.
enum class FontProblem {
    NoFile,        // missing or unreadable
    Name,          // the file gives no usable name (see FaceNameStatus)
    GdiRefused,    // AddFontResourceEx registered nothing
    NotRealized,   // GDI draws another font for every name asked for
};
// `status` and `layout` are those of the choice (for FontProblem::Name).
std::string describeFontProblem(FontProblem problem, FaceNameStatus status, const FontFileLayout& layout,
                                uint32_t codePage);
