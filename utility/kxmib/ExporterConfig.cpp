// kxmib exporter-config: a module of Prometheus snmp_exporter's generator
// (generator.yml) for the given nodes, or the exporter's own snmp.yml made
// straight from our MIB library. The snmp.yml follows what the generator
// would make of our generator.yml, so the two give the same metrics: the
// same walk, types, indexes, lookups and enumerations.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "Kxmib.h"
#include "kxsmi.h"

namespace kxmib {

namespace {

// The command line is turned into a plan of nodes, lookups and overrides, which is then written as
// one of two YAML forms. ReadArgs serves two passes: ExporterConfigArgs moves the MIB options into
// Options and leaves the arguments in a normal form, and CommandExporterConfig reads those again.
// After ParseAuth, MakePlan must run before either writer, since both take types and lookups from
// the Plan. WriteGenerator prints the plan nearly as it is, while WriteSnmpYml visits each subtree
// again to work out metrics and indexes. The text is built in memory, so an error in the arguments
// or nodes leaves no partial output.
struct ExporterOptions {
    std::vector<std::string> nodes;
    std::string name;
    std::string auth;
    std::string output; // "": standard output
    bool snmpYml = false;
};

// Pulls -M and -m given after the command into o, and reads the command's
// own options; false with error on a usage error.
bool ReadArgs(std::vector<std::string> &args, Options *o, ExporterOptions &e, std::string &error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the next argument as the option's value and advances i past it, so the loop
        // doesn't read it as a node. The value is taken even if it starts with '-'. The reference
        // a still names the option afterwards.
        auto value = [&](std::string &to) {
            if (i + 1 >= args.size()) {
                error = "option " + a + " needs a value";
                return false;
            }
            to = args[++i];
            return true;
        };
        std::string v;
        if (a == "-M" || a == "-m") {
            if (!value(v)) return false;
            // Flag and value go in together, which is what lets the loop over rest below step by
            // two. With o null, the pairs are accepted but not used.
            rest.push_back(a);
            rest.push_back(v);
        } else if (a == "--name") {
            if (!value(e.name)) return false;
        } else if (a == "--auth") {
            if (!value(e.auth)) return false;
        } else if (a == "-o" || a == "--output") {
            if (!value(e.output)) return false;
        } else if (a == "--snmp-yml") {
            e.snmpYml = true;
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a + " of exporter-config";
            return false;
        } else {
            e.nodes.push_back(a);
        }
    }
    if (e.nodes.empty()) {
        error = "exporter-config needs at least one node";
        return false;
    }
    // An empty name passes here because CommandExporterConfig then derives one from the first
    // node. A given name can't start with '.' or '-'.
    if (!e.name.empty() && !std::regex_match(e.name, std::regex("[A-Za-z0-9_][A-Za-z0-9_.-]*"))) {
        error = "module name '" + e.name + "' may hold only letters, digits, '_', '.' and '-'";
        return false;
    }
    if (o) {
        // -M and -m after the command count as before it.
        for (size_t i = 0; i < rest.size(); i += 2) (rest[i] == "-M" ? o->dirs : o->modules).push_back(rest[i + 1]);
        // The arguments are rebuilt so that a second ReadArgs finds the same settings without the
        // MIB options: "-m X ifTable --name a" becomes "ifTable --name a". This is possible only
        // because e holds copies of the texts. Empty option values are dropped, which reads the
        // same as not giving the option.
        args.clear();
        for (const auto &n : e.nodes) args.push_back(n);
        auto keep = [&](const char *flag, const std::string &v) {
            if (!v.empty()) args.insert(args.end(), {flag, v});
        };
        keep("--name", e.name);
        keep("--auth", e.auth);
        keep("-o", e.output);
        if (e.snmpYml) args.push_back("--snmp-yml");
    }
    return true;
}

// ---- the poller's view of the MIB ----

struct Node {
    TMX_NODE handle = 0;
    nodelib::NodeInfo info;
    nodelib::NodeDetails details;
};

bool Describe(TMX_NODE handle, Node &n) {
    n.handle = handle;
    return nodelib::GetNodeInfo(handle, n.info) && nodelib::GetNodeDetails(handle, n.details);
}

bool Leaf(const Node &n) {
    return n.info.kind == nodelib::NodeKind::Scalar || n.info.kind == nodelib::NodeKind::Column;
}

// The whole hint must be one length followed by 'a' or 't': "255a" matches, while a hint of
// several parts such as "1d.1d" doesn't.
bool TextHint(const std::string &hint) { return std::regex_match(hint, std::regex("[0-9]+[at]")); }

// The type the exporter renders a leaf as (before overrides); "" for none.
std::string BaseType(const Node &n) {
    if (!Leaf(n)) return "";
    const std::string &tc = n.details.syntax, &hint = n.details.displayHint;
    std::string t;
    switch (n.info.syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_UINT32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS: t = "gauge"; break;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_CNTR64: t = "counter"; break;
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_OID: t = "OctetString"; break;
    case SNMP_SYNTAX_IPADDR: t = "InetAddressIPv4"; break;
    case SNMP_SYNTAX_BITS: t = "Bits"; break;
    default: break;
    }
    // Later tests override earlier ones, so their order matters: first the SNMP syntax, then the
    // display hint, then the exact name of the convention. An octet string with the hint "255a"
    // starts as OctetString and ends as DisplayString. DateAndTime has a hint that TextHint
    // doesn't match, and gets its type from the list of names.
    if (hint == "1x:" || tc == "PhysAddress") t = "PhysAddress48";
    if (TextHint(hint) || tc == "DisplayString") t = "DisplayString";
    for (const char *named : {"Float", "Double", "DateAndTime", "InetAddressIPv4", "InetAddressIPv6", "InetAddress"})
        if (tc == named) t = named;
    return t;
}

// Unlike Readable, this accepts not-accessible objects. Such a column can still become a metric in
// WriteSnmpYml, but it gets no override and can't serve as a naming column.
bool Polled(nodelib::Access a) {
    using A = nodelib::Access;
    return a == A::ReadOnly || a == A::ReadWrite || a == A::ReadCreate || a == A::NotAccessible;
}

bool Readable(nodelib::Access a) {
    using A = nodelib::Access;
    return a == A::ReadOnly || a == A::ReadWrite || a == A::ReadCreate;
}

bool EndsWith(const std::string &s, const char *tail) {
    const size_t n = strlen(tail);
    // The size test must come first, as the subtraction would wrap for a name shorter than the
    // tail.
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The override a leaf gets: how its enumeration is shown (a state set for
// a few states an alert may watch, an info metric for kinds and long
// lists), and the text and address types of the conventions that are
// labels rather than numbers.
std::string OverrideType(const Node &n) {
    if (!Leaf(n) || !Readable(n.info.access)) return "";
    if (n.info.syntax == SNMP_SYNTAX_INT && !n.details.namedNumbers.empty()) {
        const bool state = EndsWith(n.info.name, "Status") || EndsWith(n.info.name, "State");
        // Both conditions are needed for a state set: a name ending in "Status" or "State", with
        // that capital, and at most 16 values. A "Status" column with 7 values becomes
        // EnumAsStateSet; with 17 values, or under another name, it becomes EnumAsInfo.
        return state && n.details.namedNumbers.size() <= 16 ? "EnumAsStateSet" : "EnumAsInfo";
    }
    if (n.info.syntax != SNMP_SYNTAX_OCTETS) return "";
    std::string t = BaseType(n);
    return t == "DisplayString" || t == "PhysAddress48" ? t : "";
}

std::string Sanitize(const std::string &name) {
    std::string s = name;
    for (char &c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    return s;
}

// The first sentence of a description, blanks made single.
std::string Help(const std::string &description) {
    std::string s;
    std::istringstream in(description);
    for (std::string w; in >> w;) s += (s.empty() ? "" : " ") + w;
    // Line breaks have become single blanks by now, so a sentence ending at a line end is found
    // too. The full stop is cut off with the rest. Dots inside a number such as 1.3.6 don't count,
    // as no blank follows them, and a text without ". " is kept whole.
    size_t stop = s.find(". ");
    return stop == std::string::npos ? s : s.substr(0, stop);
}

// A YAML scalar in double quotes.
std::string Quoted(const std::string &s) {
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            q += std::string("\\") + char(c);
        else if (c < 0x20) {
            // The escape takes four characters and the terminator, so the buffer is large enough;
            // a newline becomes \x0a. Bytes from 0x80 up are copied unchanged, which keeps UTF-8
            // text intact.
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            q += buf;
        } else
            q += char(c);
    }
    return q + "\"";
}

// OIDs as the generator orders and merges them: text order, and a subtree
// already walked takes in what lies below it.
std::vector<std::string> Minimize(std::vector<std::string> oids) {
    std::sort(oids.begin(), oids.end());
    std::vector<std::string> out;
    std::string prev;
    for (const auto &o : oids) {
        // The dot added to both sides keeps the match on whole sub-identifiers: 1.3.6.1.2 takes in
        // 1.3.6.1.2.1 but not 1.3.6.1.20. Comparing with just the last kept OID is enough, because
        // '.' sorts before the digits and so everything below an OID follows it directly.
        // Duplicates are dropped by the same test.
        if (!prev.empty() && (o + ".").rfind(prev, 0) == 0) continue;
        out.push_back(o);
        prev = o + ".";
    }
    return out;
}

struct Lookup {
    std::string source; // index object
    Node target;        // the text column looked up
};

struct Plan {
    std::vector<Node> roots;
    std::vector<std::pair<std::string, std::string>> walk; // OID text, name
    std::vector<Lookup> lookups;
    std::map<std::string, std::string> overrides; // name -> type
};

// Calls f for every node of the subtree at root, root first.
template <class F>
void Subtree(TMX_NODE root, F f) {
    // The walk goes down first, then sideways, then up, without recursion. The test against root
    // comes before the step to a sibling; without it, the walk would run on into the nodes beside
    // the subtree. A root without children is visited once.
    TMX_NODE node = root;
    for (;;) {
        f(node);
        if (TMX_NODE child = TmxFindNodeChild(node)) {
            node = child;
            continue;
        }
        for (;;) {
            if (node == root) return;
            if (TMX_NODE next = TmxFindNodeNextSibling(node)) {
                node = next;
                break;
            }
            node = TmxFindNodeParent(node);
        }
    }
}

bool Under(const std::vector<uint32_t> &oid, const std::vector<Node> &roots) {
    // The comparison is by number, so a root also covers itself, and the size test keeps
    // std::equal from reading past a shorter OID.
    for (const auto &r : roots)
        if (oid.size() >= r.info.oid.size() && std::equal(r.info.oid.begin(), r.info.oid.end(), oid.begin()))
            return true;
    return false;
}

// The entry of a table entry's indexes: its own, or the entry it augments.
const Node *IndexEntry(const Node &entry, Node &storage) {
    // The result points to either entry or storage, so both must outlive its use. Null means that
    // the augmented entry couldn't be found or described.
    if (entry.details.augments.empty()) return &entry;
    TMX_NODE a = TmxMapStrToNode(entry.details.augments.c_str());
    return a && Describe(a, storage) ? &storage : nullptr;
}

// The column that names a row of the table that owns index object idx: the
// first readable text column that is no index.
bool NamingColumn(const std::string &idx, Node &out) {
    TMX_NODE i = TmxMapStrToNode(idx.c_str());
    TMX_NODE entry = i ? TmxFindNodeParent(i) : 0;
    Node e;
    // The index may belong to another table than the one being planned, so the search goes through
    // the entry that defines it. For ifIndex that is ifEntry, where ifDescr is the first column to
    // pass the tests. An index that isn't directly below an entry has no naming column.
    if (!entry || !Describe(entry, e) || e.info.kind != nodelib::NodeKind::Entry) return false;
    const std::vector<std::string> &indexes = e.details.indexes;
    for (TMX_NODE c = TmxFindNodeChild(entry); c; c = TmxFindNodeNextSibling(c)) {
        Node col;
        if (!Describe(c, col) || !Readable(col.info.access) || BaseType(col) != "DisplayString") continue;
        if (std::find(indexes.begin(), indexes.end(), col.info.name) != indexes.end()) continue;
        out = std::move(col);
        return true;
    }
    return false;
}

bool MakePlan(const ExporterOptions &e, Plan &p, std::ostream &err) {
    for (const auto &text : e.nodes) {
        std::vector<uint32_t> suffix;
        std::string error;
        TMX_NODE h = ResolveNode(text, suffix, error);
        if (!h) {
            err << "kxmib: " << error << "\n";
            return false;
        }
        // A remaining suffix means the text went past the MIB node, as the 0 in sysDescr.0 does.
        if (!suffix.empty()) {
            err << "kxmib: " << text << " is an instance; exporter-config takes MIB nodes\n";
            return false;
        }
        Node n;
        if (!Describe(h, n)) {
            err << "kxmib: no details for " << text << "\n";
            return false;
        }
        p.walk.push_back({OidText(n.info.oid), n.info.name});
        p.roots.push_back(std::move(n));
    }
    // Holds the indexes that already have a lookup, so tables sharing an index add it once.
    std::set<std::string> looked;
    for (const auto &r : p.roots) {
        Subtree(r.handle, [&](TMX_NODE h) {
            Node n;
            if (!Describe(h, n)) return;
            if (std::string t = OverrideType(n); !t.empty()) p.overrides[n.info.name] = t;
            if (n.info.kind != nodelib::NodeKind::Entry) return;
            Node storage;
            const Node *indexed = IndexEntry(n, storage);
            if (!indexed) return;
            for (const auto &idx : indexed->details.indexes) {
                Lookup l;
                // The naming column must itself lie below a requested node. With ifTable, ifIndex
                // gets a lookup to ifDescr; with ifXTable alone it gets none, because ifDescr lies
                // in the other table. A lone column gets none either, since its entry is above the
                // root and isn't visited.
                if (looked.count(idx) || !NamingColumn(idx, l.target) || !Under(l.target.info.oid, p.roots)) continue;
                looked.insert(idx);
                l.source = idx;
                p.lookups.push_back(std::move(l));
            }
        });
    }
    return true;
}

// ---- authentication ----

struct Auth {
    int version = 0; // 0: not given
    std::vector<std::pair<std::string, std::string>> fields;
};

bool ParseAuth(std::string value, Auth &a, std::string &error) {
    if (value.empty()) return true;
    // Only the first line of the file is used, and trailing blanks and carriage returns are
    // removed from it. An unreadable or empty file is an error here, while a blank first line
    // fails later as a usage error.
    if (value[0] == '@') {
        // From a file, so that no secret shows in the process list.
        const std::string path = value.substr(1);
        std::ifstream in(path);
        if (!in || !std::getline(in, value)) {
            error = "cannot read --auth from " + path;
            return false;
        }
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    }
    std::vector<std::string> f;
    size_t pos = 0;
    // The last field keeps any further ':'.
    const size_t most = value.rfind("v3:", 0) == 0 ? 7 : 2;
    // Splitting stops one field short of the limit, and the rest goes into the last field whole.
    // With a limit of 2, "v2c:a:b" gives "v2c" and "a:b", so a community may contain colons.
    while (f.size() + 1 < most) {
        size_t c = value.find(':', pos);
        if (c == std::string::npos) break;
        f.push_back(value.substr(pos, c - pos));
        pos = c + 1;
    }
    f.push_back(value.substr(pos));
    const std::string usage =
        "--auth takes v1:COMMUNITY, v2c:COMMUNITY or v3:USER:LEVEL[:AUTH-PROTOCOL:AUTH-PASSPHRASE"
        "[:PRIV-PROTOCOL:PRIV-PASSPHRASE]]";
    if ((f[0] == "v1" || f[0] == "v2c") && f.size() == 2) {
        a.version = f[0] == "v1" ? 1 : 2;
        a.fields.push_back({"community", f[1]});
        return true;
    }
    if (f[0] != "v3" || f.size() < 3) {
        error = usage;
        return false;
    }
    const std::string &level = f[2];
    // The counts include the leading "v3", which is why the message reports one less: authPriv
    // wants 7 entries in f, or 6 fields after v3. An unknown level gives 0. The exact match is
    // what makes the accesses to f[3] up to f[6] below valid.
    const size_t want = level == "noAuthNoPriv" ? 3 : level == "authNoPriv" ? 5 : level == "authPriv" ? 7 : 0;
    if (want == 0 || f.size() != want) {
        error = want == 0 ? "security level '" + level + "' is not noAuthNoPriv, authNoPriv or authPriv"
                          : usage + " (" + level + " needs " + std::to_string(want - 1) + " fields after v3)";
        return false;
    }
    static const std::set<std::string> authProtocols = {"MD5", "SHA", "SHA224", "SHA256", "SHA384", "SHA512"};
    static const std::set<std::string> privProtocols = {"DES", "AES", "AES192", "AES256"};
    a.version = 3;
    a.fields = {{"username", f[1]}, {"security_level", level}};
    if (want >= 5) {
        if (!authProtocols.count(f[3])) {
            error = "authentication protocol '" + f[3] + "' is not MD5, SHA, SHA224, SHA256, SHA384 or SHA512";
            return false;
        }
        a.fields.push_back({"password", f[4]});
        a.fields.push_back({"auth_protocol", f[3]});
    }
    if (want == 7) {
        if (!privProtocols.count(f[5])) {
            error = "privacy protocol '" + f[5] + "' is not DES, AES, AES192 or AES256";
            return false;
        }
        a.fields.push_back({"priv_protocol", f[5]});
        a.fields.push_back({"priv_password", f[6]});
    }
    return true;
}

void WriteAuth(std::ostream &out, const Auth &a, const std::string &indent) {
    // Version 0 means that no --auth was given, and then the output has no authentication part at
    // all.
    if (!a.version) return;
    out << indent << "version: " << a.version << "\n" << indent << "auth:\n";
    for (const auto &[k, v] : a.fields) out << indent << "  " << k << ": " << Quoted(v) << "\n";
}

// ---- generator.yml ----

void WriteGenerator(std::ostream &out, const std::string &name, const Plan &p, const Auth &a) {
    out << "# snmp_exporter generator module, written by kxmib exporter-config.\n"
        << "modules:\n"
        << "  " << name << ":\n"
        << "    walk:\n";
    // The nodes stay in the order given, overlaps included; unlike WriteSnmpYml, this writer
    // doesn't call Minimize.
    for (const auto &[oid, label] : p.walk) out << "      - " << oid << "  # " << label << "\n";
    if (!p.lookups.empty()) {
        out << "    lookups:\n";
        for (const auto &l : p.lookups)
            out << "      - source_indexes: [" << l.source << "]\n"
                << "        lookup: " << OidText(l.target.info.oid) << "  # " << l.target.info.name << "\n";
    }
    if (!p.overrides.empty()) {
        out << "    overrides:\n";
        for (const auto &[label, type] : p.overrides) out << "      " << label << ":\n        type: " << type << "\n";
    }
    WriteAuth(out, a, "    ");
}

// ---- snmp.yml ----

struct Metric {
    std::string name, oid, type, help;
    struct Index {
        std::string label, type;
        bool implied = false;
        std::vector<std::pair<int64_t, std::string>> enums;
    };
    std::vector<Index> indexes;
    // These point into the Plan's vector of lookups, so the plan must outlive the metrics and its
    // lookups must not change while they are in use.
    std::vector<const Lookup *> lookups;
    std::vector<std::pair<int64_t, std::string>> enums;
};

std::string TypeOf(const Node &n, const Plan &p) {
    // Overrides exist only for leaves below the requested nodes. An index object from a table
    // outside them therefore falls back to its base type.
    auto o = p.overrides.find(n.info.name);
    return o != p.overrides.end() ? o->second : BaseType(n);
}

std::vector<std::pair<int64_t, std::string>> Enums(const Node &n) {
    std::vector<std::pair<int64_t, std::string>> e;
    for (const auto &nn : n.details.namedNumbers) e.push_back({nn.value, nn.name});
    std::sort(e.begin(), e.end());
    return e;
}

// The indexes of a column as the exporter decodes them; false when one
// cannot be (the generator leaves such a column out too).
bool Indexes(const Node &column, const Plan &p, std::vector<Metric::Index> &out, std::ostream &err) {
    // A scalar has no entry, so it succeeds with an empty list. This differs from false, which
    // makes WriteSnmpYml drop the column.
    TMX_NODE entryHandle = column.info.kind == nodelib::NodeKind::Column ? TmxFindNodeParent(column.handle) : 0;
    Node entry, storage;
    if (!entryHandle || !Describe(entryHandle, entry)) return true;
    const Node *indexed = IndexEntry(entry, storage);
    if (!indexed) return false;
    std::string prevTc;
    const auto &names = indexed->details.indexes;
    for (size_t i = 0; i < names.size(); ++i) {
        Node idx;
        TMX_NODE h = TmxMapStrToNode(names[i].c_str());
        if (!h || !Describe(h, idx)) return false;
        Metric::Index x{Sanitize(names[i]), TypeOf(idx, p), indexed->details.impliedLast && i + 1 == names.size(),
                        Enums(idx)};
        if (x.type.empty()) {
            err << "kxmib: " << column.info.name << " is left out: its index " << names[i]
                << " has a type the exporter cannot decode\n";
            return false;
        }
        if (x.type == "InetAddress") {
            // The address type before it is folded into the address.
            if (prevTc != "InetAddressType") {
                err << "kxmib: " << column.info.name << " is left out: its index " << names[i]
                    << " follows no InetAddressType\n";
                return false;
            }
            // The previous entry is the InetAddressType, so the list can't be empty here. Indexes
            // of address type, address and port thus become two labels, address and port. The
            // check uses the syntax name in prevTc because the rendered type would no longer show
            // the convention.
            out.pop_back();
        }
        prevTc = idx.details.syntax;
        out.push_back(std::move(x));
    }
    return true;
}

bool WriteSnmpYml(std::ostream &out, const std::string &name, const Plan &p, const Auth &a, std::ostream &err) {
    std::vector<std::string> walk, get;
    std::vector<Metric> metrics;
    std::vector<const Node *> roots;
    for (const auto &r : p.roots) roots.push_back(&r);
    // Sorting pointers leaves the plan's own order alone. Text order is also what Minimize uses,
    // so metrics and walk follow the same order of roots.
    std::sort(roots.begin(), roots.end(),
              [](const Node *x, const Node *y) { return OidText(x->info.oid) < OidText(y->info.oid); });
    std::vector<std::string> walkKeys;
    for (const Node *r : roots) {
        const bool scalar = !TypeOf(*r, p).empty() && Polled(r->info.access) && r->info.kind == nodelib::NodeKind::Scalar;
        // The final dot marks a single instance to fetch rather than a subtree to walk. A scalar
        // at 1.3.6.1.2.1.1.3 gives the key "1.3.6.1.2.1.1.3.0."; Minimize drops it if a parent is
        // walked too, and otherwise it ends up under get without the dot.
        walkKeys.push_back(OidText(r->info.oid) + (scalar ? ".0." : ""));
        Subtree(r->handle, [&](TMX_NODE h) {
            Node n;
            if (!Describe(h, n) || !Leaf(n) || !Polled(n.info.access)) return;
            Metric m;
            m.type = TypeOf(n, p);
            if (m.type.empty()) return;
            m.name = Sanitize(n.info.name);
            m.oid = OidText(n.info.oid);
            m.help = Help(n.details.description) + " - " + m.oid;
            m.enums = Enums(n);
            if (!Indexes(n, p, m.indexes, err)) return;
            metrics.push_back(std::move(m));
        });
    }
    for (auto &m : metrics) {
        for (const auto &l : p.lookups)
            if (std::any_of(m.indexes.begin(), m.indexes.end(),
                            [&](const Metric::Index &x) { return x.label == Sanitize(l.source); })) {
                // Matching is by the sanitized label, the form in which Indexes stored it. An
                // address type folded into its address has no label left and so gets no lookup.
                // The same column may be added to walkKeys for many metrics; Minimize removes the
                // repeats.
                m.lookups.push_back(&l);
                walkKeys.push_back(OidText(l.target.info.oid));
            }
        if (m.type == "InetAddress") {
            // Decoded only after its InetAddressType column, which must be walked too.
            TMX_NODE self = TmxMapStrToNode(m.name.c_str());
            std::vector<uint32_t> prev = self ? NodeOid(self) : std::vector<uint32_t>{};
            Node before;
            // The type column is expected directly before the address: for column 5 the candidate
            // is column 4. The test for zero prevents a wrap to 4294967295. If the candidate isn't
            // an InetAddressType, the metric falls back to OctetString.
            if (!prev.empty() && prev.back() > 0) --prev.back();
            // This refers to the storage of prev, which must not be resized or destroyed before
            // the lookup.
            smiOID po{uint32_t(prev.size()), prev.data()};
            TMX_NODE b = prev.empty() ? 0 : TmxMapOidToNode(&po);
            if (!b || !Describe(b, before) || before.details.syntax != "InetAddressType")
                m.type = "OctetString";
            else
                walkKeys.push_back(OidText(prev));
        }
    }
    for (const auto &k : Minimize(walkKeys)) {
        if (k.back() == '.')
            get.push_back(k.substr(0, k.size() - 1));
        else
            walk.push_back(k);
    }
    out << "# snmp_exporter module, written by kxmib exporter-config.\n" << name << ":\n";
    if (!walk.empty()) {
        out << "  walk:\n";
        for (const auto &w : walk) out << "  - " << w << "\n";
    }
    if (!get.empty()) {
        out << "  get:\n";
        for (const auto &g : get) out << "  - " << g << "\n";
    }
    // The explicit [] keeps this an empty list; a bare key would be null in YAML.
    out << "  metrics:" << (metrics.empty() ? " []" : "") << "\n";
    auto enums = [&](const std::vector<std::pair<int64_t, std::string>> &e, const std::string &indent) {
        if (e.empty()) return;
        out << indent << "enum_values:\n";
        for (const auto &[v, label] : e) out << indent << "  " << v << ": " << Quoted(label) << "\n";
    };
    for (const auto &m : metrics) {
        out << "  - name: " << m.name << "\n    oid: " << m.oid << "\n    type: " << m.type
            << "\n    help: " << Quoted(m.help) << "\n";
        if (!m.indexes.empty()) {
            out << "    indexes:\n";
            for (const auto &x : m.indexes) {
                out << "    - labelname: " << x.label << "\n      type: " << x.type << "\n";
                if (x.implied) out << "      implied: true\n";
                enums(x.enums, "      ");
            }
        }
        if (!m.lookups.empty()) {
            out << "    lookups:\n";
            for (const Lookup *l : m.lookups)
                out << "    - labels:\n      - " << Sanitize(l->source) << "\n      labelname: "
                    << Sanitize(l->target.info.name) << "\n      oid: " << OidText(l->target.info.oid)
                    << "\n      type: " << TypeOf(l->target, p) << "\n";
        }
        enums(m.enums, "    ");
    }
    WriteAuth(out, a, "  ");
    return true;
}

} // namespace

bool ExporterConfigArgs(Options &o, std::string &error) {
    // These settings are discarded; what lasts is the change to o, whose args are left in the form
    // CommandExporterConfig expects.
    ExporterOptions e;
    return ReadArgs(o.args, &o, e, error);
}

int CommandExporterConfig(const std::vector<std::string> &argsIn, std::ostream &out, std::ostream &err) {
    std::vector<std::string> args = argsIn;
    ExporterOptions e;
    std::string error;
    Auth auth;
    // The authentication text is parsed only if the arguments were valid, and before any node is
    // resolved. Errors up to here return kUsage, those from MakePlan kFailed.
    if (!ReadArgs(args, nullptr, e, error) || !ParseAuth(e.auth, auth, error)) {
        err << "kxmib: " << error << " (see kxmib --help)\n";
        return kUsage;
    }
    Plan plan;
    if (!MakePlan(e, plan, err)) return kFailed;
    // ReadArgs refuses an empty node list and MakePlan adds a root for each node, so front() is
    // valid. The default name comes from the first node as given, not from the sorted order.
    const std::string name = e.name.empty() ? Sanitize(plan.roots.front().info.name) : e.name;
    std::ostringstream text;
    if (e.snmpYml)
        WriteSnmpYml(text, name, plan, auth, err);
    else
        WriteGenerator(text, name, plan, auth);
    if (e.output.empty()) {
        out << text.str();
        return kOk;
    }
    // The file may hold secrets: only its owner reads it. Written beside
    // its place and renamed, so a failure leaves the old file whole.
    const std::string tmp = e.output + ".tmp";
    // The mask belongs to the whole process, so it is restored as soon as the stream has been
    // opened. A newly created file gets at most mode 0600.
    mode_t old = umask(077);
    std::ofstream f(tmp, std::ios::trunc);
    umask(old);
    f << text.str();
    // Closing flushes the remaining data, so the test of f below covers a failed open, write or
    // flush. The rename is then skipped and the target stays as it was.
    f.close();
    if (!f || rename(tmp.c_str(), e.output.c_str()) != 0) {
        err << "kxmib: cannot write " << e.output << ": " << strerror(errno) << "\n";
        remove(tmp.c_str());
        return kFailed;
    }
    return kOk;
}

} // namespace kxmib
