#include "arguments.h"

namespace launcher {

Options parseArguments(const std::vector<std::wstring>& args)
{
    Options options;
    bool gameOnly = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        if (gameOnly) {
            options.gameArgs.push_back(a);
        } else if (a == L"--") {
            gameOnly = true;
        } else if (a == L"--wait") {
            options.wait = true;
        } else if (a == L"--no-box") {
            options.noBox = true;
        } else if (a == L"--game") {
            if (i + 1 == args.size()) {
                options.missingGameValue = true;
            } else {
                options.game = args[++i];
            }
        } else {
            options.gameArgs.push_back(a);
        }
    }
    return options;
}

std::wstring quoteArgument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& args)
{
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& a : args) {
        line.push_back(L' ');
        line += quoteArgument(a);
    }
    return line;
}

}  // namespace launcher
