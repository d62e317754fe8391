#pragma once
// Where a JSON text stops being what cJSON reads, told the way compilers
// tell it: line, column and what was expected there. It follows cJSON's own
// grammar (white space is any byte up to 0x20, numbers are what strtod takes
// of [0-9+-eE.], a "\u" escape with a bad digit reads as 0), so it blames
// the place cJSON gives up at, not a stricter reading of JSON.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TextPosition {
    size_t line = 1;    // 1-based
    size_t column = 1;  // 1-based, in characters (UTF-8 sequences) of that line
};

TextPosition positionAt(std::string_view text, size_t offset);

struct JsonSyntaxError {
    size_t offset;        // byte offset of the place blamed
    // What is wrong there, for a translator: "expected ',' or '}' after the
    // member on line 3 (is a comma missing?), found '\"'", or the slip
    // itself when it is a common one ("a comma after the last member ...").
    // Bytes that are not UTF-8 are escaped as \xNN.
    std::string message;
};

// The first syntax error in `json` as cJSON meets it; false when cJSON
// would parse it. A UTF-8 byte-order mark at the front is skipped, text
// after the root value is not looked at.
bool findJsonSyntaxError(std::string_view json, JsonSyntaxError& error);

// Member names ("name" followed by ':') found in text that is not part of
// the root value, in order, for telling which ids such text would have held.
std::vector<std::string> memberNamesIn(std::string_view text);
