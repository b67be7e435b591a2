// libnodelib: the MIB library. Loads MIB modules by name and keeps the nodes
// of every loaded module in one tree. Node handles are non-zero 32-bit
// numbers, valid while the modules stay loaded; children are returned in
// ascending sub-identifier order.
#pragma once

#include "kxsmi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef smiUINT32 TMX_NODE;

// Kinds for TmxGetNodeString / TmxGetNodeOid.
enum { TMX_KIND_NAME = 2, TMX_KIND_OID = 3 };

// Why a call failed, as TmxGetLastError reports it.
enum {
    TMX_ERROR_NONE = 0,
    TMX_ERROR_NO_MEMORY = 1,   // an allocation failed; nothing was changed
    TMX_ERROR_BAD_NAME = 2,    // not a module name (path-like, empty, ...)
    TMX_ERROR_NOT_FOUND = 3,   // no file in the search folders holds the module
    TMX_ERROR_IMPORT = 4,      // a module it imports could not be loaded
    TMX_ERROR_MODULE_TEXT = 5, // the module's text is not a valid module
    TMX_ERROR_UNREADABLE = 6,  // the module's file could not be read
    TMX_ERROR_INTERNAL = 7     // an unexpected failure inside the library
};

// Non-zero when the module (and what it imports) is loaded. A name with a
// slash, a leading dot or a control character fails without touching the
// file system.
smiUINT32 TmxLoadModule(const char *moduleName);
// The node of that name, or 0. NULL gives the first top-level node (0 when no
// module is loaded). Accepts "name" and "MODULE::name".
TMX_NODE TmxMapStrToNode(const char *name);
// The node whose OID is exactly oid, or 0.
TMX_NODE TmxMapOidToNode(const smiOID *oid);
// The node whose OID is the longest prefix of oid that names a node, or 0;
// *matched (when not NULL) gets the length of that prefix, 0 without one.
TMX_NODE TmxMapOidToDeepestNode(const smiOID *oid, smiUINT32 *matched);
// Writes the node's full OID (kind 3). When oid->ptr is non-NULL the caller
// owns room for 129 sub-identifiers there; when oid->len and oid->ptr are
// both zero the library allocates the storage with malloc(), which the caller
// releases with SnmpFreeDescriptor(SNMP_SYNTAX_OID, oid) (that is, free()).
// Non-zero on success.
smiUINT32 TmxGetNodeOid(TMX_NODE node, smiUINT32 kind, smiOID *oid);
// Writes the node's name (kind 2), zero-terminated, never more than
// *capacity bytes including the zero. Non-zero on success; a name that does
// not fit is written cut short and the call returns 0.
smiUINT32 TmxGetNodeString(TMX_NODE node, smiUINT32 kind, smiUINT32 *capacity, char *buffer);
TMX_NODE TmxFindNodeChild(TMX_NODE node);
TMX_NODE TmxFindNodeNextSibling(TMX_NODE node);
TMX_NODE TmxFindNodeParent(TMX_NODE node);
// The TMX_ERROR_* code of the last failed TmxLoadModule, or of the last
// call of any kind that ran out of memory; TMX_ERROR_NONE after a
// successful load. A look-up that finds nothing is no error.
smiUINT32 TmxGetLastError(void);
// Why the last TmxLoadModule failed, in words: which module, its file and
// the line where known, which import is missing and the folders searched.
// Written as TmxGetNodeString writes a name (never more than *capacity
// bytes, cut short and 0 when it does not fit, *capacity then the size
// needed); "" after a successful load.
smiUINT32 TmxGetLastErrorText(smiUINT32 *capacity, char *buffer);

#ifdef __cplusplus
}

#include <cstdint>
#include <string>
#include <vector>

namespace nodelib {

enum class Access { None, NotAccessible, AccessibleForNotify, ReadOnly, ReadWrite, ReadCreate, WriteOnly };
enum class NodeKind { Other, Scalar, Table, Entry, Column, Notification, ModuleIdentity, Group };
// The kind in words: "scalar", "table", "table entry", "column", ...; "node" for Other.
const char *KindName(NodeKind kind);

// What the agent needs to serve a node.
struct NodeInfo {
    std::string name;
    std::string module;
    std::vector<uint32_t> oid;
    NodeKind kind = NodeKind::Other;
    uint32_t syntax = 0; // SNMP_SYNTAX_* of a leaf, 0 for non-leaf nodes
    Access access = Access::None;
    std::vector<TMX_NODE> indexes; // index objects of a table entry, in order
    bool impliedLast = false;      // last index is IMPLIED
    // A leaf's constraints: value ranges (SIZE ranges for strings), and the
    // named numbers of an INTEGER or the named bits of BITS. Empty: none.
    struct Range {
        int64_t low = 0, high = 0;
    };
    std::vector<Range> ranges;
    std::vector<std::pair<int64_t, std::string>> enums;
};

// false for an unknown node.
bool GetNodeInfo(TMX_NODE node, NodeInfo &info);

// Everything a module says about a node, for people who browse or check
// modules. Texts are as the module writes them ("read-only", "current").
struct NodeDetails {
    struct Range {
        int64_t low = 0, high = 0;
    };
    struct NamedNumber {
        std::string name;
        int64_t value = 0;
    };
    std::string name;
    std::vector<uint32_t> oid;
    NodeKind kind = NodeKind::Other;
    std::string module;        // the module whose definition this is (see GetNodeDetails)
    std::string file;          // that module's file
    uint32_t line = 0;         // where the definition starts in file, 0 when not found
    std::string macro;         // OBJECT-TYPE, OBJECT IDENTIFIER, NOTIFICATION-TYPE, ...
    std::string syntax;        // the type as named: a textual convention or a base type
    std::string baseType;      // the SMI base type: "OCTET STRING", "Counter32", ...; "" for non-leaves
    std::vector<Range> ranges; // value ranges, or allowed sizes for strings
    bool rangesAreSizes = false;
    std::vector<NamedNumber> namedNumbers; // enumeration or BITS names, in order
    std::string displayHint;
    std::string units;
    std::string access; // "" when the definition has none
    std::string status; // "" when the definition has none
    std::string description;
    std::string defaultValue;
    std::vector<std::string> indexes; // of a table entry (or the entry it augments)
    bool impliedLast = false;
    std::string augments;
    // The OBJECTS of a notification or group (VARIABLES of a TRAP-TYPE), in order.
    std::vector<std::string> objects;
    std::vector<std::string> otherModules; // further loaded modules that define the node, in load order
};

// false for an unknown node. Where several loaded modules define the node,
// the details are those of the module that names it: an SMIv2 module before
// an SMIv1 one, then the one with the most recent LAST-UPDATED, then the one
// loaded first. The same rule picks the node that a name or an OID given to
// two nodes stands for, and the module of NodeInfo.
bool GetNodeDetails(TMX_NODE node, NodeDetails &details);
// The details as module defines the node; false when it does not.
bool GetNodeDetails(TMX_NODE node, const std::string &module, NodeDetails &details);
// The node after node in a pre-order walk of the whole tree (children in
// ascending order, then siblings, then the siblings of ancestors); 0 after
// the last. Start the walk at TmxMapStrToNode(NULL).
TMX_NODE NextInPreOrder(TMX_NODE node);
// Loaded module names, in load order.
std::vector<std::string> LoadedModules();
// The folders searched for modules, in order (MIBDIRS first; "+DIRS" go
// after the built-in folders, "-DIRS" and plain DIRS before them).
std::vector<std::string> MibFolders();
// The built-in folders, searched after those of MIBDIRS.
std::vector<std::string> DefaultMibFolders();
// Searches exactly these folders from now on, whatever MIBDIRS says (a
// command line's own search path); an empty list returns to MIBDIRS and the
// built-in folders.
void SetMibFolders(const std::vector<std::string> &folders);
// Every module that a file in those folders holds, by name, sorted; where
// two files hold one module the first folder's wins, as for loading.
std::vector<std::string> AvailableModules();
// The module, among those of the folders searched, whose file defines
// `name` (an object, a group, a notification...); "" when none does. Reads
// the files, so it is meant for a name that was not found among the loaded
// modules.
std::string ModuleDefining(const std::string &name);
// The last failure of TmxLoadModule in words, for error messages: the
// module and its file, the line where known, and for a module that is not
// found the folders searched (same text as TmxGetLastErrorText).
std::string LastLoadError();
// Drops every loaded module (tests and fuzzing); node handles become invalid.
void UnloadAll();

// One finding about a module text. Levels: 1 an error (the module is not
// loaded), 2 a fault the library tolerates, 3 an outdated or non-standard
// construct (SMIv1 in an SMIv2 module, no REVISION for the LAST-UPDATED, a
// module name that differs from its file's, an index without a range), 4
// and above matters of style.
struct Diagnostic {
    std::string module;
    std::string file; // "" when no file holds the module
    uint32_t line = 0; // 0 when the finding concerns the whole file
    int level = 0;
    std::string text;
};
// Loads module when it is not loaded yet and checks its text: first the
// reason when it does not load, then what a careful reader would warn
// about, in the order of the text.
std::vector<Diagnostic> CheckModule(const std::string &module);

} // namespace nodelib
#endif
