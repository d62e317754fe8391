// The table load over arbitrary entry bytes, and the check command's readers
// of the same bytes (the member scanner, and the bytes read as a font).
//
// The first byte picks the code page: odd keeps UTF-8 (65001), even uses a
// double-byte stand-in whose converter doubles every character into a lead
// and a trail byte. The rest is the entry, exactly as long as given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "font_cmap.h"
#include "json_members.h"
#include "text/json_syntax.h"
#include "text/table_slip.h"
#include "text/table_summary.h"
#include "text/text_encoding.h"
#include "text/translation_table.h"

namespace {

AnsiEncoding encodingFor(uint8_t selector)
{
    AnsiEncoding e;
    if (selector & 1) {
        e.keepsUtf8 = true;
        return e;
    }
    e.fromUtf8 = [](std::string_view s) {
        std::string out;
        for (unsigned char c : s) {
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                out += '\x81';
                out += static_cast<char>(c);
            }
        }
        return out;
    };
    for (int b = 0x81; b <= 0xFE; ++b)
        e.leadBytes[b] = true;
    return e;
}

void require(bool ok)
{
    if (!ok)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const AnsiEncoding encoding = encodingFor(data[0]);
    // A copy of exactly the entry's length, so reading past it is caught.
    std::vector<char> entry(data + 1, data + size);

    TranslationMap map;
    TableLoadFacts facts;
    fillTranslationMap(entry.empty() ? nullptr : entry.data(), entry.size(), encoding, map, &facts);
    require(map.find(EXTRA_TEXT_ID) != nullptr);
    require(facts.rootEnd <= entry.size() && facts.texts <= facts.members && map.size() <= facts.texts + 1);
    // A live reload keeps the table in force exactly when the load read
    // nothing or something lies after the root; the slip's place is in the
    // file.
    TableSlip slip;
    const std::string_view whole(entry.data(), entry.size());
    if (findTableSlip(whole, facts, slip)) {
        require(!slip.message.empty());
        require(!slip.located || (slip.at.line >= 1 && slip.at.column >= 1));
    } else {
        require(facts.parsed && facts.object);
    }
    size_t walked = 0;
    map.forEach([&](int32_t id, std::string_view text) {
        ++walked;
        require(map.find(id) == text.data() && text.data()[text.size()] == '\0');
        require(text.find('\0') == std::string::npos);
        require(text.size() <= maxStoredTextLength());
        require(fitAtCharBoundary(text, maxStoredTextLength(), encoding) == text.size());
    });
    require(walked == map.size());
    if (!encoding.keepsUtf8) {
        // The same conversion straight into the table's block, with a
        // scratch reused between texts, gives the same table: nothing of one
        // text is left over in the next. The stand-in doubles every non-ASCII
        // byte, more than the block is sized for, so growing it is fuzzed too.
        AnsiEncoding inPlace = encoding;
        inPlace.fromUtf8Into = [convert = encoding.fromUtf8](std::string_view s, std::string& scratch, char* out,
                                                            size_t room) {
            scratch = std::string(s.size() * 2, '\xEE');
            const std::string converted = convert(s);
            if (converted.size() > room)
                return (s.size() & 1) ? SIZE_MAX : converted.size();
            std::memcpy(out, converted.data(), converted.size());
            return converted.size();
        };
        TranslationMap again;
        fillTranslationMap(entry.empty() ? nullptr : entry.data(), entry.size(), inPlace, again);
        require(again.size() == map.size());
        map.forEach([&](int32_t id, std::string_view text) {
            const char* other = again.find(id);
            require(other && text == other);
        });
    }

    const std::string_view json(entry.data(), entry.size());
    for (const MemberSpan& m : scanRootMembers(json)) {
        require(m.value.data() == nullptr ||
                (m.value.data() >= entry.data() && m.value.data() + m.value.size() <= entry.data() + entry.size()));
        const RawNul nul = findRawNul(m.value);
        require((nul.kind != RawNul::None) == rawStringHasNul(m.value));
        require(nul.kind == RawNul::None || nul.offset < m.value.size());
    }

    // Whatever the bytes, what is printed of them is UTF-8 without control
    // bytes, and a wide file reads as UTF-8.
    const EncodingGuess guess = guessEncoding(json);
    require(guess.markSize <= json.size());
    require(guess.firstBad == std::string_view::npos || guess.firstBad < json.size());
    const std::string printable = printableText(json);
    require(isUtf8(printable));
    for (unsigned char c : printable)
        require(c >= 0x20 && c != 0x7F);
    std::string wide;
    if (wideToUtf8(json, guess, wide))
        require(isUtf8(wide));
    JsonSyntaxError error;
    if (findJsonSyntaxError(json, error))
        require(isUtf8(error.message) && error.offset <= json.size());
    const TableSummary summary = summarizeTable(entry.empty() ? nullptr : entry.data(), entry.size(), encoding);
    require(summary.emptyTexts <= summary.loaded && summary.textsNotUtf8 <= summary.loaded);

    const FontCoverage font(std::vector<uint8_t>(data + 1, data + size));
    for (char32_t c : {U' ', U'A', U'中', char32_t(0xFFFF), char32_t(0x20000)})
        font.hasGlyph(c);
    return 0;
}
