#include "font/name_table.h"

#include <cstring>
#include <memory>
#include <new>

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

// Locates the first "name" table; false when there is none or it does not
// lie inside the file.
bool findNameTable(const uint8_t* data, uint32_t size, uint32_t* tableOffset)
{
    const uint16_t numTables = be16(data + 4);
    if (numTables == 0 ||
        !inside(size, OFFSET_TABLE_SIZE, uint64_t{TABLE_RECORD_SIZE} * numTables))
        return false;
    for (uint32_t i = 0; i < numTables; ++i) {
        const uint8_t* rec = data + OFFSET_TABLE_SIZE + TABLE_RECORD_SIZE * i;
        if (std::memcmp(rec, "name", 4) != 0)
            continue;
        const uint32_t offset = be32(rec + 8);
        const uint32_t length = be32(rec + 12);
        if (!inside(size, offset, length))
            return false;
        *tableOffset = offset;
        return true;
    }
    return false;
}

bool qualifies(const uint8_t* rec)
{
    const uint16_t platformID = be16(rec);
    const uint16_t nameID = be16(rec + 6);
    const uint16_t length = be16(rec + 8);
    return (platformID == 0 || platformID == 3) && (nameID == 1 || nameID == 4) && length != 0;
}

// Cuts converted bytes to at most `limit` without splitting a character.
uint32_t cutAtCharacter(const char* bytes, uint32_t count, uint32_t limit, const NameCodec& codec)
{
    uint32_t pos = 0;
    while (pos < count) {
        uint32_t len = codec.charLength(static_cast<unsigned char>(bytes[pos]));
        if (len == 0)
            len = 1;
        if (len > count - pos)
            len = count - pos;
        if (len > limit - pos)
            break;
        pos += len;
    }
    return pos;
}

enum class Converted { Written, Empty, Failed };

// Converts one record's big-endian UTF-16 string and, if it yields any
// bytes, writes the (cut) NUL-terminated name into out.
Converted convertName(const uint8_t* str, uint16_t byteLength, char* out, const NameCodec& codec)
{
    uint32_t units = byteLength / 2u;
    // GDI stops a face name at its first NUL; so does the name here.
    for (uint32_t i = 0; i < units; ++i) {
        if (str[2 * i] == 0 && str[2 * i + 1] == 0) {
            units = i;
            break;
        }
    }
    if (units == 0)
        return Converted::Empty;

    std::unique_ptr<char16_t[]> wide(new (std::nothrow) char16_t[units]);
    if (!wide)
        return Converted::Failed;
    for (uint32_t i = 0; i < units; ++i)
        wide[i] = static_cast<char16_t>(be16(str + 2 * i));

    const uint32_t needed = codec.toAnsi(wide.get(), units, nullptr, 0);
    if (needed == 0)
        return Converted::Empty;
    std::unique_ptr<char[]> ansi(new (std::nothrow) char[needed]);
    if (!ansi)
        return Converted::Failed;
    uint32_t written = codec.toAnsi(wide.get(), units, ansi.get(), needed);
    if (written > needed)
        written = needed;
    const uint32_t kept = cutAtCharacter(ansi.get(), written, FACE_NAME_CAPACITY - 1, codec);
    if (kept == 0)
        return Converted::Empty;
    std::memcpy(out, ansi.get(), kept);
    out[kept] = '\0';
    return Converted::Written;
}

}  // namespace

bool readFaceName(const uint8_t* data, uint32_t size, char* out, uint32_t outCapacity,
                  const NameCodec& codec)
{
    if (!data || size < OFFSET_TABLE_SIZE || !out || outCapacity < FACE_NAME_CAPACITY)
        return false;

    uint32_t table = 0;
    if (!findNameTable(data, size, &table) || !inside(size, table, NAME_HEADER_SIZE))
        return false;
    const uint16_t count = be16(data + table + 2);
    const uint16_t stringOffset = be16(data + table + 4);
    if (count == 0 ||
        !inside(size, uint64_t{table} + NAME_HEADER_SIZE, uint64_t{NAME_RECORD_SIZE} * count))
        return false;

    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* rec = data + table + NAME_HEADER_SIZE + NAME_RECORD_SIZE * i;
        if (!qualifies(rec))
            continue;
        const uint16_t length = be16(rec + 8);
        const uint64_t start = uint64_t{table} + stringOffset + be16(rec + 10);
        if (!inside(size, start, length))
            return false;
        switch (convertName(data + start, length, out, codec)) {
        case Converted::Written: return true;
        case Converted::Empty: continue;
        case Converted::Failed: return false;
        }
    }
    return false;
}
