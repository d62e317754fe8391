#pragma once
// Files, console and progress for the pack tool.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace packtool {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every path the tool takes is UTF-8 text (the command line, as main()
// hands it over on every system) and every path it shows is UTF-8 again.
// A std::string never becomes a path any other way: the Windows run-time
// would read its bytes in another code page and name another file.
fs::path toPath(const std::string& utf8);
std::string pathText(const fs::path& path);

bool readWholeFile(const fs::path& path, Bytes& out, std::string& error);
bool readWholeFile(const std::string& utf8, Bytes& out, std::string& error);
// Writes to a temporary beside `path` and renames it over, so a failed
// write never leaves a half file and never truncates what was there. A
// file another program holds open (the game holds its pack) is named as
// such.
bool writeWholeFile(const fs::path& path, const uint8_t* data, size_t size, std::string& error);
bool writeWholeFile(const std::string& utf8, const uint8_t* data, size_t size, std::string& error);

// The rule of every command that writes a file the user may have made or
// edited: a file whose bytes differ from what the command would write is
// left alone unless `force`; a file of the same bytes is not touched.
enum class WriteResult { Written, Unchanged, LeftAlone, Failed };
WriteResult writeOutput(const fs::path& path, const uint8_t* data, size_t size, bool force, std::string& error);
// The closing line of a command that left files alone: names them and says
// how to replace them.
std::string leftAloneText(const std::string& command, const std::vector<std::string>& names);

// True when a and b name the same existing file.
bool sameFile(const fs::path& a, const fs::path& b);
bool sameFile(const std::string& utf8a, const std::string& utf8b);

// A Windows device name (CON, NUL, COM1, ...) with or without an extension,
// or a name Windows would silently change (trailing dot or space).
bool isUnsafeWindowsFileName(const std::string& name);

// Runs fn(0) .. fn(n - 1) on up to `jobs` threads (0: one per core).
void parallelFor(size_t n, unsigned jobs, const std::function<void(size_t)>& fn);

// "[#####     ] 12/233" on stderr, redrawn in place; only on a terminal.
class Progress {
public:
    Progress(const char* what, size_t total);
    ~Progress();
    void Advance();  // thread-safe
private:
    void Draw(size_t done);
    const char* what;
    size_t total;
    bool enabled;
    std::atomic<size_t> done{0};
};

}  // namespace packtool
