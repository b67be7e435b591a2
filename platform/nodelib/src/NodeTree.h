// Our view of the node tree: sorted children, handles that stay valid while
// the modules stay loaded, and only the nodes of the modules loaded through
// us, so that callers never hold pointers into net-snmp's structures.
//
// A node record points at net-snmp's node for its details. Those pointers
// are taken afresh whenever the set of modules changes (refresh), before
// anything reads them, so a load that makes net-snmp move or merge nodes
// never leaves a stale one in use.
#pragma once

#include "nodelib.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct tree;

namespace nodelib {

struct Node {
    // Identity, kept while the handle exists: parent handle, sub-identifier
    // and name.
    std::string name;
    TMX_NODE parent = 0;
    uint32_t subid = 0;
    TMX_NODE olderInSlot = 0; // an earlier handle with the same parent and sub-identifier

    // Valid while alive; set by every refresh.
    bool alive = false;
    uint32_t depth = 0; // sub-identifiers in its OID
    TMX_NODE child = 0, next = 0;
    TMX_NODE sameName = 0; // the next node of this name in pre-order
    struct tree *t = nullptr;
};

class NodeTree {
public:
    // The tree is taken again from net-snmp's at the next look-up.
    void markDirty() { dirty_ = true; }
    // Takes net-snmp's tree when it changed; loaded are the modules of ours.
    void refresh(const std::vector<std::string> &loaded, bool netsnmpReady);
    // Forgets every node and handle.
    void clear();

    const Node *node(TMX_NODE h) const;
    TMX_NODE firstRoot() const { return firstRoot_; }
    // The node called label, preferring one defined in module; with strict,
    // only one defined in module.
    TMX_NODE byName(std::string_view label, std::string_view module, bool strict) const;
    TMX_NODE byOid(const uint32_t *oid, size_t len) const;
    // Writes the node's OID into out, which has room for node(h)->depth.
    void oidOf(TMX_NODE h, uint32_t *out) const;
    std::vector<uint32_t> oidOf(TMX_NODE h) const;
    TMX_NODE nextInPreOrder(TMX_NODE h) const;
    bool info(TMX_NODE h, NodeInfo &out) const;
    bool details(TMX_NODE h, NodeDetails &out) const;
    // The first of our modules that defines the node, "" for an ancestor
    // that none of them defines.
    const std::string &moduleOf(const Node &n) const;
    bool definedIn(const Node &n, std::string_view module) const;

private:
    void take(const std::vector<std::string> &loaded);
    TMX_NODE handleFor(TMX_NODE parent, uint32_t subid, const char *label);
    TMX_NODE findByOid(TMX_NODE parent, const uint32_t *oid, size_t len) const;

    std::vector<Node> nodes_;                               // handle - 1
    std::unordered_map<uint64_t, TMX_NODE> slots_;          // parent << 32 | subid -> newest handle
    std::unordered_map<std::string_view, TMX_NODE> byName_; // first in pre-order; views into nodes_
    std::vector<std::string> moduleNames_;                  // net-snmp module id -> our module name or ""
    TMX_NODE firstRoot_ = 0;
    bool dirty_ = true;
};

} // namespace nodelib
