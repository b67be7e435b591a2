// The library's entry points. Each takes the library's lock, and each
// extern "C" one runs its body inside Guarded: a C caller can not catch a
// C++ exception, so none may leave the library; running out of memory
// becomes a failed call with TMX_ERROR_NO_MEMORY.
#include "nodelib.h"

#include "Library.h"
#include "ModuleLoader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nodelib {

Library &Lib() {
    // A function-local static is initialised by exactly one thread even when several make the
    // first call together, so callers may reach the mutex inside the record without any set-up
    // call.
    static Library *lib = new Library;
    return *lib;
}

namespace {

// Records a failure that left through an exception. Neither step allocates.
void NoteException(uint32_t code) noexcept {
    Library &lib = Lib();
    try {
        // The code and the text change under one lock, and the text is emptied so that an older
        // load's words are not read as the reason for this code.
        std::lock_guard<std::mutex> lock(lib.mu);
        lib.lastCode = code;
        lib.lastError.clear();
    } catch (...) {
        // The lock itself failed: the code is lost, the call still fails.
    }
}

// The body returns R itself; only an exception leads to the value passed as failed. A plain
// failure returned by the body passes through untouched and must record its own code.
template <class R, class Body>
R Guarded(R failed, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        // Unwinding has already destroyed the body's lock_guard when a handler runs, so
        // NoteException can take the same non-recursive mutex. Calling it from inside a body that
        // holds the lock would deadlock.
        NoteException(TMX_ERROR_NO_MEMORY);
    } catch (...) {
        NoteException(TMX_ERROR_INTERNAL);
    }
    return failed;
}

// Writes text zero-terminated into buffer of *capacity bytes. A text that
// does not fit is cut (and still terminated) and the call fails, so that
// nobody mistakes the stump for the whole; *capacity then says the size
// needed. On success *capacity is the text's length.
smiUINT32 CopyOut(std::string_view text, smiUINT32 *capacity, char *buffer) {
    // Callers must have ruled out a capacity of 0, which would wrap to a huge room here. For
    // "sysDescr" (8 characters) and a capacity of 8, room is 7: "sysDesc" is written, *capacity
    // becomes 9 and the result is 0. With a capacity of 9 the whole name fits and *capacity
    // becomes 8.
    const size_t room = *capacity - 1;
    const size_t len = text.size();
    const size_t copy = std::min(room, len);
    std::memcpy(buffer, text.data(), copy);
    buffer[copy] = 0;
    if (len > room) {
        *capacity = static_cast<smiUINT32>(len + 1);
        return 0;
    }
    *capacity = static_cast<smiUINT32>(len);
    return 1;
}

// The tree as of the modules loaded now; the caller holds the lock.
NodeTree &Tree(Library &lib) {
    // Look-ups reach the tree through here instead of using lib.tree directly, so that modules
    // loaded since the last call are counted. The second argument is true once either of the two
    // parsers is in use.
    lib.tree.refresh(lib.loaded, lib.netsnmpReady || lib.native);
    return lib.tree;
}

} // namespace
} // namespace nodelib

using nodelib::Guarded;
using nodelib::Lib;
using nodelib::Library;

extern "C" {

smiUINT32 TmxLoadModule(const char *moduleName) {
    return Guarded<smiUINT32>(0, [&]() -> smiUINT32 {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        // A rejected name never reaches LoadModule, so code and text are both set here to keep the
        // two error getters in step.
        if (!nodelib::ValidModuleName(moduleName)) {
            lib.lastCode = TMX_ERROR_BAD_NAME;
            lib.lastError = "invalid module name";
            return 0;
        }
        return nodelib::LoadModule(lib, moduleName) ? 1 : 0;
    });
}

TMX_NODE TmxMapStrToNode(const char *name) {
    return Guarded<TMX_NODE>(0, [&]() -> TMX_NODE {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        auto &tree = nodelib::Tree(lib);
        // This is the starting point of a walk over the whole tree, not an error case.
        if (!name) return tree.firstRoot();
        std::string_view s(name);
        // The first "::" splits the name: "IF-MIB::ifIndex" has it at 6, which gives module
        // "IF-MIB" and name "ifIndex". The flag tells byName that a module was given, so "::x"
        // with its empty module stays distinct from plain "x".
        if (size_t sep = s.find("::"); sep != std::string_view::npos)
            return tree.byName(s.substr(sep + 2), s.substr(0, sep), true);
        return tree.byName(s, {}, false);
    });
}

TMX_NODE TmxMapOidToNode(const smiOID *oid) {
    return Guarded<TMX_NODE>(0, [&]() -> TMX_NODE {
        if (!oid || oid->len == 0 || !oid->ptr) return 0;
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        return nodelib::Tree(lib).byOid(oid->ptr, oid->len);
    });
}

TMX_NODE TmxMapOidToDeepestNode(const smiOID *oid, smiUINT32 *matched) {
    // Cleared before anything can fail, so the caller reads 0 also after a bad argument or an
    // exception.
    if (matched) *matched = 0;
    return Guarded<TMX_NODE>(0, [&]() -> TMX_NODE {
        if (!oid || oid->len == 0 || !oid->ptr) return 0;
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        size_t length = 0;
        const TMX_NODE node = nodelib::Tree(lib).deepestByOid(oid->ptr, oid->len, length);
        if (matched) *matched = static_cast<smiUINT32>(length);
        return node;
    });
}

smiUINT32 TmxGetNodeOid(TMX_NODE node, smiUINT32 kind, smiOID *oid) {
    return Guarded<smiUINT32>(0, [&]() -> smiUINT32 {
        if (kind != TMX_KIND_OID || !oid) return 0;
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        auto &tree = nodelib::Tree(lib);
        const nodelib::Node *n = tree.node(node);
        if (!n) return 0;
        const size_t len = n->depth;
        // Only ptr chooses between the caller's array and fresh storage; the incoming len is not
        // read.
        if (oid->ptr) {
            // The caller's array holds MAXOBJIDSIZE + 1 sub-identifiers.
            if (len > MAXOBJIDSIZE + 1) return 0;
            tree.oidOf(node, oid->ptr);
            oid->len = static_cast<smiUINT32>(len);
            return 1;
        }
        // Released by SnmpFreeDescriptor(SNMP_SYNTAX_OID, ...) with free().
        auto *p = static_cast<smiUINT32 *>(malloc(len * sizeof(smiUINT32)));
        // malloc reports failure by returning null instead of throwing, so Guarded would not
        // notice. The code is stored directly because the lock is already held.
        if (!p) {
            lib.lastCode = TMX_ERROR_NO_MEMORY;
            return 0;
        }
        tree.oidOf(node, p);
        // The caller's structure is changed only now, when nothing can fail any more; after a
        // failed allocation it is as it was.
        oid->ptr = p;
        oid->len = static_cast<smiUINT32>(len);
        return 1;
    });
}

smiUINT32 TmxGetNodeString(TMX_NODE node, smiUINT32 kind, smiUINT32 *capacity, char *buffer) {
    return Guarded<smiUINT32>(0, [&]() -> smiUINT32 {
        // These failures leave buffer and *capacity untouched. The test for 0 also protects the
        // subtraction in CopyOut.
        if (kind != TMX_KIND_NAME || !capacity || !buffer || *capacity == 0) return 0;
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        const nodelib::Node *n = nodelib::Tree(lib).node(node);
        if (!n) {
            // An unknown node leaves an empty string behind, so a caller that ignores the result
            // does not read old buffer content.
            buffer[0] = 0;
            return 0;
        }
        return nodelib::CopyOut(n->name, capacity, buffer);
    });
}

TMX_NODE TmxFindNodeChild(TMX_NODE node) {
    return Guarded<TMX_NODE>(0, [&]() -> TMX_NODE {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        const nodelib::Node *n = nodelib::Tree(lib).node(node);
        // 0 stands both for an unknown node and for one without children; the caller can not tell
        // them apart here. The Node pointer is used only under the lock, and just the handle
        // leaves.
        return n ? n->child : 0;
    });
}

TMX_NODE TmxFindNodeNextSibling(TMX_NODE node) {
    return Guarded<TMX_NODE>(0, [&]() -> TMX_NODE {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        const nodelib::Node *n = nodelib::Tree(lib).node(node);
        return n ? n->next : 0;
    });
}

TMX_NODE TmxFindNodeParent(TMX_NODE node) {
    return Guarded<TMX_NODE>(0, [&]() -> TMX_NODE {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        const nodelib::Node *n = nodelib::Tree(lib).node(node);
        return n ? n->parent : 0;
    });
}

smiUINT32 TmxGetLastErrorText(smiUINT32 *capacity, char *buffer) {
    return Guarded<smiUINT32>(0, [&]() -> smiUINT32 {
        if (!capacity || !buffer || *capacity == 0) return 0;
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        return nodelib::CopyOut(lib.lastError, capacity, buffer);
    });
}

smiUINT32 TmxGetLastError(void) {
    // The fallback is not 0 as elsewhere, since 0 is TMX_ERROR_NONE and would report a failure as
    // success.
    return Guarded<smiUINT32>(TMX_ERROR_INTERNAL, []() -> smiUINT32 {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lock(lib.mu);
        return lib.lastCode;
    });
}

} // extern "C"

namespace nodelib {

bool GetNodeInfo(TMX_NODE node, NodeInfo &info) {
    Library &lib = Lib();
    // Outside the extern "C" block exceptions go on to the C++ caller; the lock_guard still
    // releases the mutex on the way.
    std::lock_guard<std::mutex> lock(lib.mu);
    return Tree(lib).info(node, info);
}

bool GetNodeDetails(TMX_NODE node, NodeDetails &details) {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    return Tree(lib).details(node, details);
}

bool GetNodeDetails(TMX_NODE node, const std::string &module, NodeDetails &details) {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    return Tree(lib).details(node, details, module);
}

TMX_NODE NextInPreOrder(TMX_NODE node) {
    Library &lib = Lib();
    // The lock covers one step, not the whole walk. A caller that needs a consistent walk must
    // keep other threads from loading or unloading modules between steps.
    std::lock_guard<std::mutex> lock(lib.mu);
    return Tree(lib).nextInPreOrder(node);
}

std::vector<std::string> LoadedModules() {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    // The return value is copied before the lock is released, so a later load does not alter the
    // caller's list.
    return lib.loaded;
}

std::vector<std::string> MibFolders() { return SearchDirs(); }

std::vector<std::string> DefaultMibFolders() { return DefaultDirs(); }

void SetMibFolders(const std::vector<std::string> &folders) { SetSearchDirs(folders); }

std::vector<std::string> AvailableModules() {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    return lib.finder.all(SearchDirs());
}

namespace {
// Whether `text` defines `name`: the name first on a line, then a macro of
// the SMI or "::=".
bool Defines(const std::string &text, const std::string &name) {
    // Entries are compared as prefixes of the text after the name. "::=" catches type assignments,
    // which have no macro word.
    static const char *const kMacros[] = {"OBJECT-TYPE",        "OBJECT IDENTIFIER", "MODULE-IDENTITY",
                                          "OBJECT-IDENTITY",    "NOTIFICATION-TYPE", "TRAP-TYPE",
                                          "OBJECT-GROUP",       "NOTIFICATION-GROUP", "MODULE-COMPLIANCE",
                                          "AGENT-CAPABILITIES", "::="};
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // An empty name would match at every position, so the caller excludes it. The search goes on
    // after a mere use of the name, since the definition may come later.
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        size_t b = at;
        while (b > 0 && blank(text[b - 1])) --b;
        // Only blanks may stand between the line's start and the name. In "INDEX { ifIndex }" the
        // step back stops at "{", so that use is passed over.
        if (b > 0 && text[b - 1] != '\n' && text[b - 1] != '\r') continue;
        size_t e = at + name.size();
        // The name must end here: a search for "ifIn" must not accept "ifIndex". Line ends count
        // too, as the macro may stand on the next line.
        if (e >= text.size() || !(blank(text[e]) || text[e] == '\n' || text[e] == '\r')) continue;
        while (e < text.size() && (blank(text[e]) || text[e] == '\n' || text[e] == '\r')) ++e;
        for (const char *macro : kMacros)
            if (text.compare(e, std::strlen(macro), macro) == 0) return true;
    }
    return false;
}
} // namespace

std::string ModuleDefining(const std::string &name) {
    if (name.empty()) return {};
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    // One copy of the folder list serves both all() and find(), so a module listed is looked up in
    // the same folders.
    const std::vector<std::string> dirs = SearchDirs();
    for (const std::string &module : lib.finder.all(dirs)) {
        const std::string file = lib.finder.find(module, dirs);
        std::string text;
        int error = 0;
        // A file that can not be read is passed over, so one bad file does not stop the search in
        // the others.
        if (file.empty() || !ReadFile(file, 0, text, error)) continue;
        if (Defines(text, name)) return module;
    }
    return {};
}

const char *KindName(NodeKind kind) {
    switch (kind) {
    case nodelib::NodeKind::Scalar: return "scalar";
    case nodelib::NodeKind::Table: return "table";
    case nodelib::NodeKind::Entry: return "table entry";
    case nodelib::NodeKind::Column: return "column";
    case nodelib::NodeKind::Notification: return "notification";
    case nodelib::NodeKind::ModuleIdentity: return "module identity";
    case nodelib::NodeKind::Group: return "group";
    // Covers Other and values outside the enumeration, so the result is never null. The texts are
    // literals and must not be freed.
    default: return "node";
    }
}

std::string LastLoadError() {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    return lib.lastError;
}

std::vector<Diagnostic> CheckModule(const std::string &module) {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    // A bad name becomes a single level 1 finding without file or line, and the stored last error
    // stays as it was.
    if (!ValidModuleName(module.c_str())) return {{module, "", 0, 1, "invalid module name"}};
    return CheckModuleText(lib, module);
}

void UnloadAll() {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mu);
    UnloadAllModules(lib);
}

} // namespace nodelib
