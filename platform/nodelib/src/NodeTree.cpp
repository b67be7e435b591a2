#include "NodeTree.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace nodelib {
namespace {

bool IsLeafType(int type) { return type >= TYPE_OBJID && type <= TYPE_SIMPLE_LAST; }

uint32_t SyntaxOf(int type) {
    switch (type) {
    case TYPE_OBJID: return SNMP_SYNTAX_OID;
    case TYPE_OCTETSTR: return SNMP_SYNTAX_OCTETS;
    case TYPE_INTEGER:
    case TYPE_INTEGER32: return SNMP_SYNTAX_INT;
    case TYPE_NETADDR:
    case TYPE_IPADDR: return SNMP_SYNTAX_IPADDR;
    case TYPE_COUNTER: return SNMP_SYNTAX_CNTR32;
    case TYPE_GAUGE:
    case TYPE_UNSIGNED32: return SNMP_SYNTAX_GAUGE32;
    case TYPE_TIMETICKS: return SNMP_SYNTAX_TIMETICKS;
    case TYPE_OPAQUE: return SNMP_SYNTAX_OPAQUE;
    case TYPE_NULL: return SNMP_SYNTAX_NULL;
    case TYPE_COUNTER64: return SNMP_SYNTAX_CNTR64;
    case TYPE_BITSTRING: return SNMP_SYNTAX_BITS;
    case TYPE_NSAPADDRESS: return SNMP_SYNTAX_NSAPADDR;
    case TYPE_UINTEGER: return SNMP_SYNTAX_UINT32;
    default: return 0;
    }
}

Access AccessOf(int access) {
    switch (access) {
    case MIB_ACCESS_READONLY: return Access::ReadOnly;
    case MIB_ACCESS_READWRITE: return Access::ReadWrite;
    case MIB_ACCESS_WRITEONLY: return Access::WriteOnly;
    case MIB_ACCESS_NOACCESS: return Access::NotAccessible;
    case MIB_ACCESS_NOTIFY: return Access::AccessibleForNotify;
    case MIB_ACCESS_CREATE: return Access::ReadCreate;
    default: return Access::None;
    }
}

bool IsEntry(const Node &n) { return !n.indexes.empty() || !n.augments.empty(); }

} // namespace

const Node *NodeTree::node(TMX_NODE h) const {
    if (h == 0 || h > nodes_.size() || !nodes_[h - 1].alive) return nullptr;
    return &nodes_[h - 1];
}

void NodeTree::clear() {
    nodes_.clear();
    keyToHandle_.clear();
    byName_.clear();
    byOid_.clear();
    firstRoot_ = 0;
    dirty_ = true;
}

void NodeTree::refresh(const std::vector<std::string> &loaded, bool netsnmpReady) {
    if (!dirty_) return;
    try {
        copy(loaded, netsnmpReady);
        dirty_ = false;
    } catch (...) {
        // Half a copy: nothing to look up until the next call copies again.
        for (auto &n : nodes_) n.alive = false;
        byName_.clear();
        byOid_.clear();
        firstRoot_ = 0;
        throw;
    }
}

void NodeTree::copy(const std::vector<std::string> &loaded, bool netsnmpReady) {
    for (auto &n : nodes_) n = Node{};
    byName_.clear();
    byOid_.clear();
    firstRoot_ = 0;
    if (loaded.empty() || !netsnmpReady) return;

    std::set<int> modids;
    std::map<int, std::string> modName;
    for (const auto &m : loaded) {
        int id = which_module(m.c_str());
        if (id >= 0) {
            modids.insert(id);
            modName[id] = m;
        }
    }

    // Which net-snmp nodes are ours: defined by one of our modules, or an
    // ancestor of such a node. Iterative, as a hostile module can nest deep.
    std::unordered_map<const struct tree *, bool> keep;
    {
        struct Frame {
            struct tree *t;
            bool expanded;
        };
        std::vector<Frame> stack;
        for (struct tree *r = get_tree_head(); r; r = r->next_peer) stack.push_back({r, false});
        while (!stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            if (!f.expanded) {
                stack.push_back({f.t, true});
                for (struct tree *c = f.t->child_list; c; c = c->next_peer) stack.push_back({c, false});
                continue;
            }
            bool mine = false;
            for (int i = 0; i < f.t->number_modules && !mine; ++i) mine = modids.count(f.t->module_list[i]) > 0;
            for (struct tree *c = f.t->child_list; c && !mine; c = c->next_peer) mine = keep[c];
            keep[f.t] = mine;
        }
    }

    auto sortedKids = [&](struct tree *first) {
        std::vector<struct tree *> v;
        for (struct tree *c = first; c; c = c->next_peer)
            if (keep[c]) v.push_back(c);
        std::stable_sort(v.begin(), v.end(), [](const struct tree *a, const struct tree *b) {
            if (a->subid != b->subid) return a->subid < b->subid;
            return std::strcmp(a->label ? a->label : "", b->label ? b->label : "") < 0;
        });
        return v;
    };

    auto handleFor = [&](TMX_NODE parent, struct tree *t) {
        std::string key = std::to_string(parent) + ":" + std::to_string(t->subid) + ":" + (t->label ? t->label : "");
        auto it = keyToHandle_.find(key);
        if (it != keyToHandle_.end()) return it->second;
        nodes_.emplace_back();
        auto h = static_cast<TMX_NODE>(nodes_.size());
        keyToHandle_.emplace(std::move(key), h);
        return h;
    };

    // Pre-order walk that fills the records and links siblings in order.
    struct Item {
        struct tree *t;
        TMX_NODE handle;
    };
    std::vector<Item> stack;
    auto pushLevel = [&](const std::vector<struct tree *> &kids, TMX_NODE parent) {
        // Handles first, so that sibling links can be set now.
        std::vector<TMX_NODE> hs;
        for (auto *k : kids) hs.push_back(handleFor(parent, k));
        for (size_t i = 0; i < kids.size(); ++i) {
            Node &n = nodes_[hs[i] - 1];
            n.alive = true;
            n.parent = parent;
            n.next = i + 1 < kids.size() ? hs[i + 1] : 0;
        }
        if (parent)
            nodes_[parent - 1].child = hs.empty() ? 0 : hs[0];
        else
            firstRoot_ = hs.empty() ? 0 : hs[0];
        for (size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], hs[i]});
    };
    pushLevel(sortedKids(get_tree_head()), 0);
    std::vector<TMX_NODE> order;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        TMX_NODE h = it.handle;
        Node &n = nodes_[h - 1];
        struct tree *t = it.t;
        n.name = t->label ? t->label : "";
        for (int i = 0; i < t->number_modules; ++i) {
            auto m = modName.find(t->module_list[i]);
            if (m != modName.end()) n.modules.push_back(m->second);
        }
        if (n.parent) n.oid = nodes_[n.parent - 1].oid;
        n.oid.push_back(static_cast<uint32_t>(t->subid));
        n.type = t->type;
        n.access = t->access;
        for (struct index_list *il = t->indexes; il; il = il->next)
            n.indexes.emplace_back(il->ilabel ? il->ilabel : "", il->isimplied != 0);
        n.augments = t->augments ? t->augments : "";
        order.push_back(h);
        pushLevel(sortedKids(t->child_list), h);
    }
    for (TMX_NODE h : order) {
        Node &n = nodes_[h - 1];
        byName_[n.name].push_back(h);
        byOid_.emplace(n.oid, h); // the first in order wins for equal OIDs
    }
}

TMX_NODE NodeTree::byName(const std::string &label, const std::string &module, bool strict) const {
    auto it = byName_.find(label);
    if (it == byName_.end() || it->second.empty()) return 0;
    if (!module.empty()) {
        for (TMX_NODE h : it->second) {
            const auto &mods = nodes_[h - 1].modules;
            if (std::find(mods.begin(), mods.end(), module) != mods.end()) return h;
        }
    }
    return strict ? 0 : it->second.front();
}

TMX_NODE NodeTree::byOid(const std::vector<uint32_t> &oid) const {
    auto it = byOid_.find(oid);
    return it == byOid_.end() ? 0 : it->second;
}

TMX_NODE NodeTree::nextInPreOrder(TMX_NODE h) const {
    const Node *n = node(h);
    if (!n) return 0;
    if (n->child) return n->child;
    while (n && !n->next) n = node(n->parent);
    return n ? n->next : 0;
}

bool NodeTree::info(TMX_NODE h, NodeInfo &out) const {
    const Node *n = node(h);
    if (!n) return false;
    out = NodeInfo{};
    out.name = n->name;
    out.module = n->modules.empty() ? std::string() : n->modules.front();
    out.oid = n->oid;
    out.access = AccessOf(n->access);

    const Node *parent = node(n->parent);
    const Node *firstChild = node(n->child);
    switch (n->type) {
    case TYPE_TRAPTYPE:
    case TYPE_NOTIFTYPE: out.kind = NodeKind::Notification; break;
    case TYPE_MODID: out.kind = NodeKind::ModuleIdentity; break;
    case TYPE_OBJGROUP:
    case TYPE_NOTIFGROUP:
    case TYPE_MODCOMP:
    case TYPE_AGENTCAP: out.kind = NodeKind::Group; break;
    default:
        if (IsEntry(*n))
            out.kind = NodeKind::Entry;
        else if (n->access != 0 && firstChild && IsEntry(*firstChild))
            out.kind = NodeKind::Table;
        else if (n->access != 0 && IsLeafType(n->type))
            out.kind = parent && IsEntry(*parent) ? NodeKind::Column : NodeKind::Scalar;
        break;
    }
    if (out.kind == NodeKind::Scalar || out.kind == NodeKind::Column) out.syntax = SyntaxOf(n->type);

    if (out.kind == NodeKind::Entry) {
        const Node *source = n;
        // An entry that AUGMENTS another shares that entry's index.
        for (int hops = 0; source && source->indexes.empty() && !source->augments.empty() && hops < 8; ++hops)
            source = node(byName(source->augments, out.module, false));
        if (source) {
            for (size_t i = 0; i < source->indexes.size(); ++i) {
                TMX_NODE ix = byName(source->indexes[i].first, out.module, false);
                if (ix) out.indexes.push_back(ix);
                if (i + 1 == source->indexes.size()) out.impliedLast = source->indexes[i].second;
            }
        }
    }
    return true;
}

} // namespace nodelib
