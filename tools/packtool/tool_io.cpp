/*
 * Provides file access, the output rule, Windows name checks, a parallel loop and a terminal
 * progress bar for the pack tool's commands. Paths pass between std::string and fs::path only
 * through toPath and pathText, as UTF-8. Writing goes writeOutput, then writeWholeFile, then
 * replaceFile. The existing file is compared first, the new bytes go to a temporary beside it, and
 * a rename puts them in place.
 */
#include "tool_io.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#define PACKTOOL_ISATTY(fd) _isatty(fd)
#else
#include <cerrno>
#include <cstring>
#include <unistd.h>
#define PACKTOOL_ISATTY(fd) isatty(fd)
#endif

namespace packtool {

fs::path toPath(const std::string& utf8) { return fs::u8path(utf8); }

std::string pathText(const fs::path& path) { return path.u8string(); }

// Directories and missing paths fail with one message before any open. The size comes from seeking
// to the end, and a 0-byte file gives an empty out and true without a read.
bool readWholeFile(const fs::path& path, Bytes& out, std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = pathText(path) + ": not a readable file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = pathText(path) + ": cannot open";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        error = pathText(path) + ": cannot read its size";
        return false;
    }
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
        error = pathText(path) + ": read failed";
        return false;
    }
    return true;
}

bool readWholeFile(const std::string& utf8, Bytes& out, std::string& error) {
    return readWholeFile(toPath(utf8), out, error);
}

namespace {

// Puts `temp` in the place of `path`; on failure says why in words a
// translator can act on.
bool replaceFile(const fs::path& temp, const fs::path& path, std::string& why) {
#ifdef _WIN32
    // Replaces an existing target in one move. The temporary sits beside path, so both are on the
    // same volume.
    if (MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    switch (const DWORD e = GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        why = "another program holds it open; the game may still be running: close it and try again";
        break;
    case ERROR_ACCESS_DENIED: {
        // ERROR_ACCESS_DENIED covers both a read-only target and one held by another program, so
        // the read-only attribute decides which message fits.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)
                  ? "access denied: the file is read-only"
                  : "access denied; the game may still be running and holding it: close it and try again";
        break;
    }
    default:
        why = "Windows error " + std::to_string(e);
    }
    return false;
#else
    if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
    const int e = errno;
    why = std::strerror(e);
    if (e == EBUSY || e == ETXTBSY) why += "; the game may still be running: close it and try again";
    return false;
#endif
}

}  // namespace

bool writeWholeFile(const fs::path& path, const uint8_t* data, size_t size, std::string& error) {
    fs::path temp = path;
    temp += ".packtool-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = pathText(path) + ": cannot create";
            return false;
        }
        if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            // Closed first so the temporary can be removed. The original file is not touched on
            // this path.
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            error = pathText(path) + ": write failed";
            return false;
        }
    }
    std::string why;
    if (!replaceFile(temp, path, why)) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        error = pathText(path) + ": cannot replace it: " + why;
        return false;
    }
    return true;
}

bool writeWholeFile(const std::string& utf8, const uint8_t* data, size_t size, std::string& error) {
    return writeWholeFile(toPath(utf8), data, size, error);
}

// The sizes are compared before any read, so a file of another size is never loaded. A directory
// or other non-regular entry never counts as the same, so it is left alone unless force is set.
// error is set only when the result is Failed.
WriteResult writeOutput(const fs::path& path, const uint8_t* data, size_t size, bool force, std::string& error) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        Bytes old;
        std::string ignored;
        const bool same = fs::is_regular_file(path, ec) && fs::file_size(path, ec) == size && !ec &&
                          readWholeFile(path, old, ignored) && old.size() == size &&
                          std::equal(old.begin(), old.end(), data);
        if (same) return WriteResult::Unchanged;
        if (!force) return WriteResult::LeftAlone;
    }
    return writeWholeFile(path, data, size, error) ? WriteResult::Written : WriteResult::Failed;
}

// Example: command "build" with the single name A.TXT gives "packtool build: left alone 1 file
// that differs from what it would write (--force replaces them):" and then the line "  A.TXT".
std::string leftAloneText(const std::string& command, const std::vector<std::string>& names) {
    std::string text = "packtool " + command + ": left alone " + std::to_string(names.size()) +
                       (names.size() == 1 ? " file that differs" : " files that differ") +
                       " from what it would write (--force replaces them):";
    for (const auto& n : names) text += "\n  " + n;
    return text + "\n";
}

// Both paths must exist first, because equivalent reports an error for a missing path. Any error
// makes the answer false.
bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

bool sameFile(const std::string& utf8a, const std::string& utf8b) { return sameFile(toPath(utf8a), toPath(utf8b)); }

bool isUnsafeWindowsFileName(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return true;
    // The stem is the part before the first dot, upper-cased. So "nul.txt" and "Lpt3.dat" match,
    // while "COM10", with its five-character stem, does not.
    std::string stem = name.substr(0, name.find('.'));
    for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return true;
    return false;
}

// jobs is clamped to n, and the caller's thread is one of the workers. So n = 0 starts no thread
// and returns at once, and n = 10 with jobs 0 on four cores starts three extra threads. A shared
// atomic counter hands out each index once, and fn must tolerate calls running at the same time.
void parallelFor(size_t n, unsigned jobs, const std::function<void(size_t)>& fn) {
    if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, n));
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
}

namespace {
// One lock for every Progress, so lines drawn by different bars and threads do not mix.
std::mutex progressLock;
}  // namespace

// The bar is disabled unless stderr is a terminal and there are at least two steps. An enabled bar
// draws 0 at once.
Progress::Progress(const char* w, size_t t) : what(w), total(t), enabled(PACKTOOL_ISATTY(2) != 0 && t > 1) {
    if (enabled) Draw(0);
}

Progress::~Progress() {
    // Blanks the bar's line with 60 spaces between carriage returns.
    if (enabled) std::fprintf(stderr, "\r%*s\r", 60, "");
}

void Progress::Advance() {
    // The atomic increment gives each concurrent caller its own count.
    const size_t now = ++done;
    if (enabled) Draw(now);
}

void Progress::Draw(size_t count) {
    std::lock_guard<std::mutex> l(progressLock);
    constexpr int WIDTH = 30;
    // Example: 12 of 233 gives 12 * 30 / 233 = 1 filled cell, and 117 of 233 gives 15.
    const int filled = total ? static_cast<int>(count * WIDTH / total) : WIDTH;
    // %.*s takes the filled marks from a 30-mark string, and %*s pads the rest of the 30 cells
    // with spaces.
    std::fprintf(stderr, "\r%s [%.*s%*s] %lu/%lu", what, filled, "##############################", WIDTH - filled, "",
                 static_cast<unsigned long>(count), static_cast<unsigned long>(total));
    std::fflush(stderr);
}

}  // namespace packtool
