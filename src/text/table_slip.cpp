/*
 * Turns a whole-file load outcome into one TableSlip with a kind, an optional place and a message.
 * findTableSlip checks in order: empty bytes, a failed parse (worded by malformedJsonSlip), a root
 * that is not an object, then text after the root (textAfterRootSlip).
 */
#include "text/table_slip.h"

#include <vector>

namespace {

std::string counted(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

TableSlip malformedJsonSlip(std::string_view json, size_t readerStop)
{
    JsonSyntaxError e;
    if (!findJsonSyntaxError(json, e))
        e = JsonSyntaxError{readerStop, "expected text the reader can take, found something it cannot"};
    TableSlip slip;
    slip.kind = "malformed-json";
    slip.located = true;
    slip.at = positionAt(json, e.offset);
    slip.message = "not valid JSON, nothing is loaded: " + e.message;
    return slip;
}

bool textAfterRootSlip(std::string_view json, size_t end, TableSlip& slip)
{
    // Bytes up to 0x20 all count as white space, so a file that ends in a newline after the root
    // gives no slip.
    while (end < json.size() && static_cast<unsigned char>(json[end]) <= 0x20)
        ++end;  // the reader's own notion of white space
    if (end >= json.size())
        return false;
    const std::vector<std::string> names = memberNamesIn(json.substr(end));
    std::string message = "text after the root object's closing '}' is ignored";
    if (!names.empty()) {
        std::string ids;
        for (size_t i = 0; i < names.size(); ++i) {
            // At most eight ids are listed; a ninth or later member adds ", ..." instead.
            if (i == 8) {
                ids += ", ...";
                break;
            }
            ids += (i ? ", " : "") + std::to_string(textIdFromName(names[i].c_str()));
        }
        message += ": " + counted(names.size(), "member", "members") + " in it (id" +
                   (names.size() == 1 ? " " : "s ") + ids + ")" + (names.size() == 1 ? " never loads" : " never load");
    }
    // A '{' right after the root reads as a second object; anything else as a sign that a brace
    // closed the first object too soon.
    message += json[end] == '{' ? "; merge the second object into the first"
                                : "; is a '}' above closing the object early?";
    slip.kind = "after-root";
    slip.located = true;
    slip.at = positionAt(json, end);
    slip.message = message;
    return true;
}

bool findTableSlip(std::string_view json, const TableLoadFacts& facts, TableSlip& slip)
{
    if (json.empty()) {
        slip = TableSlip{};
        slip.kind = "malformed-json";
        slip.message = "the file is empty: nothing is loaded";
        return true;
    }
    // An empty file has no place in it, so `located` stays false; an unparsed one is always
    // located.
    if (!facts.parsed) {
        slip = malformedJsonSlip(json, facts.rootEnd);
        return true;
    }
    if (!facts.object) {
        slip = TableSlip{};
        slip.kind = "root-not-object";
        slip.message = "the root is not a JSON object: nothing is loaded";
        return true;
    }
    return textAfterRootSlip(json, facts.rootEnd, slip);
}
