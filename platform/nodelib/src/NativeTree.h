// The node tree built by our own parser (SmiParser), in net-snmp's node
// record layout so that NodeTree reads either tree the same way. Nodes are
// linked as net-snmp links them: a module's nodes hang under the nodes it
// imports (or the three roots), a node met again with the same name and
// number under the same parent is one node listing both modules, and an
// unnamed intermediate node merges with a named one at its place. Children
// and names are found through hash tables, so wide and deep trees cost
// linear time.
#pragma once

#include "SmiParser.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct tree;
struct range_list;
struct enum_list;

namespace nodelib {

// A hash set of node records keyed by what Key derives from a record (its
// label, or its parent and number): one pointer a slot, where a node-based
// map would spend a heap block and a bucket on each entry. Linear probing;
// erasing shifts the entries after it back, so it never allocates.
template <class Key>
class NodeSlots {
public:
    // The slot of the first entry with this hash for which match holds, or
    // null; a caller may overwrite it with an entry of the same key.
    template <class Match>
    struct tree **find(size_t hash, Match &&match) {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i]; i = (i + 1) & mask)
            if (match(slots_[i])) return &slots_[i];
        return nullptr;
    }
    // Calls visit for every entry with this hash (and others that share its
    // probe run: visit checks the key).
    template <class Visit>
    void each(size_t hash, Visit &&visit) const {
        if (slots_.empty()) return;
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i]; i = (i + 1) & mask) visit(slots_[i]);
    }
    void insert(struct tree *t) {
        if ((count_ + 1) * 4 > slots_.size() * 3) grow();
        place(t);
        ++count_;
    }
    // Removes exactly t, found through its key.
    void erase(struct tree *t) noexcept {
        if (slots_.empty()) return;
        const size_t mask = slots_.size() - 1;
        size_t i = Key::hash(t) & mask;
        while (slots_[i] && slots_[i] != t) i = (i + 1) & mask;
        if (!slots_[i]) return;
        slots_[i] = nullptr;
        --count_;
        // Entries after the hole that probed past it move back into it.
        for (size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
            const size_t home = Key::hash(slots_[j]) & mask;
            const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            slots_[j] = nullptr;
            i = j;
        }
    }

private:
    void place(struct tree *t) {
        const size_t mask = slots_.size() - 1;
        size_t i = Key::hash(t) & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = t;
    }
    void grow() {
        std::vector<struct tree *> old(slots_.empty() ? 1024 : slots_.size() * 2, nullptr);
        old.swap(slots_);
        for (struct tree *t : old)
            if (t) place(t);
    }
    std::vector<struct tree *> slots_;
    size_t count_ = 0;
};

class NativeTree {
public:
    NativeTree();
    ~NativeTree();
    NativeTree(const NativeTree &) = delete;
    NativeTree &operator=(const NativeTree &) = delete;

    struct tree *head() const {
        return roots_;
    }
    // The id of a loaded module, -1 when none.
    int moduleId(const std::string &name) const;
    const std::string &moduleFile(int id) const;
    const char *tcName(int index) const;

    struct Import {
        std::string_view label;
        int module = -1; // where it is imported from; -1 when that module is not loaded
        uint32_t line = 0; // of the module's FROM
        std::string_view from; // that module's name as the text gives it
    };
    // Adds a parsed module. On failure nothing of it stays, and line (0 when
    // unknown) and error say why.
    bool add(const std::string &name, const std::string &file, const smi::Module &m, const std::vector<Import> &imports,
             uint32_t &line, std::string &error);
    // Drops a module's nodes (those no other module defines) and conventions.
    // Allocates nothing.
    void unload(const std::string &name) noexcept;

    // Several modules may define one node (a newer module restating an older
    // one's objects). Each keeps its own definition; the node's own record
    // holds the one of the preferred module, t->modid. The rule: an SMIv2
    // module before an SMIv1 one, then the most recent LAST-UPDATED, then the
    // one loaded first.
    bool prefer(int a, int b) const;
    // The record with module's definition of t: t itself, a record kept
    // beside it, or null when module defines t without details (or not at all).
    const struct tree *definition(const struct tree *t, int module) const;

private:
    struct Tc {
        const char *name;
        int module;
        int type;
        struct range_list *ranges;
        struct enum_list *enums;
        const char *hint;
    };
    // The keys of the two tables: a record's label, a record's parent and
    // number.
    struct ByLabel {
        static size_t hash(std::string_view label) { return std::hash<std::string_view>()(label); }
        static size_t hash(const struct tree *t);
    };
    struct ByPlace {
        static size_t hash(const struct tree *parent, unsigned long subid) {
            uint64_t x = reinterpret_cast<uintptr_t>(parent) * 0x9E3779B97F4A7C15ull ^ subid;
            x *= 0xBF58476D1CE4E5B9ull;
            return static_cast<size_t>(x ^ (x >> 31));
        }
        static size_t hash(const struct tree *t);
    };
    // The children of parent numbered subid, oldest first.
    template <class Visit>
    void eachChild(const struct tree *parent, unsigned long subid, Visit &&visit) const;

    bool addAs(int id, const std::string &name, const smi::Module &m, const std::vector<Import> &imports,
               uint32_t &line, std::string &error);
    void *alloc(size_t bytes);
    char *copy(std::string_view s);
    struct tree *newNode(struct tree *parent, std::string_view label, unsigned long subid, int module);
    struct tree *findNode(std::string_view label, int module) const;
    // The slot of the newest record called label, null when none.
    struct tree **nameSlot(std::string_view label) const;
    void linkName(struct tree *t);
    int findTc(std::string_view name, int module, const std::vector<Import> &imports) const;
    void addModuleTo(struct tree *t, int module);
    // Records module's definition of t, filled by fill (which may be empty).
    template <class Fill>
    void addDefinition(struct tree *t, int module, bool hasDetails, Fill &&fill);
    void dropDefinition(struct tree *t, int module) noexcept;
    void relabel(struct tree *t, std::string_view label);
    void unlinkName(struct tree *t);

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0, room_ = 0;
    unsigned created_ = 0;
    struct tree *roots_ = nullptr;
    NodeSlots<ByLabel> names_;    // the newest record of each label, chained through tree::next
    NodeSlots<ByPlace> children_; // every record under a parent
    std::vector<Tc> tcs_;
    std::unordered_multimap<std::string_view, int> tcByName_;
    struct Module {
        std::string name, file;
        bool alive = true;
        bool touched = false; // has placed or claimed a node: unloading walks the tree
        bool v2 = false;
        uint64_t updated = 0;              // LAST-UPDATED as YYYYMMDDHHMM, 0 without one
        std::vector<uint64_t> otherNames;  // hashes of its names that are no node or convention, sorted
        bool defines(std::string_view label) const;
    };
    // Definitions of other modules than the node's preferred one, chained
    // through tree::next_peer.
    std::unordered_map<const struct tree *, struct tree *> alternatives_;
    std::vector<Module> modules_;
    std::unordered_map<std::string, int> moduleIds_;
};

} // namespace nodelib
