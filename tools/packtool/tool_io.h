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

bool readWholeFile(const fs::path& path, Bytes& out, std::string& error);
// Writes to a temporary beside `path` and renames it over, so a failed
// write never leaves a half file and never truncates what was there.
bool writeWholeFile(const fs::path& path, const uint8_t* data, size_t size, std::string& error);

// True when a and b name the same existing file.
bool sameFile(const fs::path& a, const fs::path& b);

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
