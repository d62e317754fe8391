// Fuzz target: the naming-table reader over arbitrary bytes (single fonts
// and collections), with a double-byte stand-in converter. Besides the
// sanitizers' checks it holds the reader to its promises about the names it
// offers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "font/name_table.h"

namespace {

// Code units below 0x80 are one byte; others two, the first of them a lead
// byte; 0xFFFF fails the whole conversion.
uint32_t toAnsi(const void*, const char16_t* units, uint32_t count, char* out, uint32_t outSize)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (units[i] == 0xFFFF)
            return 0;
        const uint32_t len = units[i] < 0x80 ? 1 : 2;
        if (out) {
            if (n + len > outSize)
                break;
            if (len == 1) {
                out[n] = static_cast<char>(units[i]);
            } else {
                out[n] = static_cast<char>(0x81 + (units[i] >> 8) % 0x7E);
                // Trail bytes of real double-byte code pages are never NUL.
                out[n + 1] = static_cast<char>(0x40 + (units[i] & 0x3F));
            }
        }
        n += len;
    }
    return n;
}

uint32_t charLength(unsigned char first) { return first >= 0x81 ? 2 : 1; }

const NameCodec CODEC{toAnsi, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exactly sized copy, so any read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    const FaceNameChoice choice = chooseFaceName(copy, static_cast<uint32_t>(size), CODEC, 0x0804);
    if ((choice.status == FaceNameStatus::Found) != !choice.candidates.empty())
        std::abort();  // found exactly when there is a name to ask for
    for (size_t i = 0; i < choice.candidates.size(); ++i) {
        const FaceCandidate& c = choice.candidates[i];
        if (!std::memchr(c.faceName, 0, FACE_NAME_CAPACITY) || c.faceName[0] == 0 || c.record.font != choice.font)
            std::abort();
        for (size_t j = 0; j < i; ++j)
            if (std::strcmp(choice.candidates[j].faceName, c.faceName) == 0)
                std::abort();  // the same name asked for twice
        nameText(copy, c.record);
    }
    for (const NameRecordInfo& n : choice.names)
        nameText(copy, n);  // every listed name lies inside the bytes
    for (const PassedOver& p : choice.passedOver)
        nameText(copy, p.record);

    char out[FACE_NAME_CAPACITY + 8];
    std::memset(out, 0x7F, sizeof out);
    if (readFaceName(copy, static_cast<uint32_t>(size), out, sizeof out, CODEC, 0x0804)) {
        if (choice.candidates.empty() || std::strcmp(out, choice.candidates.front().faceName) != 0)
            std::abort();  // the name read is the first one asked for
        const void* nul = std::memchr(out, 0, FACE_NAME_CAPACITY);
        if (!nul)
            std::abort();  // not terminated within 32 bytes
        const size_t length = static_cast<const char*>(nul) - out;
        if (length == 0)
            std::abort();  // an empty name never counts as found
        for (size_t pos = 0; pos < length;) {
            pos += charLength(static_cast<unsigned char>(out[pos]));
            if (pos > length)
                std::abort();  // cut inside a double-byte character
        }
    } else {
        for (char c : out)
            if (c != 0x7F)
                std::abort();  // out written although no name was found
    }
    std::free(copy);
    return 0;
}
