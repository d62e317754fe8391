#include "code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

iconv_t asIconv(void* handle)
{
    return static_cast<iconv_t>(handle);
}

const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

}  // namespace

std::unique_ptr<CodePage> CodePage::open(uint32_t number)
{
    std::unique_ptr<CodePage> page(new CodePage(number));
    if (number == 65001)
        return page;
    const std::string name = "CP" + std::to_string(number);
    iconv_t to = iconv_open(name.c_str(), "UTF-32LE");
    if (to == NO_ICONV)
        return nullptr;
    page->toCodePage = to;
    // A byte that the converter calls an incomplete character on its own
    // leads a double-byte character.
    iconv_t from = iconv_open("UTF-32LE", name.c_str());
    if (from == NO_ICONV)
        return nullptr;
    for (int b = 0x80; b < 0x100; ++b) {
        char in = static_cast<char>(b);
        char out[16];
        char* inPtr = &in;
        char* outPtr = out;
        size_t inLeft = 1, outLeft = sizeof out;
        iconv(from, nullptr, nullptr, nullptr, nullptr);
        if (iconv(from, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL)
            page->leadBytes[b] = true;
    }
    page->fromCodePage = from;
    return page;
}

CodePage::~CodePage()
{
    if (toCodePage)
        iconv_close(asIconv(toCodePage));
    if (fromCodePage)
        iconv_close(asIconv(fromCodePage));
}

std::optional<std::string> CodePage::encode(char32_t codePoint) const
{
    if (!toCodePage)
        return encodeUtf8(codePoint);
    char in[4];
    for (int i = 0; i < 4; ++i)
        in[i] = static_cast<char>(codePoint >> (8 * i));
    char out[16];
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 4, outLeft = sizeof out;
    iconv(asIconv(toCodePage), nullptr, nullptr, nullptr, nullptr);
    if (iconv(asIconv(toCodePage), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    // Only a mapping that reads back as the same character counts: glibc's
    // tables map some characters one way (U+2014 to the 932 dash that reads
    // back as U+2015), which Windows calls a best fit, a substitute.
    char back[16];
    char* backIn = out;
    char* backOut = back;
    size_t backInLeft = static_cast<size_t>(outPtr - out), backOutLeft = sizeof back;
    iconv(asIconv(fromCodePage), nullptr, nullptr, nullptr, nullptr);
    if (iconv(asIconv(fromCodePage), &backIn, &backInLeft, &backOut, &backOutLeft) == static_cast<size_t>(-1) ||
        backOut - back != 4 || std::memcmp(back, in, 4) != 0)
        return std::nullopt;
    return std::string(out, outPtr);
}

