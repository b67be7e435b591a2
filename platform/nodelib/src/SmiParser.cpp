/*
 * Reads the text of one MIB module into a Module record of tree links, object definitions, type
 * definitions and other names. The lexer hands out tokens with one token of look-ahead, the parser
 * walks the definitions in text order and appends what it finds, and a last pass adds the advisory
 * notes that need the whole module. Errors from either layer travel as a thrown Failure, which
 * Parse turns into a line number and a message. Parents are recorded by label and not looked up
 * here. Most text is kept as views into the module text, or into the Module's own deque where it
 * had to be built, so the text must outlive the Module unchanged.
 */
#include "SmiParser.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "NetSnmpLazy.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace smi {
namespace {

// Covers blank and the run from tab to carriage return. Comparing characters directly keeps the
// result independent of the locale and well defined for bytes above 127, which the C library's
// isspace does not accept as negative char values.
inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Digits and '-' count as label characters, so numbers, "-5" included, come out of the lexer as
// Word tokens. Code that wants a name and not a number has to ask IsNumber as well.
inline bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_';
}

// Thrown by the lexer and the parser and caught in Parse. The message is an owned string, because
// the tokens it quotes are gone by the time it is read.
struct Failure {
    uint32_t line;
    std::string what;
};

// Quoted is left for a 'xx' literal that could not be read as a number; one that could becomes a
// Word. Range is "..", Assign is "::=", and Punct is one character that fits nothing else.
enum class T { End, Word, String, Quoted, Assign, Range, Punct };

// A cheap copy: text is a view into the module text, a literal, or a string in the Module's deque,
// so a token stays usable after the lexer has moved on.
struct Token {
    T kind = T::End;
    std::string_view text; // a string's content without its quotes
    uint32_t line = 0;
    // Strings are left out on purpose: a description whose whole content is "END" or "}" must not
    // close a module or a list.
    bool is(std::string_view s) const { return (kind == T::Word || kind == T::Punct) && text == s; }
};

// Tokens of the module text. The words "OCTET" and "BIT" are dropped, as
// the parsers of this kind do: "OCTET STRING" reads as "STRING".
class Lexer {
public:
    // The first token is read during construction, so building a Lexer can already throw Failure.
    // The caller therefore has to construct it inside the try block.
    Lexer(const std::string &s, std::deque<std::string> *owned) : s_(s), owned_(owned) { advance(); }
    const Token &peek() const { return tok_; }
    // Returns a copy because advance() overwrites tok_. The following token is lexed at the same
    // time, so an unterminated string is reported when the token before it is taken, even if that
    // token is the module's final END.
    Token take() {
        Token t = tok_;
        advance();
        return t;
    }
    uint32_t line() const { return tok_.line; }

private:
    void advance() {
        for (;;) {
            lex();
            if (tok_.kind == T::Word && (tok_.text == "OCTET" || tok_.text == "BIT")) continue;
            return;
        }
    }
    void lex() {
        const size_t n = s_.size();
        for (;;) {
            while (p_ < n && IsSpace(s_[p_])) {
                if (s_[p_] == '\n') ++line_;
                ++p_;
            }
            // A comment may close on its own line: "a -- b -- c" yields a and c. When it runs to
            // the line's end the newline is left in place, so that the space loop above counts it
            // in line_.
            if (p_ + 1 < n && s_[p_] == '-' && s_[p_ + 1] == '-') {
                // To the line's end or the next "--".
                p_ += 2;
                while (p_ < n && s_[p_] != '\n' && !(s_[p_] == '-' && p_ + 1 < n && s_[p_ + 1] == '-')) ++p_;
                if (p_ < n && s_[p_] == '-') p_ += 2;
                continue;
            }
            break;
        }
        // The position stays at the end, so further calls give End again. The loops that read up
        // to a closing token rely on meeting End and failing there instead of running forever.
        if (p_ >= n) {
            // Placed on the last line that held a token: what was cut short.
            tok_.kind = T::End;
            tok_.text = {};
            return;
        }
        tok_.line = line_;
        const char c = s_[p_];
        const size_t start = p_;
        if (c == '"') {
            size_t end = s_.find('"', p_ + 1);
            // Where the string opens is where a quote is missing (or one
            // too many): the end of the text says nothing.
            if (end == std::string::npos) throw Failure{line_, "unterminated string: the quote here is never closed"};
            // Done after tok_.line was set: the token keeps the line of its opening quote, while
            // line_ moves on for the tokens that follow a string of several lines.
            for (size_t i = p_ + 1; i < end; ++i)
                if (s_[i] == '\n') ++line_;
            tok_.kind = T::String;
            tok_.text = std::string_view(s_).substr(p_ + 1, end - p_ - 1);
            p_ = end < n ? end + 1 : n;
            return;
        }
        if (c == '\'') {
            // 'bits'B or 'hex'H: a number, as its value in decimal.
            size_t end = s_.find('\'', p_ + 1);
            if (end == std::string::npos) end = n;
            std::string_view digits = std::string_view(s_).substr(p_ + 1, end - p_ - 1);
            p_ = end < n ? end + 1 : n;
            const char radix = p_ < n ? s_[p_] : 0;
            if (p_ < n) ++p_;
            tok_.kind = T::Quoted;
            tok_.text = std::string_view(s_).substr(start, p_ - start);
            // Example: 'FF'H goes 15, then 15 * 16 + 15 = 255 and becomes the Word "255"; '1010'B
            // becomes "10". No digits at all give 0. A digit too large for the base, with 99
            // standing for a character that is no digit, clears ok and leaves the token Quoted
            // with its source text.
            unsigned long value = 0;
            bool ok = radix == 'b' || radix == 'B' || radix == 'h' || radix == 'H';
            const unsigned base = (radix == 'b' || radix == 'B') ? 2 : 16;
            for (char d : digits) {
                unsigned v = d >= '0' && d <= '9'   ? unsigned(d - '0')
                             : d >= 'a' && d <= 'f' ? unsigned(d - 'a' + 10)
                             : d >= 'A' && d <= 'F' ? unsigned(d - 'A' + 10)
                                                    : 99;
                if (v >= base) ok = false;
                value = value * base + v;
            }
            if (ok) {
                // The decimal text exists nowhere in the module, so it needs an owner. A deque
                // keeps its elements in place on push_back, which a vector would not, so views
                // handed out earlier stay valid.
                owned_->push_back(std::to_string(static_cast<long>(value)));
                tok_.kind = T::Word;
                tok_.text = owned_->back();
            }
            return;
        }
        // A ':' that does not begin "::=" falls through to the single-character case at the end.
        if (c == ':' && s_.compare(p_, 3, "::=") == 0) {
            p_ += 3;
            tok_.kind = T::Assign;
            tok_.text = "::=";
            return;
        }
        if (c == '.' && p_ + 1 < n && s_[p_ + 1] == '.') {
            p_ += 2;
            tok_.kind = T::Range;
            tok_.text = "..";
            return;
        }
        if (IsLabelChar(c)) {
            while (p_ < n && IsLabelChar(s_[p_]) && !(s_[p_] == '-' && p_ + 1 < n && s_[p_ + 1] == '-')) ++p_;
            if (p_ == start) ++p_; // a lone '-' before a comment
            tok_.kind = T::Word;
            tok_.text = std::string_view(s_).substr(start, p_ - start);
            return;
        }
        ++p_;
        tok_.kind = T::Punct;
        tok_.text = std::string_view(s_).substr(start, 1);
    }

    const std::string &s_;
    std::deque<std::string> *owned_;
    size_t p_ = 0;
    uint32_t line_ = 1;
    Token tok_;
};

// An optional '-' followed by at least one digit, so "-" alone and the empty text are no numbers.
// Size is not checked here; ToInt narrows the value later.
bool IsNumber(std::string_view t) {
    if (!t.empty() && t[0] == '-') t.remove_prefix(1);
    if (t.empty()) return false;
    for (char c : t)
        if (!IsDigit(c)) return false;
    return true;
}

// A number as the C library reads it, into the int the node records keep
// (a negative lower bound or a bound above 2^31 keep their bits).
int64_t ToInt(std::string_view t, bool isSigned) {
    // A string_view has no terminating zero, which strtol and strtoul need, so the digits are
    // copied first, at most 31 characters of them.
    char buf[32];
    size_t len = std::min(t.size(), sizeof buf - 1);
    std::memcpy(buf, t.data(), len);
    buf[len] = 0;
    if (isSigned) return static_cast<int>(std::strtol(buf, nullptr, 10));
    // Example: "4294967295" becomes the int -1. Callers that want an unsigned sub-identifier cast
    // the result to uint32_t, which gives 4294967295 back; range bounds keep the negative value,
    // so low <= high cannot be assumed of them.
    return static_cast<int>(std::strtoul(buf, nullptr, 10));
}

// The words of the SMI that are never names. A keyword written as the name
// of a named number is passed over, as net-snmp passes it over ("deprecated"
// is the one it takes).
bool IsKeyword(std::string_view w) {
    static const std::string_view kWords[] = {
        "obsolete",
        "Opaque",
        "optional",
        "LAST-UPDATED",
        "ORGANIZATION",
        "CONTACT-INFO",
        "MODULE-IDENTITY",
        "MODULE-COMPLIANCE",
        "DEFINITIONS",
        "END",
        "AUGMENTS",
        "not-accessible",
        "write-only",
        "NsapAddress",
        "UNITS",
        "REFERENCE",
        "NUM-ENTRIES",
        "BITSTRING",
        "BIT",
        "BITS",
        "Counter64",
        "TimeTicks",
        "NOTIFICATION-TYPE",
        "OBJECT-GROUP",
        "OBJECT-IDENTITY",
        "IDENTIFIER",
        "OBJECT",
        "NetworkAddress",
        "Gauge",
        "Gauge32",
        "Unsigned32",
        "read-write",
        "read-create",
        "OCTETSTRING",
        "OCTET",
        "OF",
        "SEQUENCE",
        "NULL",
        "IpAddress",
        "UInteger32",
        "INTEGER",
        "Integer32",
        "Counter",
        "Counter32",
        "read-only",
        "DESCRIPTION",
        "INDEX",
        "DEFVAL",
        "deprecated",
        "SIZE",
        "MAX-ACCESS",
        "ACCESS",
        "mandatory",
        "current",
        "STATUS",
        "SYNTAX",
        "OBJECT-TYPE",
        "TRAP-TYPE",
        "ENTERPRISE",
        "BEGIN",
        "IMPORTS",
        "EXPORTS",
        "accessible-for-notify",
        "TEXTUAL-CONVENTION",
        "NOTIFICATION-GROUP",
        "DISPLAY-HINT",
        "FROM",
        "AGENT-CAPABILITIES",
        "MACRO",
        "IMPLIED",
        "SUPPORTS",
        "INCLUDES",
        "VARIATION",
        "REVISION",
        "not-implemented",
        "OBJECTS",
        "NOTIFICATIONS",
        "MODULE",
        "MIN-ACCESS",
        "PRODUCT-RELEASE",
        "WRITE-SYNTAX",
        "CREATION-REQUIRES",
        "MANDATORY-GROUPS",
        "GROUP",
        "CHOICE",
        "IMPLICIT",
        "ObjectSyntax",
        "SimpleSyntax",
        "ApplicationSyntax",
        "ObjectName",
        "NotificationName",
        "VARIABLES",
    };
    // An exact, case-sensitive match. Besides its use for named numbers, the list decides whether
    // a word in a clause list can be the name of a following definition, so a word added here is
    // no longer recognised as such a name.
    for (auto k : kWords)
        if (k == w) return true;
    return false;
}

// The net-snmp type code of a built-in type word, or -1 for any other word, which typeRef then
// takes for the name of a defined type. Old and new spellings share a code where the table says
// so, such as Counter and Counter32. "OCTET STRING" arrives as "STRING" because the lexer drops
// OCTET.
int BaseType(std::string_view w) {
    struct Entry {
        std::string_view word;
        int type;
    };
    static const Entry kTypes[] = {
        {"INTEGER", TYPE_INTEGER},
        {"Integer32", TYPE_INTEGER32},
        {"STRING", TYPE_OCTETSTR},
        {"OCTETSTRING", TYPE_OCTETSTR},
        {"IpAddress", TYPE_IPADDR},
        {"NetworkAddress", TYPE_NETADDR},
        {"Counter", TYPE_COUNTER},
        {"Counter32", TYPE_COUNTER},
        {"Gauge", TYPE_GAUGE},
        {"Gauge32", TYPE_GAUGE},
        {"Unsigned32", TYPE_UNSIGNED32},
        {"UInteger32", TYPE_UINTEGER},
        {"TimeTicks", TYPE_TIMETICKS},
        {"Opaque", TYPE_OPAQUE},
        {"Counter64", TYPE_COUNTER64},
        {"BITS", TYPE_BITSTRING},
        {"BITSTRING", TYPE_BITSTRING},
        {"NsapAddress", TYPE_NSAPADDRESS},
        {"NULL", TYPE_NULL},
    };
    for (const auto &e : kTypes)
        if (e.word == w) return e.type;
    return -1;
}

// The node type for a macro whose value is an OID, or -2 for other words. TRAP-TYPE is missing
// because its value is a plain number and it is read by trapType; code that asks whether a
// definition starts must test for it separately.
int MacroType(std::string_view w) {
    struct Entry {
        std::string_view word;
        int type;
    };
    static const Entry kMacros[] = {
        {"OBJECT-TYPE", TYPE_OTHER},         {"OBJECT-IDENTITY", TYPE_OBJIDENTITY},
        {"MODULE-IDENTITY", TYPE_MODID},     {"NOTIFICATION-TYPE", TYPE_NOTIFTYPE},
        {"OBJECT-GROUP", TYPE_OBJGROUP},     {"NOTIFICATION-GROUP", TYPE_NOTIFGROUP},
        {"MODULE-COMPLIANCE", TYPE_MODCOMP}, {"AGENT-CAPABILITIES", TYPE_AGENTCAP},
    };
    for (const auto &e : kMacros)
        if (e.word == w) return e.type;
    return -2;
}

// Gives -1 for a word that is no access value, and the caller fails on it. The result 0 stays free
// to mean that an object has had no access clause yet.
int AccessOf(std::string_view w) {
    if (w == "read-only") return MIB_ACCESS_READONLY;
    if (w == "read-write") return MIB_ACCESS_READWRITE;
    if (w == "write-only") return MIB_ACCESS_WRITEONLY;
    if (w == "not-accessible") return MIB_ACCESS_NOACCESS;
    if (w == "accessible-for-notify") return MIB_ACCESS_NOTIFY;
    if (w == "read-create") return MIB_ACCESS_CREATE;
    return -1;
}

int StatusOf(std::string_view w) {
    if (w == "mandatory") return MIB_STATUS_MANDATORY;
    if (w == "optional") return MIB_STATUS_OPTIONAL;
    if (w == "obsolete") return MIB_STATUS_OBSOLETE;
    if (w == "deprecated") return MIB_STATUS_DEPRECATED;
    if (w == "current") return MIB_STATUS_CURRENT;
    return -1;
}

// Numbers for unnamed intermediate nodes, unique in the process as the
// names of net-snmp's tree are.
std::atomic<unsigned> g_anonymous{0};

// One pass over one module, by recursive descent with a single token of look-ahead. Call run()
// once, then finishNotes(). Nothing is undone on failure, so the Module then holds whatever was
// read before the error.
class Parser {
public:
    // The lexer and owned_ both refer to the deque inside out, so out must not be replaced while
    // the parser lives. A null notes turns the advisory checks off; the errors stay the same.
    Parser(const std::string &text, Module &out, std::vector<Note> *notes)
        : lex_(text, &out.owned), out_(out), owned_(out.owned), notes_(notes) {}

    void run() {
        // NAME [{ oid }] DEFINITIONS ::= BEGIN
        Token name = lex_.take();
        if (name.kind != T::Word) fail(name, "not a MIB module");
        out_.name = name.text;
        // The module's own OID, where one is written after the name, is skipped and not recorded.
        if (lex_.peek().is("{")) skipBraces();
        expectWord("DEFINITIONS");
        expect(T::Assign, "\"::=\" after DEFINITIONS");
        expectWord("BEGIN");
        for (;;) {
            Token t = lex_.take();
            if (t.kind == T::End) fail(t, "module text does not end with END");
            // Reading stops at the module's own END. An END that closes a macro body never gets
            // here, since definition() skips that body whole.
            if (t.is("END")) return;
            if (t.is("IMPORTS") || t.is("EXPORTS")) {
                // The module that gives the SMIv2 macros makes a module SMIv2.
                bool from = false;
                for (;;) {
                    Token s = lex_.take();
                    if (s.kind == T::End) fail(t, std::string(t.text) + " clause without its closing \";\"");
                    if (s.is(";")) break;
                    // Example: in "IMPORTS enterprises FROM SNMPv2-SMI;" the word FROM sets the
                    // flag and the next word is checked against the module name. The same word in
                    // a symbol list does not count. The imported symbols themselves are not kept.
                    if (from && s.is("SNMPv2-SMI")) out_.v2 = true;
                    from = s.is("FROM");
                }
                continue;
            }
            if (t.kind != T::Word) fail(t, "unexpected \"" + std::string(t.text) + "\"");
            definition(t);
        }
    }

    // What only a checking read looks at, once the whole text is read.
    void finishNotes() {
        if (!notes_) return;
        // The two dates are compared as text, exactly as written. The check has to wait until the
        // whole module is read, because the REVISION clauses come after LAST-UPDATED.
        if (!out_.lastUpdated.empty() &&
            std::find(revisions_.begin(), revisions_.end(), out_.lastUpdated) == revisions_.end())
            note(lastUpdatedLine_, 3,
                 "LAST-UPDATED \"" + std::string(out_.lastUpdated) + "\" has no REVISION clause of the same date");
        // Index objects of this module whose numbers or sizes are unbounded.
        std::unordered_map<std::string_view, const Link *> byName;
        // Only links that carry a definition can have a syntax. The map points into out_.links,
        // which is safe because no link is added from here on.
        for (const auto &l : out_.links)
            if (l.def >= 0) byName.emplace(l.label, &l);
        for (const auto &l : out_.links) {
            if (l.def < 0) continue;
            for (const auto &ix : out_.defs[l.def].indexes) {
                auto it = byName.find(ix.first);
                // An index object without a definition in this module, an imported one for
                // example, cannot be judged and is passed over.
                if (it == byName.end()) continue;
                const Def &d = out_.defs[it->second->def];
                const TypeRef &s = d.syntax;
                // Named numbers limit an INTEGER as well as a range does. A syntax that names a
                // defined type has base -1 and gets no note below, as the restriction may sit in
                // that type.
                if (!d.hasSyntax || !s.ranges.empty() || !s.enums.empty()) continue;
                const bool number = s.base == TYPE_INTEGER || s.base == TYPE_INTEGER32 ||
                                    s.base == TYPE_UNSIGNED32 || s.base == TYPE_GAUGE;
                if (number || s.base == TYPE_OCTETSTR)
                    note(it->second->line, 3,
                         "index " + std::string(ix.first) + " of " + std::string(l.label) + " has no " +
                             (number ? "range" : "size") + " restriction");
            }
        }
    }

    // Marked noreturn so that callers can use what they have just checked without a return after
    // the call. The error line is that of the token given, so pass the token the reader should
    // look at.
    [[noreturn]] void fail(const Token &at, std::string what) { throw Failure{at.line, std::move(what)}; }

private:
    // Keeps a made-up name in the Module and returns a view of it. The view stays valid as the
    // deque grows, and it outlives the parser.
    std::string_view own(std::string s) {
        owned_.push_back(std::move(s));
        return owned_.back();
    }
    void expect(T kind, const char *what) {
        Token t = lex_.take();
        if (t.kind != kind) fail(t, std::string("expected ") + what);
    }
    void expectWord(std::string_view w) {
        Token t = lex_.take();
        if (!t.is(w)) fail(t, "expected " + std::string(w) + ", found \"" + std::string(t.text) + "\"");
    }
    // Stops at the first such word and does not count nesting, which suits a macro body. An "END"
    // inside a comment or a string does not match.
    void skipTo(std::string_view end) {
        for (;;) {
            Token t = lex_.take();
            if (t.kind == T::End) fail(t, "expected \"" + std::string(end) + "\" before the end");
            if (t.is(end)) return;
        }
    }
    // Skips a balanced group starting at the next token, which is open.
    void skipGroup(std::string_view open, std::string_view close) {
        // Starts at 0 because the opening token is still to be taken and raises it to 1. Where the
        // caller has already taken the brace this function cannot be used, and the depth is
        // counted by hand from 1.
        int depth = 0;
        for (;;) {
            Token t = lex_.take();
            if (t.kind == T::End) fail(t, "expected \"" + std::string(close) + "\" before the end");
            if (t.is(open))
                ++depth;
            else if (t.is(close) && --depth == 0)
                return;
        }
    }
    void skipBraces() { skipGroup("{", "}"); }

    // Notes never stop the parse. They are dropped when the caller gave no list, yet the text is
    // built before the call, so costly checks belong behind a test of notes_.
    void note(uint32_t line, int level, std::string text) {
        if (notes_) notes_->push_back({line, level, std::move(text)});
    }

    // Descriptors of nodes are lower camel case, names of types upper.
    void noteName(const Token &name, bool type) {
        // A Word token is never empty, so n[0] below is valid.
        const std::string n(name.text);
        if (n.size() > 64) note(name.line, 2, "descriptor " + n + " is longer than 64 characters");
        const bool upper = n[0] >= 'A' && n[0] <= 'Z';
        if (type && !upper) note(name.line, 2, "type name " + n + " should start with an upper-case letter");
        if (!type && upper) note(name.line, 2, "descriptor " + n + " should start with a lower-case letter");
        if (n.find('_') != std::string::npos) note(name.line, 2, "name " + n + " contains an underscore");
        // Depends on what has been read so far: v2 is set by the IMPORTS or by a MODULE-IDENTITY,
        // so names that stand before both are not checked for hyphens.
        if (!type && out_.v2 && n.find('-') != std::string::npos)
            note(name.line, 3, "descriptor " + n + " contains a hyphen, which only SMIv1 allows");
    }
    void noteOld(const Token &at, const char *what, const char *instead) {
        if (out_.v2) note(at.line, 3, std::string(what) + " is SMIv1 in an SMIv2 module; use " + instead);
    }

    // Reads one definition whose name is already taken. The next token picks the form: MACRO, a
    // type assignment after "::=", OBJECT IDENTIFIER, TRAP-TYPE, one of the macros with an OID
    // value, or a value of another type. Each branch reads through the end of its definition, so
    // that run() finds the next name.
    void definition(const Token &name) {
        // A name is defined once per module; a second definition would
        // silently move or replace the first.
        auto [first, fresh] = defined_.try_emplace(name.text, name.line);
        if (!fresh)
            fail(name, std::string(name.text) + " is defined twice: first at line " + std::to_string(first->second) +
                           ", again at line " + std::to_string(name.line));
        Token t = lex_.take();
        if (t.is("MACRO")) {
            out_.otherNames.push_back(name.text);
            skipTo("END");
            return;
        }
        if (t.kind == T::Assign) {
            typeAssignment(name);
            return;
        }
        // Placed after the macro and type cases, whose names follow other rules; typeAssignment
        // checks the names of textual conventions itself.
        if (notes_) noteName(name, false);
        if (t.is("OBJECT")) {
            Token id = lex_.take();
            if (!id.is("IDENTIFIER")) fail(id, "expected IDENTIFIER after OBJECT");
            expect(T::Assign, "\"::=\"");
            // The -1 marks a node without a definition record.
            oidValue(name, -1);
            return;
        }
        if (t.is("TRAP-TYPE")) {
            noteOld(t, "TRAP-TYPE", "NOTIFICATION-TYPE");
            trapType(name);
            return;
        }
        int macro = t.kind == T::Word ? MacroType(t.text) : -2;
        if (macro == -2) {
            // A value of some other type ("x INTEGER ::= 5"): not a node.
            out_.otherNames.push_back(name.text);
            while (lex_.peek().kind != T::Assign) {
                Token s = lex_.take();
                if (s.kind == T::End) fail(s, "expected \"::=\" for " + std::string(name.text));
                if (s.is("{")) {
                    // put back is not possible: the group opened here
                    int depth = 1;
                    while (depth > 0) {
                        Token u = lex_.take();
                        if (u.kind == T::End) fail(u, "expected \"}\"");
                        if (u.is("{")) ++depth;
                        if (u.is("}")) --depth;
                    }
                }
            }
            // Takes the "::=" the loop stopped at. The value after it is either one token or a
            // group in braces: for "x INTEGER ::= 5" the loop took INTEGER and the 5 is dropped
            // here.
            lex_.take();
            if (lex_.peek().is("{"))
                skipBraces();
            else
                lex_.take();
            return;
        }
        // Set before the clauses are read, so that notes on this and all later definitions treat
        // the module as SMIv2.
        if (macro == TYPE_MODID) out_.v2 = true;
        Def def;
        def.nodeType = macro;
        // Records where the object stands among the type definitions: those with an index below
        // this number came before it in the text.
        def.typesBefore = out_.types.size();
        // simpleClauses takes no token when it returns false, so otherClauses starts at the same
        // place. Whichever of the three reads the clauses also takes the "::=", leaving the OID
        // value next.
        if (t.is("OBJECT-TYPE"))
            objectTypeClauses(def, name);
        else if (!simpleClauses(def, name, t))
            otherClauses(def, name);
        // The record must be stored before oidValue runs, because the link made there refers to it
        // by its index, the last one at this point.
        out_.defs.push_back(std::move(def));
        oidValue(name, static_cast<int>(out_.defs.size() - 1));
    }

    // OBJECT IDENTIFIER is not covered, since it takes two words to recognise; the callers look
    // for OBJECT on their own.
    static bool StartsDefinition(const Token &t) {
        return t.kind == T::Word && (MacroType(t.text) != -2 || t.text == "TRAP-TYPE");
    }
    // A definition that runs into the next one has lost its "::=": its
    // clauses would otherwise take in the next definition and its value.
    [[noreturn]] void missingAssign(const Token &name, const Token &next) {
        fail(next, "the definition of " + std::string(name.text) + " (line " + std::to_string(name.line) +
                       ") has no \"::=\" before " + std::string(next.text));
    }
    // Tracks the last two words of a clause list to spot "x OBJECT
    // IDENTIFIER" or "x MACRO" starting where a "::=" was due.
    void watchForNext(const Token &name, const Token &t, Token &before, Token &last, int depth) {
        // Example: in "... STATUS current b OBJECT-TYPE" the word before OBJECT-TYPE is b, no
        // keyword, so b starts a new definition and is the place reported. With "b OBJECT
        // IDENTIFIER" the name is two words back, hence the two remembered tokens. Inside braces
        // the words are list items and prove nothing.
        if (depth == 0) {
            if (StartsDefinition(t) && last.kind == T::Word && !IsKeyword(last.text)) missingAssign(name, last);
            if (t.is("IDENTIFIER") && last.is("OBJECT") && before.kind == T::Word && !IsKeyword(before.text))
                missingAssign(name, before);
        }
        before = last;
        last = t;
    }

    // The clauses of the macros made of "KEYWORD value" pairs only, a value
    // being a string, a word or a {...} list; of a MODULE-IDENTITY the dates
    // are kept, which rank it against other modules. false for the other
    // macros.
    bool simpleClauses(Def &def, const Token &name, const Token &macro) {
        static const std::vector<std::string_view> kModule = {"LAST-UPDATED", "ORGANIZATION", "CONTACT-INFO",
                                                              "DESCRIPTION", "REVISION"};
        static const std::vector<std::string_view> kIdentity = {"STATUS", "DESCRIPTION", "REFERENCE"};
        static const std::vector<std::string_view> kObjects = {"OBJECTS", "STATUS", "DESCRIPTION", "REFERENCE"};
        static const std::vector<std::string_view> kNotifications = {"NOTIFICATIONS", "STATUS", "DESCRIPTION",
                                                                     "REFERENCE"};
        const std::vector<std::string_view> *allowed = def.nodeType == TYPE_MODID           ? &kModule
                                                       : def.nodeType == TYPE_OBJIDENTITY   ? &kIdentity
                                                       : def.nodeType == TYPE_NOTIFTYPE ||
                                                               def.nodeType == TYPE_OBJGROUP ? &kObjects
                                                       : def.nodeType == TYPE_NOTIFGROUP     ? &kNotifications
                                                                                             : nullptr;
        // Nothing has been taken from the lexer yet, which is what allows the caller to try
        // otherClauses instead.
        if (!allowed) return false;
        for (;;) {
            Token t = lex_.take();
            if (t.kind == T::End) fail(t, "expected \"::=\" before the end");
            if (t.kind == T::Assign) return true;
            const bool clause =
                t.kind == T::Word && std::find(allowed->begin(), allowed->end(), t.text) != allowed->end();
            if (!clause) {
                // A plain name where a clause keyword was due, followed by the start of a
                // definition, means that the current one lost its "::=". Saying so, with both
                // names, helps more than the general message below.
                if (t.kind == T::Word && !IsKeyword(t.text) &&
                    (StartsDefinition(lex_.peek()) || lex_.peek().is("OBJECT") || lex_.peek().kind == T::Assign))
                    missingAssign(name, t);
                fail(t, "unexpected \"" + std::string(t.text) + "\" in the " + std::string(macro.text) + " " +
                            std::string(name.text));
            }
            // Exactly one value belongs to each keyword. The clauses may come in any order and may
            // repeat, as REVISION and its DESCRIPTION do; that a required one is present is not
            // checked here.
            Token v = lex_.take();
            if (v.is("{")) {
                for (int depth = 1; depth > 0;) {
                    Token u = lex_.take();
                    if (u.kind == T::End) fail(u, "expected \"}\"");
                    if (u.is("{")) ++depth;
                    if (u.is("}")) --depth;
                }
            } else if (v.kind != T::String && v.kind != T::Word) {
                fail(v, "bad " + std::string(t.text) + " in the " + std::string(macro.text) + " " +
                            std::string(name.text));
            } else if (def.nodeType == TYPE_MODID && v.kind == T::String && t.is("REVISION")) {
                revisions_.push_back(v.text);
            } else if (def.nodeType == TYPE_MODID && v.kind == T::String && t.is("LAST-UPDATED")) {
                // A repeated LAST-UPDATED replaces the earlier one, and the line kept for the note
                // moves with it.
                out_.lastUpdated = v.text;
                lastUpdatedLine_ = v.line;
            }
        }
    }

    void otherClauses(Def &, const Token &name) {
        // Up to "::=": nested lists and strings hold none. Only OBJECT-TYPE
        // details are kept, as net-snmp keeps them.
        Token before, last;
        int depth = 0;
        for (;;) {
            Token t = lex_.take();
            if (t.kind == T::End) fail(t, "expected \"::=\" before the end");
            if (t.kind == T::Assign) return;
            watchForNext(name, t, before, last, depth);
            if (t.is("{")) ++depth;
            if (t.is("}")) --depth;
        }
    }

    // Reads an OBJECT-TYPE from after the macro word through its "::=". SYNTAX has to come first;
    // the other clauses may follow in any order, and a repeated one replaces the value before it,
    // apart from INDEX and AUGMENTS, which fill separate fields.
    void objectTypeClauses(Def &def, const Token &name) {
        Token t = lex_.take();
        if (!t.is("SYNTAX")) fail(t, "bad format for OBJECT-TYPE");
        def.hasSyntax = true;
        // The old type names must be looked at before typeRef takes the word, because Counter and
        // Counter32 give the same type code afterwards.
        if (notes_) {
            static const std::pair<std::string_view, const char *> kOld[] = {
                {"Counter", "Counter32"}, {"Gauge", "Gauge32"}, {"NetworkAddress", "IpAddress"}};
            for (const auto &[old, now] : kOld)
                if (lex_.peek().is(old)) noteOld(lex_.peek(), std::string(old).c_str(), now);
        }
        typeRef(def.syntax);
        for (;;) {
            t = lex_.take();
            if (t.kind == T::End) fail(t, "expected \"::=\" before the end");
            if (t.kind == T::Assign) {
                // Both clauses are required, as net-snmp requires them.
                if (def.access == 0) fail(t, "OBJECT-TYPE without ACCESS");
                if (def.status == 0) fail(t, "OBJECT-TYPE without STATUS");
                break;
            }
            if (t.is("UNITS")) {
                Token s = lex_.take();
                if (s.kind != T::String) fail(s, "bad UNITS");
                def.units = s.text;
            } else if (t.is("ACCESS") || t.is("MAX-ACCESS")) {
                if (t.is("ACCESS")) noteOld(t, "ACCESS", "MAX-ACCESS");
                Token s = lex_.take();
                int a = s.kind == T::Word ? AccessOf(s.text) : -1;
                if (a < 0) fail(s, "bad ACCESS type \"" + std::string(s.text) + "\"");
                def.access = a;
            } else if (t.is("STATUS")) {
                Token s = lex_.take();
                int st = s.kind == T::Word ? StatusOf(s.text) : -1;
                if (st < 0) fail(s, "bad STATUS \"" + std::string(s.text) + "\"");
                if (st == MIB_STATUS_MANDATORY || st == MIB_STATUS_OPTIONAL)
                    noteOld(s, st == MIB_STATUS_MANDATORY ? "STATUS mandatory" : "STATUS optional", "current");
                def.status = st;
            } else if (t.is("DESCRIPTION") || t.is("REFERENCE")) {
                Token s = lex_.take();
                // The text is checked to be a string but not stored; the same holds for REFERENCE.
                if (s.kind != T::String) fail(s, "bad " + std::string(t.text));
            } else if (t.is("INDEX") || t.is("AUGMENTS")) {
                const bool augments = t.is("AUGMENTS");
                if (!lex_.take().is("{")) fail(t, "bad " + std::string(t.text) + " list");
                std::vector<std::pair<std::string_view, bool>> list;
                bool implied = false;
                for (;;) {
                    Token s = lex_.take();
                    if (s.is("}")) break;
                    if (s.kind == T::End) fail(s, "expected \"}\"");
                    // IMPLIED applies to the next name alone: "{ a, IMPLIED b }" gives a with
                    // false and b with true. Commas are neither words nor closing braces and drop
                    // out of the loop.
                    if (s.is("IMPLIED")) {
                        implied = true;
                        continue;
                    }
                    if (s.kind == T::Word) {
                        list.emplace_back(s.text, implied);
                        implied = false;
                    }
                }
                if (list.empty()) fail(t, "bad " + std::string(t.text) + " list");
                // A row augments one other row, so the first name is enough; an INDEX keeps the
                // whole list in order, which is the order of the index parts.
                if (augments)
                    def.augments = list.front().first;
                else
                    def.indexes = std::move(list);
            } else if (t.is("DEFVAL")) {
                if (!lex_.take().is("{")) fail(t, "bad DEFAULTVALUE");
                int depth = 1;
                std::string text;
                for (;;) {
                    Token s = lex_.take();
                    if (s.kind == T::End) fail(s, "bad DEFAULTVALUE");
                    // The depth goes down for a "}" only, thanks to the short circuit. For "{ { a,
                    // b } }" the first "}" brings it from 2 to 1 and is kept as text, the second
                    // ends the clause, and the value becomes "{ a , b }".
                    if (s.is("}") && --depth == 0) break;
                    if (s.is("{")) ++depth;
                    // Strings get a backslash and a quote on both sides, since the token's text
                    // has lost its own quotes.
                    if (s.kind == T::String) text += "\\\"";
                    text += s.text;
                    if (s.kind == T::String) text += "\\\"";
                    text += ' ';
                }
                // Empty means "{ }" without a value, which is refused. Otherwise the text ends in
                // the blank added after the last token, and that is removed.
                if (text.empty()) fail(t, "bad DEFAULTVALUE");
                text.pop_back();
                def.defaultValue = std::move(text);
            } else if (t.kind == T::Word && !IsKeyword(t.text) &&
                       (StartsDefinition(lex_.peek()) || lex_.peek().is("OBJECT") ||
                        lex_.peek().kind == T::Assign)) {
                missingAssign(name, t);
            } else {
                fail(t, "unexpected \"" + std::string(t.text) + "\" in the OBJECT-TYPE " + std::string(name.text));
            }
        }
    }

    // SYNTAX and type assignments: a base type or a name, then ranges or
    // named numbers.
    void typeRef(TypeRef &out) {
        Token t = lex_.take();
        if (t.is("SEQUENCE")) {
            // TYPE_OTHER is also what typeAssignment goes by to tell a SEQUENCE or CHOICE from a
            // type worth keeping.
            out.base = TYPE_OTHER;
            if (lex_.peek().is("OF")) {
                // Takes OF and then the name of the row type, which is not kept.
                lex_.take();
                lex_.take();
            } else if (lex_.peek().is("{")) {
                skipBraces();
            }
            return;
        }
        if (t.is("CHOICE")) {
            out.base = TYPE_OTHER;
            if (lex_.peek().is("{")) skipBraces();
            return;
        }
        if (t.is("OBJECT")) {
            Token id = lex_.take();
            if (!id.is("IDENTIFIER")) fail(id, "expected IDENTIFIER after OBJECT");
            out.base = TYPE_OBJID;
        } else if (t.kind == T::Word) {
            out.base = BaseType(t.text);
            // A negative base together with a name means that the type is defined elsewhere, in
            // this module or an imported one; it is not resolved here.
            if (out.base < 0) out.name = t.text;
        } else {
            fail(t, "bad syntax \"" + std::string(t.text) + "\"");
        }
        if (lex_.peek().is("(")) {
            lex_.take();
            ranges(out.ranges);
        } else if (lex_.peek().is("{")) {
            lex_.take();
            enums(out.enums);
        }
    }

    // After "(": "SIZE (a..b | c)" or "a..b | c", through the closing ")".
    void ranges(std::vector<Range> &out) {
        // The caller has taken the outer "(". SIZE brings a second pair, so "(SIZE (1..32))" needs
        // two closing ones at the end, and "(0..10)" just one.
        bool size = false;
        if (lex_.peek().is("SIZE")) {
            lex_.take();
            size = true;
            if (!lex_.take().is("(")) fail(lex_.peek(), "expected \"(\" after SIZE");
        }
        for (;;) {
            Token lo = lex_.take();
            if (lo.kind == T::End) fail(lo, "expected \")\"");
            Range r;
            // A single value is a range of one: "0 | 4..8" gives 0 to 0 and 4 to 8. Bounds written
            // in hex or binary work too, as the lexer has already made them decimal.
            r.low = r.high = ToInt(lo.text, false);
            if (lex_.peek().kind == T::Range) {
                lex_.take();
                r.high = ToInt(lex_.take().text, false);
            }
            out.push_back(r);
            if (lex_.peek().is("|")) {
                lex_.take();
                continue;
            }
            break;
        }
        if (size && !lex_.take().is(")")) fail(lex_.peek(), "expected \")\" after SIZE");
        Token close = lex_.take();
        if (!close.is(")")) fail(close, "expected \")\"");
    }

    // After "{": "name(n), ..." through the closing "}".
    void enums(std::vector<NamedNumber> &out) {
        for (;;) {
            Token t = lex_.take();
            if (t.is("}")) return;
            if (t.kind == T::End) fail(t, "expected \"}\"");
            // Whatever cannot start an entry is stepped over, commas among it. A keyword entry
            // such as "current(1)" vanishes piece by piece: the word, the parenthesis, the number
            // and the closing one each land here.
            if (t.kind != T::Word || IsNumber(t.text) || (IsKeyword(t.text) && t.text != "deprecated")) continue;
            if (!lex_.take().is("(")) fail(t, "expected \"(\" after " + std::string(t.text));
            Token v = lex_.take();
            if (!IsNumber(v.text)) fail(v, "expected an integer");
            if (!lex_.take().is(")")) fail(v, "expected \")\"");
            // Read as signed, because named numbers may be negative: "other(-1)" gives -1.
            out.push_back({t.text, ToInt(v.text, true)});
        }
    }

    void typeAssignment(const Token &name) {
        // A reference to the lexer's look-ahead token, not a copy: after the next take() it shows
        // a different token. Each branch tests it before taking anything.
        const Token &t = lex_.peek();
        if (t.is("TEXTUAL-CONVENTION")) {
            lex_.take();
            if (notes_) noteName(name, true);
            TypeDef td;
            td.name = name.text;
            td.line = name.line;
            for (;;) {
                Token c = lex_.take();
                if (c.kind == T::End) fail(c, "expected SYNTAX in " + std::string(name.text));
                // SYNTAX ends the loop, so the other clauses have to stand before it. Of those
                // only the display hint is kept.
                if (c.is("SYNTAX")) break;
                if (c.is("DISPLAY-HINT")) {
                    Token s = lex_.take();
                    if (s.kind != T::String) fail(s, "DISPLAY-HINT must be string");
                    td.hint = s.text;
                } else if (c.is("STATUS")) {
                    lex_.take();
                } else if (c.is("DESCRIPTION") || c.is("REFERENCE")) {
                    if (lex_.take().kind != T::String) fail(c, "bad " + std::string(c.text));
                } else {
                    fail(c, "unexpected \"" + std::string(c.text) + "\" in the TEXTUAL-CONVENTION " +
                                std::string(name.text));
                }
            }
            typeRef(td.type);
            out_.types.push_back(std::move(td));
            return;
        }
        out_.otherNames.push_back(name.text); // unless it turns out a convention below
        if (t.is("[")) {
            // A tagged base type of the SMI itself: no convention.
            skipGroup("[", "]");
            if (lex_.peek().is("IMPLICIT")) lex_.take();
            // Parsed only to move past the type and its restrictions; the name stays in
            // otherNames.
            TypeRef ignored;
            typeRef(ignored);
            return;
        }
        if (t.is("{")) {
            skipBraces();
            return;
        }
        TypeDef td;
        td.name = name.text;
        td.line = name.line;
        typeRef(td.type);
        // The name stays among the other names, as a row or choice layout is no type that an
        // object could take its syntax from.
        if (td.type.base == TYPE_OTHER) return; // SEQUENCE, CHOICE
        // Takes back the entry pushed above. It is still the last one, because typeRef adds no
        // names.
        out_.otherNames.pop_back();
        out_.types.push_back(std::move(td));
    }

    // One element of an OID value: a label, a number, or both as in "org(3)". subid is wider than
    // a sub-identifier so that -1 can mean "no number" next to the full 32-bit range.
    struct Part {
        std::string_view label;
        int64_t subid = -1;
        uint32_t line = 0;
    };

    // Turns "{ parent a(1) 2 }" into links from the top down, one for each step below the first
    // element. def is the index of the definition record, or -1, and goes to the last link, the
    // one that bears the name being defined.
    void oidValue(const Token &name, int def) {
        Token open = lex_.take();
        if (!open.is("{")) fail(open, "expected \"{\" for " + std::string(name.text));
        std::vector<Part> parts;
        for (;;) {
            Token t = lex_.take();
            if (t.is("}")) break;
            Part p;
            p.line = t.line;
            if (t.kind == T::Word && !IsNumber(t.text)) {
                p.label = t.text;
                if (lex_.peek().is("(")) {
                    lex_.take();
                    Token v = lex_.take();
                    if (!IsNumber(v.text)) fail(v, "expected a number");
                    // The cast back to unsigned undoes the narrowing to int: "4294967295" passes
                    // through -1 and comes out whole.
                    p.subid = static_cast<uint32_t>(ToInt(v.text, false));
                    if (!lex_.take().is(")")) fail(v, "expected a closing parenthesis");
                }
            } else if (t.kind == T::Word) {
                p.subid = static_cast<uint32_t>(ToInt(t.text, false));
            } else if (t.kind == T::End) {
                fail(t, "the text ends inside the value of " + std::string(name.text));
            } else {
                fail(t, "expected label or number in the value of " + std::string(name.text));
            }
            parts.push_back(p);
            // Checked while reading, so that a damaged text without its closing brace cannot pile
            // up parts until the end.
            if (parts.size() > kMaxOidLength) fail(t, "OID value of " + std::string(name.text) + " is too long");
        }
        if (parts.empty()) fail(open, "bad object identifier");
        // A value that starts with a number starts at a root: in "{ 1 3 6 }" the 1 is replaced by
        // the label iso, since links name their parent by label. A lone number would define a root
        // itself and is refused.
        if (parts[0].label.empty()) {
            if (parts.size() == 1) fail(open, "attempt to define a root OID");
            static const char *const kRoots[] = {"ccitt", "iso", "joint-iso-ccitt"};
            if (parts[0].subid < 0 || parts[0].subid > 2) fail(open, "no root with that number");
            parts[0].label = kRoots[parts[0].subid];
        }
        if (parts.size() == 1) {
            Link l;
            l.label = name.text;
            l.parent = parts[0].label;
            l.line = name.line;
            l.def = def;
            // "{ foo }" gives the name foo's own OID, an alias and not a child, which the flag
            // records.
            if (parts[0].subid < 0)
                l.sameAsParent = true;
            else
                l.subid = static_cast<uint32_t>(parts[0].subid);
            out_.links.push_back(l);
            return;
        }
        // Example: "x ... { enterprises foo(9) 1 }" gives foo as 9 under enterprises, then x as 1
        // under foo. The number of the first element is not used here; its label alone finds the
        // parent.
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            Part &child = parts[i + 1];
            const bool last = i + 2 == parts.size();
            // Later links need a label to refer to, so a bare number in the middle gets a made-up
            // one. The last element needs none, because it takes the name being defined.
            if (!last && child.label.empty()) child.label = own("anonymous#" + std::to_string(g_anonymous++));
            if (child.subid < 0) fail(open, "no number for " + std::string(last ? name.text : child.label));
            Link l;
            l.label = last ? name.text : child.label;
            l.parent = parts[i].label;
            l.subid = static_cast<uint32_t>(child.subid);
            l.line = name.line;
            l.def = last ? def : -1;
            out_.links.push_back(l);
        }
    }

    // Reads an SMIv1 trap, whose value is a number and not an OID. "linkDown TRAP-TYPE ENTERPRISE
    // snmp ::= 2" yields the node "snmp#" as 0 under snmp and linkDown as 2 under "snmp#", so the
    // trap ends in .0.2 below its enterprise.
    void trapType(const Token &name) {
        std::string_view enterprise;
        Token before, last;
        for (;;) {
            Token t = lex_.take();
            if (t.kind == T::End) fail(t, "expected \"::=\" before the end");
            if (t.kind == T::Assign) break;
            // Depth 0 is right throughout, as the lists after ENTERPRISE and VARIABLES are taken
            // whole below and their words are never passed to the watch.
            watchForNext(name, t, before, last, 0);
            if (t.is("ENTERPRISE")) {
                Token e = lex_.take();
                if (e.is("{")) {
                    e = lex_.take();
                    if (e.kind != T::Word) fail(e, "bad trap format");
                    enterprise = e.text;
                    if (!lex_.take().is("}")) fail(e, "bad trap format");
                } else if (e.kind == T::Word) {
                    enterprise = e.text;
                }
            } else if (t.is("VARIABLES")) {
                if (lex_.peek().is("{")) skipBraces();
            }
        }
        Token n = lex_.take();
        if (!IsNumber(n.text)) fail(n, "expected a number for " + std::string(name.text));
        if (enterprise.empty()) fail(name, "no ENTERPRISE for " + std::string(name.text));
        // Made anew for every trap, so two traps of one enterprise produce two links with the same
        // label, parent and number. Whoever reads the links has to accept such repeats.
        std::string_view base = own(std::string(enterprise) + "#");
        Def def;
        def.nodeType = TYPE_TRAPTYPE;
        out_.defs.push_back(std::move(def));
        // The macro's type goes to the last node made, "<enterprise>#", as
        // net-snmp gives it; the trap itself is a plain node there.
        Link up;
        up.label = base;
        up.parent = enterprise;
        up.subid = 0;
        up.line = name.line;
        up.def = static_cast<int>(out_.defs.size() - 1);
        out_.links.push_back(up);
        Link l;
        l.label = name.text;
        l.parent = base;
        l.subid = static_cast<uint32_t>(ToInt(n.text, false));
        l.line = name.line;
        out_.links.push_back(l);
    }

    // Declared first and so built first; its constructor already lexes a token and may add to the
    // deque, which is why it is given out.owned directly and not through owned_.
    Lexer lex_;
    Module &out_;
    std::deque<std::string> &owned_;
    std::vector<Note> *notes_;
    // The keys are views of the names in the text, so no name is copied; the line is kept for the
    // message about a second definition.
    std::unordered_map<std::string_view, uint32_t> defined_; // name -> line
    std::vector<std::string_view> revisions_;
    uint32_t lastUpdatedLine_ = 0;
};

} // namespace

// All three tables are asked because the keyword list alone is not complete: STRING, for one, is
// known only as a base type.
bool IsBuiltInName(std::string_view name) { return IsKeyword(name) || BaseType(name) >= 0 || MacroType(name) != -2; }

// Parses text into out and returns true, or returns false with errorLine and error set; both are
// left alone on success. Notes gathered before a failure stay in the list. Since out keeps views
// into text, text must not be changed or freed while out is in use. Exceptions other than Failure
// pass through to the caller.
bool Parse(const std::string &text, Module &out, uint32_t &errorLine, std::string &error, std::vector<Note> *notes) {
    // Clears the result of an earlier parse, and has to come before the parser is built, which
    // keeps references into out.
    out = Module{};
    try {
        Parser p(text, out, notes);
        p.run();
        p.finishNotes();
        return true;
    } catch (const Failure &f) {
        errorLine = f.line;
        error = f.what;
        return false;
    }
}

} // namespace smi
