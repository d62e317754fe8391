/*
 * Builds, on the first call, the list of table-load cases that both the native test and the
 * pack-driven Windows test run. Each case pairs the bytes of a STRINGS.JSON entry, or its absence,
 * with the whole table expected afterwards. Taken together the cases set the load's rules. Member
 * names are read as numbers, so "12", "012" and " 12" all map to id 12, and the first member for
 * an id wins. The walk over members stops at the first value that is not a string. An empty entry,
 * malformed JSON, or a root that is not an object loads nothing. Id 266 holds EXTRA unless a
 * member supplies its own text.
 */
#include "table_cases.h"

#include <climits>

namespace textcases {
namespace {

// Every case expects this text at id 266 whenever no member named 266 was read before the walk
// stopped; in "the stop comes before a later 266", the late member is never reached.
const char* const EXTRA = "FUCK_VANTILE";

}  // namespace

const std::vector<TableCase>& tableCases()
{
    // A function-local static is built once, on the first call. The returned reference stays valid
    // for the whole process, so callers can keep iterating over it.
    static const std::vector<TableCase> cases = {
        {"two members and the extra text", true, R"({"7":"seven","9":"nine"})",
         {{7, "seven"}, {9, "nine"}, {266, EXTRA}}},
        {"repeated name: the first member wins", true, R"({"5":"first","5":"second"})",
         {{5, "first"}, {266, EXTRA}}},
        {"12, 012 and ' 12' are one id; the first wins", true, R"({"012":"a","12":"b"," 12":"c"})",
         {{12, "a"}, {266, EXTRA}}},
        {"a member named 266 keeps its own text", true, R"({"266":"own","1":"x"})",
         {{1, "x"}, {266, "own"}}},
        {"a number stops the walk", true, R"({"1":"a","2":3,"4":"b"})",
         {{1, "a"}, {266, EXTRA}}},
        {"null stops the walk", true, R"({"1":"a","2":null,"3":"c"})",
         {{1, "a"}, {266, EXTRA}}},
        {"a nested object stops the walk", true, R"({"1":"a","2":{"3":"c"},"4":"d"})",
         {{1, "a"}, {266, EXTRA}}},
        {"a first member that is not a string loads nothing", true, R"({"1":true,"2":"b"})",
         {{266, EXTRA}}},
        {"the stop comes before a later 266", true, R"({"1":"a","x":[],"266":"late"})",
         {{1, "a"}, {266, EXTRA}}},
        {"empty object", true, "{}", {{266, EXTRA}}},
        {"empty entry", true, "", {{266, EXTRA}}},
        {"missing entry", false, "", {{266, EXTRA}}},
        {"malformed JSON", true, R"({"1":"a",)", {{266, EXTRA}}},
        {"unterminated string", true, R"({"1":"abc)", {{266, EXTRA}}},
        {"array at the root", true, R"(["a","b"])", {{266, EXTRA}}},
        {"string at the root", true, R"("a")", {{266, EXTRA}}},
        {"only white space", true, " \r\n\t", {{266, EXTRA}}},
        {"byte-order mark skipped", true, "\xEF\xBB\xBF{\"1\":\"a\"}", {{1, "a"}, {266, EXTRA}}},
        {"bytes after the root ignored", true, R"({"1":"a"} trailing [garbage)",
         {{1, "a"}, {266, EXTRA}}},
        {"escaped U+0000 ends the text", true, R"({"1":"ab\u0000cd","2":"\u0000"})",
         {{1, "ab"}, {2, ""}, {266, EXTRA}}},
        {"a bad \\u escape decodes to U+0000", true, R"({"1":"ab\uZZZZcd"})",
         {{1, "ab"}, {266, EXTRA}}},
        {"escapes decoded", true, R"({"1":"q\"b\\s\/t\tn\nA\u0041"})",
         {{1, "q\"b\\s/t\tn\nAA"}, {266, EXTRA}}},
        {"names read as atoi reads them", true,
         R"({"abc":"none","-5":"minus","+7":"plus","12abc":"digits first","\t 3":"tab","0x10":"hex"})",
         {{0, "none"}, {-5, "minus"}, {7, "plus"}, {12, "digits first"}, {3, "tab"}, {266, EXTRA}}},
        {"out-of-range names saturate", true,
         R"({"99999999999":"big","-99999999999":"small","2147483647":"max"})",
         {{INT32_MAX, "big"}, {INT32_MIN, "small"}, {266, EXTRA}}},
        {"empty text is stored", true, R"({"4":""})", {{4, ""}, {266, EXTRA}}},
    };
    return cases;
}

}  // namespace textcases
