#pragma once
// Where the root object's members sit in the JSON text: the line of each
// member and the raw bytes of its string value. It annotates cJSON's parse
// for the check report; cJSON alone decides what loads.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct MemberSpan {
    size_t line;            // 1-based line of the member's name
    std::string_view value; // raw bytes between a string value's quotes; empty otherwise
    bool valueIsString;
};

// The members of the root object in document order, as far as they can be
// told apart; stops quietly at the first thing it does not understand.
std::vector<MemberSpan> scanRootMembers(std::string_view json);

// Whether the raw bytes of a string value decode, as cJSON decodes them, to
// text containing U+0000: a raw NUL byte, "\u0000", or a "\u" escape with a
// digit that is not hexadecimal (which cJSON reads as 0).
bool rawStringHasNul(std::string_view raw);

// The first place in such raw bytes that decodes to U+0000, and what is
// written there: a NUL byte, "\u0000", or a "\u" escape with a digit that
// is not hexadecimal ("\uZZZZ"), which is a slip the message must name.
struct RawNul {
    enum Kind { None, Byte, Escape, BadEscape } kind = None;
    size_t offset = 0;        // in the raw bytes
    std::string_view written; // the escape as written (Escape, BadEscape)
};
RawNul findRawNul(std::string_view raw);
