// Names, OIDs and nodes: what every command shares.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Kxmib.h"

namespace kxmib {

// The call writes the arcs into room through oid and sets its length. The result is empty when the
// library gives no OID.
std::vector<uint32_t> NodeOid(TMX_NODE node) {
    smiUINT32 room[129];
    smiOID oid{0, room};
    if (!TmxGetNodeOid(node, TMX_KIND_OID, &oid)) return {};
    return std::vector<uint32_t>(room, room + oid.len);
}

namespace {

// The deepest node whose OID starts oid; suffix gets what is left.
TMX_NODE DeepestNode(const std::vector<uint32_t> &oid, std::vector<uint32_t> &suffix) {
    // The lookup sees at most 128 arcs. Any beyond that still reach suffix, which is cut from oid
    // and not from part.
    std::vector<smiUINT32> part(oid.begin(), oid.begin() + std::min<size_t>(oid.size(), 128));
    smiOID o{static_cast<smiUINT32>(part.size()), part.data()};
    smiUINT32 matched = 0;
    TMX_NODE node = TmxMapOidToDeepestNode(&o, &matched);
    // For 1.3.6.1.2.1.1.1.0 with sysDescr as the deepest node, matched is 8 and suffix becomes
    // {0}. Without a node suffix stays as it was, so callers clear it first.
    if (node) suffix.assign(oid.begin() + matched, oid.end());
    return node;
}

bool IsLoaded(const std::string &module) {
    const auto loaded = nodelib::LoadedModules();
    return std::find(loaded.begin(), loaded.end(), module) != loaded.end();
}

} // namespace

std::string LoadErrorLine() {
    std::string text = nodelib::LastLoadError();
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text.empty() ? "unknown reason" : text;
}

// Accepts one leading dot, so ".1.3" and "1.3" read alike. On false, oid may hold the arcs read so
// far.
bool ParseOid(const std::string &text, std::vector<uint32_t> &oid) {
    oid.clear();
    size_t pos = (!text.empty() && text[0] == '.') ? 1 : 0;
    if (pos >= text.size()) return false;
    while (pos < text.size()) {
        size_t end = text.find('.', pos);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(pos, end - pos);
        // Ten digits at most keep strtoull from overflowing; the check below then refuses
        // ten-digit values such as 4294967296.
        if (part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long long v = std::strtoull(part.c_str(), nullptr, 10);
        if (v > UINT32_MAX) return false;
        oid.push_back(static_cast<uint32_t>(v));
        pos = end + 1;
        // For "1.3." pos has now reached the end of the text, and the loop would stop and accept
        // it without this check.
        if (end + 1 == text.size()) return false; // a trailing dot
    }
    return oid.size() <= 128;
}

std::string OidText(const std::vector<uint32_t> &oid) {
    std::string s;
    for (uint32_t v : oid) s += (s.empty() ? "" : ".") + std::to_string(v);
    return s;
}

std::string NodeName(TMX_NODE node) {
    char name[1024];
    smiUINT32 capacity = sizeof name;
    if (!TmxGetNodeString(node, TMX_KIND_NAME, &capacity, name)) return std::string();
    return name;
}

std::string QualifiedName(TMX_NODE node) {
    nodelib::NodeDetails d;
    if (nodelib::GetNodeDetails(node, d) && !d.module.empty()) return d.module + "::" + d.name;
    return NodeName(node);
}

// Tries text as a dotted OID first, then as a name with an optional module before it and an
// optional index after it. On failure it returns 0 and sets error.
TMX_NODE ResolveNode(const std::string &text, std::vector<uint32_t> &suffix, std::string &error) {
    suffix.clear();
    std::vector<uint32_t> oid;
    if (ParseOid(text, oid)) {
        TMX_NODE node = DeepestNode(oid, suffix);
        if (!node) error = "no known node in " + text;
        return node;
    }
    std::string rest = text;
    // A module part stands before the name, never inside a quoted index.
    size_t colons = rest.find("::");
    // In vacmGroupName.3."a::b" the first dot comes before the colons, so they belong to the index
    // and no module is loaded.
    if (colons != std::string::npos && colons > rest.find_first_of(".\"'")) colons = std::string::npos;
    if (colons != std::string::npos) {
        const std::string module = rest.substr(0, colons);
        if (!module.empty() && !IsLoaded(module) && !TmxLoadModule(module.c_str())) {
            error = "cannot load " + module + ": " + LoadErrorLine();
            return 0;
        }
    }
    // The name ends at the first dot after the module part; numbers or
    // index values follow.
    const size_t dot = rest.find('.', colons == std::string::npos ? 0 : colons + 2);
    std::string tailText;
    if (dot != std::string::npos) {
        tailText = rest.substr(dot + 1);
        rest.erase(dot);
    }
    // The module prefix is still part of rest here, so the lookup gets MODULE::name whole.
    const TMX_NODE named = rest.empty() ? 0 : TmxMapStrToNode(rest.c_str());
    if (!named) {
        error = "unknown name: " + rest;
        return 0;
    }
    std::vector<uint32_t> tail;
    // Plain numbers are read as an OID; quoted strings fail there and go to ParseIndex, which
    // needs the named column to know whether a string gets a length before it.
    if (!tailText.empty() && !ParseOid(tailText, tail) && !ParseIndex(named, tailText, tail)) {
        error = "not a name or OID: " + text;
        return 0;
    }
    if (tail.empty()) {
        // A dot with nothing after it, as in "sysDescr.", is refused.
        if (dot != std::string::npos) {
            error = "not a name or OID: " + text;
            return 0;
        }
        return named;
    }
    // "iso.3.6.1" names internet: go as deep as the tree knows.
    std::vector<uint32_t> full = NodeOid(named);
    full.insert(full.end(), tail.begin(), tail.end());
    TMX_NODE node = full.size() <= 128 ? DeepestNode(full, suffix) : 0;
    // When the joined OID is too long or matches no node, the named node is kept and the whole
    // tail becomes its suffix.
    if (!node) {
        suffix = tail;
        return named;
    }
    return node;
}

// Numeric joins the raw arcs and skips index decoding; the other forms append the text from
// IndexText. Any form not tested for gets the qualified name.
std::string FormName(TMX_NODE node, const std::vector<uint32_t> &suffix, Form form) {
    if (form == Form::Numeric) {
        std::vector<uint32_t> full = NodeOid(node);
        full.insert(full.end(), suffix.begin(), suffix.end());
        return "." + OidText(full);
    }
    const std::string index = IndexText(node, suffix);
    if (form == Form::Short) return NodeName(node) + index;
    if (form == Form::Full) {
        std::string path;
        // Walks from the node up to the root, putting each name in front, so the path reads from
        // the root down.
        for (TMX_NODE n = node; n; n = TmxFindNodeParent(n)) path = "." + NodeName(n) + path;
        return path + index;
    }
    return QualifiedName(node) + index;
}

} // namespace kxmib
