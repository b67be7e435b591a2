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
        std::string_view from; // that module's name as the text gives it
    };
    // Adds a parsed module. On failure nothing of it stays, and line (0 when
    // unknown) and error say why.
    bool add(const std::string &name, const std::string &file, const smi::Module &m, const std::vector<Import> &imports,
             uint32_t &line, std::string &error);
    // Drops a module's nodes (those no other module defines) and conventions.
    // Allocates nothing.
    void unload(const std::string &name) noexcept;

private:
    struct Tc {
        const char *name;
        int module;
        int type;
        struct range_list *ranges;
        struct enum_list *enums;
        const char *hint;
    };
    struct ChildKey {
        const struct tree *parent;
        unsigned long subid;
        bool operator==(const ChildKey &o) const { return parent == o.parent && subid == o.subid; }
    };
    struct ChildHash {
        size_t operator()(const ChildKey &k) const {
            uint64_t x = reinterpret_cast<uintptr_t>(k.parent) * 0x9E3779B97F4A7C15ull ^ k.subid;
            x *= 0xBF58476D1CE4E5B9ull;
            return static_cast<size_t>(x ^ (x >> 31));
        }
    };

    bool addAs(int id, const std::string &name, const smi::Module &m, const std::vector<Import> &imports,
               uint32_t &line, std::string &error);
    void *alloc(size_t bytes);
    char *copy(std::string_view s);
    struct tree *newNode(struct tree *parent, std::string_view label, unsigned long subid, int module);
    struct tree *findNode(std::string_view label, int module) const;
    int findTc(std::string_view name, int module, const std::vector<Import> &imports) const;
    void addModuleTo(struct tree *t, int module);
    void relabel(struct tree *t, std::string_view label);
    void unlinkName(struct tree *t);

    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0, room_ = 0;
    unsigned created_ = 0;
    struct tree *roots_ = nullptr;
    std::unordered_map<std::string_view, struct tree *> names_; // chained through tree::next
    std::unordered_multimap<ChildKey, struct tree *, ChildHash> children_;
    std::vector<Tc> tcs_;
    std::unordered_multimap<std::string_view, int> tcByName_;
    struct Module {
        std::string name, file;
        bool alive = true;
    };
    std::vector<Module> modules_;
    std::unordered_map<std::string, int> moduleIds_;
};

} // namespace nodelib
