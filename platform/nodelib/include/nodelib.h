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

// Non-zero when the module (and what it imports) is loaded. A name with a
// slash, a leading dot or a control character fails without touching the
// file system.
smiUINT32 TmxLoadModule(const char *moduleName);
// The node of that name, or 0. NULL gives the first top-level node (0 when no
// module is loaded). Accepts "name" and "MODULE::name".
TMX_NODE TmxMapStrToNode(const char *name);
// The node whose OID is exactly oid, or 0.
TMX_NODE TmxMapOidToNode(const smiOID *oid);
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

#ifdef __cplusplus
}

#include <cstdint>
#include <string>
#include <vector>

namespace nodelib {

enum class Access { None, NotAccessible, AccessibleForNotify, ReadOnly, ReadWrite, ReadCreate, WriteOnly };
enum class NodeKind { Other, Scalar, Table, Entry, Column, Notification, ModuleIdentity, Group };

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
// The node after node in a pre-order walk of the whole tree (children in
// ascending order, then siblings, then the siblings of ancestors); 0 after
// the last. Start the walk at TmxMapStrToNode(NULL).
TMX_NODE NextInPreOrder(TMX_NODE node);
// Loaded module names, in load order.
std::vector<std::string> LoadedModules();
// The last failure of TmxLoadModule in words (file not found, parse error at
// line N, ...), for error messages.
std::string LastLoadError();
// Drops every loaded module (tests and fuzzing); node handles become invalid.
void UnloadAll();

} // namespace nodelib
#endif
