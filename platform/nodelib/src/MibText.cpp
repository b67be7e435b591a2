/*
 * Scans the text of MIB modules for what can be learnt without a full parse: the module's name,
 * its imports, whether it is properly closed, and where and how a label is defined. One lexer
 * turns the text into tokens, skipping comments and reducing each quoted string to a single mark,
 * so words inside prose never pass for syntax. The three scans each start a new lexer at the top
 * of the text and share no state. Tokens are views into that text, so results are copied into
 * strings before they are handed out.
 */
#include "MibText.h"

#include <algorithm>
#include <string_view>

namespace mibtext {
namespace {

// ASCII classes without the C locale's per-call lookups: this runs over
// every byte of every module loaded.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }

// Tokens as net-snmp's parser sees them, without classifying keywords.
class Lexer {
public:
    // Only a reference is kept, so the text must outlive the lexer and stay unchanged while its
    // tokens are in use.
    explicit Lexer(const std::string &text) : s_(text) {}

    // Next token, "" at the end. Quoted strings come back as a single '"'.
    // Views into the text: no allocation per token.
    std::string_view next() {
        for (;;) {
            while (p_ < s_.size() && IsSpace(s_[p_])) ++p_;
            // start_ is not moved at the end of the text, so line() still names the last real
            // token there.
            if (p_ >= s_.size()) return {};
            if (s_.compare(p_, 2, "--") == 0) {
                // A comment ends at the line's end or at the next "--".
                p_ += 2;
                while (p_ < s_.size() && s_[p_] != '\n' && s_.compare(p_, 2, "--") != 0) ++p_;
                // Steps over the closing "--": in "-- a -- b" the token b is returned. A line end
                // is left for the space loop, and the outer loop then looks for spaces and
                // comments again.
                if (p_ < s_.size() && s_[p_] != '\n') p_ += 2;
                continue;
            }
            break;
        }
        const char c = s_[p_];
        if (c == '"') {
            size_t end = s_.find('"', p_ + 1);
            // For "ab" in quotes at offset 10, the closing quote is at 13 and the length is 13 -
            // 10 - 1 = 2. Without a closing quote the rest of the text is the content.
            string_ = std::string_view(s_).substr(p_ + 1, (end == std::string::npos ? s_.size() : end) - p_ - 1);
            start_ = p_;
            if (end == std::string::npos) unterminated_ = true;
            p_ = end == std::string::npos ? s_.size() : end + 1;
            return "\"";
        }
        start_ = p_;
        if (s_.compare(p_, 3, "::=") == 0) {
            p_ += 3;
            return "::=";
        }
        // Numbers are labels here too. A label stops before "--", so "ifIndex--note" gives
        // "ifIndex" and then a comment, while the single hyphens of "IF-MIB" stay inside the name.
        if (isLabelChar(c)) {
            size_t start = p_;
            while (p_ < s_.size() && isLabelChar(s_[p_]) && s_.compare(p_, 2, "--") != 0) ++p_;
            if (p_ == start) ++p_;
            return std::string_view(s_).substr(start, p_ - start);
        }
        ++p_;
        return std::string_view(s_).substr(p_ - 1, 1);
    }

    // A string ran to the end of the text: the last one returned.
    bool unterminated() const { return unterminated_; }
    // The content of the quoted string last returned.
    std::string_view lastString() const { return string_; }
    // The line (from 1) on which the last token starts. Counted on demand,
    // so a scan that never asks pays nothing.
    uint32_t line() {
        // Counting resumes where the last call stopped, which works because start_ never moves
        // backwards. With two line ends before the token the result is 3.
        for (; counted_ < start_ && counted_ < s_.size(); ++counted_)
            if (s_[counted_] == '\n') ++line_;
        return line_;
    }

private:
    static bool isLabelChar(char c) { return IsAlnum(c) || c == '-' || c == '_'; }
    const std::string &s_;
    size_t p_ = 0;
    size_t start_ = 0;
    size_t counted_ = 0;
    uint32_t line_ = 1;
    std::string_view string_;
    bool unterminated_ = false;
};

bool IsModuleName(std::string_view t) { return !t.empty() && IsAlpha(t[0]); }

// Reads "NAME [{ ... }] DEFINITIONS"; the lexer is left after DEFINITIONS.
std::string ReadHead(Lexer &lex) {
    std::string_view name = lex.next();
    if (!IsModuleName(name)) return {};
    std::string_view t = lex.next();
    // The optional braces hold the module's OID and may be nested; their content is skipped by
    // depth. Text that ends inside them gives no name.
    if (t == "{") {
        int depth = 1;
        while (depth > 0) {
            t = lex.next();
            if (t.empty()) return {};
            if (t == "{")
                ++depth;
            else if (t == "}")
                --depth;
        }
        t = lex.next();
    }
    return t == "DEFINITIONS" ? std::string(name) : std::string();
}

} // namespace

std::string ModuleNameOf(const std::string &text) {
    Lexer lex(text);
    return ReadHead(lex);
}

bool ScanModule(const std::string &text, ModuleHead &head) {
    head = ModuleHead{};
    Lexer lex(text);
    head.name = ReadHead(lex);
    if (head.name.empty()) {
        head.error = "not a MIB module";
        return false;
    }
    // Remembers the last token seen, because a complete module has to finish with END.
    std::string_view last;
    auto unterminated = [&] {
        head.error = "unterminated string: the quote here is never closed";
        head.errorLine = lex.line();
        return false;
    };
    for (std::string_view t = lex.next(); !t.empty(); t = lex.next()) {
        // Checked before the token is used: an open quote swallows the rest of the text, and the
        // scan would otherwise blame a missing END instead of the quote.
        if (lex.unterminated()) return unterminated();
        last = t;
        if (t != "IMPORTS") continue;
        const uint32_t importsLine = lex.line();
        std::vector<std::string> names;
        for (t = lex.next(); !t.empty() && t != ";"; t = lex.next()) {
            if (lex.unterminated()) return unterminated();
            // Names come before their module, as in "a, b FROM M", so they are gathered until FROM
            // tells where they belong.
            if (t != "FROM") {
                if (t != ",") names.emplace_back(t);
                continue;
            }
            std::string module(lex.next());
            const uint32_t line = lex.line();
            if (!IsModuleName(module)) {
                head.error = "bad IMPORTS clause";
                head.errorLine = line;
                return false;
            }
            // A module named in two FROM parts gets one entry with the names of both, and keeps
            // the line of the first.
            auto at = std::find(head.imports.begin(), head.imports.end(), module);
            if (at == head.imports.end()) {
                head.imports.push_back(module);
                head.importedNames.emplace_back();
                head.importLines.push_back(line);
                // push_back may have moved the elements, so the iterator is taken again. The three
                // lists grow together, and one index serves them all.
                at = head.imports.end() - 1;
            }
            auto &into = head.importedNames[at - head.imports.begin()];
            into.insert(into.end(), names.begin(), names.end());
            names.clear();
        }
        if (t.empty()) {
            head.error = "IMPORTS clause without its closing \";\"";
            head.errorLine = importsLine;
            return false;
        }
        // The inner loop consumed the clause, so its ";" becomes the last token; a text that stops
        // there is reported as lacking END.
        last = t;
    }
    if (last != "END") {
        head.error = "module text does not end with END";
        head.errorLine = lex.line();
        return false;
    }
    return true;
}

bool FindDefinition(const std::string &text, std::string_view label, Definition &def) {
    static const std::string_view kMacros[] = {"OBJECT-TYPE",        "OBJECT-IDENTITY",   "MODULE-IDENTITY",
                                               "NOTIFICATION-TYPE",  "TRAP-TYPE",         "OBJECT-GROUP",
                                               "NOTIFICATION-GROUP", "MODULE-COMPLIANCE", "AGENT-CAPABILITIES"};
    def = Definition{};
    Lexer lex(text);
    std::string_view previous;
    for (std::string_view t = lex.next(); !t.empty(); previous = t, t = lex.next()) {
        // After "{" or "," the label is a member of a list, not a definition. One followed by no
        // known macro is passed over below, which covers most other uses.
        if (t != label || previous == "{" || previous == ",") continue;
        const uint32_t line = lex.line();
        std::string_view macro = lex.next();
        if (macro == "OBJECT") {
            if (lex.next() != "IDENTIFIER") continue;
            def.line = line;
            def.macro = "OBJECT IDENTIFIER";
            return true;
        }
        if (std::find(std::begin(kMacros), std::end(kMacros), macro) == std::end(kMacros)) continue;
        def.line = line;
        def.macro = std::string(macro);
        bool described = false;
        // The clauses are read up to "::=", where the value starts. For STATUS and DESCRIPTION the
        // first one counts, so later ones in nested clauses do not replace it.
        for (t = lex.next(); !t.empty() && t != "::="; t = lex.next()) {
            if (t == "STATUS" && def.status.empty()) {
                def.status = std::string(lex.next());
            } else if ((t == "OBJECTS" || t == "VARIABLES") && def.objects.empty()) {
                if (lex.next() != "{") continue;
                for (t = lex.next(); !t.empty() && t != "}" && t != "::="; t = lex.next())
                    if (t != ",") def.objects.emplace_back(t);
                // The list was never closed and its loop has already consumed the "::=", so the
                // outer loop must stop here or it would run on into the next definition.
                if (t == "::=") break;
            } else if (t == "DESCRIPTION" && !described) {
                // Later ones belong to REVISION clauses.
                described = true;
                if (lex.next() != "\"") continue;
                std::string_view d = lex.lastString();
                while (!d.empty() && IsSpace(d.front())) d.remove_prefix(1);
                while (!d.empty() && IsSpace(d.back())) d.remove_suffix(1);
                def.description = std::string(d);
            }
        }
        return true;
    }
    // def is still in its cleared state here, since it is filled only once a definition has been
    // recognised.
    return false;
}

} // namespace mibtext
