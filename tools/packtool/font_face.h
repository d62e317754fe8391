#pragma once
// packtool check --font: the face name the module will register the font
// under, or why it will register none. The choice is the module's own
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
