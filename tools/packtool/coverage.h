#pragma once
// packtool coverage: which script lines the game showed in play (harvests
// written by the module), which of them the table translates, which it does
// not, and which table ids play never reached.
//
//   packtool coverage HARVEST STRINGS.JSON [--json] [--todo OUT.json]
//
// Several play sessions merge by concatenating their harvests; an id seen
// again counts once (its first text is kept).
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

struct HarvestRecord {
    int32_t id = 0;
    std::string text;  // UTF-8, as the game produced it
};

struct HarvestFile {
    std::vector<HarvestRecord> records;  // distinct ids, in first-seen order
    size_t lines = 0;                    // harvest lines read, repeats included
    // Lines that are not harvest lines, by 1-based number, with why. A
    // last line without its line break is a game stopped mid-write.
    std::vector<std::pair<size_t, std::string>> skipped;
};

HarvestFile readHarvest(std::string_view bytes);

struct CoverageOptions {
    bool json = false;
    std::string todoPath;  // empty: no to-do file
};

// The report over bytes already read. Returns the exit status; `todo`
// receives the to-do file's text when options.todoPath is set.
int coverageReport(std::string_view harvest, std::string_view table, const CoverageOptions& options,
                   std::ostream& out, std::ostream& err, std::string* todo);

int runCoverageCommand(int argc, char** argv);
