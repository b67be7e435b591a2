/*
 * Mirrors a parsed MIB tree, from NativeTree or from net-snmp, into one vector of nodes addressed
 * by handles, and answers look-ups by name, by OID and in tree order. refresh() does the copying
 * through take() whenever the tree is marked dirty; the look-ups then read what it built: sibling
 * links, a table keyed by parent and number, and a table keyed by name. Nodes keep a pointer into
 * the source record, which info() and details() follow for types, ranges and indexes, so a change
 * to the source tree calls for a refresh before the next look-up. A refresh marks nodes dead and
 * revives those it meets again, so a handle stays with its path across reloads until clear()
 * discards them.
 */
#include "NodeTree.h"

#include "MibText.h"
#include "ModuleFinder.h"
#include "NativeTree.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "NetSnmpLazy.h"

#include <algorithm>
#include <cstring>

namespace nodelib {
namespace {

// Relies on net-snmp numbering its value types in one run; traps, groups and module identities lie
// outside it.
bool IsLeafType(int type) { return type >= TYPE_OBJID && type <= TYPE_SIMPLE_LAST; }

// INTEGER and Integer32 share one syntax here, though BaseTypeName() keeps them apart. A type
// without a value syntax gives 0. info() also uses the result to decide whether range limits are
// signed.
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

const char *BaseTypeName(int type) {
    switch (type) {
    case TYPE_OBJID: return "OBJECT IDENTIFIER";
    case TYPE_OCTETSTR: return "OCTET STRING";
    case TYPE_INTEGER: return "INTEGER";
    case TYPE_INTEGER32: return "Integer32";
    case TYPE_NETADDR: return "NetworkAddress";
    case TYPE_IPADDR: return "IpAddress";
    case TYPE_COUNTER: return "Counter32";
    case TYPE_GAUGE: return "Gauge32";
    case TYPE_UNSIGNED32: return "Unsigned32";
    case TYPE_TIMETICKS: return "TimeTicks";
    case TYPE_OPAQUE: return "Opaque";
    case TYPE_NULL: return "NULL";
    case TYPE_COUNTER64: return "Counter64";
    case TYPE_BITSTRING: return "BITS";
    case TYPE_NSAPADDRESS: return "NsapAddress";
    case TYPE_UINTEGER: return "UInteger32";
    default: return "";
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

const char *AccessText(int access) {
    switch (access) {
    case MIB_ACCESS_READONLY: return "read-only";
    case MIB_ACCESS_READWRITE: return "read-write";
    case MIB_ACCESS_WRITEONLY: return "write-only";
    case MIB_ACCESS_NOACCESS: return "not-accessible";
    case MIB_ACCESS_NOTIFY: return "accessible-for-notify";
    case MIB_ACCESS_CREATE: return "read-create";
    default: return "";
    }
}

// An empty result matters to details(), which then takes the status from the module's text.
const char *StatusText(int status) {
    switch (status) {
    case MIB_STATUS_MANDATORY: return "mandatory";
    case MIB_STATUS_OPTIONAL: return "optional";
    case MIB_STATUS_OBSOLETE: return "obsolete";
    case MIB_STATUS_DEPRECATED: return "deprecated";
    case MIB_STATUS_CURRENT: return "current";
    default: return "";
    }
}

// Accepts null because KindOf() passes the parent and the first child unchecked, and a root has no
// parent. A table row is told by its INDEX or AUGMENTS clause, since its record type does not say
// so.
bool IsEntry(const struct tree *t) { return t && (t->indexes || t->augments); }

// Sibling order: number first, then label, a missing label counting as an empty one. Two names for
// the number 3 thus come out alphabetically, whatever the order of loading.
bool LabelLess(const struct tree *a, const struct tree *b) {
    if (a->subid != b->subid) return a->subid < b->subid;
    return std::strcmp(a->label ? a->label : "", b->label ? b->label : "") < 0;
}

// The parent goes above the 32 bits of the sub-identifier, so parent 2 with number 5 starts as
// 0x200000005. The final shift folds high bits, where the multiplication mixes best, into the low
// ones.
size_t SlotHash(TMX_NODE parent, uint32_t subid) {
    // A multiplicative mix: sub-identifiers of siblings are often 1, 2, 3...
    uint64_t k = (static_cast<uint64_t>(parent) << 32 | subid) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(k ^ (k >> 29));
}

size_t NameHash(std::string_view name) { return std::hash<std::string_view>()(name); }

// Explicit macro types decide first; the remaining kinds follow from the position in the source
// tree. A table is known by its first child being an entry, a column by its parent being one, and
// the same leaf elsewhere is a scalar. An access of 0 means the record carries no object
// definition, so plain OID nodes end as Other.
NodeKind KindOf(const struct tree *t) {
    switch (t->type) {
    case TYPE_TRAPTYPE:
    case TYPE_NOTIFTYPE: return NodeKind::Notification;
    case TYPE_MODID: return NodeKind::ModuleIdentity;
    case TYPE_OBJGROUP:
    case TYPE_NOTIFGROUP:
    case TYPE_MODCOMP:
    case TYPE_AGENTCAP: return NodeKind::Group;
    default: break;
    }
    if (IsEntry(t)) return NodeKind::Entry;
    if (t->access != 0 && t->child_list && IsEntry(t->child_list)) return NodeKind::Table;
    if (t->access != 0 && IsLeafType(t->type)) return IsEntry(t->parent) ? NodeKind::Column : NodeKind::Scalar;
    return NodeKind::Other;
}

} // namespace

// Handles count from 1, leaving 0 for "none", so handle h sits at index h - 1. Nodes left dead by
// a refresh give null, which lets a caller hold an old handle and simply get nothing. The pointer
// lasts until nodes_ next grows or is cleared.
const Node *NodeTree::node(TMX_NODE h) const {
    if (h == 0 || h > nodes_.size() || !nodes_[h - 1].alive) return nullptr;
    return &nodes_[h - 1];
}

// Copies the label, with its terminator, into blocks that stay put, so the views held by nodes
// survive a growing nodes_. With 65530 of 65536 bytes used, "ifIndex" needs 8, finds 6 and opens a
// new block. A label longer than a standard block gets one of its own size.
std::string_view NodeTree::intern(const char *label) {
    const size_t len = std::strlen(label);
    if (len + 1 > nameRoom_ - nameUsed_ || nameBlocks_.empty()) {
        const size_t size = std::max<size_t>(len + 1, 64 * 1024);
        std::unique_ptr<char[]> block(new char[size]);
        nameBlocks_.push_back(std::move(block));
        nameUsed_ = 0;
        nameRoom_ = size;
    }
    char *p = nameBlocks_.back().get() + nameUsed_;
    std::memcpy(p, label, len + 1);
    nameUsed_ += len + 1;
    return {p, len};
}

// Unlike refresh(), this forgets the handles themselves: numbering starts again at 1, so earlier
// handles must not be used afterwards. Nodes and name blocks go together because the node names
// are views into the blocks.
void NodeTree::clear() {
    nodes_.clear();
    nameBlocks_.clear();
    nameUsed_ = nameRoom_ = 0;
    slots_.clear();
    byName_.clear();
    moduleNames_.clear();
    firstRoot_ = 0;
    dirty_ = true;
}

// Rebuilds the mirror when dirty_ is set, otherwise returns at once. dirty_ is cleared last, so a
// failed rebuild is tried again by the next call.
void NodeTree::refresh(const std::vector<std::string> &loaded, bool netsnmpReady) {
    if (!dirty_) return;
    // The remembered walk holds handles that may be dead after this rebuild, so it goes first.
    lastArcs_.clear();
    lastPath_.clear();
    // Marked dead rather than removed: the position in nodes_ is the handle, and handleFor() looks
    // for dead nodes to revive. slots_ keeps its entries for the same reason, as its users test
    // alive themselves.
    for (auto &n : nodes_) {
        n.alive = false;
        n.t = nullptr;
    }
    // byName() does not test alive, so this table must hold live nodes only.
    byName_.clear();
    firstRoot_ = 0;
    if (loaded.empty() || !netsnmpReady) {
        dirty_ = false;
        return;
    }
    try {
        take(loaded);
        // Room for the last walk now, so that a look-up never allocates.
        lastArcs_.reserve(kWalkMemory);
        lastPath_.reserve(kWalkMemory);
        dirty_ = false;
    } catch (...) {
        // Half taken: nothing to look up until the next call takes it again.
        for (auto &n : nodes_) n.alive = false;
        byName_.clear();
        firstRoot_ = 0;
        throw;
    }
}

// Must give the same hash as the look-ups compute from parent and number. Both fields stay fixed
// once handleFor() has created the node, so a stored entry remains findable.
size_t NodeTree::slotHash(TMX_NODE h) const { return SlotHash(nodes_[h - 1].parent, nodes_[h - 1].subid); }
size_t NodeTree::nameHash(TMX_NODE h) const { return NameHash(nodes_[h - 1].name); }

// Finds a dead node with this parent, number and label, or appends a new one. Since the parent is
// matched by handle too, a revived handle stands for the same whole path as before. The caller
// must then set alive, which is what keeps the node from being claimed twice in one pass.
TMX_NODE NodeTree::handleFor(TMX_NODE parent, uint32_t subid, const char *label) {
    // A handle already placed in this pass is another net-snmp node of the
    // same name and number under the same parent (modules that define one
    // node twice): it gets a handle of its own, or the links would loop.
    TMX_NODE found = slots_.find(SlotHash(parent, subid), [&](TMX_NODE h) {
        const Node &n = nodes_[h - 1];
        return n.parent == parent && n.subid == subid && !n.alive && n.name == label;
    });
    if (found) return found;
    Node n;
    n.name = intern(label);
    n.parent = parent;
    n.subid = subid;
    nodes_.push_back(std::move(n));
    // Taken after the push, so the new size is the 1-based handle.
    auto h = static_cast<TMX_NODE>(nodes_.size());
    try {
        // The hash callback reads the node through its handle, so the node has to be in nodes_
        // first. If the table cannot grow, the node is taken out again and the two stay in step.
        slots_.insert(h, [this](TMX_NODE x) { return slotHash(x); });
    } catch (...) {
        nodes_.pop_back();
        throw;
    }
    return h;
}

// Copies the nodes of the loaded modules and their ancestors in two passes over the source tree.
// The first numbers the source nodes and decides which to keep; the second repeats that numbering
// to give out handles and links. The source tree must not change in between.
void NodeTree::take(const std::vector<std::string> &loaded) {
    // Our modules by net-snmp's module id.
    moduleNames_.clear();
    for (const auto &m : loaded) {
        int id = native_ ? native_->moduleId(m) : which_module(m.c_str());
        if (id < 0) continue;
        // moduleNames_ is indexed by module id: id 5 arriving first makes six entries, of which 0
        // to 4 stay empty. An empty entry means the id is not one of the loaded modules, which is
        // why later code tests for it.
        if (static_cast<size_t>(id) >= moduleNames_.size()) moduleNames_.resize(id + 1);
        moduleNames_[id] = m;
    }
    // One loaded module among those listed is enough. The bounds test is needed because the source
    // tree may list ids beyond the loaded ones.
    auto ours = [&](const struct tree *t) {
        for (int i = 0; i < t->number_modules; ++i) {
            int id = t->module_list[i];
            if (id >= 0 && static_cast<size_t>(id) < moduleNames_.size() && !moduleNames_[id].empty()) return true;
        }
        return false;
    };

    struct tree *head = native_ ? native_->head() : get_tree_head();

    // Pass 1, depth first in net-snmp's order: which nodes are ours (defined
    // by one of our modules, or an ancestor of such a node), numbered in
    // pre-order with the size of each subtree so that pass 2 can skip
    // subtrees. Iterative: a module can nest deep.
    std::vector<uint32_t> size;
    std::vector<char> keep;
    {
        // One open node on the path from the root; nextChild is where to resume once the child
        // above it on the stack is finished.
        struct Frame {
            const struct tree *t;
            uint32_t num;
            const struct tree *nextChild;
            bool anyKept;
        };
        std::vector<Frame> frames;
        for (const struct tree *r = head; r; r = r->next_peer) {
            frames.push_back({r, static_cast<uint32_t>(size.size()), r->child_list, false});
            size.push_back(0);
            keep.push_back(0);
            while (!frames.empty()) {
                Frame &f = frames.back();
                if (const struct tree *c = f.nextChild) {
                    // Advance before pushing: push_back may move the frames and leave f dangling.
                    f.nextChild = c->next_peer;
                    frames.push_back({c, static_cast<uint32_t>(size.size()), c->child_list, false});
                    size.push_back(0);
                    keep.push_back(0);
                    continue;
                }
                // All descendants have been numbered by now, so the count since this node is its
                // subtree, itself included. Node 3 with descendants 4 to 7 sees 8 numbers given
                // out and gets size 5.
                size[f.num] = static_cast<uint32_t>(size.size()) - f.num;
                const bool kept = f.anyKept || ours(f.t);
                keep[f.num] = kept;
                frames.pop_back();
                // Passes the mark one level up; repeated at each level, it keeps the whole chain
                // of ancestors, without which a kept node would have no path.
                if (kept && !frames.empty()) frames.back().anyKept = true;
            }
        }
    }

    // Room for every node at once: growing by doubling would hold both
    // copies at the peak.
    nodes_.reserve(std::max(nodes_.size(), keep.size()) + keep.size() / 16);
    slots_.reserve(nodes_.capacity(), [this](TMX_NODE x) { return slotHash(x); });

    // Pass 2, pre-order: handles, sorted sibling links, depth.
    struct Item {
        struct tree *t;
        uint32_t num;
        TMX_NODE handle;
    };
    std::vector<Item> kids, stack;
    std::vector<TMX_NODE> order;
    order.reserve(keep.size());
    // Handles one sibling list: drops what pass 1 did not keep, sorts, assigns handles, links the
    // siblings and queues them for their own children. firstNum must be the pre-order number of
    // first, or keep and size would be read for the wrong nodes.
    auto level = [&](struct tree *first, uint32_t firstNum, TMX_NODE parent) {
        kids.clear();
        uint32_t num = firstNum;
        for (struct tree *c = first; c; c = c->next_peer) {
            if (keep[num]) kids.push_back({c, num, 0});
            // Jumps over the subtree to the next sibling's number, also for a sibling not kept.
            // Siblings starting at 10 with sizes 5 and 2 have the numbers 10 and 15.
            num += size[num];
        }
        std::stable_sort(kids.begin(), kids.end(), [](const Item &a, const Item &b) { return LabelLess(a.t, b.t); });
        const uint32_t depth = parent ? nodes_[parent - 1].depth + 1 : 1;
        TMX_NODE previous = 0;
        for (Item &k : kids) {
            k.handle = handleFor(parent, static_cast<uint32_t>(k.t->subid), k.t->label ? k.t->label : "");
            // Taken after handleFor(), which may append to nodes_ and move it.
            Node &n = nodes_[k.handle - 1];
            n.alive = true;
            n.t = k.t;
            n.depth = depth;
            // A revived node still has links from the previous build. child is filled in when this
            // node is popped from the stack and its own children are placed.
            n.child = n.next = 0;
            if (previous)
                nodes_[previous - 1].next = k.handle;
            else if (parent)
                nodes_[parent - 1].child = k.handle;
            else
                firstRoot_ = k.handle;
            previous = k.handle;
        }
        if (!previous && parent) nodes_[parent - 1].child = 0;
        // Pushed in reverse so that the first sibling is popped first, which makes the order
        // pre-order.
        stack.insert(stack.end(), kids.rbegin(), kids.rend());
    };
    level(head, 0, 0);
    while (!stack.empty()) {
        // A copy, because level() pushes onto the same stack.
        Item p = stack.back();
        stack.pop_back();
        order.push_back(p.handle);
        // In pre-order the first child's number directly follows its parent's.
        level(p.t->child_list, p.num + 1, p.handle);
    }

    // Names, in pre-order: sized once, so that the first of a name is met
    // first.
    auto hashOf = [this](TMX_NODE x) { return nameHash(x); };
    byName_.reserve(order.size(), hashOf);
    for (TMX_NODE h : order) byName_.insert(h, hashOf);
}

// In the native tree the preferred module's name is given if that module is loaded; otherwise, and
// for net-snmp's tree, the first loaded module in the record's list. The reference points into
// moduleNames_ or to a static empty string, so copy it if it must outlive a refresh.
const std::string &NodeTree::moduleOf(const Node &n) const {
    static const std::string none;
    if (!n.t) return none;
    if (native_) {
        const int id = n.t->modid;
        if (id >= 0 && static_cast<size_t>(id) < moduleNames_.size() && !moduleNames_[id].empty())
            return moduleNames_[id];
    }
    for (int i = 0; i < n.t->number_modules; ++i) {
        int id = n.t->module_list[i];
        if (id >= 0 && static_cast<size_t>(id) < moduleNames_.size() && !moduleNames_[id].empty())
            return moduleNames_[id];
    }
    return none;
}

// An exact, case-sensitive match against the loaded modules listing this node. Pass a non-empty
// name: unused ids have empty entries in moduleNames_, which an empty name would equal.
bool NodeTree::definedIn(const Node &n, std::string_view module) const {
    if (!n.t) return false;
    for (int i = 0; i < n.t->number_modules; ++i) {
        int id = n.t->module_list[i];
        if (id >= 0 && static_cast<size_t>(id) < moduleNames_.size() && moduleNames_[id] == module) return true;
    }
    return false;
}

// Without a native tree there is no preference: the answer is false both ways, and callers fall
// back on their own order. Both handles must be non-zero.
bool NodeTree::namesBetter(TMX_NODE a, TMX_NODE b) const {
    if (!native_) return false;
    const struct tree *x = nodes_[a - 1].t, *y = nodes_[b - 1].t;
    return x && y && native_->prefer(x->modid, y->modid);
}

// With a module given, its own node wins. Failing that, a strict look-up returns 0, while a loose
// one returns the preferred node of that name from elsewhere, as for a name the module imports. A
// strict look-up without a module finds nothing.
TMX_NODE NodeTree::byName(std::string_view label, std::string_view module, bool strict) const {
    const size_t hash = NameHash(label);
    TMX_NODE first = 0;
    byName_.find(hash, [&](TMX_NODE h) {
        // One name in two places: the preferred module's node.
        if (nodes_[h - 1].name == label && (!first || namesBetter(h, first))) first = h;
        // Refusing each entry keeps the scan going, so that all nodes of this name are compared.
        return false;
    });
    if (!first || module.empty()) return strict ? 0 : first;
    TMX_NODE inModule = byName_.find(hash, [&](TMX_NODE h) {
        const Node &n = nodes_[h - 1];
        return n.name == label && definedIn(n, module);
    });
    return inModule ? inModule : (strict ? 0 : first);
}

// Finds the node for the whole OID below parent, trying same-numbered siblings in turn: if the
// first has no such descendant, the next is followed. It recurses once per arc and reads oid[0],
// so len must be at least 1.
TMX_NODE NodeTree::findByOid(TMX_NODE parent, const uint32_t *oid, size_t len) const {
    // The live nodes under parent with this sub-identifier, in sibling
    // order (two modules may give one number two names).
    TMX_NODE found[8];
    size_t count = 0;
    slots_.find(SlotHash(parent, oid[0]), [&](TMX_NODE h) {
        const Node &n = nodes_[h - 1];
        if (n.alive && n.parent == parent && n.subid == oid[0]) found[count++] = h;
        // Ends the scan once the array is full, before another entry could be written past it.
        return count == 8;
    });
    // The preferred module's name first, then sibling order: an insertion
    // sort among a handful.
    auto before = [&](TMX_NODE a, TMX_NODE b) {
        if (namesBetter(a, b)) return true;
        if (namesBetter(b, a)) return false;
        return nodes_[a - 1].name < nodes_[b - 1].name;
    };
    for (size_t i = 1; i < count; ++i)
        for (size_t j = i; j > 0 && before(found[j], found[j - 1]); --j) std::swap(found[j], found[j - 1]);
    for (size_t i = 0; i < count; ++i) {
        if (len == 1) return found[i];
        if (TMX_NODE h = findByOid(found[i], oid + 1, len - 1)) return h;
    }
    return 0;
}

// Exact match only: a walk that stops early reports fewer arcs than len and gives 0.
TMX_NODE NodeTree::byOid(const uint32_t *oid, size_t len) const {
    size_t matched = 0;
    const TMX_NODE node = deepestByOid(oid, len, matched);
    return matched == len ? node : 0;
}

// Returns the node for the longest known prefix and its length in matched. If 1.3.6.1.4.1 is known
// but nothing below it is called 9999, then 1.3.6.1.4.1.9999 gives that node with matched 6.
// Although const, it rewrites the remembered walk, so two calls on one tree must not overlap.
TMX_NODE NodeTree::deepestByOid(const uint32_t *oid, size_t len, size_t &matched) const {
    matched = 0;
    if (!oid || len == 0) return 0;
    // One walk down, where trying each prefix from the longest would walk
    // down once per prefix; it starts below the arcs it shares with the last
    // walk, whose steps each depended only on the node above and the arc.
    size_t shared = 0;
    const size_t most = std::min(len, lastArcs_.size());
    while (shared < most && lastArcs_[shared] == oid[shared]) ++shared;
    // Cuts off the part that differs; shrinking does not allocate. After 1.3.6.1.2.1, a look-up of
    // 1.3.6.1.4.1 shares four arcs and resumes below lastPath_[3].
    lastArcs_.resize(shared);
    lastPath_.resize(shared);
    TMX_NODE parent = shared ? lastPath_[shared - 1] : 0;
    matched = shared;
    for (size_t i = shared; i < len; ++i) {
        TMX_NODE only = 0;
        int live = 0;
        slots_.find(SlotHash(parent, oid[i]), [&](TMX_NODE h) {
            const Node &n = nodes_[h - 1];
            if (n.alive && n.parent == parent && n.subid == oid[i]) {
                only = h;
                ++live;
            }
            // A second live node already settles that the step is ambiguous, so the scan can stop.
            return live > 1;
        });
        if (live == 0) break;
        if (live > 1) {
            // Two names for one number: the longest prefix named below here
            // (the first name in sibling order that leads there), else the
            // deepest node reached so far.
            for (size_t k = len; k > i; --k)
                if (TMX_NODE h = findByOid(parent, oid + i, k - i)) {
                    matched = k;
                    return h;
                }
            break;
        }
        parent = only;
        matched = i + 1;
        // Stays within the room refresh() reserved, so nothing is allocated; deeper arcs are
        // walked but not remembered. Ambiguous steps never get here, as their answer depends on
        // the arcs that follow.
        if (lastArcs_.size() < std::min(lastArcs_.capacity(), lastPath_.capacity())) {
            lastArcs_.push_back(oid[i]);
            lastPath_.push_back(only);
        }
    }
    return matched ? parent : 0;
}

// Writes from the last arc back to the root, so out must have room for the node's depth. A node of
// depth 3 fills out[2], out[1], then out[0]. An unknown or dead handle writes nothing.
void NodeTree::oidOf(TMX_NODE h, uint32_t *out) const {
    const Node *n = node(h);
    if (!n) return;
    for (size_t i = n->depth; n && i-- > 0; n = node(n->parent)) out[i] = n->subid;
}

std::vector<uint32_t> NodeTree::oidOf(TMX_NODE h) const {
    const Node *n = node(h);
    if (!n) return {};
    std::vector<uint32_t> oid(n->depth);
    oidOf(h, oid.data());
    return oid;
}

// The first child, else the next sibling, else the next sibling of the nearest ancestor that has
// one. Roots are siblings too, so the walk crosses from one to the next and returns 0 after the
// last node.
TMX_NODE NodeTree::nextInPreOrder(TMX_NODE h) const {
    const Node *n = node(h);
    if (!n) return 0;
    if (n->child) return n->child;
    while (n && !n->next) n = node(n->parent);
    return n ? n->next : 0;
}

// Fills the compact description, with index objects resolved to handles. False means an unknown or
// dead handle, and out is then left untouched.
bool NodeTree::info(TMX_NODE h, NodeInfo &out) const {
    const Node *n = node(h);
    if (!n) return false;
    const struct tree *t = n->t;
    out = NodeInfo{};
    out.name = n->name;
    out.module = moduleOf(*n);
    out.oid = oidOf(h);
    out.access = AccessOf(t->access);
    out.kind = KindOf(t);
    if (out.kind == NodeKind::Scalar || out.kind == NodeKind::Column) {
        out.syntax = SyntaxOf(t->type);
        // Sizes and the unsigned syntaxes read back as the 32-bit unsigned
        // numbers the module wrote (net-snmp stores them in an int).
        const bool isSigned = out.syntax == SNMP_SYNTAX_INT;
        // A limit of 4294967295 sits in the int as -1; going through uint32_t restores it, where a
        // direct widening would turn the range 0..4294967295 into 0..-1.
        for (const struct range_list *r = t->ranges; r; r = r->next)
            out.ranges.push_back(isSigned ? NodeInfo::Range{r->low, r->high}
                                          : NodeInfo::Range{int64_t(uint32_t(r->low)), int64_t(uint32_t(r->high))});
        for (const struct enum_list *e = t->enums; e; e = e->next)
            out.enums.emplace_back(e->value, e->label ? e->label : "");
    }

    if (out.kind == NodeKind::Entry) {
        const struct tree *source = t;
        // An entry that AUGMENTS another shares that entry's index.
        for (int hops = 0; source && !source->indexes && source->augments && hops < 8; ++hops) {
            const Node *s = node(byName(source->augments, out.module, false));
            source = s ? s->t : nullptr;
        }
        if (source) {
            for (const struct index_list *il = source->indexes; il; il = il->next) {
                TMX_NODE ix = byName(il->ilabel ? il->ilabel : "", out.module, false);
                // An index name that resolves to no node is skipped, so this list can be shorter
                // than the INDEX clause; details() keeps the names instead.
                if (ix) out.indexes.push_back(ix);
                // IMPLIED can apply only to the last index object, so the flag is read there.
                if (!il->next) out.impliedLast = il->isimplied != 0;
            }
        }
    }
    return true;
}

// Fills the full description as text. An empty module selects the node's own one; a module that
// does not define the node gives false, with out already partly filled.
bool NodeTree::details(TMX_NODE h, NodeDetails &out, std::string_view module) const {
    const Node *n = node(h);
    if (!n) return false;
    out = NodeDetails{};
    out.name = n->name;
    out.oid = oidOf(h);
    out.kind = KindOf(n->t);
    out.module = moduleOf(*n);
    // The structure (kind) is the node's; the fields are the chosen module's
    // definition, empty where that module defines the node without them.
    const struct tree *t = n->t;
    if (!module.empty() && module != out.module) {
        if (!definedIn(*n, module)) return false;
        out.module = std::string(module);
        static const struct tree none = [] {
            struct tree e {};
            // Zero would be a valid index into the conventions, so the blank record needs -1 to
            // mean none.
            e.tc_index = -1;
            return e;
        }();
        // net-snmp's parser keeps one definition a node: that one.
        if (native_) {
            // Null here means the module defines the node without details, since definedIn() has
            // already passed. The blank record then keeps the preferred module's fields from
            // showing under this module's name.
            const struct tree *d = native_->definition(n->t, native_->moduleId(out.module));
            t = d ? d : &none;
        }
    }
    for (int i = 0; i < n->t->number_modules; ++i) {
        const int id = n->t->module_list[i];
        if (id >= 0 && static_cast<size_t>(id) < moduleNames_.size() && !moduleNames_[id].empty() &&
            moduleNames_[id] != out.module)
            out.otherModules.push_back(moduleNames_[id]);
    }
    if (!out.module.empty()) {
        if (native_)
            out.file = native_->moduleFile(native_->moduleId(out.module));
        else if (struct module *mp = find_module(which_module(out.module.c_str())); mp && mp->file)
            out.file = mp->file;
    }
    if (IsLeafType(t->type) && t->access != 0) {
        out.baseType = BaseTypeName(t->type);
        const char *tc = t->tc_index < 0 ? nullptr
                         : native_       ? native_->tcName(t->tc_index)
                                         : get_tc_descriptor(t->tc_index);
        // The textual convention's name goes first, so a DisplayString object shows that as syntax
        // and OCTET STRING as base type. Without a convention the two are equal.
        out.syntax = tc && *tc ? tc : out.baseType;
        out.rangesAreSizes = t->type == TYPE_OCTETSTR || t->type == TYPE_OPAQUE;
        const bool unsignedType = t->type == TYPE_COUNTER || t->type == TYPE_GAUGE || t->type == TYPE_UNSIGNED32 ||
                                  t->type == TYPE_TIMETICKS || t->type == TYPE_UINTEGER;
        for (const struct range_list *r = t->ranges; r; r = r->next) {
            // Sizes and unsigned limits get the same 32-bit reading as in info(); other types keep
            // their sign.
            if (unsignedType || out.rangesAreSizes)
                out.ranges.push_back({static_cast<uint32_t>(r->low), static_cast<uint32_t>(r->high)});
            else
                out.ranges.push_back({r->low, r->high});
        }
        for (const struct enum_list *e = t->enums; e; e = e->next)
            out.namedNumbers.push_back({e->label ? e->label : "", e->value});
        if (t->hint) out.displayHint = t->hint;
    }
    if (t->units) out.units = t->units;
    out.access = AccessText(t->access);
    out.status = StatusText(t->status);
    if (t->defaultValue) out.defaultValue = t->defaultValue;
    for (const struct index_list *il = t->indexes; il; il = il->next) {
        out.indexes.emplace_back(il->ilabel ? il->ilabel : "");
        if (!il->next) out.impliedLast = il->isimplied != 0;
    }
    if (t->augments) {
        out.augments = t->augments;
        // The entry it augments gives the index.
        const struct tree *source = t;
        for (int hops = 0; source && !source->indexes && source->augments && hops < 8; ++hops) {
            const Node *s = node(byName(source->augments, out.module, false));
            source = s ? s->t : nullptr;
        }
        // An entry with an index of its own ends the search at itself, and its names are already
        // in the list; without this test they would appear twice.
        if (source && source != t)
            for (const struct index_list *il = source->indexes; il; il = il->next) {
                out.indexes.emplace_back(il->ilabel ? il->ilabel : "");
                if (!il->next) out.impliedLast = il->isimplied != 0;
            }
    }
    // net-snmp keeps no descriptions unless told to (they would double its
    // memory), and no line numbers: both come from the file, when asked.
    if (!out.file.empty()) {
        std::string text;
        int error = 0;
        mibtext::Definition def;
        if (ReadFile(out.file, 0, text, error) && mibtext::FindDefinition(text, out.name, def)) {
            out.line = def.line;
            out.macro = def.macro;
            out.description = def.description;
            out.objects = def.objects;
            // The parsed status takes precedence; the one from the text only fills a gap.
            if (out.status.empty()) out.status = def.status;
        }
    }
    return true;
}

} // namespace nodelib
