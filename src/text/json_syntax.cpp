/*
 * Re-reads a JSON text by recursive descent under the same rules cJSON uses and stops at the first
 * place cJSON would give up. It records that place as a byte offset and a message for a
 * translator. Walker does the reading: each of its methods either moves `at` past what it accepted
 * or returns false with `error` filled, and findJsonSyntaxError copies that error out. positionAt
 * turns the offset into a line and a column. memberNamesIn scans loose text for quoted names
 * followed by a colon, with no regard to nesting.
 */
#include "text/json_syntax.h"

#include "text/text_encoding.h"

#include <cstdio>
#include <cstdlib>

namespace {

// cJSON's limit; deeper text fails to parse.
constexpr int NESTING_LIMIT = 1000;

// Control bytes such as 0x01 count as white space too, so one of them between tokens is skipped
// rather than blamed.
bool isSpace(unsigned char c)
{
    return c <= 0x20;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads up to four hexadecimal digits, for example "00e9" gives 0xE9. The callers check first that
// all four bytes lie before the closing quote.
unsigned hex4(std::string_view s)
{
    unsigned v = 0;
    for (char c : s) {
        if (!isHex(c))
            return 0;  // as cJSON: a bad digit makes the whole escape 0
        // OR-ing with 0x20 turns 'A' to 'F' into lower case, so 'B' gives 'b' - 'a' + 10 = 11.
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// Holds the text, the read position and the first error; methods return false as soon as an error
// has been recorded.
class Walker {
public:
    explicit Walker(std::string_view text) : s(text) {}

    // False with `error` filled at the first place cJSON gives up.
    bool root()
    {
        // Only one root value is read; whatever follows it is never looked at.
        if (s.substr(0, 3) == "\xEF\xBB\xBF")
            at = 3;
        skipSpace();
        return value(0);
    }

    void skipSpace()
    {
        while (at < s.size() && isSpace(static_cast<unsigned char>(s[at])))
            ++at;
    }

    std::string_view s;
    size_t at = 0;
    JsonSyntaxError error{};

private:
    // Adds what is actually there to the expectation, for example "expected a number, found the
    // end of the file".
    bool fail(size_t where, const std::string& expected)
    {
        // A comment where the reader wanted something else: say what it is
        // rather than what was expected in its place.
        if (s.substr(where, 2) == "//" || s.substr(where, 2) == "/*")
            return failWith(where, "found a comment ('" + std::string(s.substr(where, 2)) +
                                       "'): JSON has no comments; remove it");
        return failWith(where, expected + ", found " + foundAt(where));
    }

    // Records the message as given and returns false, so a caller can end with `return
    // failWith(...)`.
    bool failWith(size_t where, std::string message)
    {
        error.offset = where;
        error.message = std::move(message);
        return false;
    }

    std::string foundAt(size_t where) const
    {
        if (where >= s.size())
            return "the end of the file";
        const unsigned char c = static_cast<unsigned char>(s[where]);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            return std::string("the byte ") + hex;
        }
        // One character; a byte that begins none is shown as \xNN.
        for (size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; length; --length)
            if (where + length <= s.size() && isUtf8(s.substr(where, length)))
                return "'" + std::string(s.substr(where, length)) + "'";
        // No sequence of the announced length is valid UTF-8 (a stray 0x80, or a cut-off
        // sequence), so the single byte is shown escaped.
        return "'" + printableText(s.substr(where, 1)) + "'";
    }

    // "\uD800" as written, for messages about it.
    std::string escapeAt(size_t i) const
    {
        return printableText(s.substr(i, 6));
    }

    bool value(int depth)
    {
        const char* const expected =
            "expected a value (a string in double quotes, a number, an object, an array, true, false or null)";
        if (at >= s.size())
            return fail(at, expected);
        const char c = s[at];
        // Matched by prefix only: "nullx" is accepted as null, and the caller then blames the 'x'.
        for (const char* word : {"null", "false", "true"}) {
            const std::string_view w(word);
            if (s.substr(at, w.size()) == w) {
                at += w.size();
                return true;
            }
        }
        if (c == '"')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        // Only arrays and objects count against the reader's nesting limit;
        // a number or string inside the deepest one is still read.
        if ((c == '[' || c == '{') && depth >= NESTING_LIMIT)
            return fail(at, "no deeper nesting (the reader stops at " + std::to_string(NESTING_LIMIT) + " levels)");
        // Depth counts open brackets. The root '[' opens array(1), and value(1000) refuses the
        // next one, so 1000 nested levels read and the 1001st fails.
        if (c == '[')
            return array(depth + 1);
        if (c == '{')
            return object(depth + 1);
        return fail(at, expected);
    }

    // Gathers the longest run of number characters and lets strtod decide how much of it is a
    // number. "12.5e3," takes six bytes. "1-2" takes only "1", so the caller blames the '-'.
    bool number()
    {
        std::string digits;
        for (size_t i = at; i < s.size(); ++i) {
            const char c = s[i];
            if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E' || c == '.'))
                break;
            digits += c;
        }
        char* end = nullptr;
        std::strtod(digits.c_str(), &end);
        if (end == digits.c_str())
            return fail(at, "expected a number");
        at += static_cast<size_t>(end - digits.c_str());
        return true;
    }

    // Two passes: the first finds the closing quote, skipping the byte after each backslash, and
    // the second checks every escape between the quotes.
    bool string()
    {
        const size_t open = at++;
        // cJSON first finds the closing quote, then decodes the escapes.
        size_t close = at;
        while (close < s.size() && s[close] != '"') {
            if (s[close] == '\\') {
                // A backslash as the last byte leaves the string unclosed.
                if (close + 1 >= s.size())
                    break;
                ++close;
            }
            ++close;
        }
        if (close >= s.size())
            return fail(open, "expected a closing '\"' for the string that starts here");
        for (size_t i = at; i < close; ++i) {
            if (s[i] != '\\')
                continue;
            // This byte lies before `close`: a backslash just before it would have made the first
            // pass skip that quote.
            const char e = s[i + 1];
            if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't' || e == '"' || e == '\\' || e == '/') {
                ++i;
                continue;
            }
            if (e != 'u')
                return fail(i, "expected an escape JSON has (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX)");
            if (close - i < 6)
                return fail(i, "expected four hexadecimal digits after \\u");
            const unsigned first = hex4(s.substr(i + 2, 4));
            if (first >= 0xDC00 && first <= 0xDFFF)
                return failWith(i, escapeAt(i) + " is the second half of a surrogate pair with no first half: "
                                   "expected \\uD800 to \\uDBFF before it, or one \\u escape of a character "
                                   "below U+10000 in place of it");
            if (first >= 0xD800 && first <= 0xDBFF) {
                if (close - (i + 6) < 6 || s[i + 6] != '\\' || s[i + 7] != 'u')
                    return fail(i + 6, "expected a second \\u escape (\\uDC00 to \\uDFFF) after " + escapeAt(i) +
                                           ", the first half of a surrogate pair");
                const unsigned second = hex4(s.substr(i + 8, 4));
                if (second < 0xDC00 || second > 0xDFFF)
                    return failWith(i + 6, "expected the second half of a surrogate pair (\\uDC00 to \\uDFFF) after " +
                                               escapeAt(i) + ", found " + escapeAt(i + 6));
                i += 6;
            }
            i += 5;
        }
        at = close + 1;
        return true;
    }

    // At a ',': steps past it, or fails when only the closing bracket
    // follows (a comma after the last member, which spreadsheets and
    // scripts write and JSON does not allow).
    bool trailingComma(char closing)
    {
        // The answer is inverted: true means the error has been recorded, false means the comma
        // was stepped over and a member follows.
        const size_t comma = at++;
        skipSpace();
        if (at >= s.size() || s[at] != closing)
            return false;
        const char* what = closing == '}' ? "member" : "element";
        failWith(comma, std::string("a comma after the last ") + what + ": JSON allows none before the '" +
                            closing + "' on line " + std::to_string(positionAt(s, at).line) + "; remove the ','");
        return true;
    }

    // "[1,]" is caught by trailingComma, and "[1 2]" fails at the '2'.
    bool array(int depth)
    {
        ++at;
        skipSpace();
        if (at < s.size() && s[at] == ']') {
            ++at;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (at < s.size() && s[at] == ',') {
                if (trailingComma(']'))
                    return false;
                continue;
            }
            if (at < s.size() && s[at] == ']') {
                ++at;
                return true;
            }
            return fail(at, "expected ',' or ']' after the array element");
        }
    }

    bool object(int depth)
    {
        ++at;
        skipSpace();
        if (at < s.size() && s[at] == '}') {
            ++at;
            return true;
        }
        for (;;) {
            skipSpace();
            if (at >= s.size() || s[at] != '"')
                return fail(at, "expected a member name in double quotes");
            // Kept so that the message can name the line where the unfinished member began, which
            // may not be the line of the failure.
            const size_t nameAt = at;
            if (!string())
                return false;
            skipSpace();
            if (at >= s.size() || s[at] != ':')
                return fail(at, "expected ':' after the member name");
            ++at;
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (at < s.size() && s[at] == ',') {
                if (trailingComma('}'))
                    return false;
                continue;
            }
            if (at < s.size() && s[at] == '}') {
                ++at;
                return true;
            }
            std::string expected = "expected ',' or '}' after the member on line " +
                                   std::to_string(positionAt(s, nameAt).line);
            // A quote where a comma was wanted, as in {"a":1 "b":2}, most often means a missing
            // comma.
            if (at < s.size() && s[at] == '"')
                expected += " (is a comma missing?)";
            return fail(at, expected);
        }
    }
};

}  // namespace

// Offsets past the end are clamped. A byte-order mark is skipped only when the offset lies beyond
// it.
TextPosition positionAt(std::string_view text, size_t offset)
{
    TextPosition p;
    if (offset > text.size())
        offset = text.size();
    // An editor shows no column for a byte-order mark.
    const size_t from = text.substr(0, 3) == "\xEF\xBB\xBF" && offset >= 3 ? 3 : 0;
    for (size_t i = from; i < offset; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++p.line;
            p.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++p.column;  // continuation bytes belong to the character before
        }
    }
    return p;
}

// True when an error was found. `error` is left untouched otherwise.
bool findJsonSyntaxError(std::string_view json, JsonSyntaxError& error)
{
    Walker w(json);
    if (w.root())
        return false;
    error = w.error;
    return true;
}

// Names are taken as written, with escapes not decoded. A string with no closing quote ends the
// scan.
std::vector<std::string> memberNamesIn(std::string_view text)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"')
            continue;
        size_t close = i + 1;
        // An escape skips two bytes, so a \" inside a name does not end it.
        while (close < text.size() && text[close] != '"')
            close += text[close] == '\\' ? 2 : 1;
        if (close >= text.size())
            break;
        size_t after = close + 1;
        while (after < text.size() && isSpace(static_cast<unsigned char>(text[after])))
            ++after;
        if (after < text.size() && text[after] == ':')
            names.emplace_back(text.substr(i + 1, close - i - 1));
        // The scan goes on after the closing quote, so a string value such as "y" in "x":"y" is
        // passed over, since no colon follows it.
        i = close;
    }
    return names;
}
