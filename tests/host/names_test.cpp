// Which host texts the presentation hooks take over, and which they leave.
#include "host/names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct QueryCase {
    const char* label;
    const char* subBlock;
    bool productName;
};

TEST(ProductNameQuery, SuffixDecidesWhateverTheLanguagePath)
{
    const QueryCase cases[] = {
        {"Japanese block", "\\StringFileInfo\\041104b0\\ProductName", true},
        {"same path in lower case", "\\stringfileinfo\\041104b0\\productname", true},
        {"upper case name", "\\StringFileInfo\\040904E4\\PRODUCTNAME", true},
        {"name alone with its backslash", "\\ProductName", true},
        {"any prefix", "garbage\\ProductName", true},
        {"another value", "\\StringFileInfo\\041104b0\\ProductVersion", false},
        {"name without backslash (11 characters)", "ProductName", false},
        {"name followed by more", "\\StringFileInfo\\041104b0\\ProductNameX", false},
        {"trailing backslash", "\\StringFileInfo\\041104b0\\ProductName\\", false},
        {"shorter than the suffix", "\\Name", false},
        {"empty", "", false},
        {"root", "\\", false},
        // A byte above 0x7F is never folded onto a letter.
        {"non-ASCII byte in the name", "\\ProductNam\xC5", false},
        {"full-width backslash lead byte", "\x81_ProductName", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isProductNameQuery(c.subBlock), c.productName) << c.label;
    EXPECT_FALSE(isProductNameQuery(nullptr));
}

const std::string QUESTION(reinterpret_cast<const char*>(QUIT_QUESTION), sizeof QUIT_QUESTION);

struct PromptCase {
    const char* label;
    std::string text;
    bool quitQuestion;
};

TEST(QuitQuestion, OnlyTheQuestionAloneOrWithFullWidthQuestionMark)
{
    const PromptCase cases[] = {
        {"question alone", QUESTION, true},
        {"with full-width question mark", QUESTION + "\x81\x48", true},
        {"with ASCII question mark", QUESTION + "?", false},
        {"with line break", QUESTION + "\n", false},
        {"with space", QUESTION + " ", false},
        {"full-width mark then more", QUESTION + "\x81\x48?", false},
        {"lead byte of the mark only", QUESTION + "\x81", false},
        {"other full-width mark (81 49, exclamation)", QUESTION + "\x81\x49", false},
        {"question twice", QUESTION + QUESTION, false},
        {"last byte missing", QUESTION.substr(0, 17), false},
        {"first byte different", "\x97" + QUESTION.substr(1), false},
        {"prefixed", " " + QUESTION, false},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isQuitQuestion(c.text.c_str()), c.quitQuestion) << c.label;
    EXPECT_FALSE(isQuitQuestion(nullptr));
}

struct MovieCase {
    const char* label;
    const char* name;
    bool replaced;
};

TEST(MovieName, OnlyTheBareOpeningNameIsReplaced)
{
    const MovieCase cases[] = {
        {"upper case", "OPENING.WMV", true},
        {"lower case", "opening.wmv", true},
        {"mixed case", "Opening.Wmv", true},
        {"already Chinese", "OPENING_CHS.WMV", false},
        {"with folder", "movie\\OPENING.WMV", false},
        {"with drive", "C:OPENING.WMV", false},
        {"trailing space", "OPENING.WMV ", false},
        {"one character short", "OPENING.WM", false},
        {"other movie", "ENDING.WMV", false},
        {"other extension", "OPENING.MPG", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const char* result = movieNameFor(c.name);
        if (c.replaced) {
            EXPECT_STREQ(result, "OPENING_CHS.WMV") << c.label;
        } else {
            EXPECT_EQ(result, c.name) << c.label << ": the same pointer comes back";
        }
    }
    EXPECT_EQ(movieNameFor(nullptr), nullptr);
}

}  // namespace
