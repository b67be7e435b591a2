// libnodelib on net-snmp's MIB parser.
//
// net-snmp finds and parses the module texts; we keep our own copy of the
// node tree (sorted children, stable handles, only the nodes of the modules
// loaded through us) so that callers never hold pointers into net-snmp's
// structures and a later load can not invalidate what they hold.
//
// net-snmp's MIB code is neither thread-safe nor quiet, so every entry point
// takes one lock and every message net-snmp logs is captured, never printed.

#include "nodelib.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "MibText.h"

namespace {

std::mutex g_mutex;

// ---------------------------------------------------------------------------
// Logging: net-snmp writes to stderr unless a handler is registered. Ours
// collects the messages of the load in progress and drops everything else.

thread_local std::vector<std::string> *t_capture = nullptr;

int LogCallback(int, int, void *serverArg, void *) {
    auto *msg = static_cast<struct snmp_log_message *>(serverArg);
    if (t_capture && msg && msg->msg) t_capture->emplace_back(msg->msg);
    return 0;
}

bool g_netsnmpReady = false;
bool g_logHandlerInstalled = false;

void EnsureNetsnmp() {
    if (!g_logHandlerInstalled) {
        g_logHandlerInstalled = true;
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_DEBUG);
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, LogCallback, nullptr);
    }
    if (g_netsnmpReady) return;
    g_netsnmpReady = true;
    // Errors are reported (to our handler) so that a failed parse can be
    // told in words; warnings only repeat what the errors say.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 1);
    netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_WARNINGS, 0);
    // Builds the three root nodes only; unlike init_mib() it neither reads
    // MIBDIRS/MIBS nor loads a default module list.
    netsnmp_init_mib_internals();
}

// ---------------------------------------------------------------------------
// Where modules are found.

std::vector<std::string> SearchDirs() {
    std::vector<std::string> dirs;
    if (const char *env = getenv("MIBDIRS")) {
        std::string all(env);
        size_t pos = 0;
        while (pos <= all.size()) {
            size_t end = all.find(':', pos);
            if (end == std::string::npos) end = all.size();
            std::string d = all.substr(pos, end - pos);
            // net-snmp's "+dir" means "in addition to the defaults", which
            // is what every entry here is anyway.
            if (!d.empty() && d[0] == '+') d.erase(0, 1);
            if (!d.empty()) dirs.push_back(d);
            pos = end + 1;
        }
    }
    if (const char *home = getenv("HOME"); home && *home) dirs.push_back(std::string(home) + "/.snmp/mibs");
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string p(exe);
        size_t slash = p.rfind('/');
        if (slash != std::string::npos) {
            // A build tree keeps them beside bin/, an installed tree (any
            // prefix) under share/.
            dirs.push_back(p.substr(0, slash) + "/../mibs");
            dirs.push_back(p.substr(0, slash) + "/../share/kestrix/mibs");
        }
    }
    for (const char *d : {"/usr/share/snmp/mibs", "/usr/share/snmp/mibs/ietf", "/usr/share/snmp/mibs/iana",
                          "/usr/share/mibs/ietf", "/usr/share/mibs/iana"})
        dirs.emplace_back(d);
    return dirs;
}

struct DirIndex {
    struct timespec mtime {};
    std::map<std::string, std::string> modules; // module name -> file
};
std::map<std::string, DirIndex> g_dirIndex;

// Reads up to limit bytes of a file (all of it when limit is 0); false when
// it cannot be read. Plain POSIX calls: iostreams would drag in the locale
// machinery on every load.
bool ReadFile(const std::string &path, size_t limit, std::string &out, int &error) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    char buf[16384];
    for (;;) {
        size_t want = sizeof buf;
        if (limit && limit - out.size() < want) want = limit - out.size();
        if (want == 0) break;
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Reads the module name at the head of a file, "" when it is no module.
std::string ModuleNameOfFile(const std::string &path) {
    // The head nearly always sits in the first few KiB; a long comment block
    // before it is read on, up to 64 KiB.
    std::string head;
    int error = 0;
    for (size_t want : {size_t(4096), size_t(65536)}) {
        if (!ReadFile(path, want, head, error)) return {};
        std::string name = mibtext::ModuleNameOf(head);
        if (!name.empty() || head.size() < want) return name;
    }
    return {};
}

const DirIndex *IndexOf(const std::string &dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        g_dirIndex.erase(dir);
        return nullptr;
    }
    auto it = g_dirIndex.find(dir);
    if (it != g_dirIndex.end() && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return &it->second;
    DirIndex idx;
    idx.mtime = st.st_mtim;
    if (DIR *d = opendir(dir.c_str())) {
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.empty() || name[0] == '.' || name[0] == '#' || name.back() == '~' || name.back() == '#') continue;
            names.push_back(name);
        }
        closedir(d);
        // Sorted so that two files naming the same module resolve the same
        // way on every run.
        std::sort(names.begin(), names.end());
        for (const auto &name : names) {
            std::string path = dir + "/" + name;
            struct stat fst {};
            if (stat(path.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
            std::string module = ModuleNameOfFile(path);
            if (!module.empty()) idx.modules.emplace(module, path);
        }
    }
    auto &slot = g_dirIndex[dir];
    slot = std::move(idx);
    return &slot;
}

std::string FindModuleFile(const std::string &module, const std::vector<std::string> &dirs) {
    for (const auto &dir : dirs) {
        const DirIndex *idx = IndexOf(dir);
        if (!idx) continue;
        auto it = idx->modules.find(module);
        if (it != idx->modules.end()) return it->second;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Loaded modules and our copy of the node tree.

std::vector<std::string> g_loaded; // in load order
std::set<std::string> g_loadedSet;
std::string g_lastError;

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
    std::vector<std::pair<int, int>> ranges; // as net-snmp keeps them: int, also for unsigned syntaxes
    std::vector<std::pair<int, std::string>> enums;
};

std::vector<Node> g_nodes;                               // handle - 1
std::unordered_map<std::string, TMX_NODE> g_keyToHandle; // parent:subid:label
std::unordered_map<std::string, std::vector<TMX_NODE>> g_byName;
std::map<std::vector<uint32_t>, TMX_NODE> g_byOid;
TMX_NODE g_firstRoot = 0;
bool g_dirty = true;

Node *NodeOf(TMX_NODE h) {
    if (h == 0 || h > g_nodes.size() || !g_nodes[h - 1].alive) return nullptr;
    return &g_nodes[h - 1];
}

void Rebuild() {
    if (!g_dirty) return;
    g_dirty = false;
    for (auto &n : g_nodes) n = Node{};
    g_byName.clear();
    g_byOid.clear();
    g_firstRoot = 0;
    if (g_loaded.empty() || !g_netsnmpReady) return;

    std::set<int> modids;
    std::map<int, std::string> modName;
    for (const auto &m : g_loaded) {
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
        auto it = g_keyToHandle.find(key);
        if (it != g_keyToHandle.end()) return it->second;
        g_nodes.emplace_back();
        auto h = static_cast<TMX_NODE>(g_nodes.size());
        g_keyToHandle.emplace(std::move(key), h);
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
            Node &n = g_nodes[hs[i] - 1];
            n.alive = true;
            n.parent = parent;
            n.next = i + 1 < kids.size() ? hs[i + 1] : 0;
        }
        if (parent)
            g_nodes[parent - 1].child = hs.empty() ? 0 : hs[0];
        else
            g_firstRoot = hs.empty() ? 0 : hs[0];
        for (size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], hs[i]});
    };
    pushLevel(sortedKids(get_tree_head()), 0);
    std::vector<TMX_NODE> order;
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        TMX_NODE h = it.handle;
        Node &n = g_nodes[h - 1];
        struct tree *t = it.t;
        n.name = t->label ? t->label : "";
        for (int i = 0; i < t->number_modules; ++i) {
            auto m = modName.find(t->module_list[i]);
            if (m != modName.end()) n.modules.push_back(m->second);
        }
        if (n.parent) n.oid = g_nodes[n.parent - 1].oid;
        n.oid.push_back(static_cast<uint32_t>(t->subid));
        n.type = t->type;
        n.access = t->access;
        for (struct index_list *il = t->indexes; il; il = il->next)
            n.indexes.emplace_back(il->ilabel ? il->ilabel : "", il->isimplied != 0);
        n.augments = t->augments ? t->augments : "";
        for (struct range_list *r = t->ranges; r; r = r->next) n.ranges.emplace_back(r->low, r->high);
        for (struct enum_list *e = t->enums; e; e = e->next) n.enums.emplace_back(e->value, e->label ? e->label : "");
        order.push_back(h);
        pushLevel(sortedKids(t->child_list), h);
    }
    for (TMX_NODE h : order) {
        Node &n = g_nodes[h - 1];
        g_byName[n.name].push_back(h);
        g_byOid.emplace(n.oid, h); // the first in order wins for equal OIDs
    }
}

void DropState() {
    g_loaded.clear();
    g_loadedSet.clear();
    g_nodes.clear();
    g_keyToHandle.clear();
    g_byName.clear();
    g_byOid.clear();
    g_firstRoot = 0;
    g_dirty = true;
}

bool ValidModuleName(const char *name) {
    if (!name || !*name || name[0] == '.') return false;
    for (const char *p = name; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return std::strlen(name) < 256;
}

std::string FirstMessage(const std::vector<std::string> &msgs) {
    for (const auto &m : msgs) {
        std::string s = m;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (!s.empty()) return s;
    }
    return {};
}

// netsnmp_unload_module marks a module unread (no_imports = -1) but keeps its
// import list, which unload_all_mibs then walks with that -1 as a count.
// Dropping the list first keeps the module record consistent. Some modules
// share net-snmp's static list of the root nodes instead of a list of their
// own; that one lies inside the library's image and is not ours to free.
void UnloadNetsnmpModule(const std::string &name) {
    int id = which_module(name.c_str());
    if (id < 0) return;
    if (struct module *mp = find_module(id); mp && mp->imports) {
        Dl_info where{};
        if (dladdr(mp->imports, &where) == 0) {
            for (int i = 0; i < mp->no_imports; ++i) free(mp->imports[i].label);
            free(mp->imports);
        }
        mp->imports = nullptr;
        mp->no_imports = 0;
    }
    netsnmp_unload_module(name.c_str());
}

// Loads one module after its imports. visiting guards against import cycles.
bool LoadOne(const std::string &name, const std::vector<std::string> &dirs, std::set<std::string> &visiting,
             std::string &error) {
    if (g_loadedSet.count(name)) return true;
    if (visiting.count(name)) return true; // a cycle: net-snmp resolves it while parsing
    visiting.insert(name);

    std::string path = FindModuleFile(name, dirs);
    if (path.empty()) {
        error = "Cannot find module (" + name + ")";
        return false;
    }
    std::string text;
    if (int err = 0; !ReadFile(path, 0, text, err)) {
        error = path + ": " + std::strerror(err);
        return false;
    }
    mibtext::ModuleHead head;
    if (!mibtext::ScanModule(text, head)) {
        error = path + ": " + head.error;
        return false;
    }
    for (const auto &imp : head.imports) {
        if (imp == name) continue;
        if (!ValidModuleName(imp.c_str())) {
            error = name + ": bad import module name";
            return false;
        }
        std::string sub;
        if (!LoadOne(imp, dirs, visiting, sub)) {
            error = name + ": import " + imp + ": " + sub;
            return false;
        }
    }

    std::vector<std::string> msgs;
    t_capture = &msgs;
    int before = get_mib_parse_error_count();
    read_mib(path.c_str());
    int errors = get_mib_parse_error_count() - before;
    t_capture = nullptr;

    bool unlinked = false;
    for (const auto &m : msgs)
        if (m.rfind("Unlinked OID", 0) == 0 || m.rfind("Cannot find module", 0) == 0 ||
            m.rfind("Undefined identifier", 0) == 0)
            unlinked = true;
    if (errors > 0 || unlinked || which_module(name.c_str()) < 0) {
        error = FirstMessage(msgs);
        if (error.empty()) error = path + ": parse error";
        t_capture = &msgs;
        UnloadNetsnmpModule(name);
        t_capture = nullptr;
        return false;
    }
    g_loaded.push_back(name);
    g_loadedSet.insert(name);
    g_dirty = true;
    return true;
}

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

nodelib::Access AccessOf(int access) {
    using nodelib::Access;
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

// The node called label, preferring one defined in module.
TMX_NODE FindByName(const std::string &label, const std::string &module) {
    auto it = g_byName.find(label);
    if (it == g_byName.end() || it->second.empty()) return 0;
    if (!module.empty()) {
        for (TMX_NODE h : it->second) {
            const auto &mods = g_nodes[h - 1].modules;
            if (std::find(mods.begin(), mods.end(), module) != mods.end()) return h;
        }
    }
    return it->second.front();
}

} // namespace

extern "C" {

smiUINT32 TmxLoadModule(const char *moduleName) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!ValidModuleName(moduleName)) {
        g_lastError = "invalid module name";
        return 0;
    }
    EnsureNetsnmp();
    const size_t before = g_loaded.size();
    std::set<std::string> visiting;
    std::string error;
    if (LoadOne(moduleName, SearchDirs(), visiting, error)) {
        g_lastError.clear();
        return 1;
    }
    // Leave the loaded set as it was: drop the imports this call brought in.
    std::vector<std::string> msgs;
    t_capture = &msgs;
    while (g_loaded.size() > before) {
        UnloadNetsnmpModule(g_loaded.back());
        g_loadedSet.erase(g_loaded.back());
        g_loaded.pop_back();
        g_dirty = true;
    }
    t_capture = nullptr;
    g_lastError = error;
    return 0;
}

TMX_NODE TmxMapStrToNode(const char *name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Rebuild();
    if (!name) return g_firstRoot;
    std::string s(name), module;
    if (size_t sep = s.find("::"); sep != std::string::npos) {
        module = s.substr(0, sep);
        s.erase(0, sep + 2);
        auto it = g_byName.find(s);
        if (it == g_byName.end()) return 0;
        for (TMX_NODE h : it->second) {
            const auto &mods = g_nodes[h - 1].modules;
            if (std::find(mods.begin(), mods.end(), module) != mods.end()) return h;
        }
        return 0;
    }
    return FindByName(s, {});
}

TMX_NODE TmxMapOidToNode(const smiOID *oid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!oid || oid->len == 0 || !oid->ptr) return 0;
    Rebuild();
    std::vector<uint32_t> key(oid->ptr, oid->ptr + oid->len);
    auto it = g_byOid.find(key);
    return it == g_byOid.end() ? 0 : it->second;
}

smiUINT32 TmxGetNodeOid(TMX_NODE node, smiUINT32 kind, smiOID *oid) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (kind != TMX_KIND_OID || !oid) return 0;
    Rebuild();
    const Node *n = NodeOf(node);
    if (!n) return 0;
    const size_t len = n->oid.size();
    if (oid->ptr) {
        // The caller's array holds MAXOBJIDSIZE + 1 sub-identifiers.
        if (len > MAXOBJIDSIZE + 1) return 0;
        std::copy(n->oid.begin(), n->oid.end(), oid->ptr);
        oid->len = static_cast<smiUINT32>(len);
        return 1;
    }
    // Released by SnmpFreeDescriptor(SNMP_SYNTAX_OID, ...) with free().
    auto *p = static_cast<smiUINT32 *>(malloc(len * sizeof(smiUINT32)));
    if (!p) return 0;
    std::copy(n->oid.begin(), n->oid.end(), p);
    oid->ptr = p;
    oid->len = static_cast<smiUINT32>(len);
    return 1;
}

smiUINT32 TmxGetNodeString(TMX_NODE node, smiUINT32 kind, smiUINT32 *capacity, char *buffer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (kind != TMX_KIND_NAME || !capacity || !buffer || *capacity == 0) return 0;
    Rebuild();
    const Node *n = NodeOf(node);
    if (!n) {
        buffer[0] = 0;
        return 0;
    }
    const size_t room = *capacity - 1;
    const size_t len = n->name.size();
    // A name that does not fit is cut (and still terminated) and the call
    // fails, so that nobody mistakes the stump for a name.
    const size_t copy = std::min(room, len);
    std::memcpy(buffer, n->name.data(), copy);
    buffer[copy] = 0;
    if (len > room) {
        *capacity = static_cast<smiUINT32>(len + 1);
        return 0;
    }
    *capacity = static_cast<smiUINT32>(len);
    return 1;
}

TMX_NODE TmxFindNodeChild(TMX_NODE node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Rebuild();
    const Node *n = NodeOf(node);
    return n ? n->child : 0;
}

TMX_NODE TmxFindNodeNextSibling(TMX_NODE node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Rebuild();
    const Node *n = NodeOf(node);
    return n ? n->next : 0;
}

TMX_NODE TmxFindNodeParent(TMX_NODE node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Rebuild();
    const Node *n = NodeOf(node);
    return n ? n->parent : 0;
}

} // extern "C"

namespace nodelib {

bool GetNodeInfo(TMX_NODE node, NodeInfo &info) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Rebuild();
    const Node *n = NodeOf(node);
    if (!n) return false;
    info = NodeInfo{};
    info.name = n->name;
    info.module = n->modules.empty() ? std::string() : n->modules.front();
    info.oid = n->oid;
    info.access = AccessOf(n->access);

    const Node *parent = NodeOf(n->parent);
    const Node *firstChild = NodeOf(n->child);
    switch (n->type) {
    case TYPE_TRAPTYPE:
    case TYPE_NOTIFTYPE: info.kind = NodeKind::Notification; break;
    case TYPE_MODID: info.kind = NodeKind::ModuleIdentity; break;
    case TYPE_OBJGROUP:
    case TYPE_NOTIFGROUP:
    case TYPE_MODCOMP:
    case TYPE_AGENTCAP: info.kind = NodeKind::Group; break;
    default:
        if (IsEntry(*n))
            info.kind = NodeKind::Entry;
        else if (n->access != 0 && firstChild && IsEntry(*firstChild))
            info.kind = NodeKind::Table;
        else if (n->access != 0 && IsLeafType(n->type))
            info.kind = parent && IsEntry(*parent) ? NodeKind::Column : NodeKind::Scalar;
        break;
    }
    if (info.kind == NodeKind::Scalar || info.kind == NodeKind::Column) {
        info.syntax = SyntaxOf(n->type);
        // Sizes and the unsigned syntaxes read back as the 32-bit unsigned
        // numbers the module wrote (net-snmp stores them in an int).
        bool isSigned = info.syntax == SNMP_SYNTAX_INT;
        for (const auto &[low, high] : n->ranges)
            info.ranges.push_back(isSigned ? NodeInfo::Range{low, high}
                                           : NodeInfo::Range{int64_t(uint32_t(low)), int64_t(uint32_t(high))});
        for (const auto &[value, label] : n->enums) info.enums.emplace_back(value, label);
    }

    if (info.kind == NodeKind::Entry) {
        const Node *source = n;
        // An entry that AUGMENTS another shares that entry's index.
        for (int hops = 0; source && source->indexes.empty() && !source->augments.empty() && hops < 8; ++hops)
            source = NodeOf(FindByName(source->augments, info.module));
        if (source) {
            for (size_t i = 0; i < source->indexes.size(); ++i) {
                TMX_NODE h = FindByName(source->indexes[i].first, info.module);
                if (h) info.indexes.push_back(h);
                if (i + 1 == source->indexes.size()) info.impliedLast = source->indexes[i].second;
            }
        }
    }
    return true;
}

TMX_NODE NextInPreOrder(TMX_NODE node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Rebuild();
    const Node *n = NodeOf(node);
    if (!n) return 0;
    if (n->child) return n->child;
    while (n && !n->next) n = NodeOf(n->parent);
    return n ? n->next : 0;
}

std::vector<std::string> LoadedModules() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_loaded;
}

std::string LastLoadError() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastError;
}

void UnloadAll() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Module by module rather than shutdown_mib(): net-snmp's shutdown and
    // re-initialisation leaks its tables on every round.
    std::vector<std::string> msgs;
    t_capture = &msgs;
    for (auto it = g_loaded.rbegin(); it != g_loaded.rend(); ++it) UnloadNetsnmpModule(*it);
    t_capture = nullptr;
    DropState();
    g_dirIndex.clear();
    g_lastError.clear();
}

} // namespace nodelib
