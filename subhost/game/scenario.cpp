/*
 * Turns scenario text into Command values and checks their arguments. parseScenario splits the
 * source into lines, drops a trailing CR and reads each word with readValue. The first word is the
 * command name; later words are arguments or key=value options. The Command accessors parse
 * numbers with parseNumber and throw ScenarioError carrying the line number, which main reports in
 * its error event.
 */
#include "game/scenario.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Value of one hex digit, or -1 for any other character.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string currentDirectory()
{
    // A failure, or a directory that does not fit, gives empty text, so %CWD% then expands to
    // nothing.
    char buf[MAX_PATH * 4];
    DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
    return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Reads one value starting at s[i]; leaves i after it.
std::string readValue(const std::string& s, size_t& i, int line)
{
    // A quoted value ends at its closing quote even when more text follows directly; the parser
    // then reads that text as the next word.
    if (s[i] == '"') {
        std::string out;
        for (++i;; ++i) {
            if (i >= s.size())
                throw ScenarioError(line, "unterminated string");
            char c = s[i];
            if (c == '"') {
                ++i;
                return out;
            }
            if (c == '%') {
                // %CWD% is five characters: i moves four here and the loop's ++i moves the fifth.
                // %% likewise moves two in total.
                if (s.compare(i, 5, "%CWD%") == 0) {
                    out += currentDirectory();
                    i += 4;
                } else if (s.compare(i, 2, "%%") == 0) {
                    out += '%';
                    ++i;
                } else {
                    throw ScenarioError(line, "unknown % sequence in a string");
                }
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (++i >= s.size())
                throw ScenarioError(line, "unterminated string");
            switch (s[i]) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Both digits are bounds-checked before they are read. \x41 appends byte 0x41 and
                // leaves i on the last digit for the loop to step past.
                int hi = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
                int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
                if (hi < 0 || lo < 0)
                    throw ScenarioError(line, "bad \\x escape");
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                throw ScenarioError(line, "unknown escape in a string");
            }
        }
    }
    size_t start = i;
    // A bare word ends at a blank or a quote, so a"b" reads as a and then b.
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '"')
        ++i;
    std::string word = s.substr(start, i - start);
    // The size check counts the even four-character prefix, so it rejects an odd number of digits.
    // hex:41FF gives bytes 0x41 0xFF, hex:4 fails, and hex: alone gives no bytes.
    if (word.compare(0, 4, "hex:") == 0) {
        std::string out;
        if (word.size() % 2)
            throw ScenarioError(line, "odd number of hex digits");
        for (size_t k = 4; k < word.size(); k += 2) {
            int hi = hexDigit(word[k]), lo = hexDigit(word[k + 1]);
            if (hi < 0 || lo < 0)
                throw ScenarioError(line, "bad hex digit");
            out += static_cast<char>(hi * 16 + lo);
        }
        return out;
    }
    return word;
}

}  // namespace

std::vector<Command> parseScenario(const std::string& source)
{
    std::vector<Command> commands;
    size_t pos = 0;
    int lineNo = 0;
    while (pos < source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string::npos)
            end = source.size();
        std::string s = source.substr(pos, end - pos);
        // Every line is counted, blank and comment lines too, so errors point at the file's own
        // lines.
        pos = end + 1;
        ++lineNo;
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        Command c;
        c.line = lineNo;
        size_t i = 0;
        bool first = true;
        for (;;) {
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
                ++i;
            if (i >= s.size())
                break;
            // Only a first word that starts with # makes a comment; later, # is an ordinary
            // character.
            if (first && s[i] == '#')
                break;
            // key=value: a bare key directly followed by '='.
            size_t k = i;
            while (k < s.size() && (isalnum(static_cast<unsigned char>(s[k])) || s[k] == '_'))
                ++k;
            // Keys are recognised only after the command name, so the first word is always the
            // name even if it contains =. Example: set x=5 "a b" gives name set, option x with
            // value 5 and argument a b.
            if (!first && k > i && k < s.size() && s[k] == '=') {
                std::string key = s.substr(i, k - i);
                i = k + 1;
                if (i >= s.size())
                    throw ScenarioError(lineNo, "option without a value");
                // A repeated key keeps its last value.
                c.options[key] = readValue(s, i, lineNo);
            } else {
                std::string v = readValue(s, i, lineNo);
                if (first)
                    c.name = v;
                else
                    c.args.push_back(v);
            }
            first = false;
        }
        // Blank and comment lines add no command.
        if (!c.name.empty())
            commands.push_back(c);
    }
    return commands;
}

int64_t parseNumber(const std::string& text, int line)
{
    if (text.empty())
        throw ScenarioError(line, "empty number");
    errno = 0;
    char* end = nullptr;
    // Base 0 lets strtoll accept a 0x prefix and a sign; trailing characters or overflow are
    // rejected.
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE)
        throw ScenarioError(line, "not a number: " + text);
    // The range covers both signed and unsigned 32-bit values, so -1 and 0xFFFFFFFF are both
    // accepted, and u32 turns -1 into 0xFFFFFFFF.
    if (v < -0x80000000LL || v > 0xFFFFFFFFLL)
        throw ScenarioError(line, "number out of 32-bit range: " + text);
    return v;
}

const std::string& Command::arg(size_t i) const
{
    if (i >= args.size())
        throw ScenarioError(line, name + ": missing argument " + std::to_string(i + 1));
    return args[i];
}

int64_t Command::number(size_t i) const { return parseNumber(arg(i), line); }

uint32_t Command::u32(size_t i) const { return static_cast<uint32_t>(number(i)); }

// A missing option gives fallback without parsing; a present one must be a valid number.
int64_t Command::option(const std::string& key, int64_t fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : parseNumber(it->second, line);
}

std::string Command::optionText(const std::string& key, const std::string& fallback) const
{
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

void Command::expectArgs(size_t min, size_t max) const
{
    if (args.size() < min || args.size() > max)
        throw ScenarioError(line, name + ": expects " + std::to_string(min) + ".." +
                                      std::to_string(max) + " arguments");
}

// Rejects any option whose key is not in allowed, naming the first unknown key in map order.
void Command::allowOptions(const std::vector<std::string>& allowed) const
{
    for (const auto& kv : options) {
        bool known = false;
        for (const auto& a : allowed)
            known = known || a == kv.first;
        if (!known)
            throw ScenarioError(line, name + ": unknown option " + kv.first);
    }
}
