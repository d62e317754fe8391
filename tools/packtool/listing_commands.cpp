// list, extract and verify: reading packs through the reader itself.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "commands.h"
#include "pack/pack_reader.h"
#include "pack/pack_diagnosis.h"
#include "level_search.h"
#include "pack_writer.h"
#include "tool_io.h"

namespace packtool {

namespace {

// The reader over the pack file, mapped as the module maps it: a pack of
// gigabytes is read through windows, never held whole.
struct LoadedPack {
    // The reader is held by pointer so that loadPack can build it inside a try block and report a
    // failed construction.
    std::unique_ptr<MyPack::PackReader> reader;
};

// Prints one message to stderr and returns false for each way the pack cannot be read: it is not a
// regular file, there is not enough memory for the index, or the constructor throws runtime_error.
// In the last case the file is opened again separately so that diagnosePackFile can add why it is
// not a valid pack. An empty diagnosis adds nothing to the message.
bool loadPack(const std::string& cmd, const std::string& path, LoadedPack& lp) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        std::cerr << "packtool " << cmd << ": cannot read " << path << "\n";
        return false;
    }
    try {
        lp.reader.reset(new MyPack::PackReader(path.c_str()));
    } catch (const std::bad_alloc&) {
        std::cerr << "packtool " << cmd << ": " << path << ": not enough memory for its index\n";
        return false;
    } catch (const std::runtime_error& e) {
        const auto file = MyPack::PackFile::Open(path.c_str());
        const std::string why = file ? MyPack::diagnosePackFile(*file) : "it cannot be opened";
        std::cerr << "packtool " << cmd << ": " << path << ": not a valid pack (" << e.what() << ")"
                  << (why.empty() ? "" : ": " + why) << "\n";
        return false;
    }
    return true;
}

// The region of record i, held while `fn` runs.
template <class Fn>
auto withRegion(MyPack::PackReader& r, uint32_t i, Fn fn) -> decltype(fn(static_cast<const uint8_t*>(nullptr))) {
    MyPack::EntryBuffer region;
    // fn still runs when the region does not open, receiving nullptr, so every caller must handle
    // a null region. The release happens only after a successful open.
    if (!r.OpenRegion(i, &region)) return fn(nullptr);
    auto result = fn(region.data);
    r.ReleaseEntry(&region);
    return result;
}

std::string failureReason(MyPack::PackReader& r, uint32_t i) { return MyPack::whyRecordDoesNotOpen(r, i); }

std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Names are bytes, not text: anything unusual is shown as its byte value.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Printable form of a name for messages.
std::string shownName(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        // Every other byte is shown as \xNN, so a tab appears as \x09.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    // An empty name is shown as (empty name), so a message never has a blank where the name
    // belongs.
    return out.empty() ? "(empty name)" : out;
}

// Names are up to 64 KB of bytes; a line of a report shows the head of a
// long one and how long it is.
std::string shortName(std::string_view s) {
    constexpr size_t KEEP = 48;
    // Names up to 64 bytes are shown whole. A 100-byte name shows its first 48 bytes followed by
    // ...(100 bytes).
    if (s.size() <= KEEP + 16) return shownName(s);
    return shownName(s.substr(0, KEEP)) + "...(" + std::to_string(s.size()) + " bytes)";
}

}  // namespace

int listCommand(const Args& args) {
    bool json = false;
    std::string path;
    // --json may come before or after the path. A second path or any other option is a usage error
    // and exits with 2.
    for (const auto& a : args) {
        if (a == "--json") json = true;
        else if (!path.empty() || (!a.empty() && a[0] == '-')) {
            std::cerr << "packtool list: usage: packtool list <pack> [--json]\n";
            return 2;
        } else path = a;
    }
    if (path.empty()) {
        std::cerr << "packtool list: usage: packtool list <pack> [--json]\n";
        return 2;
    }
    LoadedPack lp;
    if (!loadPack("list", path, lp)) return 1;
    const auto& es = lp.reader->Entries();
    const auto reachable = reachableRecords(*lp.reader);
    std::ostringstream out;
    if (json) {
        out << "[";
    } else {
        char header[96];
        std::snprintf(header, sizeof header, "%-32s %-12s %12s %12s\n", "NAME", "METHOD", "REGION", "CONTENT");
        out << header;
        if (es.empty()) out << "(no entries)\n";
    }
    for (uint32_t i = 0; i < es.size(); ++i) {
        // The content size is read from the region. It is -1 when the region does not open, which
        // prints as null in JSON and as - in the table.
        const int64_t raw = withRegion(*lp.reader, i, [&](const uint8_t* region) -> int64_t {
            return region ? contentSize(region, es[i]) : -1;
        });
        const auto name = lp.reader->EntryName(i);
        if (json) {
            // Every object after the first is preceded by a comma, so the output is a valid array;
            // an empty pack prints [].
            out << (i ? ",\n " : "\n ") << "{\"name\": " << jsonString(name) << ", \"method\": \""
                << methodName(es[i].method) << "\", \"methodValue\": " << es[i].method
                << ", \"dataOffset\": " << es[i].dataOffset << ", \"regionSize\": " << es[i].size
                << ", \"rawSize\": " << (raw < 0 ? std::string("null") : std::to_string(raw))
                << ", \"reachable\": " << (reachable[i] ? "true" : "false") << "}";
        } else {
            char sizes[64];
            std::snprintf(sizes, sizeof sizes, " %-12s %12lu %12s", methodName(es[i].method).c_str(),
                          static_cast<unsigned long>(es[i].size), raw < 0 ? "-" : std::to_string(raw).c_str());
            std::string shown = shortName(name);
            // The name is padded to 32 columns to line up with the header. A longer shown name
            // pushes the other columns right and is not cut.
            if (shown.size() < 32) shown.resize(32, ' ');
            out << shown << sizes << (reachable[i] ? "" : "  (hidden by a later record)") << "\n";
        }
    }
    if (json) out << (es.empty() ? "]\n" : "\n]\n");
    std::cout << out.str();
    return 0;
}

int verifyCommand(const Args& args) {
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        std::cerr << "packtool verify: usage: packtool verify <pack>\n";
        return 2;
    }
    LoadedPack lp;
    if (!loadPack("verify", args[0], lp)) return 1;
    const auto& es = lp.reader->Entries();
    const auto reachable = reachableRecords(*lp.reader);
    std::vector<std::string> reasons(es.size());
    std::atomic<int> openedWithoutReason{0};
    // Entries are opened in parallel, and each task writes only its own slot of reasons. Hidden
    // records are skipped, because opening by name reaches the later record instead.
    parallelFor(es.size(), 0, [&](size_t i) {
        if (!reachable[i]) return;
        const std::string name(lp.reader->EntryName(static_cast<uint32_t>(i)));
        MyPack::EntryBuffer b;
        if (lp.reader->OpenEntry(name.c_str(), &b)) {
            lp.reader->ReleaseEntry(&b);
            return;
        }
        reasons[i] = failureReason(*lp.reader, static_cast<uint32_t>(i));
        // If the diagnosis finds no cause, a generic reason still marks the entry as failed.
        if (reasons[i].empty()) {
            reasons[i] = "does not open";
            openedWithoutReason++;
        }
    });
    int failures = 0;
    // Results are printed in record order after the parallel pass, so the output does not depend
    // on thread timing.
    for (uint32_t i = 0; i < es.size(); ++i) {
        const std::string name = shortName(lp.reader->EntryName(i));
        if (!reachable[i]) {
            std::cout << "note: record " << i << " (" << name << ") is hidden by a later record of the same name\n";
            continue;
        }
        if (!reasons[i].empty()) {
            std::cout << "FAIL " << name << ": " << reasons[i] << "\n";
            ++failures;
        }
    }
    if (failures) {
        // The total in this line counts every record, hidden ones included.
        std::cout << failures << " of " << es.size() << " entries fail\n";
        return 1;
    }
    std::cout << "ok: " << es.size() << " entries\n";
    return 0;
}

int extractCommand(const Args& args) {
    std::vector<std::string> positional;
    bool manifest = true, force = false;
    LevelSearch search = LevelSearch::Likely;
    for (const auto& a : args) {
        if (a == "--no-manifest") manifest = false;
        else if (a == "--force") force = true;
        else if (a == "--search-levels") search = LevelSearch::Exhaustive;
        else if (!a.empty() && a[0] == '-') {
            std::cerr << "packtool extract: unknown option " << a << "\n";
            return 2;
        } else positional.push_back(a);
    }
    if (positional.size() < 2) {
        std::cerr << "packtool extract: usage: packtool extract <pack> <folder> [NAME...] [--no-manifest | "
                     "--search-levels] [--force]\n";
        return 2;
    }
    const std::string packPath = positional[0];
    const std::string folderText = positional[1];
    const fs::path folder = toPath(folderText);
    // Names given after the folder select which entries to extract; giving none selects all of
    // them. Each name that is found is erased from the set, so whatever remains at the end was not
    // in the pack.
    std::set<std::string> wanted(positional.begin() + 2, positional.end());

    LoadedPack lp;
    if (!loadPack("extract", packPath, lp)) return 1;
    const auto& es = lp.reader->Entries();
    const auto reachable = reachableRecords(*lp.reader);

    std::vector<uint32_t> chosen;
    int failures = 0;
    for (uint32_t i = 0; i < es.size(); ++i) {
        if (!reachable[i]) continue;
        const std::string name(lp.reader->EntryName(i));
        if (!wanted.empty() && !wanted.count(name)) continue;
        wanted.erase(name);
        // Names that are not valid entry names are refused before anything is written, as are
        // names Windows cannot use as file names when built for Windows. Each refusal counts as a
        // failure.
        bool unsafe = !isValidEntryName(name);
#ifdef _WIN32
        unsafe = unsafe || isUnsafeWindowsFileName(name);
#endif
        if (unsafe) {
            std::cerr << "packtool extract: " << shortName(name) << ": cannot be written as a file name\n";
            ++failures;
            continue;
        }
        chosen.push_back(i);
    }
    for (const auto& name : wanted) {
        std::cerr << "packtool extract: " << name << ": not in the pack\n";
        ++failures;
    }

    // The folder named is made when missing, and nothing above it: a
    // mistyped parent is a mistake to report, not a tree to create.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        const fs::path parent = folder.parent_path();
        if (!parent.empty() && !fs::is_directory(parent, ec)) {
            std::cerr << "packtool extract: cannot create the folder " << folderText << ": the folder "
                      << pathText(parent) << " it goes in does not exist\n";
            return 1;
        }
        // create_directory makes only the last folder of the path. The check after it also catches
        // the case where something that is not a folder already has that name.
        fs::create_directory(folder, ec);
        if (!fs::is_directory(folder, ec)) {
            std::cerr << "packtool extract: cannot create the folder " << folderText
                      << (ec ? " (" + ec.message() + ")" : std::string()) << "\n";
            return 1;
        }
    }
    const fs::path packFile = toPath(packPath);

    // Each per-entry result has one slot per chosen record, indexed by k, so parallel tasks never
    // share a slot. The reports are gathered in order afterwards.
    std::vector<std::string> errors(chosen.size()), lines(chosen.size());
    std::vector<char> unmatched(chosen.size(), 0), leftAlone(chosen.size(), 0);
    {
        Progress progress("extracting", chosen.size());
        parallelFor(chosen.size(), 0, [&](size_t k) {
            const uint32_t i = chosen[k];
            const MyPack::PackEntry& e = es[i];
            const std::string name(lp.reader->EntryName(i));
            const fs::path target = folder / name;
            MyPack::EntryBuffer b;
            // Checks are made in this order: an entry that does not open, a target that is the
            // pack file itself, and content that build would take for an old methods file.
            if (!lp.reader->OpenEntry(name.c_str(), &b)) {
                errors[k] = name + ": " + failureReason(*lp.reader, i);
            } else if (sameFile(target, packFile)) {
                errors[k] = name + ": would overwrite the pack itself";
            } else if (isLegacyManifest(name, b.data, b.size)) {
                errors[k] = name + ": not extracted: its content begins like the methods file older packtools "
                                   "wrote under this name, so build would skip it as one";
            } else {
                const Bytes content(b.data, b.data + b.size);
                std::string error;
                switch (writeOutput(target, content.data(), content.size(), force, error)) {
                case WriteResult::Failed: errors[k] = error; break;
                case WriteResult::LeftAlone: leftAlone[k] = 1; break;
                case WriteResult::Unchanged:
                case WriteResult::Written: break;
                }
                // A file left alone still gets a methods line, because the entry's bytes are known
                // either way.
                if (manifest) {
                    // The raw region is reopened to search for a setting whose output equals it. A
                    // region that fails to open yields an empty optional, the same result as no
                    // match.
                    auto m = withRegion(*lp.reader, i, [&](const uint8_t* region) {
                        return region ? reproducingChoice(content, region, e.size, e.method, search)
                                      : decltype(reproducingChoice(content, region, e.size, e.method, search))();
                    });
                    if (m) {
                        lines[k] = name + " " + methodText(*m);
                    } else {
                        // When nothing matches, the line keeps the pack's method, with this tool's
                        // default level for zstd and 0 otherwise, plus a trailing comment. The
                        // entry is also marked for the note below.
                        const MethodChoice guess{e.method, e.method == 3 ? DEFAULT_ZSTD_LEVEL : 0};
                        lines[k] = name + " " + methodText(guess) + "  # no setting tried reproduces these bytes";
                        unmatched[k] = 1;
                    }
                }
            }
            lp.reader->ReleaseEntry(&b);
            progress.Advance();
        });
    }
    for (const auto& e : errors) {
        if (!e.empty()) {
            std::cerr << "packtool extract: " << e << "\n";
            ++failures;
        }
    }
    std::vector<std::string> keptFiles;
    for (size_t k = 0; k < chosen.size(); ++k)
        if (leftAlone[k]) keptFiles.push_back(std::string(lp.reader->EntryName(chosen[k])));
    if (manifest) {
        // The lines stay in record order because they are indexed like chosen. Entries that failed
        // leave empty lines, which are dropped here.
        std::string text = std::string(MANIFEST_HEADER) + " NAME METHOD, in record order (packtool build --methods-from)\n";
        for (const auto& l : lines)
            if (!l.empty()) text += l + "\n";
        std::string error;
        switch (writeOutput(folder / MANIFEST_NAME, reinterpret_cast<const uint8_t*>(text.data()), text.size(), force,
                            error)) {
        case WriteResult::Failed:
            std::cerr << "packtool extract: " << error << "\n";
            ++failures;
            break;
        case WriteResult::LeftAlone: keptFiles.push_back(MANIFEST_NAME); break;
        case WriteResult::Unchanged:
        case WriteResult::Written: break;
        }
        std::vector<std::string> differ;
        for (size_t k = 0; k < chosen.size(); ++k)
            if (unmatched[k] && errors[k].empty()) differ.push_back(shortName(lp.reader->EntryName(chosen[k])));
        if (!differ.empty()) {
            const bool usual = search == LevelSearch::Likely;
            const bool one = differ.size() == 1;
            std::cerr << "packtool extract: note: " << differ.size() << (one ? " entry" : " entries")
                      << " will not rebuild byte for byte: no " << (usual ? "usual " : "") << "setting of this tool "
                      << "reproduces " << (one ? "it" : "them")
                      << (usual ? " (--search-levels tries every setting, slowly)" : "")
                      << "; a rebuild keeps the content:\n";
            for (const auto& n : differ) std::cerr << "  " << n << "\n";
        }
    }
    // The count is the chosen entries minus those with errors and those left alone; unchanged
    // files count as extracted. For example, 10 chosen with 1 error and 2 left alone gives 7.
    const size_t written = chosen.size() - static_cast<size_t>(std::count_if(errors.begin(), errors.end(), [](auto& e) { return !e.empty(); })) -
                           static_cast<size_t>(std::count(leftAlone.begin(), leftAlone.end(), 1));
    std::cout << "extracted " << written << " entries to " << folderText << "\n";
    // Files kept because they already existed make the run fail, after the count has been printed.
    if (!keptFiles.empty()) {
        std::cerr << leftAloneText("extract", keptFiles);
        ++failures;
    }
    return failures ? 1 : 0;
}

}  // namespace packtool
