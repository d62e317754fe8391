/*
 * Writes the log's line about the system code page: short for 936, otherwise noting the warning
 * and the garbled text.
 */
#include "diag/code_page_note.h"

namespace diag {

std::string codePageNote(unsigned codePage, const char* wineVersion)
{
    if (codePage == 936)
        return "code page 936: no warning";
    std::string line = "code page " + std::to_string(codePage) +
                       " is not 936: the warning was shown; Chinese text will come out wrong";
    // A null wineVersion means Windows, where the warning's own remedies apply, so nothing more is
    // added.
    if (wineVersion) {
        line += std::string("; under Wine ") + wineVersion +
                " the warning's remedies do not apply: start the game with LC_ALL=zh_CN.UTF-8 in its "
                "environment (Steam, Proton, Steam Deck: the game's Properties, Launch options: "
                "WINEDLLOVERRIDES=\"version=n,b\" LC_ALL=zh_CN.UTF-8 %command%), or through the launcher "
                "with LC_ALL=zh_CN.UTF-8";
    }
    return line;
}

}  // namespace diag
