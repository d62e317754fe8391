#pragma once
// What the tool prints is UTF-8 text. A file or a pipe gets those bytes; a
// Windows console gets UTF-16 (WriteConsoleW), since its code page (936 in
// a Chinese cmd.exe, 437 elsewhere) cannot show Japanese and Chinese both
// and would show UTF-8 bytes as other characters.
#include <functional>
#include <streambuf>
#include <string>

namespace packtool {

// A stream buffer that decodes the UTF-8 written to it and hands UTF-16 to
// a sink, a line (or a full buffer) at a time. A character split across
// two writes is held until it is whole; a byte that is not UTF-8 becomes
// U+FFFD, as does a character cut off when the buffer is destroyed.
class Utf16Sink : public std::streambuf {
public:
    using Sink = std::function<void(const std::u16string&)>;
    explicit Utf16Sink(Sink sink);
    ~Utf16Sink() override;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;

private:
    void emit(bool all);
    Sink sink;
    std::string pending;  // bytes not yet handed over
};

// UTF-8 to UTF-16 for the bytes of whole characters at the front of
// `bytes`; returns how many bytes it used (a cut character at the end is
// left unless `all`).
size_t utf8ToUtf16(const std::string& bytes, bool all, std::u16string& out);

// Points std::cout and std::cerr at the console as UTF-16 where each is a
// Windows console; leaves them writing bytes anywhere else.
void useConsoleUtf16();

}  // namespace packtool
