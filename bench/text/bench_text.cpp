// Loading a 100,000-line translation table against parsing the same JSON
// alone, measured side by side in one run. The load's extra cost is the walk,
// the id reading, the copy (and cut) of each text and the hash map.
#include <chrono>
#include <cstdio>
#include <string>

#include <cJSON.h>

#include "text/translation_table.h"

namespace {

std::string makeTable(int lines)
{
    std::string json = "{\n";
    for (int i = 0; i < lines; ++i) {
        json += "  \"" + std::to_string(100000 + i) + "\": \"";
        json += "第" + std::to_string(i) + "行：她看着窗外的雨，轻声说道：“明天见。”\\n";
        json += i + 1 < lines ? "\",\n" : "\"\n";
    }
    return json + "}\n";
}

template <class F>
double bestSeconds(int rounds, F&& run)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main()
{
    const int lines = 100000;
    const std::string json = makeTable(lines);
    AnsiEncoding utf8;
    utf8.keepsUtf8 = true;
    // A converter that does as much work per text as a copy, standing in for
    // the system's UTF-8 -> ANSI conversion (which only exists on Windows).
    AnsiEncoding converting;
    converting.fromUtf8 = [](std::string_view s) { return std::string(s); };

    size_t sink = 0;
    const double parse = bestSeconds(5, [&] {
        cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
        sink += root != nullptr;
        cJSON_Delete(root);
    });
    const double load = bestSeconds(5, [&] {
        TranslationMap map;
        fillTranslationMap(json.data(), json.size(), utf8, map);
        sink += map.size();
    });
    const double loadConverting = bestSeconds(5, [&] {
        TranslationMap map;
        fillTranslationMap(json.data(), json.size(), converting, map);
        sink += map.size();
    });

    std::printf("table of %d lines, %.1f MB of JSON (best of 5 runs each)\n", lines, json.size() / 1e6);
    std::printf("  cJSON parse alone               %8.2f ms\n", parse * 1e3);
    std::printf("  table load, code page 65001     %8.2f ms   ratio to parse %.2f\n", load * 1e3, load / parse);
    std::printf("  table load, with a conversion   %8.2f ms   ratio to parse %.2f\n", loadConverting * 1e3,
                loadConverting / parse);
    std::printf("RATIO text.load_vs_parse_65001 %.2f loading a 100,000-line table (UTF-8 kept) / parsing the same JSON alone\n",
                load / parse);
    std::printf("RATIO text.load_vs_parse_converting %.2f loading it with a code-page conversion / parsing the same JSON alone\n",
                loadConverting / parse);
    return sink == 0;
}
