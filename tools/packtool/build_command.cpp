// build <folder> -o <pack>: every file of the folder becomes one entry.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "check.h"
#include "commands.h"
#include "pack/pack_reader.h"
#include "pack_writer.h"
#include "tool_io.h"

namespace packtool {

namespace {

// Entry name of the file that goes through checkTranslationFile before building and is placed last
// unless the manifest places it; it is compared with upper-cased names.
constexpr const char* TRANSLATION_NAME = "STRINGS.JSON";

std::string upper(std::string s) {
    // Casting to unsigned char keeps std::toupper defined for bytes at 0x80 and above.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Manifest names are stored as written, while entry names are upper-cased, so a manifest name
// matches an entry only when it is written in capitals.
struct Manifest {
    std::vector<std::string> order;
    std::map<std::string, MethodChoice> methods;
};

// Lines "NAME METHOD"; blank lines and text after '#' are ignored.
bool readManifest(const fs::path& path, Manifest& m, std::string& error) {
    // Opened in binary, so getline keeps a trailing '\r', which is removed below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = pathText(path) + ": cannot open";
        return false;
    }
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        // The comment is stripped first, so "A ZSTD # note\r" becomes "A ZSTD " and parses as two
        // words.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string name, method, extra;
        if (!(words >> name)) continue;
        // A missing or unknown method gives nullopt, and a third word also rejects the line.
        const auto choice = words >> method ? parseMethod(method) : std::nullopt;
        if (!choice || (words >> extra)) {
            error = pathText(path) + ":" + std::to_string(lineNo) + ": expected \"NAME METHOD\"";
            return false;
        }
        if (m.methods.count(name)) {
            error = pathText(path) + ":" + std::to_string(lineNo) + ": " + name + " listed twice";
            return false;
        }
        m.order.push_back(name);
        m.methods[name] = *choice;
    }
    return true;
}

// One job per entry: region and error are filled by the worker thread that handles the job, and
// emptyAsZstd records a forced switch away from storing.
struct Job {
    std::string name;
    fs::path file;
    MethodChoice method;
    Bytes region;
    std::string error;
    bool emptyAsZstd = false;
};

int usage(const std::string& message) {
    std::cerr << "packtool build: " << message << "\n(see packtool --help)\n";
    // Usage errors exit with 2; other failures in buildCommand return 1.
    return 2;
}

}  // namespace

bool isLegacyManifest(const std::string& name, const uint8_t* data, size_t size) {
    // The size check comes before std::equal so it never reads past data; the name must also match
    // once upper-cased.
    const std::string header = MANIFEST_HEADER;
    return upper(name) == LEGACY_MANIFEST_NAME && size >= header.size() &&
           std::equal(header.begin(), header.end(), data);
}

int buildCommand(const Args& args) {
    std::string folderArg, outArg, methodsFrom;
    // Method 3 is the one that the note for empty files calls zstd; method 1 entries are stored
    // and count at their file size.
    MethodChoice defaultMethod{3, DEFAULT_ZSTD_LEVEL};
    std::map<std::string, MethodChoice> methodFor;
    bool noCheck = false, force = false;
    unsigned jobs = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument by advancing i, and returns false when the option is the last
        // argument.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "-o" || a == "--output") {
            if (!value(outArg)) return usage(a + " needs a file");
        } else if (a == "--method") {
            if (!value(v)) return usage("--method needs a value");
            const auto m = parseMethod(v);
            if (!m) return usage("unknown method \"" + v + "\"");
            defaultMethod = *m;
        } else if (a == "--method-for") {
            if (!value(v)) return usage("--method-for needs NAME=METHOD");
            const auto eq = v.find('=');
            const auto m = eq == std::string::npos ? std::nullopt : parseMethod(v.substr(eq + 1));
            if (!m) return usage("--method-for needs NAME=METHOD, got \"" + v + "\"");
            // Names are upper-cased to match entry names; a repeated NAME keeps the last method
            // given.
            methodFor[upper(v.substr(0, eq))] = *m;
        } else if (a == "--methods-from") {
            if (!value(methodsFrom)) return usage("--methods-from needs a file");
        } else if (a == "--no-check") {
            noCheck = true;
        } else if (a == "--force") {
            // --force also turns off the check.
            noCheck = force = true;
        } else if (a == "--jobs" || a == "-j") {
            // At most four digits, so std::stoul cannot overflow an unsigned.
            if (!value(v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 4)
                return usage("--jobs needs a number");
            jobs = static_cast<unsigned>(std::stoul(v));
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (folderArg.empty()) {
            folderArg = a;
        } else {
            return usage("more than one folder given");
        }
    }
    if (folderArg.empty() || outArg.empty()) return usage("needs a folder and -o <pack>");

    const fs::path folder = toPath(folderArg), out = toPath(outArg);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        std::cerr << "packtool build: " << folderArg << " is not a folder\n";
        return 1;
    }

    // Gather the folder's files; every bad one is named in one message.
    std::vector<Job> jobsList;
    std::vector<std::string> badNames, folders;
    std::map<std::string, std::string> seen;  // entry name -> file name
    std::vector<std::string> collisions, leftOut;
    bool outputInFolder = false;
    for (const auto& de : fs::directory_iterator(folder, ec)) {
        const std::string fileName = pathText(de.path().filename());
        // The methods file is skipped whatever its case.
        if (upper(fileName) == upper(MANIFEST_NAME)) continue;
        // Rebuilding where one works: the pack built last time, and any
        // other pack lying there, are outputs, never entries.
        const bool isOutput = sameFile(de.path(), out);
        // A name must be longer than ".PCK" to count as a pack; the test ignores case.
        const bool isPack = fileName.size() > 4 && upper(fileName.substr(fileName.size() - 4)) == ".PCK";
        // An output not named .PCK would be both read as an entry and overwritten, so the build
        // stops.
        if (isOutput && !isPack) {
            std::cerr << "packtool build: the output " << outArg << " is one of the input files\n";
            return 1;
        }
        if (isOutput || isPack) {
            outputInFolder = outputInFolder || isOutput;
            leftOut.push_back(fileName + (isOutput ? " (the output)" : " (a pack)"));
            continue;
        }
        // A file with the legacy manifest name is skipped only if its contents begin with the
        // manifest header; otherwise it falls through and becomes an ordinary entry.
        if (upper(fileName) == LEGACY_MANIFEST_NAME && de.is_regular_file(ec)) {
            Bytes head;
            std::string readError;
            if (readWholeFile(de.path(), head, readError) && isLegacyManifest(fileName, head.data(), head.size()))
                continue;
        }
        if (de.is_directory(ec)) {
            folders.push_back(fileName);
            continue;
        }
        const std::string name = upper(fileName);
        if (!isValidEntryName(name)) {
            badNames.push_back(fileName);
            continue;
        }
        // Two files that differ only in case collide; the first stays in seen and both names are
        // reported together.
        if (auto it = seen.find(name); it != seen.end()) {
            collisions.push_back(it->second + " and " + fileName);
            continue;
        }
        seen[name] = fileName;
        // Every job starts with the default method; manifest and --method-for choices are applied
        // after sorting.
        jobsList.push_back({name, de.path(), defaultMethod, {}, {}, false});
    }
    if (ec) {
        std::cerr << "packtool build: cannot list " << folderArg << ": " << ec.message() << "\n";
        return 1;
    }
    bool bad = false;
    // Sorting a copy keeps messages in the same order whatever order the directory lists files in.
    auto listOut = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        std::string s;
        for (auto& x : v) s += "\n  " + x;
        return s;
    };
    if (!badNames.empty()) {
        std::cerr << "packtool build: these file names cannot be entry names (only A-Z, 0-9, underscore and dot, "
                     "after upper-casing):"
                  << listOut(badNames) << "\n";
        bad = true;
    }
    if (!folders.empty()) {
        std::cerr << "packtool build: a pack has no folders; move or remove these:" << listOut(folders) << "\n";
        bad = true;
    }
    if (!collisions.empty()) {
        std::cerr << "packtool build: these files give the same entry name once upper-cased:" << listOut(collisions)
                  << "\n";
        bad = true;
    }
    // An unmatched --method-for name is an error, while an unmatched manifest name only gets a
    // note further down.
    for (const auto& [name, m] : methodFor) {
        if (!seen.count(name)) {
            std::cerr << "packtool build: --method-for " << name << ": no such file in the folder\n";
            bad = true;
        }
    }
    // Every problem found above is printed before returning, so one run reports them all.
    if (bad) return 1;

    if (!leftOut.empty()) {
        std::sort(leftOut.begin(), leftOut.end());
        std::cerr << "packtool build: note: left out of the pack:";
        for (const auto& n : leftOut) std::cerr << " " << n;
        std::cerr << "\n";
    }

    Manifest manifest;
    if (!methodsFrom.empty()) {
        std::string error;
        if (!readManifest(toPath(methodsFrom), manifest, error)) {
            std::cerr << "packtool build: " << error << "\n";
            return 1;
        }
        if (sameFile(toPath(methodsFrom), out)) {
            std::cerr << "packtool build: the output " << outArg << " is the methods file\n";
            return 1;
        }
    }

    if (seen.count(TRANSLATION_NAME) && !noCheck) {
        const fs::path translation = folder / toPath(seen[TRANSLATION_NAME]);
        // Runs on the file under its name on disk; --no-check or --force skips it.
        if (checkTranslationFile(pathText(translation), false, std::cerr) != 0) {
            std::cerr << "packtool build: " << pathText(translation)
                      << " did not pass the check; fix it, or build anyway with --no-check\n";
            return 1;
        }
    }

    // Record order: the manifest's when given, then by name; the translation
    // table last unless the manifest places it.
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < manifest.order.size(); ++i) rank[manifest.order[i]] = i;
    auto key = [&](const Job& j) {
        const auto it = rank.find(j.name);
        const bool last = it == rank.end() && j.name == TRANSLATION_NAME;
        // Manifest entries sort first, in manifest order; the rest follow by name, with the
        // translation table after them. For example, with B listed and files A, B, STRINGS.JSON,
        // the order is B, A, STRINGS.JSON.
        return std::make_tuple(it == rank.end() ? 1 : 0, it == rank.end() ? 0 : it->second, last ? 1 : 0, j.name);
    };
    std::sort(jobsList.begin(), jobsList.end(), [&](const Job& a, const Job& b) { return key(a) < key(b); });
    for (auto& j : jobsList) {
        if (auto it = manifest.methods.find(j.name); it != manifest.methods.end()) j.method = it->second;
        // --method-for is applied after the manifest, so it wins over it.
        if (auto it = methodFor.find(j.name); it != methodFor.end()) j.method = it->second;
    }
    for (const auto& name : manifest.order)
        if (!seen.count(name)) std::cerr << "packtool build: note: " << name << " is in the methods file but not in the folder\n";

    // Offsets are 32-bit: a pack may not pass 4 GiB - 1 bytes. Stored
    // entries are as large as their files, so that much is known before
    // anything is read; compressed ones count as they are compressed, and the
    // first that would pass the limit stops the rest.
    uint64_t known = MyPack::HEADER_SIZE + uint64_t(MyPack::RECORD_SIZE) * jobsList.size();
    for (const auto& j : jobsList) {
        std::error_code ec;
        const uint64_t fileSize = j.method.method == 1 ? fs::file_size(j.file, ec) : 0;
        // Each name counts one byte more than its length; stored files add their size, compressed
        // ones nothing yet, and a size that cannot be read counts as 0.
        known += j.name.size() + 1 + (ec ? 0 : fileSize);
    }
    // 0xFFFFFFFF is the largest 32-bit offset.
    if (known > 0xFFFFFFFFull) {
        std::cerr << "packtool build: the pack would be at least " << known
                  << " bytes, past the 4 GiB - 1 bytes its 32-bit offsets can address; compress more of its "
                     "entries or leave some out\n";
        return 1;
    }
    // Starts from the known size and grows atomically as workers finish compressed regions; each
    // sum returned by += is compared with the limit.
    std::atomic<uint64_t> laidOut{known};
    std::atomic<bool> overLimit{false};
    {
        Progress progress("compressing", jobsList.size());
        parallelFor(jobsList.size(), jobs, [&](size_t i) {
            Job& j = jobsList[i];
            Bytes content;
            // Once the limit is passed, the remaining jobs skip reading but still advance
            // progress, so the count completes.
            if (overLimit) {
                progress.Advance();
                return;
            }
            if (readWholeFile(j.file, content, j.error)) {
                // An empty stored region would share its offset with the next
                // record, or start at the end of the pack, which readers reject.
                if (content.empty() && j.method.method == 1) {
                    j.method = MethodChoice{3, DEFAULT_ZSTD_LEVEL};
                    j.emptyAsZstd = true;
                }
                bool ok = false;
                j.region = encodeRegion(content, j.method, &ok);
                if (!ok) j.error = j.name + ": " + methodText(j.method) + " compression failed";
                // Stored regions are not added here because their size is already in known.
                if (ok && j.method.method != 1 && (laidOut += j.region.size()) > 0xFFFFFFFFull) overLimit = true;
            }
            progress.Advance();
        });
    }
    if (overLimit) {
        std::cerr << "packtool build: the pack would be larger than 4 GiB - 1 bytes, which its 32-bit offsets "
                     "cannot address (stopped at "
                  << laidOut.load() << " bytes); compress more of its entries or leave some out\n";
        return 1;
    }
    std::vector<PackInput> inputs;
    // The errors of every job are printed before giving up; the regions are moved into inputs.
    for (auto& j : jobsList) {
        if (!j.error.empty()) {
            std::cerr << "packtool build: " << j.error << "\n";
            bad = true;
        }
        if (j.emptyAsZstd) std::cerr << "packtool build: note: " << j.name << " is empty; stored as zstd\n";
        inputs.push_back({j.name, j.method.method, std::move(j.region)});
    }
    if (bad) return 1;

    Bytes pack;
    std::string error;
    if (!layoutPack(inputs, pack, error)) {
        std::cerr << "packtool build: " << error << "\n";
        return 1;
    }
    // What is written must be what the reader accepts.
    try {
        // The reader's constructor throwing means the laid-out bytes are rejected.
        MyPack::PackReader check(pack.data(), static_cast<uint32_t>(pack.size()));
    } catch (const std::exception& e) {
        std::cerr << "packtool build: internal error, the laid-out pack is rejected: " << e.what() << "\n";
        return 1;
    }
    // An earlier pack is replaced; any other file only with --force.
    uint8_t head[4] = {};
    std::ifstream existing(out, std::ios::binary);
    // A file counts as a pack when its first four bytes, read little-endian, equal PACK_MAGIC; a
    // missing or shorter file fails the read and does not count.
    const bool replacesPack = existing.read(reinterpret_cast<char*>(head), 4) && MyPack::readLe32(head) == MyPack::PACK_MAGIC;
    existing.close();
    // Replacing is allowed with --force or over a pack; Unchanged counts as success like Written.
    switch (writeOutput(out, pack.data(), pack.size(), force || replacesPack, error)) {
    case WriteResult::Failed:
        std::cerr << "packtool build: " << error << "\n";
        return 1;
    case WriteResult::LeftAlone:
        std::cerr << "packtool build: " << outArg << " is there and is not a pack; left alone (--force replaces it)\n";
        return 1;
    case WriteResult::Unchanged:
    case WriteResult::Written:
        break;
    }
    std::cout << "wrote " << outArg << ": " << inputs.size() << " entries, " << pack.size() << " bytes\n";
    return 0;
}

}  // namespace packtool
