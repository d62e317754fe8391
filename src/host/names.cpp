#include "host/names.h"

#include <cstring>

namespace {

char asciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Compares `count` bytes with ASCII letters folded; bytes >= 0x80 (lead and
// trail bytes of a double-byte code page) must match exactly.
bool equalsIgnoringAsciiCase(const char* a, const char* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i]))
            return false;
    return true;
}

constexpr char PRODUCT_NAME_SUFFIX[] = "\\ProductName";
constexpr size_t PRODUCT_NAME_SUFFIX_LENGTH = sizeof PRODUCT_NAME_SUFFIX - 1;

}  // namespace

bool isProductNameQuery(const char* subBlock)
{
    if (!subBlock)
        return false;
    size_t length = std::strlen(subBlock);
    if (length < PRODUCT_NAME_SUFFIX_LENGTH)
        return false;
    return equalsIgnoringAsciiCase(subBlock + length - PRODUCT_NAME_SUFFIX_LENGTH,
                                   PRODUCT_NAME_SUFFIX, PRODUCT_NAME_SUFFIX_LENGTH);
}

bool isQuitQuestion(const char* text)
{
    if (!text)
        return false;
    // Byte by byte, so a shorter text stops at its terminating zero before
    // anything beyond it is read.
    auto bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < sizeof QUIT_QUESTION; ++i)
        if (bytes[i] != QUIT_QUESTION[i])
            return false;
    const uint8_t* rest = bytes + sizeof QUIT_QUESTION;
    if (rest[0] == 0)
        return true;
    return rest[0] == 0x81 && rest[1] == 0x48 && rest[2] == 0;
}

const char* movieNameFor(const char* name)
{
    if (!name)
        return name;
    // Length first, so the comparison never reads past either text.
    if (std::strlen(name) != sizeof OPENING_MOVIE - 1)
        return name;
    return equalsIgnoringAsciiCase(name, OPENING_MOVIE, sizeof OPENING_MOVIE - 1) ? OPENING_MOVIE_CHS
                                                                                   : name;
}
