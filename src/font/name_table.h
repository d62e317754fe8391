#pragma once
// Decides which name of a TrueType file held in memory the font is asked for
// by, and in what ANSI bytes. Portable: the conversion into the ANSI code
// page sits behind NameCodec, so the module, the pack tool's check and the
// fuzzer all run this one decision.
//
// GDI realises a font for a request only when the request names it whole:
// its family or full name, or for a longer name its first 31 UTF-16 units
// (LF_FACESIZE less the NUL). A request made through the A functions is at
// most 31 ANSI bytes, which GDI turns back into UTF-16. So a name is usable
// only when those (at most 31) units convert exactly into at most 31 bytes;
// a name cut anywhere else, or one that came back as other characters,
// would name no font at all and leave the game on a fallback face.
#include <cstddef>
#include <cstdint>
#include <vector>

// A face name handed to GDI fits LOGFONTA::lfFaceName: 31 bytes and a NUL.
constexpr uint32_t FACE_NAME_CAPACITY = 32;
// How many UTF-16 units of a name GDI compares with a request.
constexpr uint32_t FACE_NAME_UNITS = FACE_NAME_CAPACITY - 1;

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

enum class FaceNameStatus {
    Found,
    TooShort,            // shorter than the offset table
    NoNameTable,
    NameTableDamaged,    // the table, its records or a string run past the end
    NoNameRecords,
    NoQualifyingRecord,  // no family or full name of the Unicode or Windows platform
    NoUsableRecord,      // some qualified, none can be asked for (see passedOver)
};

struct NameRecordInfo {
    uint32_t index;  // position among the naming table's records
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

struct FaceNameChoice {
    FaceNameStatus status = FaceNameStatus::TooShort;
    NameRecordInfo record{};                  // the record used, when Found
    char faceName[FACE_NAME_CAPACITY] = {};   // NUL-terminated, when Found
};

// Takes, in stored order, the first record of the first "name" table that
// is a family (1) or full (4) name of the Unicode (0) or Windows (3) platform
// and can be asked for (see above). Records that qualify but cannot be
// asked for are appended to *passedOver when it is given.
FaceNameChoice chooseFaceName(const uint8_t* data, uint32_t size, const NameCodec& codec,
                              std::vector<PassedOver>* passedOver = nullptr);

// The chosen name, NUL-terminated, into out (outCapacity at least
// FACE_NAME_CAPACITY). Returns false, leaving out untouched, when there is
// none or the arguments are unusable.
bool readFaceName(const uint8_t* data, uint32_t size, char* out, uint32_t outCapacity,
                  const NameCodec& codec);
