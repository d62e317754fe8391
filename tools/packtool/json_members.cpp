/*
 * Scans a JSON text's root object one member at a time. For each member it records the line of the
 * name and, for a string value, the raw bytes between the quotes, without decoding escapes. A
 * single Scanner cursor and line count move forward through every step. The spans point into the
 * caller's text, so they are valid only while that text lives. findRawNul then searches such raw
 * bytes for the first spot that decodes to U+0000, and rawStringHasNul only asks whether there is
 * one.
 */
#include "json_members.h"

namespace {

// at only moves forward. line counts each raw newline passed, including newlines inside strings
// and inside skipped containers.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s(text) {}

    void skipSpace()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) {
            if (s[at] == '\n')
                ++line;
            ++at;
        }
    }
    bool take(char c)
    {
        skipSpace();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool peek(char c)
    {
        skipSpace();
        return at < s.size() && s[at] == c;
    }
    // At an opening quote: the raw bytes up to the closing one.
    bool string(std::string_view& raw)
    {
        if (!take('"'))
            return false;
        const size_t begin = at;
        // A backslash steps over the byte after it, so an escaped quote does not end the string.
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\')
                ++at;
            else if (s[at] == '\n')
                ++line;
            ++at;
        }
        // If no closing quote comes before the end, this fails with at left at the end of the
        // text.
        if (at >= s.size())
            return false;
        raw = s.substr(begin, at - begin);
        ++at;
        return true;
    }
    // Any value: strings, nested containers, or a bare word up to a delimiter.
    bool value()
    {
        skipSpace();
        if (at >= s.size())
            return false;
        if (s[at] == '"') {
            std::string_view raw;
            return string(raw);
        }
        if (s[at] == '{' || s[at] == '[') {
            // depth counts brackets of both kinds together and does not check that they pair.
            // Strings are skipped whole, so in {"a":"}"} the brace inside the quotes is never
            // counted.
            int depth = 0;
            while (at < s.size()) {
                const char c = s[at];
                if (c == '"') {
                    std::string_view raw;
                    if (!string(raw))
                        return false;
                    continue;
                }
                if (c == '\n')
                    ++line;
                if (c == '{' || c == '[')
                    ++depth;
                if ((c == '}' || c == ']') && --depth == 0) {
                    ++at;
                    return true;
                }
                ++at;
            }
            return false;
        }
        // This reads a bare word such as true, 12 or null. If it is empty, the value is missing,
        // as in "a": followed directly by a comma.
        const size_t begin = at;
        while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ']' && s[at] != ' ' &&
               s[at] != '\t' && s[at] != '\r' && s[at] != '\n')
            ++at;
        return at > begin;
    }

    std::string_view s;
    size_t at = 0;
    size_t line = 1;
};

}  // namespace

std::vector<MemberSpan> scanRootMembers(std::string_view json)
{
    std::vector<MemberSpan> members;
    Scanner scan(json);
    // A UTF-8 byte order mark is stepped over before looking for the opening brace.
    if (json.substr(0, 3) == "\xEF\xBB\xBF")
        scan.at = 3;
    // If the text is not an object, or the object is empty, there are no members.
    if (!scan.take('{') || scan.peek('}'))
        return members;
    do {
        std::string_view name;
        scan.skipSpace();
        // The line is read after skipping space, so it is the line of the name's opening quote.
        MemberSpan member{scan.line, {}, false};
        if (!scan.string(name) || !scan.take(':'))
            break;
        // A non-string value is only skipped, so its value stays empty and valueIsString stays
        // false.
        if (scan.peek('"')) {
            if (!scan.string(member.value))
                break;
            member.valueIsString = true;
        } else if (!scan.value()) {
            break;
        }
        members.push_back(member);
    } while (scan.take(','));
    return members;
}

RawNul findRawNul(std::string_view raw)
{
    const auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\0')
            return {RawNul::Byte, i, {}};
        if (raw[i] != '\\' || i + 1 >= raw.size())
            continue;
        if (raw[i + 1] == 'u' && i + 6 <= raw.size()) {
            const std::string_view hex = raw.substr(i + 2, 4);
            bool zero = true;
            for (char c : hex) {
                if (!isHex(c))
                    return {RawNul::BadEscape, i, raw.substr(i, 6)};  // cJSON reads the whole escape as 0
                if (c != '0')
                    zero = false;
            }
            if (zero)
                return {RawNul::Escape, i, raw.substr(i, 6)};
            // Adding 5 here, plus the loop's ++i, moves past all six bytes of the escape.
            i += 5;
        } else {
            ++i;
        }
    }
    return {};
}

bool rawStringHasNul(std::string_view raw)
{
    return findRawNul(raw).kind != RawNul::None;
}
