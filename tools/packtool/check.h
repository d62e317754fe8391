#pragma once
// packtool check: tells, member by member, what the patch module would do
// with a STRINGS.JSON, and whether any text would be lost on the way.
//
//   packtool check STRINGS.JSON [--codepage 936] [--font FONT.TTF] [--json]
//
// Exit status: 0 nothing lost (warnings allowed), 1 something would be
// lost, 2 usage error or a file that cannot be read.
#include <cstdint>
#include <iosfwd>
#include <string>

class FontCoverage;

struct CheckOptions {
    uint32_t codePage = 936;
    bool json = false;
    const FontCoverage* font = nullptr;  // no glyph check when null
    std::string fontLabel;
};

int runCheckCommand(int argc, char** argv);
// Code page 936, no font; used by packtool build for a folder's STRINGS.JSON.
int checkTranslationFile(const std::string& path, bool json, std::ostream& out);
// The check over bytes already read; `label` names them in the report.
int checkTranslationText(const std::string& bytes, const std::string& label,
                         const CheckOptions& options, std::ostream& out);
