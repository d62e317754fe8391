#pragma once
// What a text file that should be UTF-8 actually is. Translators edit tables
// and harvests in Windows editors, which save UTF-16 ("Unicode"), the
// system's ANSI code page ("ANSI": GBK on a Chinese Windows, Shift-JIS on a
// Japanese one) or UTF-8 with or without a byte-order mark. A file in one of
// the others still reads as bytes, so every later step would blame each
// text on its own; this names the one cause instead.
#include <cstddef>
#include <string>
#include <string_view>

enum class TextEncoding {
    Utf8,      // valid UTF-8 as a whole (stray bad bytes may remain: `badSequences`)
    Utf16Le,
    Utf16Be,
    Utf32Le,
    Utf32Be,
    Gbk,       // code page 936
    ShiftJis,  // code page 932
    Unknown,   // not UTF-8, and neither of the two ANSI code pages fits
};

struct EncodingGuess {
    TextEncoding encoding = TextEncoding::Utf8;
    bool byteOrderMark = false;
    size_t markSize = 0;           // bytes of the byte-order mark
    size_t badSequences = 0;       // byte runs that are not UTF-8
    size_t utf8Sequences = 0;      // multi-byte UTF-8 characters
    size_t firstBad = std::string_view::npos;  // offset of the first byte that is not UTF-8
};

EncodingGuess guessEncoding(std::string_view bytes);

// "UTF-16 LE", "GBK", ...
const char* encodingName(TextEncoding encoding);
// The name Notepad's Save As gives the encoding, or an empty string.
const char* editorName(TextEncoding encoding);

// Whether `bytes` is valid UTF-8 throughout.
bool isUtf8(std::string_view bytes);

// `bytes` fit to print: valid UTF-8 stays as it is, every byte that is not
// part of a UTF-8 character and every control byte becomes "\xNN". The
// result is valid UTF-8, so it can go into JSON and onto any console.
std::string printableText(std::string_view bytes);

// UTF-16 or UTF-32 (either byte order; a byte-order mark at the front is
// skipped) as UTF-8; an unpaired surrogate or a value past U+10FFFF becomes
// U+FFFD, and a last odd byte is dropped. False for any other encoding.
bool wideToUtf8(std::string_view bytes, const EncodingGuess& guess, std::string& out);
