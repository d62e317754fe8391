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
#define PACKTOOL_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define PACKTOOL_ISATTY(fd) isatty(fd)
#endif

namespace packtool {

bool readWholeFile(const fs::path& path, Bytes& out, std::string& error) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        error = path.string() + ": not a readable file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path.string() + ": cannot open";
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        error = path.string() + ": cannot read its size";
        return false;
    }
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), size)) {
        error = path.string() + ": read failed";
        return false;
    }
    return true;
}

bool writeWholeFile(const fs::path& path, const uint8_t* data, size_t size, std::string& error) {
    fs::path temp = path;
    temp += ".packtool-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = path.string() + ": cannot create";
            return false;
        }
        if (size > 0) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            fs::remove(temp, ignored);
            error = path.string() + ": write failed";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        error = path.string() + ": cannot replace (" + ec.message() + ")";
        return false;
    }
    return true;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

bool isUnsafeWindowsFileName(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ') return true;
    std::string stem = name.substr(0, name.find('.'));
    for (auto& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return true;
    return false;
}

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
std::mutex progressLock;
}  // namespace

Progress::Progress(const char* w, size_t t) : what(w), total(t), enabled(PACKTOOL_ISATTY(2) != 0 && t > 1) {
    if (enabled) Draw(0);
}

Progress::~Progress() {
    if (enabled) std::fprintf(stderr, "\r%*s\r", 60, "");
}

void Progress::Advance() {
    const size_t now = ++done;
    if (enabled) Draw(now);
}

void Progress::Draw(size_t count) {
    std::lock_guard<std::mutex> l(progressLock);
    constexpr int WIDTH = 30;
    const int filled = total ? static_cast<int>(count * WIDTH / total) : WIDTH;
    std::fprintf(stderr, "\r%s [%.*s%*s] %lu/%lu", what, filled, "##############################", WIDTH - filled, "",
                 static_cast<unsigned long>(count), static_cast<unsigned long>(total));
    std::fflush(stderr);
}

}  // namespace packtool
