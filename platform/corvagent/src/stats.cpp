/*
 * Registers the agent's own SNMP objects in the store and fills their rows. The counters are live
 * scalars: reading one calls back into the single SnmpCounters object that Counters() returns.
 * Tables are added empty and filled by separate calls, which find the table by its entry OID and
 * do nothing when it is not there. AddStandardObjects therefore has to come before FillSysOrTable,
 * and AddUsmUserTable before FillUsmUserTable.
 */
#include "stats.h"

#include "corvagent.h"
#include "nodelib.h"
#include "snmpcodec.h"

#include <sys/random.h>

namespace cva {

namespace {

const Oid kSnmpGroup = {1, 3, 6, 1, 2, 1, 11};
const Oid kSysOrEntry = {1, 3, 6, 1, 2, 1, 1, 9, 1};
const Oid kUsmUserEntry = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1};

// Registers first and returns a reference, so that callers can go on setting value, limits or
// special. The reference stays good because the store allocates each scalar separately. The oid
// must not be changed through it, since the registry is keyed by it.
Scalar &AddScalar(Store &store, Oid oid, const char *name, const char *module, uint32_t syntax, Access access) {
    Scalar s;
    s.oid = std::move(oid);
    s.name = name;
    s.module = module;
    s.syntax = syntax;
    s.access = access;
    s.agentOwned = true;
    return store.addScalar(std::move(s));
}

void AddCounter(Store &store, uint32_t sub, const char *name, uint32_t SnmpCounters::*which) {
    Oid oid = kSnmpGroup;
    oid.push_back(sub);
    Scalar &s = AddScalar(store, oid, name, "SNMPv2-MIB", SNMP_SYNTAX_CNTR32, Access::ReadOnly);
    s.special = Special::Live;
    // The lambda keeps the pointer to the member, not the number, so each read sees the count of
    // that moment.
    s.live = [which] {
        Value v;
        v.syntax = SNMP_SYNTAX_CNTR32;
        v.num = Counters().*which;
        return v;
    };
}

// A column with an index position is made not accessible, since its value is already part of every
// instance OID. The default of -1 gives an ordinary read-only column.
Column Col(uint32_t sub, const char *name, uint32_t syntax, int indexPos = -1) {
    Column c;
    c.sub = sub;
    c.name = name;
    c.syntax = syntax;
    c.access = indexPos >= 0 ? Access::NotAccessible : Access::ReadOnly;
    c.indexPos = indexPos;
    return c;
}

Value Number(uint32_t syntax, uint64_t n) {
    Value v;
    v.syntax = syntax;
    v.num = n;
    return v;
}

Value ObjectId(const Oid &o) {
    Value v;
    v.syntax = SNMP_SYNTAX_OID;
    v.setObjectId(o);
    return v;
}

// A module's description on one line, as sysORDescr (a DisplayString) holds it.
std::string OneLine(const std::string &text) {
    std::string out;
    bool blank = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            // Set only once something has been written, so leading blanks vanish, and a run at the
            // end is never written because no character follows it. For example " a \n  b "
            // becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += ch;
    }
    // A DisplayString holds at most 255 bytes. The cut comes after the blanks are folded, so they
    // do not use up the room.
    if (out.size() > 255) out.resize(255);
    return out;
}

} // namespace

SnmpCounters &Counters() {
    static SnmpCounters counters;
    return counters;
}

void AddStandardObjects(Store &store) {
    AddCounter(store, 1, "snmpInPkts", &SnmpCounters::inPkts);
    AddCounter(store, 3, "snmpInBadVersions", &SnmpCounters::badVersions);
    AddCounter(store, 4, "snmpInBadCommunityNames", &SnmpCounters::badCommunityNames);
    AddCounter(store, 5, "snmpInBadCommunityUses", &SnmpCounters::badCommunityUses);
    AddCounter(store, 6, "snmpInASNParseErrs", &SnmpCounters::asnParseErrs);
    // Writable and kept in the journal like any set value; disabled until
    // someone turns it on, as the agents engineers know do.
    Scalar &authen = AddScalar(store, {1, 3, 6, 1, 2, 1, 11, 30}, "snmpEnableAuthenTraps", "SNMPv2-MIB",
                               SNMP_SYNTAX_INT, Access::ReadWrite);
    // Lifts the ownership AddScalar set. Without this ClientWritable would say no, and a value
    // replayed from the journal would be set aside instead of applied.
    authen.agentOwned = false;
    authen.value = Number(SNMP_SYNTAX_INT, 2);
    authen.limits.named = {{1, "enabled"}, {2, "disabled"}};
    AddCounter(store, 31, "snmpSilentDrops", &SnmpCounters::silentDrops);
    AddCounter(store, 32, "snmpProxyDrops", &SnmpCounters::proxyDrops);

    // A random start, as RFC 3418 suggests, so that managers cannot count on
    // a value from before a restart.
    Scalar &serial = AddScalar(store, {1, 3, 6, 1, 6, 3, 1, 1, 6, 1}, "snmpSetSerialNo", "SNMPv2-MIB", SNMP_SYNTAX_INT,
                               Access::ReadWrite);
    uint32_t start = 0;
    // A failed or short read falls back to 0, which is still a valid serial number.
    if (getrandom(&start, sizeof start, 0) != ssize_t(sizeof start)) start = 0;
    // Clearing the top bit keeps the number within 0 to 2147483647, the range set below:
    // 0x80000005 becomes 5.
    serial.value = Number(SNMP_SYNTAX_INT, start & 0x7FFFFFFFu);
    serial.special = Special::TestAndIncr;
    serial.limits.ranges = {{0, 2147483647}};

    AddScalar(store, {1, 3, 6, 1, 2, 1, 1, 8}, "sysORLastChange", "SNMPv2-MIB", SNMP_SYNTAX_TIMETICKS,
              Access::ReadOnly);
    Table t;
    t.oid = kSysOrEntry;
    t.name = "sysOREntry";
    t.module = "SNMPv2-MIB";
    t.agentOwned = true;
    t.index = {{SNMP_SYNTAX_INT, false, "sysORIndex", {}}};
    t.cols = {Col(1, "sysORIndex", SNMP_SYNTAX_INT, 0), Col(2, "sysORID", SNMP_SYNTAX_OID),
              Col(3, "sysORDescr", SNMP_SYNTAX_OCTETS), Col(4, "sysORUpTime", SNMP_SYNTAX_TIMETICKS)};
    store.addTable(std::move(t));
}

// For each module the nodes are walked in preorder until its own MODULE-IDENTITY turns up, then
// the walk stops, so a module gets at most one row.
void FillSysOrTable(Store &store, const std::vector<std::string> &modules) {
    Table *t = store.findTable(kSysOrEntry);
    if (!t) return;
    uint32_t index = 0;
    for (const auto &m : modules) {
        if (!TmxLoadModule(m.c_str())) continue;
        for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) {
            nodelib::NodeInfo info;
            // The module name is compared too, so an identity belonging to another module met on
            // the walk is not taken for this one.
            if (!nodelib::GetNodeInfo(n, info) || info.kind != nodelib::NodeKind::ModuleIdentity || info.module != m)
                continue;
            nodelib::NodeDetails details;
            nodelib::GetNodeDetails(n, details);
            // The index grows only when an identity was found, so rows are numbered without gaps:
            // if the second of three modules does not load, the first gets 1 and the third gets 2.
            Row *row = store.addAgentRow(*t, {++index});
            if (!row) break;
            // Values are addressed by column position, not by sub-identifier: position 1 is column
            // 2, sysORID. Position 0, the index column, was already filled from the index when the
            // row was inserted.
            row->values[1] = ObjectId(info.oid);
            row->values[2].bytes = OneLine(details.description);
            row->values[3] = Number(SNMP_SYNTAX_TIMETICKS, 0); // all there from the start
            break;
        }
    }
}

void AddUsmUserTable(Store &store) {
    Table t;
    t.oid = kUsmUserEntry;
    t.name = "usmUserEntry";
    t.module = "SNMP-USER-BASED-SM-MIB";
    t.agentOwned = true;
    t.index = {{SNMP_SYNTAX_OCTETS, false, "usmUserEngineID", {}}, {SNMP_SYNTAX_OCTETS, false, "usmUserName", {}}};
    t.cols = {Col(1, "usmUserEngineID", SNMP_SYNTAX_OCTETS, 0),
              Col(2, "usmUserName", SNMP_SYNTAX_OCTETS, 1),
              Col(3, "usmUserSecurityName", SNMP_SYNTAX_OCTETS),
              Col(4, "usmUserCloneFrom", SNMP_SYNTAX_OID),
              Col(5, "usmUserAuthProtocol", SNMP_SYNTAX_OID),
              Col(6, "usmUserAuthKeyChange", SNMP_SYNTAX_OCTETS),
              Col(7, "usmUserOwnAuthKeyChange", SNMP_SYNTAX_OCTETS),
              Col(8, "usmUserPrivProtocol", SNMP_SYNTAX_OID),
              Col(9, "usmUserPrivKeyChange", SNMP_SYNTAX_OCTETS),
              Col(10, "usmUserOwnPrivKeyChange", SNMP_SYNTAX_OCTETS),
              Col(11, "usmUserPublic", SNMP_SYNTAX_OCTETS),
              Col(12, "usmUserStorageType", SNMP_SYNTAX_INT),
              Col(13, "usmUserStatus", SNMP_SYNTAX_INT)};
    store.addTable(std::move(t));
}

// Fills one row per configured user. The key change columns and usmUserPublic are not set and so
// stay empty strings.
void FillUsmUserTable(Store &store, const SnmpAccess &access) {
    Table *t = store.findTable(kUsmUserEntry);
    if (!t) return;
    // The protocol identities of RFC 3414 and RFC 7860; AES-192 and AES-256
    // have none of the IETF, these are the ones the common tools use.
    static const Oid auths[] = {{1, 3, 6, 1, 6, 3, 10, 1, 1, 1}, {1, 3, 6, 1, 6, 3, 10, 1, 1, 2},
                                {1, 3, 6, 1, 6, 3, 10, 1, 1, 3}, {1, 3, 6, 1, 6, 3, 10, 1, 1, 4},
                                {1, 3, 6, 1, 6, 3, 10, 1, 1, 5}, {1, 3, 6, 1, 6, 3, 10, 1, 1, 6},
                                {1, 3, 6, 1, 6, 3, 10, 1, 1, 7}};
    static const Oid privs[] = {{1, 3, 6, 1, 6, 3, 10, 1, 2, 1},
                                {1, 3, 6, 1, 6, 3, 10, 1, 2, 2},
                                {1, 3, 6, 1, 6, 3, 10, 1, 2, 4},
                                {1, 3, 6, 1, 4, 1, 14832, 1, 3},
                                {1, 3, 6, 1, 4, 1, 14832, 1, 4}};
    std::vector<uint8_t> engine = snmpcodec::UsmAgent::EngineId();
    for (const auto &[name, user] : access.v3Users) {
        // Both index parts are strings of variable length, so each is preceded by its length. A
        // 12-byte engine ID and the user "bob" give 12, the twelve bytes, then 3, 98, 111, 98.
        Oid index = {uint32_t(engine.size())};
        index.insert(index.end(), engine.begin(), engine.end());
        index.push_back(uint32_t(name.size()));
        for (unsigned char ch : name) index.push_back(ch);
        if (!store.indexFits(*t, index)) continue; // too long a name for an OID
        Row *row = store.addAgentRow(*t, index);
        if (!row) continue;
        row->values[2].bytes = name;
        row->values[3] = ObjectId({0, 0});
        // A number outside the list takes entry 0, the identity for no authentication, and the
        // line for privacy does the same. The bounds 6 and 4 are the last positions of the two
        // arrays and must move with them.
        row->values[4] = ObjectId(auths[user.auth >= 0 && user.auth <= 6 ? user.auth : 0]);
        row->values[7] = ObjectId(privs[user.priv >= 0 && user.priv <= 4 ? user.priv : 0]);
        row->values[11] = Number(SNMP_SYNTAX_INT, 5); // readOnly: nothing here can be changed
        row->values[12] = Number(SNMP_SYNTAX_INT, 1); // active
    }
}

// Reads the instance, hence the trailing 0 in the OID. If the scalar is not registered the answer
// is false.
bool AuthenTrapsEnabled(Store &store) {
    Target t;
    return store.getExact({1, 3, 6, 1, 2, 1, 11, 30, 0}, t) && store.read(t).num == 1;
}

} // namespace cva
