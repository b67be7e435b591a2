// Our own reader of SMIv1/SMIv2 module texts: the definitions that place
// nodes in the tree (OBJECT IDENTIFIER values and the macros), with what a
// node's details need, and the type assignments and textual conventions.
// It reads each text once, in one pass, and keeps views into the text: the
// text must outlive the result.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace smi {

struct Range {
    int64_t low = 0, high = 0;
};
struct NamedNumber {
    std::string_view name;
    int64_t value = 0;
};

// A type as a definition writes it: a base type keyword or a name to look
// up among the textual conventions, with the refinements written after it.
struct TypeRef {
    int base = -1;             // a TYPE_* value when written as a keyword, else -1
    std::string_view name;     // the name written when base is -1 ("" when none)
    std::vector<Range> ranges; // value ranges or SIZE, as written
    std::vector<NamedNumber> enums;
};

// One link of the tree as the text gives it: label under the node called
// parent, at subid (or at the parent's own place when sameAsParent).
struct Link {
    std::string_view label; // empty: an unnamed intermediate node
    std::string_view parent;
    uint32_t subid = 0;
    bool sameAsParent = false;
    bool parentIsTrapBase = false; // parent is "<enterprise>#", made for a TRAP-TYPE
    uint32_t line = 0;
    int def = -1; // index into Module::defs of the details, -1 for none
};

struct Def {
    int nodeType = 0;       // TYPE_* of the macro (TYPE_OTHER for a plain value)
    size_t typesBefore = 0; // conventions of the module defined before it
    bool hasSyntax = false;
    TypeRef syntax;
    std::string_view units;
    int access = 0;                                         // MIB_ACCESS_*, 0 when none
    int status = 0;                                         // MIB_STATUS_*, 0 when none
    std::vector<std::pair<std::string_view, bool>> indexes; // label, IMPLIED
    std::string_view augments;
    std::string defaultValue;
};

struct TypeDef {
    std::string_view name;
    TypeRef type;
    std::string_view hint;
    uint32_t line = 0;
};

// A finding of a checking read (see Parse): the line, how grave (as the
// lint levels count: 2 likely fault, 3 outdated or non-standard, 4 style,
// 5 a hint) and what.
struct Note {
    uint32_t line = 0;
    int level = 0;
    std::string text;
};

struct Module {
    std::string_view name;
    bool v2 = false;              // imports from SNMPv2-SMI or has a MODULE-IDENTITY
    std::string_view lastUpdated; // the MODULE-IDENTITY's LAST-UPDATED, "" without one
    // Top-level names that place no node and are no textual convention
    // (macros, SEQUENCE types, other values): what an importer may name.
    std::vector<std::string_view> otherNames;
    std::vector<Link> links; // in definition order; a definition's own link last
    std::vector<Def> defs;
    std::vector<TypeDef> types;    // only those that map to a base type somehow
    std::deque<std::string> owned; // names made up while reading (unnamed nodes, trap bases)
};

// Reads text. On failure returns false with the line and a short reason.
// With notes, also records what a checker would warn about (a slower read).
bool Parse(const std::string &text, Module &out, uint32_t &errorLine, std::string &error,
           std::vector<Note> *notes = nullptr);

// Names that the SMI itself gives (macros, base types, keywords): an import
// of one of them needs no definition in the module it names.
bool IsBuiltInName(std::string_view name);

// The longest OID a node may have, in sub-identifiers.
constexpr size_t kMaxOidLength = 128;

} // namespace smi
