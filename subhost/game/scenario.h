#pragma once
// The scenario file: one command per line, words separated by blanks.
//   word            a bare word (no blanks, no quotes)
//   "text"          bytes as written (the file is read as bytes), with the
//                   escapes \\ \" \n \r \t \xHH, and %CWD% replaced by the
//                   process's current directory (%% is one %)
//   hex:41FF00      raw bytes
//   key=VALUE       an option; VALUE is any of the above
// A line whose first word begins with # is a comment. Numbers are decimal,
// 0x hexadecimal, or negative.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

struct Command {
    int line = 0;
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> options;

    // Accessors throw ScenarioError with the line's number on a bad value.
    const std::string& arg(size_t i) const;
    int64_t number(size_t i) const;
    uint32_t u32(size_t i) const;
    bool has(const std::string& option) const { return options.count(option) != 0; }
    int64_t option(const std::string& name, int64_t fallback) const;
    std::string optionText(const std::string& name, const std::string& fallback) const;
    void expectArgs(size_t min, size_t max) const;
    void allowOptions(const std::vector<std::string>& allowed) const;
};

struct ScenarioError : std::runtime_error {
    int line;
    ScenarioError(int l, const std::string& message) : std::runtime_error(message), line(l) {}
};

std::vector<Command> parseScenario(const std::string& source);
int64_t parseNumber(const std::string& text, int line);
