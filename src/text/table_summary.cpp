#include "text/table_summary.h"

#include <unordered_set>

#include <cJSON.h>

TableSummary summarizeTable(const char* json, size_t size, const AnsiEncoding& encoding)
{
    TableSummary s;
    s.present = json && size != 0;
    const JsonDocument root = parseTranslationJson(json, size);
    s.parsed = root != nullptr;
    s.object = root && cJSON_IsObject(root.get());
    if (!s.object)
        return s;
    std::unordered_set<int32_t> ids;
    bool stopped = false;
    for (const cJSON* member = root->child; member; member = member->next) {
        ++s.members;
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
        if (!ids.insert(id).second) {
            ++s.repeatedIds;
            if (s.repeatedSample.size() < 5)
                s.repeatedSample.push_back(id);
            continue;
        }
        ++s.loaded;
        const std::string text = encoding.keepsUtf8 || !encoding.fromUtf8
                                     ? std::string(member->valuestring)
                                     : encoding.fromUtf8(member->valuestring);
        const size_t nul = text.find('\0');
        if ((nul == std::string::npos ? text.size() : nul) > maxStoredTextLength())
            ++s.cutToFit;
    }
    return s;
}

std::string describeTable(const TableSummary& s)
{
    if (!s.present)
        return "no STRINGS.JSON in the pack; only the built-in text is loaded";
    if (!s.parsed)
        return "STRINGS.JSON is not valid JSON; nothing of it is loaded (packtool check names the place)";
    if (!s.object)
        return "STRINGS.JSON has no object at its root; nothing of it is loaded";
    std::string out = std::to_string(s.members) + (s.members == 1 ? " member, " : " members, ") +
                      std::to_string(s.loaded) + (s.loaded == 1 ? " text loaded" : " texts loaded");
    std::string dropped;
    auto add = [&](const std::string& what) { dropped += (dropped.empty() ? "" : "; ") + what; };
    if (s.afterStop)
        add(std::to_string(s.afterStop) + " from member " + std::to_string(s.stopIndex) + " (\"" +
            s.stopName + "\") on: its value is not a string, so the load stops there");
    if (s.repeatedIds) {
        std::string ids;
        for (int32_t id : s.repeatedSample)
            ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        add(std::to_string(s.repeatedIds) + " repeating an id already loaded (" + ids +
            (s.repeatedIds > s.repeatedSample.size() ? ", ..." : "") + "): the first one wins");
    }
    out += dropped.empty() ? "; nothing dropped" : "; dropped: " + dropped;
    if (s.cutToFit)
        out += "; " + std::to_string(s.cutToFit) + " cut to fit the game's " +
               std::to_string(maxStoredTextLength()) + "-byte text area";
    return out;
}
