#pragma once
// Reads a font's name out of the naming table of a TrueType file held in
// memory. Portable: the conversion of the name into the ANSI code page sits
// behind NameCodec, so the reader builds and is fuzzed off Windows.
#include <cstddef>
#include <cstdint>

// A face name handed to GDI fits LOGFONTA::lfFaceName: 31 bytes and a NUL.
constexpr uint32_t FACE_NAME_CAPACITY = 32;

struct NameCodec {
    // Converts `count` UTF-16 code units (host order) into ANSI bytes. With
    // out null returns the number of bytes the conversion needs; otherwise
    // writes at most outSize bytes and returns how many it wrote. 0 means
    // the conversion failed.
    uint32_t (*toAnsi)(const char16_t* units, uint32_t count, char* out, uint32_t outSize);
    // Number of bytes of the ANSI character that begins with this byte
    // (2 for a lead byte of a double-byte code page). Used so that a name
    // cut to fit is never cut inside a character.
    uint32_t (*charLength)(unsigned char firstByte);
};

// Finds the first name record of the first "name" table that is a family
// (1) or full (4) name of the Unicode (0) or Windows (3) platform, converts
// it and writes it NUL-terminated into out. Returns false, leaving out
// untouched, when the file is too short, has no naming table, any structure
// it needs runs past the end of data, or no record qualifies. A record whose
// text converts to nothing (odd length 1, a leading NUL, a failed conversion)
// does not qualify, and the search goes on with the next record. A longer
// name is cut to FACE_NAME_CAPACITY - 1 bytes at a character boundary.
bool readFaceName(const uint8_t* data, uint32_t size, char* out, uint32_t outCapacity,
                  const NameCodec& codec);
