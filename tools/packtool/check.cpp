#include "check.h"

#include <cJSON.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "code_page.h"
#include "font_cmap.h"
#include "font_face.h"
#include "json_members.h"
#include "text/json_syntax.h"
#include "text/table_slip.h"
#include "text/translation_table.h"

namespace {

enum class Severity { Warning, Loss };

struct Finding {
    std::string kind;
    Severity severity;
    long member = -1;  // 0-based index in the root object; -1 for the document
    size_t line = 0;   // 0 when unknown
    size_t column = 0; // only for findings about the document; 0 when none
    std::string name;
    int32_t id = 0;
    std::string message;
    // missing-glyph: the character, its uses, the texts using it, their first ids
    char32_t glyph = 0;
    size_t uses = 0, texts = 0;
    std::vector<int32_t> ids{};
};

std::string describe(char32_t c)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    std::string out = hex;
    if (c >= 0x20 && c != 0x7F)
        out += " '" + encodeUtf8(c) + "'";
    return out;
}

std::string joinCharacters(const std::vector<char32_t>& chars)
{
    std::string out;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (i == 8) {
            out += ", ... (" + std::to_string(chars.size()) + " in all)";
            break;
        }
        out += (i ? ", " : "") + describe(chars[i]);
    }
    return out;
}

bool isPlainDecimal(const char* name, int32_t id)
{
    return name && std::to_string(id) == name;
}

class Checker {
public:
    Checker(const CheckOptions& o, const CodePage& page)
        : options(o), codePage(page), encoding(page.ansiEncoding()),
          fontFace(o.font ? reportFontFace(o.font->fontBytes(), page) : FontFaceReport{}) {}

    void run(const std::string& bytes)
    {
        // The module's parse (cJSON_ParseWithLength is this call without the
        // end pointer), also telling where the root value ends: the module
        // never looks past it.
        const char* end = nullptr;
        const JsonDocument root(bytes.empty() ? nullptr
                                              : cJSON_ParseWithLengthOpts(bytes.data(), bytes.size(), &end, false));
        if (!root) {
            if (bytes.empty()) {
                document("malformed-json", Severity::Loss, "the file is empty: nothing is loaded");
                return;
            }
            syntaxError(bytes, end ? static_cast<size_t>(end - bytes.data()) : 0);
            return;
        }
        if (!cJSON_IsObject(root.get())) {
            document("root-not-object", Severity::Loss, "the root is not a JSON object: nothing is loaded");
            return;
        }
        spans = scanRootMembers(bytes);
        long index = 0;
        const cJSON* stop = nullptr;
        for (const cJSON* m = root->child; m; m = m->next, ++index) {
            ++members;
            if (stop) {
                add(index, m, "dropped", Severity::Loss,
                    "dropped: comes after the member on line " + lineText(stopIndex) + " that stopped the walk");
                continue;
            }
            if (!cJSON_IsString(m) || !m->valuestring) {
                stop = m;
                stopIndex = index;
                long after = 0;
                for (const cJSON* n = m->next; n; n = n->next)
                    ++after;
                add(index, m, "not-a-string", Severity::Loss,
                    "the value is not a string: the load stops here; this member and the " +
                        counted(after, "member", "members") + " after it are dropped");
                continue;
            }
            member(index, m);
        }
        reportMissingGlyphs();
        if (members == 0)
            document("empty", Severity::Warning, "the object has no members: only the extra text is loaded");
        if (end)
            afterRoot(bytes, static_cast<size_t>(end - bytes.data()));
    }

    int report(const std::string& label, std::ostream& out) const
    {
        // A font the module will not register leaves every text on a fallback face.
        bool lost = options.font && !fontFace.registered;
        for (const auto& f : findings)
            lost = lost || f.severity == Severity::Loss;
        if (options.json)
            printJson(label, lost, out);
        else
            printText(label, lost, out);
        return lost ? 1 : 0;
    }

private:
    void syntaxError(const std::string& bytes, size_t cjsonStop)
    {
        const TableSlip slip = malformedJsonSlip(bytes, cjsonStop);
        document(slip.kind, Severity::Loss, slip.message, slip.at);
    }

    // Text after the root value is ignored by the reader: a stray '}' that
    // closes the object early, or a second object pasted below the first.
    void afterRoot(const std::string& bytes, size_t end)
    {
        TableSlip slip;
        if (textAfterRootSlip(bytes, end, slip))
            document(slip.kind, Severity::Loss, slip.message, slip.at);
    }

    static std::string counted(long n, const char* one, const char* many)
    {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    }

    void member(long index, const cJSON* m)
    {
        const int32_t id = textIdFromName(m->string);
        if (!isPlainDecimal(m->string, id))
            add(index, m, "id-not-plain", Severity::Warning,
                "the name is not a plain decimal id: the text is filed under id " + std::to_string(id));
        const auto first = firstOfId.find(id);
        if (first != firstOfId.end()) {
            add(index, m, "duplicate-id", Severity::Loss,
                "id " + std::to_string(id) + " repeats the member on line " + lineText(first->second) +
                    ": that one is kept, this text is dropped");
            return;
        }
        firstOfId.emplace(id, index);
        ++loaded;

        const std::string_view text(m->valuestring);
        if (index < long(spans.size()) && spans[index].valueIsString && rawStringHasNul(spans[index].value))
            add(index, m, "nul", Severity::Loss,
                "U+0000 ends the text: " + counted(long(countCharacters(text)), "character", "characters") +
                    " before it " + (countCharacters(text) == 1 ? "is" : "are") + " kept, the rest is dropped");

        std::vector<char32_t> unencodable, malformed;
        std::string encoded;
        std::vector<size_t> charEnds;  // encoded length after each character
        for (size_t at = 0; at < text.size();) {
            const Utf8Char c = decodeUtf8(text, at);
            at += c.length;
            if (c.malformed) {
                malformed.push_back(static_cast<unsigned char>(text[c.offset]));
                encoded += codePage.number() == 65001 ? std::string(text.substr(c.offset, 1)) : "?";
            } else if (auto bytes = codePage.encode(c.codePoint)) {
                encoded += *bytes;
                if (options.font && c.codePoint >= 0x20 && !glyph(c.codePoint))
                    noteMissingGlyph(c.codePoint, index, m);
            } else {
                addOnce(unencodable, c.codePoint);
                encoded += "?";
            }
            charEnds.push_back(encoded.size());
        }
        if (!malformed.empty()) {
            std::string bytes;
            for (char32_t b : malformed) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%s0x%02X", bytes.empty() ? "" : " ", static_cast<unsigned>(b));
                bytes += hex;
            }
            add(index, m, "malformed-utf8", Severity::Loss,
                "bytes that are not UTF-8 (" + bytes + ") come out as substitutes");
        }
        if (!unencodable.empty())
            add(index, m, "unencodable", Severity::Loss,
                "code page " + std::to_string(codePage.number()) + " cannot encode " + joinCharacters(unencodable) +
                    ": they come out as substitutes");

        const size_t limit = maxStoredTextLength();
        if (encoded.size() > limit) {
            const size_t kept = fitAtCharBoundary(encoded, limit, encoding);
            size_t keptChars = 0;
            while (keptChars < charEnds.size() && charEnds[keptChars] <= kept)
                ++keptChars;
            add(index, m, "too-long", Severity::Loss,
                std::to_string(encoded.size()) + " bytes in code page " + std::to_string(codePage.number()) +
                    "; the host's text area holds " + std::to_string(limit) +
                    " and the NUL: cut after byte " + std::to_string(kept) + " (character " +
                    std::to_string(keptChars) + "), " +
                    counted(long(charEnds.size() - keptChars), "character", "characters") + " dropped");
        }
    }

    // A font that lacks a character lacks it in every text: one finding per
    // character, at its first use, with how often and where it is used.
    struct MissingGlyph {
        char32_t character;
        long firstMember;
        const cJSON* first;
        long lastMember = -1;
        size_t uses = 0, texts = 0;
        std::vector<int32_t> ids;  // the first few texts using it
    };
    static constexpr size_t MISSING_GLYPH_IDS = 5;

    void noteMissingGlyph(char32_t c, long index, const cJSON* m)
    {
        auto known = missingGlyphIndex.find(c);
        if (known == missingGlyphIndex.end()) {
            known = missingGlyphIndex.emplace(c, missingGlyphs.size()).first;
            missingGlyphs.push_back(MissingGlyph{c, index, m, -1, 0, 0, {}});
        }
        MissingGlyph& g = missingGlyphs[known->second];
        ++g.uses;
        if (g.lastMember != index) {
            g.lastMember = index;
            ++g.texts;
            if (g.ids.size() < MISSING_GLYPH_IDS)
                g.ids.push_back(textIdFromName(m->string));
        }
    }

    void reportMissingGlyphs()
    {
        for (const MissingGlyph& g : missingGlyphs) {
            std::string ids;
            for (size_t i = 0; i < g.ids.size(); ++i)
                ids += (i ? ", " : "") + std::to_string(g.ids[i]);
            add(g.firstMember, g.first, "missing-glyph", Severity::Loss,
                options.fontLabel + " has no glyph for " + describe(g.character) + ": " +
                    counted(long(g.uses), "use", "uses") + " in " + counted(long(g.texts), "text", "texts") +
                    (g.texts == 1 ? " (id " : g.texts > g.ids.size() ? " (first ids " : " (ids ") + ids + ")");
            findings.back().glyph = g.character;
            findings.back().uses = g.uses;
            findings.back().texts = g.texts;
            findings.back().ids = g.ids;
        }
    }

    bool glyph(char32_t c)
    {
        const auto known = glyphs.find(c);
        if (known != glyphs.end())
            return known->second;
        return glyphs[c] = options.font->hasGlyph(c);
    }

    static void addOnce(std::vector<char32_t>& list, char32_t c)
    {
        for (char32_t seen : list)
            if (seen == c)
                return;
        list.push_back(c);
    }

    static size_t countCharacters(std::string_view text)
    {
        size_t n = 0;
        for (size_t at = 0; at < text.size(); ++n)
            at += decodeUtf8(text, at).length;
        return n;
    }

    std::string lineText(long index) const
    {
        return index >= 0 && index < long(spans.size()) ? std::to_string(spans[index].line) : "?";
    }

    void add(long index, const cJSON* m, const std::string& kind, Severity severity, const std::string& message)
    {
        Finding f{kind, severity, index, 0, 0, m->string ? m->string : "", textIdFromName(m->string), message};
        if (index < long(spans.size()))
            f.line = spans[index].line;
        findings.push_back(f);
    }

    void document(const std::string& kind, Severity severity, const std::string& message,
                  TextPosition at = {0, 0})
    {
        findings.push_back(Finding{kind, severity, -1, at.line, at.column, "", 0, message});
    }

    void printText(const std::string& label, bool lost, std::ostream& out) const
    {
        if (options.font)
            printFontFace(fontFace, options.fontLabel, out);
        for (const auto& f : findings) {
            out << label;
            if (f.member >= 0) {
                out << ':' << (f.line ? std::to_string(f.line) : "?") << ": id " << f.id;
                if (!isPlainDecimal(f.name.c_str(), f.id))
                    out << " (name \"" << f.name << "\")";
            } else if (f.line) {
                out << ':' << f.line << ':' << f.column;
            }
            out << ": " << (f.severity == Severity::Loss ? "" : "warning: ") << f.message << '\n';
        }
        out << label << ": " << counted(members, "member", "members") << ", "
            << counted(loaded, "text", "texts") << " loaded in code page "
            << codePage.number() << "; " << (lost ? "something would be lost" : "nothing would be lost") << '\n';
    }

    void printJson(const std::string& label, bool lost, std::ostream& out) const
    {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "file", label.c_str());
        cJSON_AddNumberToObject(root, "codePage", codePage.number());
        cJSON_AddNumberToObject(root, "members", static_cast<double>(members));
        cJSON_AddNumberToObject(root, "loaded", static_cast<double>(loaded));
        cJSON_AddBoolToObject(root, "lost", lost);
        if (options.font)
            addFontFaceJson(fontFace, options.fontLabel, root);
        cJSON* list = cJSON_AddArrayToObject(root, "findings");
        for (const auto& f : findings) {
            cJSON* item = cJSON_CreateObject();
            cJSON_AddStringToObject(item, "kind", f.kind.c_str());
            cJSON_AddStringToObject(item, "severity", f.severity == Severity::Loss ? "loss" : "warning");
            if (f.member >= 0) {
                cJSON_AddNumberToObject(item, "member", static_cast<double>(f.member));
                if (f.line)
                    cJSON_AddNumberToObject(item, "line", static_cast<double>(f.line));
                cJSON_AddStringToObject(item, "name", f.name.c_str());
                cJSON_AddNumberToObject(item, "id", f.id);
            } else if (f.line) {
                cJSON_AddNumberToObject(item, "line", static_cast<double>(f.line));
                cJSON_AddNumberToObject(item, "column", static_cast<double>(f.column));
            }
            cJSON_AddStringToObject(item, "message", f.message.c_str());
            if (f.kind == "missing-glyph") {
                cJSON_AddNumberToObject(item, "character", static_cast<double>(f.glyph));
                cJSON_AddNumberToObject(item, "uses", static_cast<double>(f.uses));
                cJSON_AddNumberToObject(item, "texts", static_cast<double>(f.texts));
                cJSON* ids = cJSON_AddArrayToObject(item, "ids");
                for (int32_t id : f.ids)
                    cJSON_AddItemToArray(ids, cJSON_CreateNumber(id));
            }
            cJSON_AddItemToArray(list, item);
        }
        char* text = cJSON_Print(root);
        out << text << '\n';
        cJSON_free(text);
        cJSON_Delete(root);
    }

    const CheckOptions& options;
    const CodePage& codePage;
    const AnsiEncoding encoding;
    const FontFaceReport fontFace;
    std::vector<MemberSpan> spans;
    std::vector<Finding> findings;
    std::map<int32_t, long> firstOfId;
    std::unordered_map<char32_t, bool> glyphs;
    std::vector<MissingGlyph> missingGlyphs;
    std::unordered_map<char32_t, size_t> missingGlyphIndex;
    long members = 0, loaded = 0, stopIndex = -1;
};

bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int usage(const std::string& problem)
{
    std::cerr << "packtool check: " << problem << "\n"
              << "usage: packtool check STRINGS.JSON [--codepage 936] [--font FONT.TTF] [--json]\n";
    return 2;
}

}  // namespace

int checkTranslationText(const std::string& bytes, const std::string& label, const CheckOptions& options,
                         std::ostream& out)
{
    const auto page = CodePage::open(options.codePage);
    if (!page) {
        std::cerr << "packtool check: no converter for code page " << options.codePage << "\n";
        return 2;
    }
    Checker checker(options, *page);
    checker.run(bytes);
    return checker.report(label, out);
}

int checkTranslationFile(const std::string& path, bool json, std::ostream& out)
{
    std::string bytes;
    if (!readFile(path, bytes)) {
        std::cerr << "packtool check: cannot read " << path << "\n";
        return 2;
    }
    CheckOptions options;
    options.json = json;
    return checkTranslationText(bytes, path, options, out);
}

int runCheckCommand(int argc, char** argv)
{
    std::string path, fontPath;
    CheckOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            options.json = true;
        } else if (arg == "--codepage" || arg == "--font") {
            if (i + 1 >= argc)
                return usage(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--font") {
                fontPath = value;
                continue;
            }
            char* end = nullptr;
            const unsigned long cp = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || cp == 0 || cp > 65535)
                return usage("not a code page: " + value);
            options.codePage = static_cast<uint32_t>(cp);
        } else if (!arg.empty() && arg[0] == '-') {
            return usage("unknown option " + arg);
        } else if (path.empty()) {
            path = arg;
        } else {
            return usage("more than one file given");
        }
    }
    if (path.empty())
        return usage("no STRINGS.JSON given");

    std::string bytes, fontBytes;
    if (!readFile(path, bytes)) {
        std::cerr << "packtool check: cannot read " << path << "\n";
        return 2;
    }
    std::unique_ptr<FontCoverage> font;
    if (!fontPath.empty()) {
        if (!readFile(fontPath, fontBytes)) {
            std::cerr << "packtool check: " << fontPath << ": " << describeFontProblem(FontProblem::NoFile, {}, {}, 0)
                      << "\n";
            return 2;
        }
        // The glyphs of the font the module takes its face from.
        const std::vector<uint8_t> bytes(fontBytes.begin(), fontBytes.end());
        const auto page = CodePage::open(options.codePage);
        const FontFaceReport face = page ? reportFontFace(bytes, *page) : FontFaceReport{};
        font = std::make_unique<FontCoverage>(bytes, face.font);
        if (!font->loaded()) {
            std::cerr << "packtool check: " << fontPath << ": "
                      << (face.reason.empty() ? "no Unicode cmap subtable (format 4 or 12)" : face.reason) << "\n";
            return 2;
        }
        options.font = font.get();
        options.fontLabel = fontPath;
    }
    return checkTranslationText(bytes, path, options, std::cout);
}
