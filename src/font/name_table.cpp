#include "font/name_table.h"

#include <cstring>

namespace {

// Offsets are 32-bit values from the file; sums are taken in 64 bits so
// that nothing wraps around before it is compared with the size.
bool inside(uint32_t size, uint64_t offset, uint64_t length)
{
    return offset <= size && length <= size - offset;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr uint32_t OFFSET_TABLE_SIZE = 12;
constexpr uint32_t TABLE_RECORD_SIZE = 16;
constexpr uint32_t NAME_HEADER_SIZE = 6;
constexpr uint32_t NAME_RECORD_SIZE = 12;

enum class Found { None, Outside, Inside };

// Locates the first "name" table. Only that one counts: a damaged first
// table is not made good by a later one.
Found findNameTable(const uint8_t* data, uint32_t size, uint32_t* tableOffset)
{
    const uint16_t numTables = be16(data + 4);
    if (numTables == 0)
        return Found::None;
    if (!inside(size, OFFSET_TABLE_SIZE, uint64_t{TABLE_RECORD_SIZE} * numTables))
        return Found::Outside;
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = data + OFFSET_TABLE_SIZE + TABLE_RECORD_SIZE * i;
        if (std::memcmp(rec, "name", 4) != 0)
            continue;
        const uint32_t offset = be32(rec + 8);
        const uint32_t length = be32(rec + 12);
        if (!inside(size, offset, length))
            return Found::Outside;
        *tableOffset = offset;
        return Found::Inside;
    }
    return Found::None;
}

bool qualifies(const uint8_t* rec)
{
    const uint16_t platformID = be16(rec);
    const uint16_t nameID = be16(rec + 6);
    const uint16_t length = be16(rec + 8);
    return (platformID == 0 || platformID == 3) && (nameID == 1 || nameID == 4) && length != 0;
}

NameRecordInfo recordInfo(const uint8_t* rec, uint32_t index, uint32_t textOffset)
{
    return NameRecordInfo{index, be16(rec), be16(rec + 2), be16(rec + 4), be16(rec + 6), textOffset, be16(rec + 8)};
}

enum class Converted { Written, Unusable };

// Converts the part of one record's big-endian UTF-16 string that GDI
// compares and, when a request can carry it exactly, writes it
// NUL-terminated into out. Otherwise says why in *problem.
Converted convertName(const uint8_t* str, uint16_t byteLength, char* out, const NameCodec& codec,
                      PassedOver* problem)
{
    uint32_t units = byteLength / 2u;
    // GDI stops a face name at its first NUL; so does the name here.
    for (uint32_t i = 0; i < units; ++i) {
        if (str[2 * i] == 0 && str[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    if (units == 0) {
        problem->problem = RecordProblem::NoText;
        return Converted::Unusable;
    }
    if (units > FACE_NAME_UNITS)
        units = FACE_NAME_UNITS;

    char16_t wide[FACE_NAME_UNITS];
    for (uint32_t i = 0; i < units; ++i)
        wide[i] = static_cast<char16_t>(be16(str + 2 * i));

    const uint32_t needed = codec.toAnsi(codec.context, wide, units, nullptr, 0);
    if (needed == 0) {
        problem->problem = RecordProblem::NotInCodePage;
        return Converted::Unusable;
    }
    if (needed > FACE_NAME_CAPACITY - 1) {
        problem->problem = RecordProblem::TooLong;
        problem->ansiBytes = needed;
        return Converted::Unusable;
    }
    char ansi[FACE_NAME_CAPACITY];
    const uint32_t written = codec.toAnsi(codec.context, wide, units, ansi, FACE_NAME_CAPACITY - 1);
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

}  // namespace

FaceNameChoice chooseFaceName(const uint8_t* data, uint32_t size, const NameCodec& codec,
                              std::vector<PassedOver>* passedOver)
{
    FaceNameChoice choice;
    if (!data || size < OFFSET_TABLE_SIZE) {
        choice.status = FaceNameStatus::TooShort;
        return choice;
    }
    uint32_t table = 0;
    switch (findNameTable(data, size, &table)) {
    case Found::None: choice.status = FaceNameStatus::NoNameTable; return choice;
    case Found::Outside: choice.status = FaceNameStatus::NameTableDamaged; return choice;
    case Found::Inside: break;
    }
    if (!inside(size, table, NAME_HEADER_SIZE)) {
        choice.status = FaceNameStatus::NameTableDamaged;
        return choice;
    }
    const uint16_t count = be16(data + table + 2);
    const uint16_t stringOffset = be16(data + table + 4);
    if (count == 0) {
        choice.status = FaceNameStatus::NoNameRecords;
        return choice;
    }
    if (!inside(size, uint64_t{table} + NAME_HEADER_SIZE, uint64_t{NAME_RECORD_SIZE} * count)) {
        choice.status = FaceNameStatus::NameTableDamaged;
        return choice;
    }

    bool anyQualified = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = data + table + NAME_HEADER_SIZE + NAME_RECORD_SIZE * i;
        if (!qualifies(rec))
            continue;
        anyQualified = true;
        const uint16_t length = be16(rec + 8);
        const uint64_t start = uint64_t{table} + stringOffset + be16(rec + 10);
        if (!inside(size, start, length)) {
            choice.status = FaceNameStatus::NameTableDamaged;
            return choice;
        }
        PassedOver problem{recordInfo(rec, i, static_cast<uint32_t>(start)), RecordProblem::NoText, 0};
        switch (convertName(data + start, length, choice.faceName, codec, &problem)) {
        case Converted::Written:
            choice.status = FaceNameStatus::Found;
            choice.record = problem.record;
            return choice;
        case Converted::Unusable:
            if (passedOver)
                passedOver->push_back(problem);
            continue;
        }
    }
    choice.status = anyQualified ? FaceNameStatus::NoUsableRecord : FaceNameStatus::NoQualifyingRecord;
    return choice;
}

bool readFaceName(const uint8_t* data, uint32_t size, char* out, uint32_t outCapacity,
                  const NameCodec& codec)
{
    if (!out || outCapacity < FACE_NAME_CAPACITY)
        return false;
    const FaceNameChoice choice = chooseFaceName(data, size, codec);
    if (choice.status != FaceNameStatus::Found)
        return false;
    std::memcpy(out, choice.faceName, FACE_NAME_CAPACITY);
    return true;
}
