/*
 * Copies what the MIB library knows about a node into a plain record and turns that record into
 * display text. ReadNodeFacts fills the record in two passes, the second refining or completing
 * the first. The text functions then work from the record and not from the node, so they can run
 * at any time after it is filled. FindMatches stands apart and tests a search text against a name
 * and an OID.
 */
#include "NodeFacts.h"

#include <algorithm>
#include <cctype>

#include "kxsmi.h"

namespace mcore {

namespace {

std::string AccessText(nodelib::Access a) {
    switch (a) {
    case nodelib::Access::NotAccessible: return "not-accessible";
    case nodelib::Access::AccessibleForNotify: return "accessible-for-notify";
    case nodelib::Access::ReadOnly: return "read-only";
    case nodelib::Access::ReadWrite: return "read-write";
    case nodelib::Access::ReadCreate: return "read-create";
    case nodelib::Access::WriteOnly: return "write-only";
    default: return {};
    }
}

// The library is offered 200 of the 256 zeroed bytes, and the last byte is zeroed again
// afterwards, so the text returned is terminated even if the call fills its share.
std::string NodeName(TMX_NODE node) {
    char buf[256] = {};
    smiUINT32 capacity = 200;
    TmxGetNodeString(node, TMX_KIND_NAME, &capacity, buf);
    buf[sizeof buf - 1] = '\0';
    return buf;
}

// A dotted OID as the user may type it: digits and dots, at least one digit.
bool ParseDotted(const std::string &text, std::vector<uint32_t> &out) {
    out.clear();
    size_t i = 0;
    // One leading dot is allowed, so ".1.3" reads as 1.3; a dot alone is refused by the next test.
    if (i < text.size() && text[i] == '.') ++i;
    if (i >= text.size()) return false;
    while (i < text.size()) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        uint64_t v = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            v = v * 10 + uint64_t(text[i] - '0');
            // Tested after each digit, so the value is at most 4294967295 before the next
            // multiplication and the 64-bit arithmetic cannot overflow; 4294967296 is refused.
            if (v > 0xFFFFFFFFull) return false;
            ++i;
        }
        out.push_back(uint32_t(v));
        if (i < text.size()) {
            // Refuses a trailing dot, as in "1.3."; a doubled one, as in "1..3", fails the digit
            // test at the top of the loop.
            if (text[i] != '.' || i + 1 == text.size()) return false;
            ++i;
        }
    }
    return true;
}

} // namespace

bool ReadNodeFacts(TMX_NODE node, NodeFacts &facts) {
    // Cleared before the checks, so a failed read leaves no facts of an earlier node behind.
    facts = NodeFacts{};
    nodelib::NodeInfo info;
    if (node == 0 || !nodelib::GetNodeInfo(node, info)) return false;
    facts.name = info.name;
    facts.oid = info.oid;
    facts.kind = info.kind;
    facts.module = info.module;
    facts.syntaxCode = info.syntax;
    facts.baseType = BaseTypeText(info.syntax);
    facts.syntax = facts.baseType;
    facts.access = AccessText(info.access);
    for (TMX_NODE index : info.indexes) facts.indexes.push_back(NodeName(index));
    // What only people need (ranges, named numbers, units, status, the
    // description) comes from the library's details of the node.
    nodelib::NodeDetails details;
    // A node without details still counts as read: it keeps the base type as its syntax and the
    // access from the first pass.
    if (nodelib::GetNodeDetails(node, details)) {
        if (!details.syntax.empty()) facts.syntax = details.syntax;
        // Here the name from the syntax code wins and the details only fill a gap, whereas their
        // syntax and access replace the earlier text.
        if (!details.baseType.empty() && facts.baseType.empty()) facts.baseType = details.baseType;
        for (const auto &r : details.ranges) facts.ranges.push_back({r.low, r.high});
        facts.rangesAreSizes = details.rangesAreSizes;
        for (const auto &n : details.namedNumbers) facts.namedNumbers.push_back({n.name, n.value});
        facts.units = details.units;
        if (!details.access.empty()) facts.access = details.access;
        facts.status = details.status;
        facts.description = details.description;
        if (facts.indexes.empty()) facts.indexes = details.indexes;
    }
    return true;
}

std::string KindText(nodelib::NodeKind kind) { return nodelib::KindName(kind); }

// An unknown code gives empty text, which lets ReadNodeFacts take the base type from the details.
std::string BaseTypeText(uint32_t code) {
    switch (code) {
    case SNMP_SYNTAX_INT: return "INTEGER";
    case SNMP_SYNTAX_BITS: return "BITS";
    case SNMP_SYNTAX_OCTETS: return "OCTET STRING";
    case SNMP_SYNTAX_NULL: return "NULL";
    case SNMP_SYNTAX_OID: return "OBJECT IDENTIFIER";
    case SNMP_SYNTAX_IPADDR: return "IpAddress";
    case SNMP_SYNTAX_CNTR32: return "Counter32";
    case SNMP_SYNTAX_GAUGE32: return "Gauge32";
    case SNMP_SYNTAX_TIMETICKS: return "TimeTicks";
    case SNMP_SYNTAX_OPAQUE: return "Opaque";
    case SNMP_SYNTAX_NSAPADDR: return "NsapAddress";
    case SNMP_SYNTAX_CNTR64: return "Counter64";
    case SNMP_SYNTAX_UINT32: return "Unsigned32";
    default: return {};
    }
}

std::string DottedOid(const std::vector<uint32_t> &oid) {
    std::string text;
    for (size_t i = 0; i < oid.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(oid[i]);
    }
    return text;
}

// Named numbers come before ranges: an INTEGER with up = 1 and down = 2 gives "INTEGER { up(1),
// down(2) }".
std::string SyntaxText(const NodeFacts &f) {
    std::string text = f.syntax.empty() ? f.baseType : f.syntax;
    if (!f.namedNumbers.empty()) {
        text += " {";
        for (size_t i = 0; i < f.namedNumbers.size(); ++i) {
            text += i ? ", " : " ";
            text += f.namedNumbers[i].name + "(" + std::to_string(f.namedNumbers[i].value) + ")";
        }
        text += " }";
    }
    if (!f.ranges.empty()) {
        std::string r;
        for (size_t i = 0; i < f.ranges.size(); ++i) {
            if (i) r += " | ";
            r += std::to_string(f.ranges[i].low);
            // Equal bounds are written once: the sizes 4..4 and 16..16 come out as " (SIZE (4 |
            // 16))".
            if (f.ranges[i].high != f.ranges[i].low) r += ".." + std::to_string(f.ranges[i].high);
        }
        text += f.rangesAreSizes ? " (SIZE (" + r + "))" : " (" + r + ")";
    }
    return text;
}

std::string DetailsText(const NodeFacts &f) {
    std::string text;
    // Empty values leave no line at all, so callers pass each field unchecked; the line break goes
    // before a line, and none is left at the end.
    auto add = [&text](const char *label, const std::string &value) {
        if (value.empty()) return;
        if (!text.empty()) text += '\n';
        text += label;
        text += ": ";
        text += value;
    };
    add("Name", f.name);
    add("OID", DottedOid(f.oid));
    add("Module", f.module);
    add("Kind", KindText(f.kind));
    add("Syntax", SyntaxText(f));
    add("Units", f.units);
    add("Access", f.access);
    add("Status", f.status);
    std::string indexes;
    for (const std::string &i : f.indexes) indexes += (indexes.empty() ? "" : ", ") + i;
    add("Indexes", indexes);
    if (!f.description.empty()) text += "\n\n" + f.description;
    return text;
}

std::string ShortDetailsText(const NodeFacts &f) {
    std::string text = DottedOid(f.oid) + "\n" + KindText(f.kind);
    const std::string syntax = SyntaxText(f);
    if (!syntax.empty()) text += ", " + syntax;
    if (!f.access.empty()) text += ", " + f.access;
    return text;
}

bool FindMatches(const std::string &query, const std::string &name, const std::vector<uint32_t> &oid) {
    if (query.empty()) return false;
    std::vector<uint32_t> prefix;
    if (ParseDotted(query, prefix))
        return prefix.size() <= oid.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
    // Taking unsigned char matters: std::tolower is undefined for the negative values a plain char
    // can hold.
    auto lower = [](unsigned char c) { return char(std::tolower(c)); };
    std::string q(query.size(), '\0'), n(name.size(), '\0');
    std::transform(query.begin(), query.end(), q.begin(), lower);
    std::transform(name.begin(), name.end(), n.begin(), lower);
    return n.find(q) != std::string::npos;
}

} // namespace mcore
