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

} // namespace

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
    auto [it, fresh] = names_.try_emplace(std::string_view(t->label), t);
    if (!fresh) {
        t->next = it->second;
        it->second = t;
    }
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
        children_.emplace(ChildKey{parent, subid}, t);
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

struct tree *NativeTree::findNode(std::string_view label, int module) const {
    auto it = names_.find(label);
    if (it == names_.end()) return nullptr;
    for (struct tree *t = it->second; t; t = t->next) {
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
    for (int i = 0; i < t->number_modules; ++i)
        if (t->module_list[i] == module) return;
    int *list = static_cast<int *>(alloc(sizeof(int) * (t->number_modules + 1)));
    std::memcpy(list, t->module_list, sizeof(int) * t->number_modules);
    list[t->number_modules] = module;
    t->module_list = list;
    ++t->number_modules;
}

void NativeTree::unlinkName(struct tree *t) {
    auto it = names_.find(std::string_view(t->label));
    if (it == names_.end()) return;
    if (it->second == t) {
        if (t->next)
            it->second = t->next;
        else
            names_.erase(it);
    } else {
        for (struct tree *p = it->second; p; p = p->next)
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
    auto [it, fresh] = names_.try_emplace(std::string_view(t->label), t);
    if (!fresh) {
        t->next = it->second;
        it->second = t;
    }
}

bool NativeTree::add(const std::string &name, const std::string &file, const smi::Module &m,
                     const std::vector<Import> &imports, uint32_t &line, std::string &error) {
    const int id = static_cast<int>(modules_.size());
    modules_.push_back({name, file, true});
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
            if (xroot->parent) {
                auto peers = children_.equal_range({xroot->parent, xroot->subid});
                for (auto p = peers.first; p != peers.second; ++p)
                    if (p->second->reported < xroot->reported) xroot = p->second;
            }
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
                auto range = children_.equal_range({parent, subid});
                for (auto c = range.first; c != range.second; ++c)
                    if (!newest || c->second->reported > newest->reported) newest = c->second;
                struct tree *same = nullptr, *anonymous = nullptr;
                if (newest && l.label == newest->label)
                    same = newest;
                else if (newest && (IsAnonymous(newest->label) || l.label.substr(0, 10) == kAnonymous))
                    anonymous = newest;
                if (same) {
                    addModuleTo(same, id);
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
                    if (l.def >= 0) fillDetails(anonymous, l.def);
                    work.push_back({anonymous, l.label});
                    continue;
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
    for (struct tree *r = roots_; r; r = r->next_peer) {
        struct tree *t = r;
        while (t->child_list) t = t->child_list;
        for (;;) {
            // Its children are done: drop the ones that went.
            struct tree **link = &t->child_list;
            while (*link) {
                struct tree *c = *link;
                if (c->number_modules == 0 && !c->child_list) {
                    *link = c->next_peer;
                    auto range = children_.equal_range({t, c->subid});
                    for (auto it = range.first; it != range.second; ++it)
                        if (it->second == c) {
                            children_.erase(it);
                            break;
                        }
                    unlinkName(c);
                } else {
                    link = &c->next_peer;
                }
            }
            if (t == r) break;
            int kept = 0;
            for (int i = 0; i < t->number_modules; ++i)
                if (t->module_list[i] != id) t->module_list[kept++] = t->module_list[i];
            t->number_modules = kept;
            if (kept > 0 && t->modid == id) t->modid = t->module_list[0];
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
