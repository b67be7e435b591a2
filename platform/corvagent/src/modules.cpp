/*
 * Fills the store in two ways: AddSystemGroup registers a fixed set of scalars, and AddModule
 * loads a module and hands the node tree to Walk. Walk registers scalars itself and passes table
 * entries to AddEntry, which turns an entry's children into columns. Walk leaves alone what the
 * store already serves, while AddSystemGroup makes no such check, so the system group has to go in
 * first for the agent's own objects to win over a module's.
 */
#include "modules.h"

#include "nodelib.h"

#include <cctype>
#include <cstdlib>

namespace cva {

static const Oid kSystem = {1, 3, 6, 1, 2, 1, 1};
static const Oid kVendorOid = {1, 3, 6, 1, 4, 1, 64999};

static Value Text(const std::string &s) {
    Value v;
    v.syntax = SNMP_SYNTAX_OCTETS;
    v.bytes = s;
    return v;
}

void AddSystemGroup(Store &store, const SystemInfo &info) {
    // Passes on the reference addScalar returns, so that a caller can still set the limits. The
    // OID ends with sub and has no instance arc: sub 5 gives 1.3.6.1.2.1.1.5.
    auto add = [&](uint32_t sub, const char *name, uint32_t syntax, Access access, Value value, bool agentOwned,
                   Special special = Special::None) -> Scalar & {
        Scalar s;
        s.oid = kSystem;
        s.oid.push_back(sub);
        s.name = name;
        s.module = "SNMPv2-MIB";
        s.syntax = syntax;
        s.access = access;
        s.value = std::move(value);
        s.agentOwned = agentOwned;
        s.special = special;
        return store.addScalar(std::move(s));
    };
    Value oid;
    oid.syntax = SNMP_SYNTAX_OID;
    oid.setObjectId(kVendorOid);
    Value services;
    services.syntax = SNMP_SYNTAX_INT;
    // Layer 4 counts 2^3 = 8 and layer 7 counts 2^6 = 64, together 72.
    services.num = 72; // end-to-end and application services
    add(1, "sysDescr", SNMP_SYNTAX_OCTETS, Access::ReadOnly, Text(info.descr), true);
    add(2, "sysObjectID", SNMP_SYNTAX_OID, Access::ReadOnly, oid, true);
    add(3, "sysUpTime", SNMP_SYNTAX_TIMETICKS, Access::ReadOnly, NeutralValue(SNMP_SYNTAX_TIMETICKS), true,
        Special::SysUpTime);
    // DisplayString (SIZE (0..255)) in SNMPv2-MIB.
    Limits display;
    display.ranges = {{0, 255}};
    add(4, "sysContact", SNMP_SYNTAX_OCTETS, Access::ReadWrite, Text(info.contact), false).limits = display;
    add(5, "sysName", SNMP_SYNTAX_OCTETS, Access::ReadWrite, Text(info.name), false).limits = display;
    add(6, "sysLocation", SNMP_SYNTAX_OCTETS, Access::ReadWrite, Text(info.location), false).limits = display;
    add(7, "sysServices", SNMP_SYNTAX_INT, Access::ReadOnly, services, true);
}

static Access FromNodelib(nodelib::Access a) {
    switch (a) {
    case nodelib::Access::ReadOnly: return Access::ReadOnly;
    case nodelib::Access::ReadWrite: return Access::ReadWrite;
    case nodelib::Access::ReadCreate: return Access::ReadCreate;
    case nodelib::Access::WriteOnly: return Access::WriteOnly;
    case nodelib::Access::AccessibleForNotify: return Access::Notify;
    default: return Access::NotAccessible;
    }
}

static Limits LimitsOf(const nodelib::NodeInfo &info) {
    Limits l;
    for (const auto &r : info.ranges) l.ranges.emplace_back(r.low, r.high);
    l.named = info.enums;
    return l;
}

static bool Servable(uint32_t syntax) { return KindOf(syntax) != ValueKind::Invalid && syntax != SNMP_SYNTAX_NULL; }

// A DEFVAL as nodelib gives its text: a number, a named number, a quoted
// string or hex octets; any other form still counts as a default, with the
// syntax's neutral value.
static Value DefaultValue(const std::string &text, const Column &col) {
    Value v = NeutralValue(col.syntax);
    // Each quote has a backslash before it, so two characters are cut at either end: abc in such
    // quotes has 7 characters, and substr(2, 3) leaves abc. The minimum of 4 keeps the two ends
    // from overlapping.
    if (text.size() >= 4 && text.compare(0, 2, "\\\"") == 0 && text.compare(text.size() - 2, 2, "\\\"") == 0) {
        if (KindOf(col.syntax) == ValueKind::Bytes) v.bytes = text.substr(2, text.size() - 4);
        return v;
    }
    if (KindOf(col.syntax) == ValueKind::Number32) {
        char *end = nullptr;
        long long n = strtoll(text.c_str(), &end, 10);
        // The number must take up the whole text; otherwise the text is looked up among the named
        // numbers, and an unknown name leaves the neutral value.
        if (!text.empty() && end && *end == 0) {
            // Negative numbers keep their 32-bit two's complement pattern: -1 becomes 0xFFFFFFFF.
            v.num = uint64_t(n) & 0xFFFFFFFFu;
            return v;
        }
        for (const auto &[number, name] : col.limits.named)
            if (name == text) v.num = uint64_t(number) & 0xFFFFFFFFu;
        return v;
    }
    // Three characters are the quotes and the H, so an odd length means an even number of digits:
    // 'C0A8'H has 7 characters and gives the two bytes C0 and A8.
    if (KindOf(col.syntax) == ValueKind::Bytes && text.size() >= 3 && text.front() == '\'' &&
        text.compare(text.size() - 2, 2, "'H") == 0 && text.size() % 2 == 1) {
        std::string hex = text.substr(1, text.size() - 3), bytes;
        for (size_t i = 0; i < hex.size(); i += 2) {
            // v.bytes is set only after the loop, so one bad digit leaves the neutral value and no
            // half-decoded string.
            if (!isxdigit((unsigned char)hex[i]) || !isxdigit((unsigned char)hex[i + 1])) return v;
            bytes += char(strtol(hex.substr(i, 2).c_str(), nullptr, 16));
        }
        v.bytes = bytes;
    }
    return v;
}

static void AddEntry(Store &store, TMX_NODE node, const nodelib::NodeInfo &info) {
    Table t;
    t.oid = info.oid;
    t.name = info.name;
    t.module = info.module;
    std::vector<Oid> indexOids;
    for (size_t i = 0; i < info.indexes.size(); ++i) {
        nodelib::NodeInfo ix;
        // One index that cannot be read or served drops the whole table, while a bad column below
        // is left out alone.
        if (!nodelib::GetNodeInfo(info.indexes[i], ix) || !Servable(ix.syntax)) return;
        t.index.push_back({ix.syntax, info.impliedLast && i + 1 == info.indexes.size(), ix.name, LimitsOf(ix)});
        indexOids.push_back(ix.oid);
    }
    for (TMX_NODE c = TmxFindNodeChild(node); c; c = TmxFindNodeNextSibling(c)) {
        nodelib::NodeInfo ci;
        if (!nodelib::GetNodeInfo(c, ci) || ci.oid.empty() || !Servable(ci.syntax)) continue;
        Column col;
        col.sub = ci.oid.back();
        col.name = ci.name;
        col.syntax = ci.syntax;
        col.access = FromNodelib(ci.access);
        col.limits = LimitsOf(ci);
        nodelib::NodeDetails details;
        if (nodelib::GetNodeDetails(c, details)) {
            col.rowStatus = details.syntax == "RowStatus" && ci.syntax == SNMP_SYNTAX_INT;
            col.hasDefault = !details.defaultValue.empty();
            // DefaultValue reads col.syntax and col.limits.named, so both have to be set before
            // this.
            if (col.hasDefault) col.defaultValue = DefaultValue(details.defaultValue, col);
        }
        // The position counts from 0. An index that belongs to another table matches no column
        // here.
        for (size_t i = 0; i < indexOids.size(); ++i)
            if (indexOids[i] == ci.oid) col.indexPos = int(i);
        t.cols.push_back(std::move(col));
    }
    if (!t.cols.empty()) store.addTable(std::move(t));
}

// Takes siblings in a loop and children by recursion, no deeper than kMaxOidLen. Nodes of other
// modules and objects already registered are not added, but their children are still visited,
// because objects of this module may hang below them.
static void Walk(Store &store, TMX_NODE node, const std::string &module, int depth) {
    for (; node; node = TmxFindNodeNextSibling(node)) {
        nodelib::NodeInfo info;
        bool known = nodelib::GetNodeInfo(node, info);
        if (known && info.module == module && !store.registered(info.oid)) {
            if (info.kind == nodelib::NodeKind::Scalar && Servable(info.syntax)) {
                Scalar s;
                s.oid = info.oid;
                s.name = info.name;
                s.module = info.module;
                s.syntax = info.syntax;
                s.access = FromNodelib(info.access);
                s.limits = LimitsOf(info);
                store.addScalar(std::move(s));
                continue;
            }
            if (info.kind == nodelib::NodeKind::Entry) {
                AddEntry(store, node, info);
                // The columns are dealt with, even when AddEntry rejected the table, so they are
                // not walked as nodes of their own.
                continue;
            }
        }
        if (depth < int(kMaxOidLen)) Walk(store, TmxFindNodeChild(node), module, depth + 1);
    }
}

bool AddModule(Store &store, const std::string &module, std::string &error) {
    if (!TmxLoadModule(module.c_str())) {
        error = nodelib::LastLoadError();
        if (error.empty()) error = "cannot load MIB module " + module;
        return false;
    }
    Walk(store, TmxMapStrToNode(nullptr), module, 0);
    return true;
}

} // namespace cva
