// The log's code-page line: only under Wine, and only at a code page other
// than 936, does it carry the Wine remedy.
#include <gtest/gtest.h>

#include <string>

#include "diag/code_page_note.h"

namespace {

TEST(CodePageNote, TheWineRemedyOnlyWhereItHelps)
{
    // The exact launch-option text that the note must contain whenever it gives the remedy.
    const std::string launchOption = "WINEDLLOVERRIDES=\"version=n,b\" LC_ALL=zh_CN.UTF-8 %command%";
    struct Case {
        const char* label;
        unsigned codePage;
        // Null stands for native Windows; otherwise it holds the Wine version that the note names.
        const char* wine;
        const char* starts;
        bool remedy;
    };
    const Case cases[] = {
        {"936 on Windows", 936, nullptr, "code page 936: no warning", false},
        {"936 under Wine", 936, "8.0", "code page 936: no warning", false},
        {"1252 on Windows", 1252, nullptr, "code page 1252 is not 936: the warning was shown", false},
        {"1252 under Wine (its default locale)", 1252, "8.0", "code page 1252 is not 936: the warning was shown",
         true},
        {"932 under Proton", 932, "9.0 (Staging)", "code page 932 is not 936", true},
        {"65001 under Wine", 65001, "8.0", "code page 65001 is not 936", true},
    };
    for (const Case& c : cases) {
        const std::string line = diag::codePageNote(c.codePage, c.wine);
        // rfind with position 0 matches only at the start, so this checks that the line begins
        // with c.starts.
        EXPECT_EQ(line.rfind(c.starts, 0), 0u) << c.label << ": " << line;
        EXPECT_EQ(line.find(launchOption) != std::string::npos, c.remedy) << c.label << ": " << line;
        if (c.remedy) {
            // When the remedy applies, the line also names the version, for example "under Wine
            // 9.0 (Staging)".
            EXPECT_NE(line.find(std::string("under Wine ") + c.wine), std::string::npos) << c.label;
        }
    }
}

}  // namespace
