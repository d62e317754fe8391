#pragma once
// packtool check --font: the face name the module will register the font
// under, the names it falls back on when GDI does not realize that one, or
// why it will register none. The choice and the reasons are the module's own
// (font/name_table.h); only the conversion into the code page is the tool's.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <cJSON.h>

#include "font/name_table.h"

class CodePage;

struct FontFaceReport {
    bool registered = false;
    std::string face;       // UTF-8, when registered
    std::string faceBytes;  // as the module stores it, in the code page
    NameRecordInfo record{};
    FontFileLayout layout;
    uint32_t font = 0;                  // the font of a collection the names are from
    std::vector<std::string> fallbacks;  // the faces asked for next, UTF-8, in order
    std::string reason;     // why nothing is registered
    struct Skipped {
        PassedOver entry;
        std::string text;     // the record's name, UTF-8
        std::string message;  // why the module cannot ask for it
    };
    std::vector<Skipped> passedOver;
};

FontFaceReport reportFontFace(const std::vector<uint8_t>& font, const CodePage& page);
// One line per passed-over record, then the verdict.
void printFontFace(const FontFaceReport& report, const std::string& label, std::ostream& out);
// Adds the "font" member to a check report.
void addFontFaceJson(const FontFaceReport& report, const std::string& label, cJSON* root);
