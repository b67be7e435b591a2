#include "NativeTree.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "NetSnmpLazy.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace nodelib {
namespace {

constexpr std::string_view kAnonymous = "anonymous#";

bool IsAnonymous(const char *label) { return std::strncmp(label, kAnonymous.data(), kAnonymous.size()) == 0; }

uint64_t NameKey(std::string_view s) { return std::hash<std::string_view>()(s); }

// A LAST-UPDATED value, "YYMMDDHHMMZ" (of the 1900s) or "YYYYMMDDHHMMZ", as
// the number YYYYMMDDHHMM; 0 when it is neither.
uint64_t DateKey(std::string_view d) {
    if (!d.empty() && (d.back() == 'Z' || d.back() == 'z')) d.remove_suffix(1);
    if (d.size() != 10 && d.size() != 12) return 0;
    uint64_t v = 0;
    for (char c : d) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return d.size() == 10 ? v + 190000000000ull : v;
}

// The fields of a node record that one module's definition fills.
void CopyDetails(const struct tree *from, struct tree *to) {
    to->type = from->type;
    to->access = from->access;
    to->status = from->status;
    to->tc_index = from->tc_index;
    to->ranges = from->ranges;
    to->enums = from->enums;
    to->hint = from->hint;
    to->units = from->units;
    to->defaultValue = from->defaultValue;
    to->augments = from->augments;
    to->indexes = from->indexes;
}

void ClearDetails(struct tree *t) {
    static struct tree empty = [] {
        struct tree e {};
        e.tc_index = -1;
        return e;
    }();
    CopyDetails(&empty, t);
}

bool HasDetails(const struct tree *t) {
    return t->type || t->access || t->status || t->ranges || t->enums || t->units || t->defaultValue ||
           t->augments || t->indexes || t->hint || t->tc_index >= 0;
}

} // namespace

bool NativeTree::Module::defines(std::string_view label) const {
    return std::binary_search(otherNames.begin(), otherNames.end(), NameKey(label));
}

bool NativeTree::prefer(int a, int b) const {
    const int n = static_cast<int>(modules_.size());
    if (a < 0 || a >= n) return false;
    if (b < 0 || b >= n) return true;
    const Module &x = modules_[a], &y = modules_[b];
    if (x.v2 != y.v2) return x.v2;
    if (x.updated != y.updated) return x.updated > y.updated;
    return a < b;
}

const struct tree *NativeTree::definition(const struct tree *t, int module) const {
    if (t->modid == module) return t;
    auto it = alternatives_.find(t);
    if (it == alternatives_.end()) return nullptr;
    for (const struct tree *s = it->second; s; s = s->next_peer)
        if (s->modid == module) return s;
    return nullptr;
}

template <class Fill>
void NativeTree::addDefinition(struct tree *t, int module, bool hasDetails, Fill &&fill) {
    if (t->modid == module) return;
    auto shadow = [&](int owner) {
        auto *s = static_cast<struct tree *>(alloc(sizeof(struct tree)));
        s->label = t->label;
        s->subid = t->subid;
        s->parent = t->parent;
        s->modid = owner;
        s->number_modules = 1;
        s->module_list = &s->modid;
        s->tc_index = -1;
        auto [it, fresh] = alternatives_.try_emplace(t, s);
        if (!fresh) {
            s->next_peer = it->second;
            it->second = s;
        }
        return s;
    };
    if (prefer(module, t->modid)) {
        // The node's record takes the preferred definition; the one it held
        // moves beside it.
        if (t->modid >= 0 && HasDetails(t)) CopyDetails(t, shadow(t->modid));
        ClearDetails(t);
        t->modid = module;
        if (hasDetails) fill(t);
    } else if (hasDetails) {
        fill(shadow(module));
    }
}

void NativeTree::dropDefinition(struct tree *t, int module) noexcept {
    auto it = alternatives_.find(t);
    struct tree *own = nullptr, *best = nullptr;
    if (it != alternatives_.end()) {
        // Unchain the module's own record, and find the best one left.
        for (struct tree **link = &it->second; *link;) {
            struct tree *s = *link;
            if (s->modid == module) {
                *link = s->next_peer;
                own = s;
                continue;
            }
            if (!best || prefer(s->modid, best->modid)) best = s;
            link = &s->next_peer;
        }
    }
    (void)own;
    if (t->modid == module) {
        ClearDetails(t);
        if (best) {
            CopyDetails(best, t);
            t->modid = best->modid;
            for (struct tree **link = &it->second; *link; link = &(*link)->next_peer)
                if (*link == best) {
                    *link = best->next_peer;
                    break;
                }
        }
        // Else the modules left define it without details: the best of them.
        for (int i = 0; i < t->number_modules; ++i)
            if (!best && (t->modid == module || prefer(t->module_list[i], t->modid))) t->modid = t->module_list[i];
    }
    if (it != alternatives_.end() && !it->second) alternatives_.erase(it);
}

NativeTree::NativeTree() {
    // The three roots, defined by no module, as net-snmp sets them up.
    static const std::pair<const char *, unsigned long> kRoots[] = {{"ccitt", 0}, {"iso", 1}, {"joint-iso-ccitt", 2}};
    struct tree *previous = nullptr;
    for (const auto &r : kRoots) {
        struct tree *t = newNode(nullptr, r.first, r.second, -1);
        if (previous)
            previous->next_peer = t;
        else
            roots_ = t;
        previous = t;
    }
}

NativeTree::~NativeTree() = default;

void *NativeTree::alloc(size_t bytes) {
    bytes = (bytes + 7) & ~size_t(7);
    if (bytes > room_ - used_ || blocks_.empty()) {
        const size_t size = std::max<size_t>(bytes, 256 * 1024);
        // Owned before the list grows: a list that cannot grow would
        // otherwise leave the block to no one.
        std::unique_ptr<char[]> block(new char[size]);
        blocks_.push_back(std::move(block));
        used_ = 0;
        room_ = size;
    }
    void *p = blocks_.back().get() + used_;
    used_ += bytes;
    std::memset(p, 0, bytes);
    return p;
}

char *NativeTree::copy(std::string_view s) {
    char *p = static_cast<char *>(alloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return p;
}

size_t NativeTree::ByLabel::hash(const struct tree *t) { return hash(std::string_view(t->label)); }
size_t NativeTree::ByPlace::hash(const struct tree *t) { return hash(t->parent, t->subid); }

template <class Visit>
void NativeTree::eachChild(const struct tree *parent, unsigned long subid, Visit &&visit) const {
    children_.each(ByPlace::hash(parent, subid), [&](struct tree *c) {
        if (c->parent == parent && c->subid == subid) visit(c);
    });
}

struct tree *NativeTree::newNode(struct tree *parent, std::string_view label, unsigned long subid, int module) {
    auto *t = static_cast<struct tree *>(alloc(sizeof(struct tree)));
    t->label = copy(label);
    t->subid = subid;
    t->parent = parent;
    t->modid = module;
    t->number_modules = 1;
    t->module_list = &t->modid;
    t->tc_index = -1;
    t->reported = static_cast<int>(++created_); // creation order: see linkUnder
    if (module >= 0) modules_[module].touched = true;
    linkName(t);
    if (parent) {
        // NodeTree sorts the children, but reads the first one to tell a
        // table: that one is the oldest, as in net-snmp's lists (which put a
        // node before an older one of the same number, else last), and the
        // rest go in anywhere.
        struct tree *head = parent->child_list;
        if (!head || head->subid == subid) {
            t->next_peer = head;
            parent->child_list = t;
        } else {
            t->next_peer = head->next_peer;
            head->next_peer = t;
        }
        children_.insert(t);
    }
    return t;
}

int NativeTree::moduleId(const std::string &name) const {
    auto it = moduleIds_.find(name);
    return it == moduleIds_.end() ? -1 : it->second;
}

const std::string &NativeTree::moduleFile(int id) const {
    static const std::string none;
    return id >= 0 && static_cast<size_t>(id) < modules_.size() ? modules_[id].file : none;
}

const char *NativeTree::tcName(int index) const {
    return index >= 0 && static_cast<size_t>(index) < tcs_.size() ? tcs_[index].name : nullptr;
}

struct tree **NativeTree::nameSlot(std::string_view label) const {
    return const_cast<NodeSlots<ByLabel> &>(names_).find(ByLabel::hash(label),
                                                          [&](const struct tree *t) {
        return !label.empty() && t->label[0] == label[0] && label == t->label;
    });
}

void NativeTree::linkName(struct tree *t) {
    if (struct tree **head = nameSlot(t->label)) {
        t->next = *head;
        *head = t;
    } else {
        names_.insert(t);
    }
}

struct tree *NativeTree::findNode(std::string_view label, int module) const {
    struct tree **head = nameSlot(label);
    if (!head) return nullptr;
    for (struct tree *t = *head; t; t = t->next) {
        if (module < 0) return t;
        for (int i = 0; i < t->number_modules; ++i)
            if (t->module_list[i] == module) return t;
    }
    return nullptr;
}

int NativeTree::findTc(std::string_view name, int module, const std::vector<Import> &imports) const {
    // An imported name is looked up in the module it comes from.
    for (const auto &im : imports)
        if (im.label == name) {
            module = im.module;
            break;
        }
    int found = -1;
    auto range = tcByName_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        const Tc &tc = tcs_[it->second];
        if (tc.module >= -1 && (tc.module == module || module == -1) && (found < 0 || it->second < found))
            found = it->second;
    }
    return found;
}

void NativeTree::addModuleTo(struct tree *t, int module) {
    modules_[module].touched = true;
    for (int i = 0; i < t->number_modules; ++i)
        if (t->module_list[i] == module) return;
    int *list = static_cast<int *>(alloc(sizeof(int) * (t->number_modules + 1)));
    std::memcpy(list, t->module_list, sizeof(int) * t->number_modules);
    list[t->number_modules] = module;
    t->module_list = list;
    ++t->number_modules;
}

void NativeTree::unlinkName(struct tree *t) {
    struct tree **head = nameSlot(t->label);
    if (!head) return;
    if (*head == t) {
        if (t->next)
            *head = t->next;
        else
            names_.erase(t);
    } else {
        for (struct tree *p = *head; p; p = p->next)
            if (p->next == t) {
                p->next = t->next;
                break;
            }
    }
    t->next = nullptr;
}

void NativeTree::relabel(struct tree *t, std::string_view label) {
    unlinkName(t);
    t->label = copy(label);
    linkName(t);
}

bool NativeTree::add(const std::string &name, const std::string &file, const smi::Module &m,
                     const std::vector<Import> &imports, uint32_t &line, std::string &error) {
    const int id = static_cast<int>(modules_.size());
    Module record{name, file, true, false, m.v2, DateKey(m.lastUpdated), {}};
    record.otherNames.reserve(m.otherNames.size());
    for (auto n : m.otherNames) record.otherNames.push_back(NameKey(n));
    std::sort(record.otherNames.begin(), record.otherNames.end());
    modules_.push_back(std::move(record));
    try {
        moduleIds_[name] = id;
    } catch (...) {
        modules_.pop_back();
        throw;
    }
    try {
        return addAs(id, name, m, imports, line, error);
    } catch (...) {
        unload(name); // what ran out of memory half-way leaves nothing behind
        throw;
    }
}

bool NativeTree::addAs(int id, const std::string &name, const smi::Module &m, const std::vector<Import> &imports,
                       uint32_t &line, std::string &error) {
    auto fail = [&](uint32_t at, std::string why) {
        line = at;
        error = std::move(why);
        unload(name);
        return false;
    };

    // Each imported name must be defined where the module says it is: a
    // name taken from the wrong module would leave the syntax that uses it
    // unknown, or hang a node in the wrong place.
    for (const auto &im : imports) {
        if (im.module < 0 || smi::IsBuiltInName(im.label) || findNode(im.label, im.module)) continue;
        bool found = modules_[im.module].defines(im.label);
        auto range = tcByName_.equal_range(im.label);
        for (auto it = range.first; it != range.second && !found; ++it) found = tcs_[it->second].module == im.module;
        if (!found)
            return fail(im.line, "imports " + std::string(im.label) + " from " + modules_[im.module].name +
                                     ", which does not define it");
    }

    auto ranges = [&](const std::vector<smi::Range> &in) {
        struct range_list *head = nullptr, **tail = &head;
        for (const auto &r : in) {
            auto *p = static_cast<struct range_list *>(alloc(sizeof(struct range_list)));
            p->low = static_cast<int>(r.low);
            p->high = static_cast<int>(r.high);
            *tail = p;
            tail = &p->next;
        }
        return head;
    };
    auto enums = [&](const std::vector<smi::NamedNumber> &in) {
        struct enum_list *head = nullptr, **tail = &head;
        for (const auto &e : in) {
            auto *p = static_cast<struct enum_list *>(alloc(sizeof(struct enum_list)));
            p->value = static_cast<int>(e.value);
            p->label = copy(e.name);
            *tail = p;
            tail = &p->next;
        }
        return head;
    };

    // Conventions and the syntaxes that use them, in the order of the text:
    // a convention is known from its definition on, as net-snmp knows it.
    auto addTc = [&](const smi::TypeDef &td) {
        int type = td.type.base;
        if (type < 0) {
            int tc = findTc(td.type.name, id, imports);
            if (tc < 0) {
                line = td.line;
                error = "textual convention " + std::string(td.name) + " maps to no known type (" +
                        std::string(td.type.name) + ")";
                return false;
            }
            type = tcs_[tc].type;
        }
        auto range = tcByName_.equal_range(td.name);
        for (auto it = range.first; it != range.second; ++it)
            if (tcs_[it->second].module == id) {
                line = td.line;
                error = "duplicate TEXTUAL-CONVENTION " + std::string(td.name);
                return false;
            }
        Tc tc{copy(td.name),
              id,
              type,
              ranges(td.type.ranges),
              enums(td.type.enums),
              td.hint.empty() ? nullptr : copy(td.hint)};
        tcs_.push_back(tc);
        tcByName_.emplace(std::string_view(tc.name), static_cast<int>(tcs_.size() - 1));
        return true;
    };
    struct Resolved {
        int type = TYPE_OTHER;
        int tc = -1;
        struct range_list *ranges = nullptr;
        struct enum_list *enums = nullptr;
        const char *hint = nullptr;
    };
    std::vector<Resolved> resolved(m.defs.size());
    size_t typesDone = 0;
    for (size_t di = 0; di < m.defs.size(); ++di) {
        const smi::Def &d = m.defs[di];
        for (; typesDone < d.typesBefore && typesDone < m.types.size(); ++typesDone)
            if (!addTc(m.types[typesDone])) return fail(line, error);
        Resolved &r = resolved[di];
        r.type = d.nodeType;
        if (!d.hasSyntax) continue;
        const smi::TypeRef &s = d.syntax;
        if (s.base >= 0) {
            r.type = s.base;
        } else if ((r.tc = findTc(s.name, id, imports)) >= 0) {
            const Tc &c = tcs_[r.tc];
            r.type = c.type;
            r.ranges = c.ranges;
            r.enums = c.enums;
            r.hint = c.hint;
        } else {
            r.type = TYPE_OTHER;
        }
        if (!s.ranges.empty()) r.ranges = ranges(s.ranges);
        if (!s.enums.empty()) r.enums = enums(s.enums);
    }
    for (; typesDone < m.types.size(); ++typesDone)
        if (!addTc(m.types[typesDone])) return fail(line, error);

    // The links waiting for their parent, by the parent's name.
    std::unordered_map<std::string_view, std::vector<int>> pending;
    pending.reserve(m.links.size());
    for (size_t i = 0; i < m.links.size(); ++i) pending[m.links[i].parent].push_back(static_cast<int>(i));

    auto fillDetails = [&](struct tree *t, int di) {
        const smi::Def &d = m.defs[di];
        const Resolved &r = resolved[di];
        t->type = r.type;
        t->access = d.access;
        t->status = d.status;
        t->tc_index = r.tc;
        t->ranges = r.ranges;
        t->enums = r.enums;
        t->hint = const_cast<char *>(r.hint);
        if (!d.units.empty()) t->units = copy(d.units);
        if (!d.defaultValue.empty()) t->defaultValue = copy(d.defaultValue);
        if (!d.augments.empty()) t->augments = copy(d.augments);
        struct index_list **tail = &t->indexes;
        for (const auto &ix : d.indexes) {
            auto *p = static_cast<struct index_list *>(alloc(sizeof(struct index_list)));
            p->ilabel = copy(ix.first);
            p->isimplied = ix.second ? 1 : 0;
            *tail = p;
            tail = &p->next;
        }
    };

    // Hangs everything waiting for the name under node (and so on below).
    struct Work {
        struct tree *node;
        std::string_view name; // the name the waiting links use for it
    };
    std::vector<Work> work;
    auto linkUnder = [&](struct tree *start) {
        work.push_back({start, std::string_view(start->label)});
        while (!work.empty()) {
            Work w = work.back();
            work.pop_back();
            auto it = pending.find(w.name);
            if (it == pending.end()) continue;
            std::vector<int> links = std::move(it->second);
            pending.erase(it);
            // net-snmp hangs children under the oldest of the nodes that
            // share this one's number under its parent, whichever of them the
            // text names; we do the same so the trees come out alike.
            struct tree *xroot = w.node;
            if (xroot->parent)
                eachChild(xroot->parent, xroot->subid, [&](struct tree *p) {
                    if (p->reported < xroot->reported) xroot = p;
                });
            // Last defined first, the order in which net-snmp meets them.
            for (auto li_it = links.rbegin(); li_it != links.rend(); ++li_it) {
                const smi::Link &l = m.links[*li_it];
                struct tree *parent = xroot;
                unsigned long subid = l.subid;
                if (l.sameAsParent) {
                    subid = parent->subid;
                    parent = parent->parent;
                    if (!parent) return fail(l.line, "cannot place " + std::string(l.label) + " beside a root");
                }
                // Only the newest node of that number is compared, as net-snmp
                // does: it is first in its list of children.
                struct tree *newest = nullptr;
                eachChild(parent, subid, [&](struct tree *c) {
                    if (!newest || c->reported > newest->reported) newest = c;
                });
                struct tree *same = nullptr, *anonymous = nullptr;
                if (newest && l.label == newest->label)
                    same = newest;
                else if (newest && (IsAnonymous(newest->label) || l.label.substr(0, 10) == kAnonymous))
                    anonymous = newest;
                if (same) {
                    addModuleTo(same, id);
                    addDefinition(same, id, l.def >= 0, [&](struct tree *into) { fillDetails(into, l.def); });
                    work.push_back({same, l.label});
                    continue;
                }
                if (anonymous && l.label.substr(0, 10) == kAnonymous) {
                    // An unnamed node where a node is already: they are one,
                    // and that node keeps its modules.
                    work.push_back({anonymous, l.label});
                    continue;
                }
                if (anonymous) {
                    // A name for the unnamed node already there.
                    // It takes this module as its own, as net-snmp's merge does:
                    // a node of one module changes module, a list stays.
                    relabel(anonymous, l.label);
                    anonymous->modid = id;
                    modules_[id].touched = true;
                    if (l.def >= 0) fillDetails(anonymous, l.def);
                    work.push_back({anonymous, l.label});
                    continue;
                }
                size_t depth = 1;
                for (const struct tree *p = parent; p; p = p->parent) ++depth;
                if (depth > smi::kMaxOidLength) {
                    if (l.label.substr(0, kAnonymous.size()) == kAnonymous)
                        return fail(l.line, "an OID value on this line has more than " +
                                                std::to_string(smi::kMaxOidLength) + " sub-identifiers");
                    return fail(l.line, "the OID of " + std::string(l.label) + " has " + std::to_string(depth) +
                                            " sub-identifiers; at most " + std::to_string(smi::kMaxOidLength) +
                                            " are allowed");
                }
                struct tree *t = newNode(parent, l.label, subid, id);
                if (l.def >= 0) fillDetails(t, l.def);
                work.push_back({t, l.label});
            }
        }
        return true;
    };

    for (const auto &im : imports) {
        if (pending.empty()) break;
        if (findTc(im.label, im.module, imports) >= 0 || im.module < 0) continue;
        if (pending.find(im.label) == pending.end()) continue;
        if (struct tree *t = findNode(im.label, im.module))
            if (!linkUnder(t)) return false;
    }
    for (struct tree *r = roots_; r && !pending.empty(); r = r->next_peer)
        if (!linkUnder(r)) return false;
    if (!pending.empty()) {
        // The first such definition in the text.
        const smi::Link *first = nullptr;
        for (const auto &p : pending)
            for (int li : p.second)
                if (!first || m.links[li].line < first->line) first = &m.links[li];
        // Most often the parent is an import its module does not define (a
        // misspelt name, another version of that module): say which.
        std::string why;
        for (const auto &im : imports)
            if (im.label == first->parent) {
                why = ": " + std::string(im.label) +
                      (im.module >= 0 ? " is not defined by " + std::string(im.from)
                                      : " is imported from " + std::string(im.from) + ", which is not loaded");
                break;
            }
        if (why.empty()) why = ": " + std::string(first->parent) + " is neither defined nor imported by " + name;
        return fail(first->line, "no parent for " + std::string(first->label) + " ::= { " + std::string(first->parent) +
                                     " " + std::to_string(first->subid) + " }" + why);
    }
    return true;
}

void NativeTree::unload(const std::string &name) noexcept {
    const int id = moduleId(name);
    if (id < 0) return;
    moduleIds_.erase(name);
    modules_[id].alive = false;
    for (auto &tc : tcs_)
        if (tc.module == id) {
            tc.module = -2; // never found again
        }
    // Post-order along the parent links, without allocating (this runs to
    // undo a load that ran out of memory): a node goes when no module
    // defines it and it has no children left.
    for (struct tree *r = roots_; r && modules_[id].touched; r = r->next_peer) {
        struct tree *t = r;
        while (t->child_list) t = t->child_list;
        for (;;) {
            // Its children are done: drop the ones that went.
            struct tree **link = &t->child_list;
            while (*link) {
                struct tree *c = *link;
                if (c->number_modules == 0 && !c->child_list) {
                    *link = c->next_peer;
                    alternatives_.erase(c);
                    children_.erase(c);
                    unlinkName(c);
                } else {
                    link = &c->next_peer;
                }
            }
            if (t == r) break;
            int kept = 0;
            for (int i = 0; i < t->number_modules; ++i)
                if (t->module_list[i] != id) t->module_list[kept++] = t->module_list[i];
            const bool had = kept != t->number_modules;
            t->number_modules = kept;
            if (had && kept > 0) {
                dropDefinition(t, id);
            } else if (had) {
                // Left as an ancestor of other modules' nodes: no definition.
                ClearDetails(t);
                alternatives_.erase(t);
            }
            if (t->next_peer) {
                t = t->next_peer;
                while (t->child_list) t = t->child_list;
            } else {
                t = t->parent;
            }
        }
    }
}

} // namespace nodelib
