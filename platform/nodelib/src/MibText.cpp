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
    explicit Lexer(const std::string &text) : s_(text) {}

    // Next token, "" at the end. Quoted strings come back as a single '"'.
    // Views into the text: no allocation per token.
    std::string_view next() {
        for (;;) {
            while (p_ < s_.size() && IsSpace(s_[p_])) ++p_;
            if (p_ >= s_.size()) return {};
            if (s_.compare(p_, 2, "--") == 0) {
                // A comment ends at the line's end or at the next "--".
                p_ += 2;
                while (p_ < s_.size() && s_[p_] != '\n' && s_.compare(p_, 2, "--") != 0) ++p_;
                if (p_ < s_.size() && s_[p_] != '\n') p_ += 2;
                continue;
            }
            break;
        }
        const char c = s_[p_];
        if (c == '"') {
            size_t end = s_.find('"', p_ + 1);
            p_ = end == std::string::npos ? s_.size() : end + 1;
            return "\"";
        }
        if (s_.compare(p_, 3, "::=") == 0) {
            p_ += 3;
            return "::=";
        }
        if (isLabelChar(c)) {
            size_t start = p_;
            while (p_ < s_.size() && isLabelChar(s_[p_]) && s_.compare(p_, 2, "--") != 0) ++p_;
            if (p_ == start) ++p_;
            return std::string_view(s_).substr(start, p_ - start);
        }
        ++p_;
        return std::string_view(s_).substr(p_ - 1, 1);
    }

private:
    static bool isLabelChar(char c) { return IsAlnum(c) || c == '-' || c == '_'; }
    const std::string &s_;
    size_t p_ = 0;
};

bool IsModuleName(std::string_view t) { return !t.empty() && IsAlpha(t[0]); }

// Reads "NAME [{ ... }] DEFINITIONS"; the lexer is left after DEFINITIONS.
std::string ReadHead(Lexer &lex) {
    std::string_view name = lex.next();
    if (!IsModuleName(name)) return {};
    std::string_view t = lex.next();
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
    std::string_view last;
    for (std::string_view t = lex.next(); !t.empty(); t = lex.next()) {
        last = t;
        if (t != "IMPORTS") continue;
        for (t = lex.next(); !t.empty() && t != ";"; t = lex.next()) {
            if (t != "FROM") continue;
            std::string module(lex.next());
            if (!IsModuleName(module)) {
                head.error = "bad IMPORTS clause";
                return false;
            }
            if (std::find(head.imports.begin(), head.imports.end(), module) == head.imports.end())
                head.imports.push_back(module);
        }
        if (t.empty()) {
            head.error = "IMPORTS clause without its closing \";\"";
            return false;
        }
        last = t;
    }
    if (last != "END") {
        head.error = "module text does not end with END";
        return false;
    }
    return true;
}

} // namespace mibtext
