/*
 * Walks the root object's members and counts what becomes of each, then words the counts as one
 * log line. summarizeTable stops keeping texts at the first member whose value is not a string;
 * before that, a repeated id is skipped and its first member stays. describeTable reads only the
 * summary.
 */
#include "text/table_summary.h"

#include <unordered_set>

#include <cJSON.h>

TableSummary summarizeTable(const char* json, size_t size, const AnsiEncoding& encoding)
{
    TableSummary s;
    s.present = json && size != 0;
    if (s.present)
        s.encoding = guessEncoding(std::string_view(json, size)).encoding;
    const JsonDocument root = parseTranslationJson(json, size);
    s.parsed = root != nullptr;
    s.object = root && cJSON_IsObject(root.get());
    if (!s.object)
        return s;
    std::unordered_set<int32_t> ids;
    bool stopped = false;
    for (const cJSON* member = root->child; member; member = member->next) {
        ++s.members;
        // Example: members a, b (a number), c give stopIndex 2 and afterStop 2, since the stopping
        // member is itself counted.
        if (!stopped && (!cJSON_IsString(member) || !member->valuestring)) {
            stopped = true;
            s.stopName = member->string ? member->string : "";
            s.stopIndex = s.members;
        }
        if (stopped) {
            ++s.afterStop;
            continue;
        }
        const int32_t id = textIdFromName(member->string);
        // A repeat is neither loaded nor checked for emptiness, encoding or length.
        if (!ids.insert(id).second) {
            ++s.repeatedIds;
            if (s.repeatedSample.size() < 5)
                s.repeatedSample.push_back(id);
            continue;
        }
        ++s.loaded;
        if (member->valuestring[0] == '\0') {
            ++s.emptyTexts;
            if (s.emptySample.size() < 5)
                s.emptySample.push_back(id);
        }
        // Skipped when the file as a whole was guessed as UTF-8, so only files in another encoding
        // add to this count.
        if (s.encoding != TextEncoding::Utf8 && !isUtf8(member->valuestring))
            ++s.textsNotUtf8;
        // Measured after the same conversion the encoding applies, and only up to the first NUL,
        // so the cut count reflects what is stored.
        const std::string text = encoding.keepsUtf8 || !encoding.fromUtf8
                                     ? std::string(member->valuestring)
                                     : encoding.fromUtf8(member->valuestring);
        const size_t nul = text.find('\0');
        if ((nul == std::string::npos ? text.size() : nul) > maxStoredTextLength())
            ++s.cutToFit;
    }
    return s;
}

namespace {

std::string idList(const std::vector<int32_t>& sample, size_t count)
{
    std::string ids;
    for (int32_t id : sample)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    // Appends ", ..." when the count exceeds the sample, e.g. 7 repeats with 5 ids sampled.
    return ids + (count > sample.size() ? ", ..." : "");
}

// Why a table an editor saved in another encoding reads as it does.
std::string encodingNote(const TableSummary& s)
{
    // Unknown gets no note, since there is no encoding to name.
    if (s.encoding == TextEncoding::Utf8 || s.encoding == TextEncoding::Unknown)
        return "";
    return std::string(" (the file is ") + encodingName(s.encoding) + ", not UTF-8: save it as UTF-8)";
}

}  // namespace

std::string describeTable(const TableSummary& s)
{
    if (!s.present)
        return "no STRINGS.JSON in the pack; only the built-in text is loaded";
    if (!s.parsed)
        return "STRINGS.JSON is not valid JSON" + encodingNote(s) +
               "; nothing of it is loaded (packtool check names the place)";
    if (!s.object)
        return "STRINGS.JSON has no object at its root; nothing of it is loaded";
    std::string out = std::to_string(s.members) + (s.members == 1 ? " member, " : " members, ") +
                      std::to_string(s.loaded) + (s.loaded == 1 ? " text loaded" : " texts loaded");
    std::string dropped;
    auto add = [&](const std::string& what) { dropped += (dropped.empty() ? "" : "; ") + what; };
    if (s.afterStop)
        add(std::to_string(s.afterStop) + " from member " + std::to_string(s.stopIndex) + " (\"" +
            s.stopName + "\") on: its value is not a string, so the load stops there");
    if (s.repeatedIds)
        add(std::to_string(s.repeatedIds) + " repeating an id already loaded (" +
            idList(s.repeatedSample, s.repeatedIds) + "): the first one wins");
    // Cuts, empty texts and non-UTF-8 texts come after the dropped list: those texts are still
    // loaded.
    out += dropped.empty() ? "; nothing dropped" : "; dropped: " + dropped;
    if (s.cutToFit)
        out += "; " + std::to_string(s.cutToFit) + " cut to fit the game's " +
               std::to_string(maxStoredTextLength()) + "-byte text area";
    // Exactly one empty text is worded in the singular, with its one id.
    if (s.emptyTexts == 1)
        out += "; 1 empty text (id " + idList(s.emptySample, 1) + "): the game shows a blank line";
    else if (s.emptyTexts)
        out += "; " + std::to_string(s.emptyTexts) + " empty texts (ids " + idList(s.emptySample, s.emptyTexts) +
               "): the game shows blank lines";
    if (s.textsNotUtf8)
        out += "; " + std::to_string(s.textsNotUtf8) + (s.textsNotUtf8 == 1 ? " text shows" : " texts show") +
               " as garbage" + encodingNote(s);
    return out;
}
