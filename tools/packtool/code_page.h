#pragma once
// A Windows ANSI code page as seen from Linux, through glibc's iconv
// ("CP<n>"), for predicting what the module stores: which characters encode,
// how many bytes they take, and which bytes lead a double-byte character.
// 65001 needs no converter: texts stay UTF-8. On Windows the system's own
// converters stand in for iconv.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <array>

#include "text/translation_table.h"

class CodePage {
public:
    // Null when the system has no converter for the code page.
    static std::unique_ptr<CodePage> open(uint32_t codePage);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    uint32_t number() const { return codePage; }
    // The bytes of one code point, or nothing when the code page lacks it.
    std::optional<std::string> encode(char32_t codePoint) const;
    // The encoding the table load would use for this code page; characters
    // the code page lacks come out as '?', the default character.
    AnsiEncoding ansiEncoding() const;

private:
    explicit CodePage(uint32_t number) : codePage(number) {}
    uint32_t codePage;
    void* toCodePage = nullptr;  // iconv_t; null for 65001
    void* fromCodePage = nullptr;  // iconv_t back, for the round trip (iconv only)
    std::array<bool, 256> leadBytes{};
};

// One decoded character of a UTF-8 text: a code point, or a malformed byte
// (which the system's converter would turn into U+FFFD).
struct Utf8Char {
    char32_t codePoint;
    size_t offset;
    size_t length;
    bool malformed;
};
// Decodes one character at `at`, strict as the system's UTF-8 decoder:
// overlong forms, surrogates and values above U+10FFFF are malformed, one
// byte at a time.
Utf8Char decodeUtf8(std::string_view text, size_t at);
std::string encodeUtf8(char32_t codePoint);
