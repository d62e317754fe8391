#pragma once
// The system's ANSI code page as the table load needs it: GetACP read once,
// UTF-8 -> UTF-16 -> ANSI through the system's converters (flags 0, so
// best-fit and default characters stand in for what the code page lacks),
// and the code page's lead bytes for cutting long texts.
#include <cstdint>

#include "text/translation_table.h"

AnsiEncoding ansiEncodingFor(uint32_t codePage);
AnsiEncoding systemAnsiEncoding();
