// The launcher's options, and the command line it hands the game: whatever
// the game's run-time parses out of it must be the arguments as given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arguments.h"

using launcher::buildCommandLine;
using launcher::parseArguments;
using launcher::quoteArgument;

namespace {

using Args = std::vector<std::wstring>;

// The Microsoft C run-time's rules for the arguments after the program name:
// 2n backslashes before a quote give n and toggle quoting, 2n+1 give n and a
// literal quote, backslashes elsewhere are literal.
Args parseLikeTheRuntime(const std::wstring& s)
{
    Args out;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
        if (i == s.size()) return out;
        std::wstring arg;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != L' ' && s[i] != L'\t'))) {
            if (s[i] == L'\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == L'\\') ++n, ++i;
                if (i < s.size() && s[i] == L'"') {
                    arg.append(n / 2, L'\\');
                    if (n % 2) arg.push_back(L'"'), ++i;
                } else {
                    arg.append(n, L'\\');
                }
            } else if (s[i] == L'"') {
                quoted = !quoted;
                ++i;
            } else {
                arg.push_back(s[i++]);
            }
        }
        out.push_back(arg);
    }
}

}  // namespace

TEST(Arguments, LauncherOptionsAndGameArguments)
{
    struct Case {
        const char* label;
        Args in;
        std::wstring game;
        bool wait, noBox, missingGame;
        Args gameArgs;
    };
    const Case cases[] = {
        {"nothing", {}, L"", false, false, false, {}},
        {"all three", {L"--wait", L"--game", L"C:\\g\\game.exe", L"--no-box"}, L"C:\\g\\game.exe", true, true, false, {}},
        {"game's own options pass through in order",
         {L"--scenario", L"s.txt", L"--wait", L"--transcript", L"t.txt"}, L"", true, false, false,
         {L"--scenario", L"s.txt", L"--transcript", L"t.txt"}},
        {"after -- everything is the game's",
         {L"--no-box", L"--", L"--wait", L"--game", L"x", L"--"}, L"", false, true, false,
         {L"--wait", L"--game", L"x", L"--"}},
        {"--game without a path", {L"--wait", L"--game"}, L"", true, false, true, {}},
        {"a later --game wins", {L"--game", L"a.exe", L"--game", L"b.exe"}, L"b.exe", false, false, false, {}},
        {"near misses are the game's", {L"--Wait", L"--game=x.exe", L"-wait"}, L"", false, false, false,
         {L"--Wait", L"--game=x.exe", L"-wait"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto o = parseArguments(c.in);
        EXPECT_EQ(o.game, c.game);
        EXPECT_EQ(o.wait, c.wait);
        EXPECT_EQ(o.noBox, c.noBox);
        EXPECT_EQ(o.missingGameValue, c.missingGame);
        EXPECT_EQ(o.gameArgs, c.gameArgs);
    }
}

TEST(Arguments, QuotedArgumentsSurviveTheGamesParser)
{
    const Args tricky = {
        L"plain", L"", L"two words", L"tab\there", L"new\nline", L"\"", L"say \"hi\"",
        L"C:\\Program Files\\Game\\", L"trailing\\", L"\\\\server\\share", L"a\\\"b", L"a\\\\\"b c",
        L"中文 路径\\文件.txt", L"--scenario",
    };
    const std::wstring program = L"C:\\Games\\My Game\\game.exe";
    const std::wstring line = buildCommandLine(program, tricky);
    const std::wstring head = L"\"" + program + L"\"";
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << "the program name must come first, in quotes";
    EXPECT_EQ(parseLikeTheRuntime(line.substr(head.size())), tricky);

    // Each alone as well, so one cannot hide another's fault.
    for (const auto& a : tricky) EXPECT_EQ(parseLikeTheRuntime(quoteArgument(a)), Args{a});
}

TEST(Arguments, SimpleArgumentsStayUnquoted)
{
    EXPECT_EQ(quoteArgument(L"--scenario"), L"--scenario");
    EXPECT_EQ(quoteArgument(L"C:\\dir\\file.txt"), L"C:\\dir\\file.txt");
    EXPECT_EQ(buildCommandLine(L"g.exe", {}), L"\"g.exe\"");
}
