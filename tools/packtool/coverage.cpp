#include "coverage.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <cJSON.h>

#include "text/text_encoding.h"
#include "text/translation_table.h"
#include "tool_io.h"

namespace {

// This deleter lets Json own a parsed or created cJSON tree and delete it on every return path.
struct JsonFree {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// Why a line is not a harvest line; empty when `record` was filled.
std::string parseHarvestLine(std::string_view line, HarvestRecord& record)
{
    const Json item(cJSON_ParseWithLength(line.data(), line.size()));
    if (!item || !cJSON_IsObject(item.get()))
        return "not a JSON object";
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(item.get(), "id");
    const cJSON* text = cJSON_GetObjectItemCaseSensitive(item.get(), "text");
    // The id must be a whole number within int32_t, so 12.5 or 3e10 is refused instead of being
    // truncated by the cast below.
    if (!cJSON_IsNumber(id) || std::floor(id->valuedouble) != id->valuedouble ||
        id->valuedouble < INT32_MIN || id->valuedouble > INT32_MAX)
        return "no whole-number \"id\"";
    if (!cJSON_IsString(text) || !text->valuestring)
        return "no string \"text\"";
    record.id = static_cast<int32_t>(id->valuedouble);
    record.text = text->valuestring;
    return {};
}

// The table's ids as the module loads them: members in document order up
// to the first value that is not a string, the first member of an id wins.
// `empty` gets those whose text is "": the game shows a blank line, so the
// line is still to be translated.
bool tableIds(std::string_view table, std::vector<int32_t>& ids, std::unordered_set<int32_t>& empty)
{
    const JsonDocument root = parseTranslationJson(table.data(), table.size());
    if (!root)
        return false;
    std::unordered_set<int32_t> seen;
    if (cJSON_IsObject(root.get()))
        for (const cJSON* member = root->child; member; member = member->next) {
            if (!cJSON_IsString(member) || !member->valuestring)
                break;
            const int32_t id = textIdFromName(member->string);
            // A later member with an id already seen is skipped entirely, so an empty duplicate
            // cannot mark the id as empty.
            if (!seen.insert(id).second)
                continue;
            ids.push_back(id);
            if (member->valuestring[0] == '\0')
                empty.insert(id);
        }
    return true;
}

// "1001–1500, 1502, 1504–3000": runs of consecutive ids in the order given,
// wrapped into lines of at most `width` characters after `indent`.
std::string idRanges(const std::vector<int32_t>& ids, const std::string& indent, size_t width)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        // The run grows while each next id is one more than the last. The INT32_MAX test keeps
        // ids[j] + 1 from overflowing. Order is kept as given, so 5, 4 yields two items, not a
        // run.
        while (j + 1 < ids.size() && ids[j] != INT32_MAX && ids[j + 1] == ids[j] + 1)
            ++j;
        // Two consecutive ids print as a pair, "7, 8". Three or more join with an en dash, so
        // 1001, 1002, 1003 becomes 1001–1003.
        items.push_back(j == i ? std::to_string(ids[i])
                               : std::to_string(ids[i]) + (j == i + 1 ? ", " : "\xE2\x80\x93") + std::to_string(ids[j]));
        i = j + 1;
    }
    std::string out, line;
    size_t columns = 0;  // of `line`: the dash is one character in three bytes
    for (size_t k = 0; k < items.size(); ++k) {
        const std::string item = items[k] + (k + 1 < items.size() ? "," : "");
        // The dash is three bytes but one column, so such an item counts two less. "1001–1500," is
        // 12 bytes and 10 columns.
        const size_t itemColumns = item.size() - (item.find("\xE2\x80\x93") != std::string::npos ? 2 : 0);
        // A line wraps before an item that would pass `width`, counting the joining space. The
        // first item of a line is always placed, so one too long for the width is never split.
        if (!line.empty() && indent.size() + columns + 1 + itemColumns > width) {
            out += indent + line + "\n";
            line.clear();
            columns = 0;
        }
        if (!line.empty()) {
            line += ' ';
            ++columns;
        }
        line += item;
        columns += itemColumns;
    }
    if (!line.empty())
        out += indent + line + "\n";
    return out;
}

std::string todoText(const std::vector<const HarvestRecord*>& untranslated)
{
    const Json object(cJSON_CreateObject());
    for (const HarvestRecord* r : untranslated)
        cJSON_AddItemToObject(object.get(), std::to_string(r->id).c_str(), cJSON_CreateString(r->text.c_str()));
    char* printed = cJSON_Print(object.get());
    // A failed print leaves an empty object instead of a null text.
    std::string text = printed ? printed : "{}";
    cJSON_free(printed);
    return text + "\n";
}

}  // namespace

HarvestFile readHarvest(std::string_view bytes)
{
    HarvestFile file;
    std::unordered_set<int32_t> seen;
    size_t number = 0;
    for (size_t at = 0; at < bytes.size();) {
        size_t end = bytes.find('\n', at);
        const bool cut = end == std::string_view::npos;
        if (cut)
            end = bytes.size();
        std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        // number counts every line, blank ones included, so a skipped line is reported by its real
        // line number in the file.
        ++number;
        // A trailing '\r' is dropped so CRLF files parse. A line of only spaces and tabs is passed
        // over without being reported.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        HarvestRecord record;
        std::string why = parseHarvestLine(line, record);
        if (!why.empty()) {
            // Only the last line can lack its '\n'. If that line fails to parse, it is reported as
            // cut short instead of with the parse reason. A complete last line without '\n' still
            // counts.
            file.skipped.emplace_back(number, cut ? "cut short (the game stopped while writing it)" : why);
            continue;
        }
        // lines counts every parsed line. records keeps only the first line of each id, so its
        // text is the first one the game showed.
        ++file.lines;
        if (seen.insert(record.id).second)
            file.records.push_back(std::move(record));
    }
    return file;
}

int coverageReport(std::string_view harvestBytes, std::string_view table, const CoverageOptions& options,
                   std::ostream& out, std::ostream& err, std::string* todo)
{
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> emptyInTable;
    if (!tableIds(table, ids, emptyInTable)) {
        // When the table does not parse, the encoding guess picks the hint: a non-UTF-8 encoding
        // is named, otherwise the user is pointed to packtool check.
        const EncodingGuess guess = guessEncoding(table);
        if (guess.encoding == TextEncoding::Utf8 || guess.encoding == TextEncoding::Unknown)
            err << "packtool coverage: the table is not valid JSON; packtool check says where\n";
        else
            err << "packtool coverage: the table is " << encodingName(guess.encoding)
                << ", not UTF-8, and the module reads nothing of it: save it as UTF-8\n";
        return 1;
    }
    // A harvest that went through an editor or a shell that writes UTF-16
    // (PowerShell's `>` and `cat`) is still the game's lines.
    std::string decoded;
    const EncodingGuess harvestEncoding = guessEncoding(harvestBytes);
    if (wideToUtf8(harvestBytes, harvestEncoding, decoded)) {
        err << "packtool coverage: the harvest is " << encodingName(harvestEncoding.encoding)
            << " (saved by an editor or a shell, not by the game); read as such\n";
        // harvestBytes now views `decoded`, which lives until this function returns.
        harvestBytes = decoded;
    }
    const HarvestFile harvest = readHarvest(harvestBytes);
    std::unordered_set<int32_t> inTable(ids.begin(), ids.end());
    // An id whose table text is empty counts as untranslated. It leaves inTable but stays in ids,
    // so it can still appear among the never-shown ids.
    for (int32_t id : emptyInTable)
        inTable.erase(id);
    std::unordered_set<int32_t> shown;
    std::vector<int32_t> translated;
    std::vector<const HarvestRecord*> untranslated;
    // Records hold one entry per id, so each shown id falls into exactly one of translated or
    // untranslated, in harvest order.
    for (const HarvestRecord& r : harvest.records) {
        shown.insert(r.id);
        if (inTable.count(r.id))
            translated.push_back(r.id);
        else
            untranslated.push_back(&r);
    }
    std::vector<int32_t> notSeen;
    // notSeen keeps the table's order, including ids with empty text.
    for (int32_t id : ids)
        if (!shown.count(id))
            notSeen.push_back(id);

    // Skipped harvest lines go to err in both text and JSON modes.
    for (const auto& [line, why] : harvest.skipped)
        err << "packtool coverage: harvest line " << line << " skipped: " << why << "\n";

    if (options.json) {
        const Json report(cJSON_CreateObject());
        cJSON_AddNumberToObject(report.get(), "harvest_lines", static_cast<double>(harvest.lines));
        cJSON* skipped = cJSON_AddArrayToObject(report.get(), "skipped_lines");
        for (const auto& [line, why] : harvest.skipped) {
            cJSON* s = cJSON_CreateObject();
            cJSON_AddNumberToObject(s, "line", static_cast<double>(line));
            cJSON_AddStringToObject(s, "reason", why.c_str());
            cJSON_AddItemToArray(skipped, s);
        }
        cJSON_AddNumberToObject(report.get(), "shown", static_cast<double>(harvest.records.size()));
        cJSON* t = cJSON_AddArrayToObject(report.get(), "translated");
        for (int32_t id : translated)
            cJSON_AddItemToArray(t, cJSON_CreateNumber(id));
        cJSON* u = cJSON_AddArrayToObject(report.get(), "untranslated");
        for (const HarvestRecord* r : untranslated) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddNumberToObject(item, "id", r->id);
            cJSON_AddStringToObject(item, "text", r->text.c_str());
            cJSON_AddItemToArray(u, item);
        }
        cJSON* n = cJSON_AddArrayToObject(report.get(), "not_seen");
        for (int32_t id : notSeen)
            cJSON_AddItemToArray(n, cJSON_CreateNumber(id));
        char* printed = cJSON_Print(report.get());
        out << (printed ? printed : "{}") << "\n";
        cJSON_free(printed);
    } else {
        out << "shown by the game: " << harvest.records.size() << " ids (" << harvest.lines
            << " harvest lines)\n";
        out << "  translated:   " << translated.size() << "\n";
        size_t blank = 0;
        for (const HarvestRecord* r : untranslated)
            blank += emptyInTable.count(r->id);
        out << "  untranslated: " << untranslated.size()
            << (blank ? " (" + std::to_string(blank) + " of them empty in the table: shown as blank lines)" : "")
            << "\n";
        for (const HarvestRecord* r : untranslated)
            out << "    " << r->id << "  " << r->text << "\n";
        out << "table ids never shown: " << notSeen.size()
            << (notSeen.empty() ? "\n" : " (lines not reached yet, or ids the game does not have)\n");
        // Runs form only where the table lists ids consecutively. Wrapped lines are indented four
        // spaces and fit within 79 columns.
        out << idRanges(notSeen, "    ", 79);
    }
    // The to-do text is built whenever a path was given, in JSON mode too. Writing the file is
    // left to the caller.
    if (!options.todoPath.empty() && todo)
        *todo = todoText(untranslated);
    return 0;
}

namespace {

const char* const USAGE = "usage: packtool coverage HARVEST STRINGS.JSON [--json] [--todo OUT.json [--force]]\n";

int usage(const std::string& why)
{
    std::cerr << "packtool coverage: " << why << "\n" << USAGE;
    return 2;
}

bool readAll(const std::string& path, std::string& out)
{
    packtool::Bytes bytes;
    std::string error;
    if (!packtool::readWholeFile(path, bytes, error))
        return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

struct TodoMerge {
    std::string text;
    size_t kept = 0, added = 0, dropped = 0, unshown = 0;
};

// A to-do file the translator has been filling in, brought up to date: its
// values stay (a line they wrote is never lost), lines newly shown and
// untranslated are added in the order the game showed them, and lines the
// harvest shows and the table now translates go. Lines of ids this harvest
// does not show at all stay at the end, as they were. False, with `why`,
// when the old file is not a JSON object of strings (then it is not a
// to-do file) or when a merge could lose a line of it: text after its
// root object, or two members naming one id ("1" and "01").
bool mergeTodo(std::string_view oldText, std::string_view freshText, const HarvestFile& harvest, TodoMerge& merge,
               std::string& why)
{
    const char* rootEnd = nullptr;
    // Trailing text is allowed in the parse and its position is recorded in rootEnd. This lets the
    // loop below refuse a file with text after the object, with a clear reason, instead of failing
    // the parse.
    const Json old(cJSON_ParseWithLengthOpts(oldText.data(), oldText.size(), &rootEnd, false));
    const Json fresh(cJSON_ParseWithLength(freshText.data(), freshText.size()));
    why = "is not a to-do file (a JSON object of texts)";
    if (!old || !cJSON_IsObject(old.get()) || !fresh)
        return false;
    for (const char* p = rootEnd; p && p < oldText.data() + oldText.size(); ++p)
        if (static_cast<unsigned char>(*p) > 0x20) {
            why = "has text after its root object's closing '}' (two files joined, or a stray '}'?), which a "
                  "merge would lose";
            return false;
        }
    std::vector<std::pair<int32_t, const cJSON*>> oldLines;
    std::unordered_map<int32_t, const cJSON*> oldById;
    for (const cJSON* m = old->child; m; m = m->next) {
        // A member that is not a string keeps the default reason: the file is not a to-do file.
        if (!cJSON_IsString(m) || !m->valuestring)
            return false;
        const int32_t id = textIdFromName(m->string);
        if (!oldById.emplace(id, m).second) {
            why = std::string("names id ") + std::to_string(id) + " twice (\"" + oldById[id]->string + "\" and \"" +
                  m->string + "\"), and a merge keeps one line per id";
            return false;
        }
        oldLines.emplace_back(id, m);
    }
    std::unordered_map<int32_t, const std::string*> shownText;
    for (const HarvestRecord& r : harvest.records)
        shownText.emplace(r.id, &r.text);

    const Json merged(cJSON_CreateObject());
    std::unordered_set<int32_t> inFresh;
    // Walking the fresh object puts the merged file in the game's order for lines that are still
    // untranslated. An id already in the old file keeps its old text under the fresh key's
    // spelling.
    for (const cJSON* m = fresh->child; m; m = m->next) {
        const int32_t id = textIdFromName(m->string);
        inFresh.insert(id);
        const auto it = oldById.find(id);
        // kept counts only old lines whose text differs from the harvest text, meaning ones the
        // translator edited. An untouched old line counts in neither added nor kept.
        if (it == oldById.end())
            ++merge.added;
        else if (std::string_view(it->second->valuestring) != m->valuestring)
            ++merge.kept;
        cJSON_AddItemToObject(merged.get(), m->string,
                              cJSON_CreateString(it == oldById.end() ? m->valuestring : it->second->valuestring));
    }
    for (const auto& [id, m] : oldLines) {
        if (inFresh.count(id))
            continue;
        // The fresh object holds every shown untranslated id. So an id the harvest shows but the
        // fresh object lacks is one the table now translates.
        if (shownText.count(id)) {
            ++merge.dropped;
            continue;
        }
        ++merge.unshown;
        cJSON_AddItemToObject(merged.get(), m->string, cJSON_CreateString(m->valuestring));
    }
    char* printed = cJSON_Print(merged.get());
    merge.text = std::string(printed ? printed : "{}") + "\n";
    cJSON_free(printed);
    return true;
}

// Writes the to-do file, merging into one that is there. Returns the exit
// status.
int writeTodo(const std::string& path, const std::string& fresh, const HarvestFile& harvest, bool force)
{
    std::string text = fresh, old, error;
    std::string said;
    std::error_code ec;
    // An error while checking counts as the file being there, so an unknown state never leads to
    // an overwrite without merging.
    const bool there = packtool::fs::exists(packtool::toPath(path), ec) || ec;
    // With --force, or when no file exists, the fresh text is written as is and no merge summary
    // is printed.
    if (!force && there) {
        if (!readAll(path, old)) {
            // Never taken for "no file yet": a file the tool cannot read now
            // (a cloud copy offline, a lock) is still the translator's work.
            std::cerr << "packtool coverage: " << path << " is there but cannot be read; left alone (--force "
                                                          "replaces it)\n";
            return 1;
        }
        TodoMerge merge;
        std::string why;
        if (!mergeTodo(old, fresh, harvest, merge, why)) {
            std::cerr << "packtool coverage: " << path << " is there and " << why << "; left alone (--force "
                                                                                  "replaces it)\n";
            return 1;
        }
        text = merge.text;
        said = "packtool coverage: " + path + ": merged: " + std::to_string(merge.added) + " lines added, " +
               std::to_string(merge.dropped) + " now translated dropped, " + std::to_string(merge.kept) +
               " you changed kept" +
               (merge.unshown ? ", " + std::to_string(merge.unshown) + " this harvest does not show kept" : "") + "\n";
    }
    if (!packtool::writeWholeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size(), error)) {
        std::cerr << "packtool coverage: " << error << "\n";
        return 1;
    }
    // said stays empty unless a merge took place.
    std::cerr << said;
    return 0;
}

}  // namespace

int runCoverageCommand(int argc, char** argv)
{
    std::vector<std::string> files;
    CoverageOptions options;
    bool force = false;
    // Options and file names may come in any order. Anything starting with '-' that is not a known
    // option is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--todo") {
            if (i + 1 >= argc)
                return usage("--todo needs a file");
            options.todoPath = argv[++i];
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << USAGE;
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 2)
        return usage("give one harvest and one STRINGS.JSON (concatenate harvests to merge them)");
    for (const std::string& input : files)
        if (!options.todoPath.empty() && packtool::sameFile(options.todoPath, input))
            return usage("--todo " + options.todoPath + " would overwrite an input");
    std::string harvest, table;
    for (const auto& [path, bytes] : {std::pair{files[0], &harvest}, std::pair{files[1], &table}})
        if (!readAll(path, *bytes)) {
            std::cerr << "packtool coverage: cannot read " << path << "\n";
            return 2;
        }
    std::string todo;
    const int status = coverageReport(harvest, table, options, std::cout, std::cerr, &todo);
    // The to-do file is written only after the report succeeds, and its status then replaces the
    // report's.
    if (status == 0 && !options.todoPath.empty())
        return writeTodo(options.todoPath, todo, readHarvest(harvest), force);
    return status;
}
