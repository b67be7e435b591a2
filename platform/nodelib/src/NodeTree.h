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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct tree;

namespace nodelib {

// A hash table of handles whose keys live in the node records: 4 bytes a
// slot instead of a node and a copy of the key per entry. Linear probing,
// no removal; entries of one key are met in the order they were inserted
// as long as the table is not grown in between.
class HandleTable {
public:
    void clear() {
        slots_.clear();
        count_ = 0;
    }
    // Room for n entries without growing.
    template <class HashOf>
    void reserve(size_t n, HashOf &&hashOf) {
        size_t size = 64;
        while (size * 3 < n * 4) size *= 2;
        if (size > slots_.size()) rehash(size, hashOf);
    }
    template <class HashOf>
    void insert(TMX_NODE h, HashOf &&hashOf) {
        if ((count_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 64 : slots_.size() * 2, hashOf);
        place(h, hashOf(h));
        ++count_;
    }
    // The first handle with this hash for which match(h) holds, or 0.
    template <class Match>
    TMX_NODE find(size_t hash, Match &&match) const {
        if (slots_.empty()) return 0;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const TMX_NODE h = slots_[i];
            if (!h) return 0;
            if (match(h)) return h;
        }
    }

private:
    void place(TMX_NODE h, size_t hash) {
        const size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = h;
    }
    template <class HashOf>
    void rehash(size_t size, HashOf &hashOf) {
        std::vector<TMX_NODE> old(size, 0);
        old.swap(slots_);
        for (TMX_NODE h : old)
            if (h) place(h, hashOf(h));
    }
    std::vector<TMX_NODE> slots_;
    size_t count_ = 0;
};

struct Node {
    // Identity, kept while the handle exists: parent handle, sub-identifier
    // and name.
    std::string_view name; // kept by the tree (NodeTree::intern)
    TMX_NODE parent = 0;
    uint32_t subid = 0;

    // Valid while alive; set by every refresh.
    bool alive = false;
    uint32_t depth = 0; // sub-identifiers in its OID
    TMX_NODE child = 0, next = 0;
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
    // Reads the tree of our own parser instead of net-snmp's (null: net-snmp's).
    void setSource(const class NativeTree *native) {
        native_ = native;
        dirty_ = true;
    }

    const Node *node(TMX_NODE h) const;
    TMX_NODE firstRoot() const { return firstRoot_; }
    // The node called label, preferring one defined in module; with strict,
    // only one defined in module.
    TMX_NODE byName(std::string_view label, std::string_view module, bool strict) const;
    TMX_NODE byOid(const uint32_t *oid, size_t len) const;
    // The node of the longest prefix of oid that names one (its length in
    // matched), or 0.
    TMX_NODE deepestByOid(const uint32_t *oid, size_t len, size_t &matched) const;
    // Writes the node's OID into out, which has room for node(h)->depth.
    void oidOf(TMX_NODE h, uint32_t *out) const;
    std::vector<uint32_t> oidOf(TMX_NODE h) const;
    TMX_NODE nextInPreOrder(TMX_NODE h) const;
    bool info(TMX_NODE h, NodeInfo &out) const;
    // module: whose definition to describe; "" for the preferred one.
    bool details(TMX_NODE h, NodeDetails &out, std::string_view module = {}) const;
    // The module whose definition names the node (see NativeTree::prefer;
    // with net-snmp's parser the first loaded), "" for an ancestor that none
    // of ours defines.
    const std::string &moduleOf(const Node &n) const;
    bool definedIn(const Node &n, std::string_view module) const;

private:
    void take(const std::vector<std::string> &loaded);
    TMX_NODE handleFor(TMX_NODE parent, uint32_t subid, const char *label);
    TMX_NODE findByOid(TMX_NODE parent, const uint32_t *oid, size_t len) const;
    // True when a's module is preferred to b's for naming (one label or
    // one number given to two nodes).
    bool namesBetter(TMX_NODE a, TMX_NODE b) const;

    // A copy of label that lives as long as the handles: names are packed
    // into large blocks, where a string per node would cost a heap block.
    std::string_view intern(const char *label);
    std::vector<std::unique_ptr<char[]>> nameBlocks_;
    size_t nameUsed_ = 0, nameRoom_ = 0;

    std::vector<Node> nodes_; // handle - 1
    size_t slotHash(TMX_NODE h) const;
    size_t nameHash(TMX_NODE h) const;
    HandleTable slots_;                    // every handle, by parent and sub-identifier
    HandleTable byName_;                   // the live nodes by name, in pre-order
    std::vector<std::string> moduleNames_; // net-snmp module id -> our module name or ""
    TMX_NODE firstRoot_ = 0;
    bool dirty_ = true;
    const class NativeTree *native_ = nullptr;
    // The last walk down by OID, step by step where each step had one node:
    // the next name of a walk shares most of its arcs with the last one, and
    // its walk resumes below them. Forgotten when the nodes are taken anew
    // (every look-up first brings the tree up to date).
    static constexpr size_t kWalkMemory = 128; // arcs; a longer walk keeps its first ones
    mutable std::vector<uint32_t> lastArcs_;
    mutable std::vector<TMX_NODE> lastPath_;
};

} // namespace nodelib
