/*
 * Checks a translation strings file, a JSON object whose members pair ids with texts, for what
 * loading it in a given code page would lose, and prints the findings as plain lines or as JSON.
 * runCheckCommand reads the arguments, the file and an optional font, and checkTranslationText
 * builds a Checker on the chosen code page. Checker::run rejects wide encodings and unparseable
 * input, walks the root members adding per-member findings and per-character tallies, then turns
 * the tallies into findings, folds runs of empty texts and puts any encoding finding first. report
 * prints only from that list, so run must come before it.
 */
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
#include "text/text_encoding.h"
#include "text/translation_table.h"
#include "tool_io.h"

namespace {

// Any Loss finding makes report return 1; Warning findings never do.
enum class Severity { Warning, Loss };

struct Finding {
    std::string kind;
    Severity severity;
    long member = -1;  // 0-based index in the root object; -1 for the document
    size_t line = 0;   // 0 when unknown
    size_t column = 0; // only for findings about the document; 0 when none
    std::string name;
    // The id textIdFromName gives the member name; printed as the text's id.
    int32_t id = 0;
    std::string message;
    // missing-glyph: the character, its uses, the texts using it, their first ids
    char32_t glyph = 0;
    // Filled only for unencodable and missing-glyph findings, copied from the character's tallies.
    size_t uses = 0, texts = 0;
    std::vector<int32_t> ids{};
    // A finding that stands for a run of members (empty texts in a row, the
    // members a stopped walk drops): how many, and the last of them.
    size_t count = 1;
    long lastMember = -1;
    size_t lastLine = 0;
    int32_t lastId = 0;
};

// "–" between the ends of a range, as a translator writes it.
const char DASH[] = "\xE2\x80\x93";

// range(3, 3) gives "3"; range(3, 7) gives "3–7".
std::string range(size_t first, size_t last)
{
    return first == last ? std::to_string(first) : std::to_string(first) + DASH + std::to_string(last);
}

// describe(0x41) gives "U+0041 'A'"; control characters below 0x20 and DEL get only the code, and
// %04X pads to at least four digits, so U+1F600 prints five.
std::string describe(char32_t c)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    std::string out = hex;
    if (c >= 0x20 && c != 0x7F)
        out += " '" + encodeUtf8(c) + "'";
    return out;
}

// True only when the name is the exact decimal spelling of id: for id 7, "007", "+7" and " 7"
// fail, and a null name fails.
bool isPlainDecimal(const char* name, int32_t id)
{
    return name && std::to_string(id) == name;
}

// Meant for one pass: construct, call run once, then report; every field accumulates across the
// walk.
class Checker {
public:
    // The font face is examined only when a font is given; otherwise an empty report stands in and
    // report does not look at it.
    Checker(const CheckOptions& o, const CodePage& page)
        : options(o), codePage(page), encoding(page.ansiEncoding()),
          fontFace(o.font ? reportFontFace(o.font->fontBytes(), page) : FontFaceReport{}) {}

    void run(const std::string& bytes)
    {
        // Text in UTF-16 or UTF-32 is rejected before parsing, since none of it reads as UTF-8
        // JSON.
        encodingGuess = guessEncoding(bytes);
        if (wideEncoding(encodingGuess.encoding)) {
            document("encoding", Severity::Loss, wideMessage());
            return;
        }
        // Text in an ANSI code page reads as JSON, but every text in it
        // as bytes that are not UTF-8: one cause, named once, in place of
        // a finding per text. A few stray bytes stay with their texts.
        const TextEncoding e = encodingGuess.encoding;
        // GBK and Shift-JIS guesses always count as misencoded; an unknown encoding counts only
        // from four bad sequences, so fewer stay as per-text malformed-utf8 findings.
        misencoded = e == TextEncoding::Gbk || e == TextEncoding::ShiftJis ||
                     (e == TextEncoding::Unknown && encodingGuess.badSequences >= 4);
        // The module's parse (cJSON_ParseWithLength is this call without the
        // end pointer), also telling where the root value ends: the module
        // never looks past it.
        const char* end = nullptr;
        // Empty input skips the parse and gets its own finding below; the final false lets text
        // follow the root value, and end is then set just past that value.
        const JsonDocument root(bytes.empty() ? nullptr
                                              : cJSON_ParseWithLengthOpts(bytes.data(), bytes.size(), &end, false));
        if (!root) {
            if (bytes.empty()) {
                document("malformed-json", Severity::Loss, "the file is empty: nothing is loaded");
                return;
            }
            // When the file is misencoded, the encoding finding, citing where the reader stops,
            // takes the place of the syntax error.
            if (misencoded)
                encodingFinding(bytes, true);
            else
                syntaxError(bytes, end ? static_cast<size_t>(end - bytes.data()) : 0);
            return;
        }
        if (!cJSON_IsObject(root.get())) {
            document("root-not-object", Severity::Loss, "the root is not a JSON object: nothing is loaded");
            return;
        }
        // spans are indexed like the members and give each member's line and raw value text; every
        // lookup checks the index against spans.size().
        spans = scanRootMembers(bytes);
        long index = 0;
        const cJSON* stop = nullptr;
        // After a non-string member every later member is still counted in members but none is
        // inspected.
        for (const cJSON* m = root->child; m; m = m->next, ++index) {
            ++members;
            if (stop)
                continue;  // the stopping member's finding counts it
            if (!cJSON_IsString(m) || !m->valuestring) {
                stop = m;
                stopIndex = index;
                long last = index;
                // Counts the remaining members: a stop at index 11 with 488 members after it gives
                // last 499, count 489 and the message "members 12–500 (489 members, ...) are
                // dropped".
                for (const cJSON* n = m->next; n; n = n->next)
                    ++last;
                add(index, m, "not-a-string", Severity::Loss,
                    "the value is not a string, so the load stops here: " + memberRange(index, last, "is", "are") +
                        " dropped");
                Finding& f = findings.back();
                f.count = size_t(last - index + 1);
                f.lastMember = last;
                f.lastLine = lineOf(last);
                continue;
            }
            member(index, m);
        }
        // These come after the walk because each tallies a character over all texts, one finding
        // per character.
        reportUnencodable();
        reportMissingGlyphs();
        if (members == 0)
            document("no-members", Severity::Warning, "the object has no members: only the extra text is loaded");
        // Text past the root value is checked only once the members are done, so its finding
        // follows theirs.
        if (end)
            afterRoot(bytes, static_cast<size_t>(end - bytes.data()));
        // Folding must see every member finding; the encoding finding added after it has no member
        // and heads the list.
        foldEmptyTexts();
        if (misencoded)
            encodingFinding(bytes, false);
    }

    // Returns 1 when anything is lost, a Loss finding or a given font the module will not
    // register, else 0.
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
    static bool wideEncoding(TextEncoding e)
    {
        return e == TextEncoding::Utf16Le || e == TextEncoding::Utf16Be || e == TextEncoding::Utf32Le ||
               e == TextEncoding::Utf32Be;
    }

    static std::string saveAsUtf8()
    {
        return "save it as UTF-8 (Notepad: File, Save As, Encoding: UTF-8) and check it again";
    }

    // Names the wide encoding, its editor name when there is one, and whether the file lacks a
    // byte-order mark.
    std::string wideMessage() const
    {
        const TextEncoding e = encodingGuess.encoding;
        std::string what = std::string("the file is ") + encodingName(e);
        if (*editorName(e))
            what += std::string(" (Notepad calls it \"") + editorName(e) + "\")";
        if (!encodingGuess.byteOrderMark)
            what += ", without a byte-order mark";
        return what + ", not UTF-8: the module reads nothing of it; " + saveAsUtf8();
    }

    // One finding for a file in an ANSI code page, first in the report, at
    // its first byte that is not UTF-8.
    void encodingFinding(const std::string& bytes, bool unreadable)
    {
        // Only called when misencoded, so e is GBK, Shift-JIS or Unknown and the else branch picks
        // 936 or 932 from it.
        const TextEncoding e = encodingGuess.encoding;
        std::string message = "the file is not UTF-8";
        if (e == TextEncoding::Unknown)
            message += ", nor GBK or Shift-JIS as far as can be told";
        else
            message += std::string(": it looks like ") + encodingName(e) + " (code page " +
                       (e == TextEncoding::Gbk ? "936" : "932") + "; Notepad calls it \"" + editorName(e) + "\")";
        if (unreadable) {
            JsonSyntaxError syntax;
            message += "; as saved it does not even read as JSON";
            if (findJsonSyntaxError(bytes, syntax))
                message += " (the reader stops at line " + std::to_string(positionAt(bytes, syntax.offset).line) + ")";
            message += ", so nothing of it is loaded";
        } else {
            // For a readable file the count reads, for example, "37 of 120 texts would show as
            // garbage"; textsNotUtf8 counts only loaded texts that are not valid UTF-8.
            message += ": " + std::to_string(textsNotUtf8) + " of " + counted(loaded, "text", "texts") +
                       " would show as garbage";
        }
        Finding f{"encoding", Severity::Loss, -1, 0, 0, "", 0, message + "; " + saveAsUtf8()};
        // The position is that of the first byte that is not UTF-8, not of the syntax error.
        const TextPosition at = positionAt(bytes, encodingGuess.firstBad);
        f.line = at.line;
        f.column = at.column;
        findings.insert(findings.begin(), f);
    }

    // cjsonStop is the offset where cJSON stopped, 0 when it gave none; malformedJsonSlip turns it
    // into a kind, message and position.
    void syntaxError(const std::string& bytes, size_t cjsonStop)
    {
        const TableSlip slip = malformedJsonSlip(bytes, cjsonStop);
        document(slip.kind, Severity::Loss, slip.message, slip.at);
    }

    // Returns 0 for an index without a span, which means the line is unknown.
    size_t lineOf(long index) const
    {
        return index >= 0 && index < long(spans.size()) ? spans[index].line : 0;
    }

    // "members 12–500 (489 members, lines 13–501) are", counting members
    // from 1 as an editor's outline does.
    std::string memberRange(long first, long last, const char* one, const char* many) const
    {
        const size_t a = lineOf(first), b = lineOf(last);
        // Lines are left out unless both ends have a known line.
        const std::string lines = a && b ? (a == b ? "line " + std::to_string(a) : "lines " + range(a, b)) : "";
        if (first == last)
            return "member " + std::to_string(first + 1) + (lines.empty() ? "" : " (" + lines + ")") + " " + one;
        return "members " + range(size_t(first + 1), size_t(last + 1)) + " (" +
               counted(last - first + 1, "member", "members") + (lines.empty() ? "" : ", " + lines) + ") " + many;
    }

    // Empty texts come in runs (a spreadsheet's untranslated rows): one
    // finding per run of members in a row.
    void foldEmptyTexts()
    {
        // Each empty finding joins the latest run when its member directly follows that run's
        // last; other findings between, such as an id-not-plain for the next member, do not break
        // the run because run only moves when a new run starts.
        std::vector<Finding> folded;
        long run = -1;  // index in `folded` of the run being extended
        for (Finding& f : findings) {
            if (f.kind != "empty" || f.member < 0) {
                folded.push_back(std::move(f));
                continue;
            }
            if (run >= 0 && folded[run].lastMember + 1 == f.member) {
                Finding& r = folded[run];
                ++r.count;
                r.lastMember = f.member;
                r.lastLine = f.line;
                r.lastId = f.id;
                continue;
            }
            f.lastMember = f.member;
            f.lastLine = f.line;
            f.lastId = f.id;
            run = long(folded.size());
            folded.push_back(std::move(f));
        }
        // Only merged runs get a new message; a lone empty text keeps its own. Empties at members
        // 3, 4 and 5 with ids 10, 11 and 12 read "ids 10–12: members 4–6 (3 members, ...) are
        // empty".
        for (Finding& f : folded)
            if (f.kind == "empty" && f.count > 1)
                f.message = "empty translations, ids " + range(size_t(f.id), size_t(f.lastId)) + ": " +
                            memberRange(f.member, f.lastMember, "is", "are") +
                            " empty; the game shows a blank line for each, and coverage counts them untranslated";
        findings = std::move(folded);
    }

    // Text after the root value is ignored by the reader: a stray '}' that
    // closes the object early, or a second object pasted below the first.
    void afterRoot(const std::string& bytes, size_t end)
    {
        // textAfterRootSlip decides whether what follows the root value is worth a finding and
        // where it sits.
        TableSlip slip;
        if (textAfterRootSlip(bytes, end, slip))
            document(slip.kind, Severity::Loss, slip.message, slip.at);
    }

    // counted(1, "text", "texts") gives "1 text"; 0 and 2 take the plural.
    static std::string counted(long n, const char* one, const char* many)
    {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    }

    // Checks one string member in order: its name, a repeated id, a NUL or an empty text, then
    // each character's encoding and glyph, and last the stored length.
    void member(long index, const cJSON* m)
    {
        const int32_t id = textIdFromName(m->string);
        // Only a warning: the text still loads under the id derived from the name.
        if (!isPlainDecimal(m->string, id))
            add(index, m, "id-not-plain", Severity::Warning,
                "the name is not a plain decimal id: the text is filed under id " + std::to_string(id));
        // The first member with an id is kept; a later one returns here without counting as loaded
        // or having its text checked.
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
        // The raw source is searched because valuestring is a C string that ends at the first NUL,
        // so text alone cannot show one.
        const bool raw = index < long(spans.size()) && spans[index].valueIsString;
        const RawNul nul = raw ? findRawNul(spans[index].value) : RawNul{};
        if (nul.kind != RawNul::None) {
            // text already ends at the NUL, so its character count is what is kept; a NUL as the
            // first character gives "0 characters".
            const std::string kept = counted(long(countCharacters(text)), "character", "characters") + " before it " +
                                     (countCharacters(text) == 1 ? "is" : "are") + " kept, the rest is dropped";
            if (nul.kind == RawNul::BadEscape)
                add(index, m, "nul", Severity::Loss,
                    "\"" + printableText(nul.written) +
                        "\" is not a \\u escape (\\u and four hexadecimal digits); the reader takes it as U+0000, "
                        "which ends the text: " + kept);
            else
                add(index, m, "nul", Severity::Loss,
                    std::string(nul.kind == RawNul::Byte ? "a NUL byte" : "\\u0000") + " ends the text: " + kept);
        } else if (text.empty()) {
            add(index, m, "empty", Severity::Warning,
                "the translation is empty: the game shows a blank line, and coverage counts it untranslated");
        }
        // Misencoded files skip the character checks, which would only repeat the encoding finding
        // for each text.
        if (misencoded) {
            // Its characters are the encoding's fault, told once.
            if (!isUtf8(text))
                ++textsNotUtf8;
            return;
        }

        std::vector<char32_t> malformed;
        std::string encoded;
        std::vector<size_t> charEnds;  // encoded length after each character
        // Encodes each character into the code page; charEnds lets a byte cut be mapped back to a
        // character count below.
        for (size_t at = 0; at < text.size();) {
            const Utf8Char c = decodeUtf8(text, at);
            at += c.length;
            if (c.malformed) {
                malformed.push_back(static_cast<unsigned char>(text[c.offset]));
                // A byte that is not UTF-8 is copied as it stands in code page 65001 and counts as
                // one '?' otherwise, so either way it takes one byte.
                encoded += codePage.number() == 65001 ? std::string(text.substr(c.offset, 1)) : "?";
            } else if (auto bytes = codePage.encode(c.codePoint)) {
                encoded += *bytes;
                // Glyphs are looked up only for encodable characters from 0x20 up; control
                // characters are not drawn.
                if (options.font && c.codePoint >= 0x20 && !glyph(c.codePoint))
                    noteCharacter(missingGlyphs, c.codePoint, index, m);
            } else {
                noteCharacter(unencodable, c.codePoint, index, m);
                encoded += "?";
            }
            charEnds.push_back(encoded.size());
        }
        if (!malformed.empty()) {
            std::string bytes;
            // At most eight bytes are listed in the message.
            if (malformed.size() > 8)
                malformed.resize(8);
            for (char32_t b : malformed) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "%s0x%02X", bytes.empty() ? "" : " ", static_cast<unsigned>(b));
                bytes += hex;
            }
            add(index, m, "malformed-utf8", Severity::Loss,
                "bytes that are not UTF-8 (" + bytes + (malformed.size() == 8 ? " ..." : "") +
                    ") come out as substitutes");
        }

        // The host stores at most limit bytes plus a NUL; fitAtCharBoundary picks a cut that does
        // not split a character of the ANSI encoding. With charEnds {2, 4, 5, 7} and a cut at byte
        // 5, keptChars is 3 and 1 character is dropped.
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

    // A font or a code page that lacks a character lacks it in every text:
    // one finding per character, at its first use, with how often and where
    // it is used.
    struct MissingCharacter {
        char32_t character;
        long firstMember;
        // The first member using the character, whose name, id and line its finding carries.
        const cJSON* first;
        // The member that last used it, so repeats within one text raise uses but not texts.
        long lastMember = -1;
        size_t uses = 0, texts = 0;
        std::vector<int32_t> ids;  // the first few texts using it
    };
    struct MissingCharacters {
        std::vector<MissingCharacter> list;
        // Maps a character to its place in list, which keeps first-use order, so findings come out
        // in the order characters first appear.
        std::unordered_map<char32_t, size_t> index;
    };
    static constexpr size_t MISSING_GLYPH_IDS = 5;

    // A character used twice in member 4 and once in member 9 ends with uses 3, texts 2 and the
    // ids of both texts.
    void noteCharacter(MissingCharacters& missing, char32_t c, long index, const cJSON* m)
    {
        auto known = missing.index.find(c);
        if (known == missing.index.end()) {
            known = missing.index.emplace(c, missing.list.size()).first;
            missing.list.push_back(MissingCharacter{c, index, m, -1, 0, 0, {}});
        }
        MissingCharacter& g = missing.list[known->second];
        ++g.uses;
        if (g.lastMember != index) {
            g.lastMember = index;
            ++g.texts;
            if (g.ids.size() < MISSING_GLYPH_IDS)
                g.ids.push_back(textIdFromName(m->string));
        }
    }

    // Gives, for example, "3 uses in 2 texts (ids 40, 95)"; "first ids" marks that more texts use
    // it than the five ids kept.
    static std::string usesOf(const MissingCharacter& g)
    {
        std::string ids;
        for (size_t i = 0; i < g.ids.size(); ++i)
            ids += (i ? ", " : "") + std::to_string(g.ids[i]);
        return counted(long(g.uses), "use", "uses") + " in " + counted(long(g.texts), "text", "texts") +
               (g.texts == 1 ? " (id " : g.texts > g.ids.size() ? " (first ids " : " (ids ") + ids + ")";
    }

    // One Loss finding per character the code page lacks, placed at its first use.
    void reportUnencodable()
    {
        for (const MissingCharacter& g : unencodable.list) {
            add(g.firstMember, g.first, "unencodable", Severity::Loss,
                "code page " + std::to_string(codePage.number()) + " cannot encode " + describe(g.character) + ": " +
                    usesOf(g) + (g.uses == 1 ? "; it comes out as a substitute" : "; each comes out as a substitute"));
            findings.back().glyph = g.character;
            findings.back().uses = g.uses;
            findings.back().texts = g.texts;
            findings.back().ids = g.ids;
        }
    }

    // One Loss finding per encodable character the font lacks, placed at its first use.
    void reportMissingGlyphs()
    {
        for (const MissingCharacter& g : missingGlyphs.list) {
            add(g.firstMember, g.first, "missing-glyph", Severity::Loss,
                options.fontLabel + " has no glyph for " + describe(g.character) + ": " + usesOf(g));
            findings.back().glyph = g.character;
            findings.back().uses = g.uses;
            findings.back().texts = g.texts;
            findings.back().ids = g.ids;
        }
    }

    // Caches each answer, so the font is asked once per distinct character.
    bool glyph(char32_t c)
    {
        const auto known = glyphs.find(c);
        if (known != glyphs.end())
            return known->second;
        return glyphs[c] = options.font->hasGlyph(c);
    }

    // Counts one character per decodeUtf8 step, matching how member walks the text.
    static size_t countCharacters(std::string_view text)
    {
        size_t n = 0;
        for (size_t at = 0; at < text.size(); ++n)
            at += decodeUtf8(text, at).length;
        return n;
    }

    // "?" stands in for a member without a known line in the duplicate-id message.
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

    // Document findings have member -1; the printers show line and column only when the line is
    // known.
    void document(const std::string& kind, Severity severity, const std::string& message,
                  TextPosition at = {0, 0})
    {
        findings.push_back(Finding{kind, severity, -1, at.line, at.column, "", 0, message});
    }

    // Each line reads "file:line: id N: message", with the name added when it is not the plain id
    // and "warning: " only before warnings; a summary line follows the findings.
    void printText(const std::string& label, bool lost, std::ostream& out) const
    {
        if (options.font)
            printFontFace(fontFace, options.fontLabel, out);
        // Names and messages may quote the file's bytes: escaped, so the
        // report is UTF-8 whatever the file holds.
        const std::string file = printableText(label);
        for (const auto& f : findings) {
            out << file;
            if (f.member >= 0) {
                out << ':' << (f.line ? std::to_string(f.line) : "?") << ": id " << f.id;
                if (!isPlainDecimal(f.name.c_str(), f.id))
                    out << " (name \"" << printableText(f.name) << "\")";
            } else if (f.line) {
                out << ':' << f.line << ':' << f.column;
            }
            out << ": " << (f.severity == Severity::Loss ? "" : "warning: ") << printableText(f.message) << '\n';
        }
        out << file << ": " << counted(members, "member", "members") << ", "
            << counted(loaded, "text", "texts") << " loaded in code page "
            << codePage.number() << "; " << (lost ? "something would be lost" : "nothing would be lost") << '\n';
    }

    // Writes the same report as one JSON object; run fields appear only for findings with count
    // above 1, and character fields only for unencodable and missing-glyph findings.
    void printJson(const std::string& label, bool lost, std::ostream& out) const
    {
        cJSON* root = cJSON_CreateObject();
        cJSON_AddStringToObject(root, "file", printableText(label).c_str());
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
                cJSON_AddStringToObject(item, "name", printableText(f.name).c_str());
                cJSON_AddNumberToObject(item, "id", f.id);
                if (f.count > 1) {
                    cJSON_AddNumberToObject(item, "count", static_cast<double>(f.count));
                    cJSON_AddNumberToObject(item, "lastMember", static_cast<double>(f.lastMember));
                    if (f.lastLine)
                        cJSON_AddNumberToObject(item, "lastLine", static_cast<double>(f.lastLine));
                    if (f.kind == "empty")
                        cJSON_AddNumberToObject(item, "lastId", f.lastId);
                }
            } else if (f.line) {
                cJSON_AddNumberToObject(item, "line", static_cast<double>(f.line));
                cJSON_AddNumberToObject(item, "column", static_cast<double>(f.column));
            }
            cJSON_AddStringToObject(item, "message", printableText(f.message).c_str());
            if (f.kind == "missing-glyph" || f.kind == "unencodable") {
                cJSON_AddNumberToObject(item, "character", static_cast<double>(f.glyph));
                cJSON_AddNumberToObject(item, "uses", static_cast<double>(f.uses));
                cJSON_AddNumberToObject(item, "texts", static_cast<double>(f.texts));
                cJSON* ids = cJSON_AddArrayToObject(item, "ids");
                for (int32_t id : f.ids)
                    cJSON_AddItemToArray(ids, cJSON_CreateNumber(id));
            }
            cJSON_AddItemToArray(list, item);
        }
        // cJSON_Print allocates the text, freed with cJSON_free; deleting root frees every item
        // added to it.
        char* text = cJSON_Print(root);
        out << text << '\n';
        cJSON_free(text);
        cJSON_Delete(root);
    }

    // Held by reference: the options and code page must outlive the Checker, as they do in
    // checkTranslationText.
    const CheckOptions& options;
    const CodePage& codePage;
    const AnsiEncoding encoding;
    const FontFaceReport fontFace;
    std::vector<MemberSpan> spans;
    std::vector<Finding> findings;
    // Maps each id to the member index that first used it, for duplicate findings.
    std::map<int32_t, long> firstOfId;
    std::unordered_map<char32_t, bool> glyphs;
    MissingCharacters missingGlyphs, unencodable;
    // members counts every root member, including those after a stop; loaded counts only texts
    // kept, so duplicates do not add to it.
    long members = 0, loaded = 0, stopIndex = -1;
    EncodingGuess encodingGuess;
    bool misencoded = false;
    size_t textsNotUtf8 = 0;
};

// `path` is UTF-8, as the command line reaches the tool on every system.
bool readFile(const std::string& path, std::string& bytes)
{
    // The read error's text is discarded; each caller prints its own message.
    packtool::Bytes data;
    std::string error;
    if (!packtool::readWholeFile(path, data, error))
        return false;
    bytes.assign(data.begin(), data.end());
    return true;
}

// Returns 2, the exit status for bad use or a failed read.
int usage(const std::string& problem)
{
    std::cerr << "packtool check: " << problem << "\n"
              << "usage: packtool check STRINGS.JSON [--codepage 936] [--font FONT.TTF] [--json]\n";
    return 2;
}

}  // namespace

// Returns 2 when the code page has no converter, otherwise the 0 or 1 from report.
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

// Checks a file with default options apart from json and no font, writing to out.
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

// argv[0] is skipped; options may come before or after the single file path.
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
            // The code page must be a whole decimal from 1 to 65535: "936" passes, while "936x",
            // "0" and "" are rejected.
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
    // Owns the coverage until the check returns, since options.font only points at it.
    std::unique_ptr<FontCoverage> font;
    if (!fontPath.empty()) {
        if (!readFile(fontPath, fontBytes)) {
            std::cerr << "packtool check: " << fontPath << ": " << describeFontProblem(FontProblem::NoFile, {}, {}, 0)
                      << "\n";
            return 2;
        }
        // The glyphs of the font the module takes its face from.
        const std::vector<uint8_t> bytes(fontBytes.begin(), fontBytes.end());
        // face.font picks the font in the file whose coverage is read; when the page will not open
        // the face stays empty, and checkTranslationText reports the missing converter later.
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
