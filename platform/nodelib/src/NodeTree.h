// Our copy of the node tree: sorted children, handles that stay valid while
// the modules stay loaded, and only the nodes of the modules loaded through
// us, so that callers never hold pointers into net-snmp's structures.
#pragma once

#include "nodelib.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nodelib {

struct Node {
    bool alive = false;
    std::string name;
    std::vector<std::string> modules; // of ours that define it
    std::vector<uint32_t> oid;
    TMX_NODE parent = 0, child = 0, next = 0;
    int type = 0;
    int access = 0;
    std::vector<std::pair<std::string, bool>> indexes; // label, implied
    std::string augments;
};

class NodeTree {
public:
    // The tree is copied again from net-snmp's at the next look-up.
    void markDirty() { dirty_ = true; }
    // Copies net-snmp's tree when it changed; loaded are the modules of ours.
    void refresh(const std::vector<std::string> &loaded, bool netsnmpReady);
    // Forgets every node and handle.
    void clear();

    const Node *node(TMX_NODE h) const;
    TMX_NODE firstRoot() const { return firstRoot_; }
    // The node called label, preferring one defined in module; with
    // strict, only one defined in module.
    TMX_NODE byName(const std::string &label, const std::string &module, bool strict) const;
    TMX_NODE byOid(const std::vector<uint32_t> &oid) const;
    TMX_NODE nextInPreOrder(TMX_NODE h) const;
    bool info(TMX_NODE h, NodeInfo &out) const;

private:
    void copy(const std::vector<std::string> &loaded, bool netsnmpReady);

    std::vector<Node> nodes_;                               // handle - 1
    std::unordered_map<std::string, TMX_NODE> keyToHandle_; // parent:subid:label
    std::unordered_map<std::string, std::vector<TMX_NODE>> byName_;
    std::map<std::vector<uint32_t>, TMX_NODE> byOid_;
    TMX_NODE firstRoot_ = 0;
    bool dirty_ = true;
};

} // namespace nodelib
