// What the window tells about one MIB node (details area, tool tip, the Set
// dialog's editor, find). One function fills it from the MIB library, so a
// richer library call changes only ReadNodeFacts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nodelib.h"

namespace mcore {

struct NodeFacts {
    struct Range {
        int64_t low = 0, high = 0;
    };
    struct NamedNumber {
        std::string name;
        int64_t value = 0;
    };
    std::string name;
    std::vector<uint32_t> oid;
    nodelib::NodeKind kind = nodelib::NodeKind::Other;
    std::string module;
    uint32_t syntaxCode = 0;   // SNMP_SYNTAX_* of a leaf, 0 otherwise
    std::string syntax;        // the type as the module names it
    std::string baseType;      // the SMI base type, "" for non-leaves
    std::vector<Range> ranges; // value ranges, or sizes when rangesAreSizes
    bool rangesAreSizes = false;
    std::vector<NamedNumber> namedNumbers;
    std::string units;
    std::string access;
    std::string status;
    std::string description;
    std::vector<std::string> indexes;
};

// false for node 0 or a node the library does not know.
bool ReadNodeFacts(TMX_NODE node, NodeFacts &facts);

// Texts for the window.
std::string KindText(nodelib::NodeKind kind);
std::string BaseTypeText(uint32_t syntaxCode);
std::string DottedOid(const std::vector<uint32_t> &oid);
// "INTEGER (1..10)", "OCTET STRING (SIZE (0..255))", "INTEGER { up(1), down(2) }".
std::string SyntaxText(const NodeFacts &facts);
// Every known fact, one "Label: value" line each; the description last.
std::string DetailsText(const NodeFacts &facts);
// A few lines for a tool tip: OID, kind, syntax, access.
std::string ShortDetailsText(const NodeFacts &facts);

// Whether a node matches what the user typed into Find: a dotted OID
// ("1.3.6.1.2.1.2" or ".1.3.6") matches the nodes whose OID starts with it,
// sub-identifier by sub-identifier; any other text matches the names that
// contain it, ignoring case.
bool FindMatches(const std::string &query, const std::string &name, const std::vector<uint32_t> &oid);

} // namespace mcore
