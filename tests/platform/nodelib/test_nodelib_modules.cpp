// libnodelib on modules as users have them: old module names, capability
// statements about absent modules, failures told precisely, very deep and
// very wide trees, and the details of a node. Every fixture is a small
// module written here.
#include "nodelib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Dotted(const std::vector<uint32_t> &oid) {
    std::string s;
    for (size_t i = 0; i < oid.size(); ++i) s += (i ? "." : "") + std::to_string(oid[i]);
    return s;
}

// What is written to stderr while alive.
class StderrCapture {
public:
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(dir_.file("err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return testsupport::ReadFile(dir_.file("err"));
    }

private:
    void restore() {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    TempDir dir_;
    int saved_ = -1;
};

std::string SourceMibs() { return testsupport::SourceDir() + "/mibs"; }

std::string ErrorText() {
    char buf[4096];
    smiUINT32 cap = sizeof buf;
    return TmxGetLastErrorText(&cap, buf) ? buf : "(cut)";
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Every node the way snmptranslate sees it after loading module from dirs,
// as "name oid" lines.
std::set<std::string> SnmptranslateNodes(const std::string &dirs, const std::string &module) {
    TempDir home;
    auto r = RunCommand({"snmptranslate", "-M", dirs, "-m", module, "-Tz"},
                        {"SNMPCONFPATH=" + home.path(), "SNMP_PERSISTENT_DIR=" + home.path(), "HOME=" + home.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> out{"iso 1"};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t a = line.find('"'), b = line.find('"', a + 1);
        size_t c = line.find('"', b + 1), d = line.find('"', c + 1);
        if (d == std::string::npos) continue;
        out.insert(line.substr(a + 1, b - a - 1) + " " + line.substr(c + 1, d - c - 1));
    }
    return out;
}

std::set<std::string> OurNodes() {
    std::set<std::string> out;
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) {
        nodelib::NodeInfo info;
        if (nodelib::GetNodeInfo(n, info)) out.insert(info.name + " " + Dotted(info.oid));
    }
    return out;
}

class NodeLibModules : public ::testing::Test {
protected:
    void SetUp() override {
        nodelib::UnloadAll();
        setenv("MIBDIRS", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MIBDIRS");
        nodelib::UnloadAll();
    }
    void write(const std::string &module, const std::string &text) { WriteFile(dir_.file(module + ".txt"), text); }
    std::string file(const std::string &module) { return dir_.file(module + ".txt"); }
    TempDir dir_;
};

} // namespace

// Old module names resolve to the modules that replaced them, choosing by
// the imported names where a module was split, as net-snmp does.
TEST_F(NodeLibModules, OldModuleNamesResolveToTheirReplacements) {
    // Two small stand-ins for the modules an old bridge module was split into.
    write("BRIDGE-MIB", "BRIDGE-MIB DEFINITIONS ::= BEGIN\nIMPORTS mib-2 FROM RFC1213-MIB;\n"
                        "dot1dBridge OBJECT IDENTIFIER ::= { mib-2 17 }\nEND\n");
    write("SOURCE-ROUTING-MIB", "SOURCE-ROUTING-MIB DEFINITIONS ::= BEGIN\nIMPORTS mib-2 FROM RFC1213-MIB;\n"
                                "dot1dSr OBJECT IDENTIFIER ::= { mib-2 17 3 }\n"
                                "dot1dSrPortTable OBJECT IDENTIFIER ::= { dot1dSr 1 }\nEND\n");
    struct Case {
        const char *imports;
        std::vector<std::string> loaded; // besides the module itself
    } cases[] = {
        {"enterprises FROM RFC1065-SMI", {"RFC1155-SMI"}},
        {"mib-2 FROM RFC-1213", {"RFC-1212", "RFC1155-SMI", "RFC1213-MIB"}},
        {"dot1dBridge FROM RFC1286-MIB", {"BRIDGE-MIB", "RFC-1212", "RFC1155-SMI", "RFC1213-MIB"}},
        {"dot1dSrPortTable FROM RFC1286-MIB", {"RFC-1212", "RFC1155-SMI", "RFC1213-MIB", "SOURCE-ROUTING-MIB"}},
        {"dot1dBridge, dot1dSrPortTable FROM RFC1286-MIB",
         {"BRIDGE-MIB", "RFC-1212", "RFC1155-SMI", "RFC1213-MIB", "SOURCE-ROUTING-MIB"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.imports);
        nodelib::UnloadAll();
        std::string parent = std::string(c.imports).substr(0, std::string(c.imports).find_first_of(", "));
        write("OLD-NAMES-MIB", "OLD-NAMES-MIB DEFINITIONS ::= BEGIN\nIMPORTS " + std::string(c.imports) +
                                   ";\noldNamesNode OBJECT IDENTIFIER ::= { " + parent + " 99 }\nEND\n");
        ASSERT_TRUE(TmxLoadModule("OLD-NAMES-MIB")) << ErrorText();
        auto expected = c.loaded;
        expected.push_back("OLD-NAMES-MIB");
        EXPECT_EQ(Sorted(nodelib::LoadedModules()), Sorted(expected));
        EXPECT_EQ(OurNodes(), SnmptranslateNodes(dir_.path() + ":" + SourceMibs(), "OLD-NAMES-MIB"));
    }
}

// Macros imported from a module that is not installed (an old spelling of
// RFC-1212's name) are known to the parser anyway: the module loads, as it
// does with net-snmp. Anything else from such a module is still missing.
TEST_F(NodeLibModules, BuiltInMacrosNeedNotBeFound) {
    write("MACRO-USER-MIB", "MACRO-USER-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n"
                            "        OBJECT-TYPE FROM RFC1212;\n"
                            "muRoot OBJECT IDENTIFIER ::= { enterprises 7700 }\n"
                            "muCount OBJECT-TYPE SYNTAX INTEGER ACCESS read-only STATUS mandatory\n"
                            "    ::= { muRoot 1 }\nEND\n");
    write("NAME-USER-MIB", "NAME-USER-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n"
                           "        OBJECT-TYPE, someName FROM RFC1212;\n"
                           "nuRoot OBJECT IDENTIFIER ::= { enterprises 7701 }\nEND\n");
    StderrCapture err;
    ASSERT_TRUE(TmxLoadModule("MACRO-USER-MIB")) << ErrorText();
    EXPECT_EQ(OurNodes(), SnmptranslateNodes(dir_.path() + ":" + SourceMibs(), "MACRO-USER-MIB"));
    EXPECT_EQ(TmxLoadModule("NAME-USER-MIB"), 0u);
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_IMPORT));
    EXPECT_EQ(err.text(), "");
}

// A capabilities or compliance statement about a module that is not there
// says nothing about this module's own nodes: it loads.
TEST_F(NodeLibModules, StatementsAboutAbsentModulesDoNotFailTheModule) {
    write("STATEMENTS-MIB", R"(STATEMENTS-MIB DEFINITIONS ::= BEGIN
IMPORTS enterprises FROM SNMPv2-SMI
        AGENT-CAPABILITIES, MODULE-COMPLIANCE FROM SNMPv2-CONF;
stRoot OBJECT IDENTIFIER ::= { enterprises 7200 }
stCaps AGENT-CAPABILITIES
    PRODUCT-RELEASE "a test release"
    STATUS          current
    DESCRIPTION     "What a test agent claims to do."
    SUPPORTS        ABSENT-ONE-MIB
    INCLUDES        { absentGroup }
    ::= { stRoot 1 }
stCompliance MODULE-COMPLIANCE
    STATUS      current
    DESCRIPTION "What a test agent must do."
    MODULE      ABSENT-TWO-MIB
    MANDATORY-GROUPS { otherGroup }
    ::= { stRoot 2 }
END
)");
    StderrCapture err;
    ASSERT_TRUE(TmxLoadModule("STATEMENTS-MIB")) << ErrorText();
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NONE));
    EXPECT_EQ(ErrorText(), "");
    nodelib::NodeInfo info;
    ASSERT_TRUE(nodelib::GetNodeInfo(TmxMapStrToNode("stCaps"), info));
    EXPECT_EQ(Dotted(info.oid), "1.3.6.1.4.1.7200.1");
    ASSERT_TRUE(nodelib::GetNodeInfo(TmxMapStrToNode("stCompliance"), info));
    EXPECT_EQ(Dotted(info.oid), "1.3.6.1.4.1.7200.2");
    EXPECT_EQ(err.text(), "");
}

// A failed load tells which module, where in which file, and what is
// missing from which folders, through both the code and the text.
TEST_F(NodeLibModules, FailureSaysWhyAndWhere) {
    const std::string dir = dir_.path();
    write("MISSING-IMPORT-MIB", "MISSING-IMPORT-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n"
                                "        someThing FROM NOT-INSTALLED-MIB;\n"
                                "mine OBJECT IDENTIFIER ::= { enterprises 7300 }\nEND\n");
    write("USES-BROKEN-MIB", "USES-BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS brokenNode FROM BROKEN-MIB;\n"
                             "mine OBJECT IDENTIFIER ::= { brokenNode 1 }\nEND\n");
    write("BROKEN-MIB", "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                        "brokenNode OBJECT IDENTIFIER ::= { enterprises 7301 }\n"
                        "-- a comment line\n"
                        "badNode OBJECT IDENTIFIER ::= { enterprises\nEND\n");
    write("ORPHAN-MIB", "ORPHAN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                        "okNode OBJECT IDENTIFIER ::= { enterprises 7302 }\n\n"
                        "lostNode OBJECT IDENTIFIER ::= { nowhere 1 }\nEND\n");
    struct Case {
        const char *module;
        smiUINT32 code;
        std::vector<std::string> parts; // all in the text, in this order
    } cases[] = {
        {"NOWHERE-MIB", TMX_ERROR_NOT_FOUND, {"NOWHERE-MIB", dir}},
        {"MISSING-IMPORT-MIB",
         TMX_ERROR_IMPORT,
         {"MISSING-IMPORT-MIB (" + file("MISSING-IMPORT-MIB") + ":3)", "NOT-INSTALLED-MIB", dir}},
        {"BROKEN-MIB", TMX_ERROR_MODULE_TEXT, {"BROKEN-MIB (" + file("BROKEN-MIB") + ":6)"}},
        {"USES-BROKEN-MIB",
         TMX_ERROR_IMPORT,
         {"USES-BROKEN-MIB (" + file("USES-BROKEN-MIB") + ":2)", "BROKEN-MIB (" + file("BROKEN-MIB") + ":6)"}},
        {"ORPHAN-MIB", TMX_ERROR_MODULE_TEXT, {"ORPHAN-MIB (" + file("ORPHAN-MIB") + ":5)", "lostNode", "nowhere"}},
        {"../ORPHAN-MIB", TMX_ERROR_BAD_NAME, {}},
    };
    StderrCapture err;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(TmxLoadModule(c.module), 0u);
        EXPECT_EQ(TmxGetLastError(), c.code);
        const std::string text = ErrorText();
        EXPECT_EQ(text, nodelib::LastLoadError());
        size_t at = 0;
        for (const auto &part : c.parts) {
            size_t found = text.find(part, at);
            EXPECT_NE(found, std::string::npos) << "\"" << part << "\" not in order in: " << text;
            if (found != std::string::npos) at = found + part.size();
        }
        EXPECT_TRUE(nodelib::LoadedModules().empty());
    }
    EXPECT_EQ(err.text(), "");

    // The text is written within the capacity; a success clears it.
    const std::string text = ErrorText();
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    smiUINT32 cap = 10;
    EXPECT_EQ(TmxGetLastErrorText(&cap, buf), 0u);
    EXPECT_EQ(std::string(buf), text.substr(0, 9));
    EXPECT_EQ(buf[10], '#');
    EXPECT_EQ(cap, text.size() + 1);
    EXPECT_EQ(TmxGetLastErrorText(nullptr, buf), 0u);
    ASSERT_TRUE(TmxLoadModule("RFC1155-SMI"));
    EXPECT_EQ(ErrorText(), "");
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NONE));
}

// A chain as deep as an OID may go (128 arcs) and 20,000 siblings load
// whole, and every look-up works at their far ends.
TEST_F(NodeLibModules, DeepAndWideTreesLoadWhole) {
    const int n = 20000, deep = 122; // link121 is 1.3.6.1.4.1.7400 and 121 arcs more
    std::string chain = "CHAIN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                        "link0 OBJECT IDENTIFIER ::= { enterprises 7400 }\n";
    std::string wide = "WIDE-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                       "wideRoot OBJECT IDENTIFIER ::= { enterprises 7401 }\n";
    // Siblings written in descending order: the tree still lists them ascending.
    for (int i = 1; i < n; ++i) {
        if (i < deep)
            chain += "link" + std::to_string(i) + " OBJECT IDENTIFIER ::= { link" + std::to_string(i - 1) + " 2 }\n";
        wide += "leaf" + std::to_string(n - i) + " OBJECT IDENTIFIER ::= { wideRoot " + std::to_string(n - i) + " }\n";
    }
    write("CHAIN-MIB", chain + "END\n");
    write("WIDE-MIB", wide + "END\n");
    ASSERT_TRUE(TmxLoadModule("CHAIN-MIB")) << ErrorText();
    ASSERT_TRUE(TmxLoadModule("WIDE-MIB")) << ErrorText();

    TMX_NODE deepest = TmxMapStrToNode(("link" + std::to_string(deep - 1)).c_str());
    ASSERT_NE(deepest, 0u);
    smiOID oid{0, nullptr};
    ASSERT_TRUE(TmxGetNodeOid(deepest, TMX_KIND_OID, &oid));
    ASSERT_EQ(oid.len, 6u + deep);
    EXPECT_EQ(oid.ptr[6], 7400u);
    EXPECT_EQ(oid.ptr[oid.len - 1], 2u);
    EXPECT_EQ(TmxMapOidToNode(&oid), deepest);
    free(oid.ptr);
    // The longest OID fits a caller's fixed array.
    smiUINT32 room[MAXOBJIDSIZE + 1];
    smiOID fixed{0, room};
    EXPECT_EQ(TmxGetNodeOid(deepest, TMX_KIND_OID, &fixed), 1u);
    EXPECT_EQ(fixed.len, 128u);
    size_t depth = 0;
    for (TMX_NODE p = deepest; p; p = TmxFindNodeParent(p)) ++depth;
    EXPECT_EQ(depth, 6u + deep);

    TMX_NODE root = TmxMapStrToNode("wideRoot");
    uint32_t expected = 1;
    for (TMX_NODE c = TmxFindNodeChild(root); c; c = TmxFindNodeNextSibling(c), ++expected) {
        smiUINT32 ids[MAXOBJIDSIZE + 1];
        smiOID o{0, ids};
        ASSERT_TRUE(TmxGetNodeOid(c, TMX_KIND_OID, &o));
        ASSERT_EQ(ids[o.len - 1], expected);
        ASSERT_EQ(TmxMapOidToNode(&o), c);
    }
    EXPECT_EQ(expected, static_cast<uint32_t>(n));
}

// The details of a node as its module gives them.
TEST_F(NodeLibModules, NodeDetailsAsTheModuleSaysThem) {
    write("DETAILS-MIB", R"(DETAILS-MIB DEFINITIONS ::= BEGIN
IMPORTS MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, Unsigned32, enterprises
            FROM SNMPv2-SMI
        TEXTUAL-CONVENTION, DisplayString FROM SNMPv2-TC;
detailsMIB MODULE-IDENTITY
    LAST-UPDATED "202601010000Z"
    ORGANIZATION "tests"
    CONTACT-INFO "none"
    DESCRIPTION  "A module for the tests."
    ::= { enterprises 7500 }
Percent ::= TEXTUAL-CONVENTION
    DISPLAY-HINT "d-1"
    STATUS       current
    DESCRIPTION  "Tenths of a percent."
    SYNTAX       Integer32 (0..1000)
dtLabel OBJECT-TYPE
    SYNTAX      DisplayString (SIZE (0..32))
    MAX-ACCESS  read-write
    STATUS      current
    DESCRIPTION "A name people give it."
    ::= { detailsMIB 1 }
dtLoad OBJECT-TYPE
    SYNTAX      Percent
    UNITS       "tenths of a percent"
    MAX-ACCESS  read-only
    STATUS      deprecated
    DESCRIPTION "How busy it is."
    ::= { detailsMIB 2 }
dtTable OBJECT-TYPE
    SYNTAX      SEQUENCE OF DtEntry
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "Rows."
    ::= { detailsMIB 3 }
dtEntry OBJECT-TYPE
    SYNTAX      DtEntry
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "A row."
    INDEX       { dtIndex, IMPLIED dtLabel }
    ::= { dtTable 1 }
DtEntry ::= SEQUENCE { dtIndex Unsigned32, dtState INTEGER }
dtIndex OBJECT-TYPE
    SYNTAX      Unsigned32 (1..4294967295)
    MAX-ACCESS  not-accessible
    STATUS      current
    DESCRIPTION "Row number."
    ::= { dtEntry 1 }
dtState OBJECT-TYPE
    SYNTAX      INTEGER { up(1), down(2), testing(3) }
    MAX-ACCESS  read-create
    STATUS      current
    DESCRIPTION "State of the row."
    DEFVAL      { down }
    ::= { dtEntry 2 }
dtChanged NOTIFICATION-TYPE
    OBJECTS     { dtState }
    STATUS      current
    DESCRIPTION "A row changed."
    ::= { detailsMIB 0 1 }
END
)");
    ASSERT_TRUE(TmxLoadModule("DETAILS-MIB")) << ErrorText();
    using nodelib::NodeKind;
    using R = nodelib::NodeDetails::Range;
    auto details = [](const char *name) {
        nodelib::NodeDetails d;
        EXPECT_TRUE(nodelib::GetNodeDetails(TmxMapStrToNode(name), d)) << name;
        EXPECT_EQ(d.name, name);
        EXPECT_EQ(d.module, "DETAILS-MIB");
        return d;
    };
    auto ranges = [](const nodelib::NodeDetails &d) {
        std::string s;
        for (const R &r : d.ranges) s += (s.empty() ? "" : "|") + std::to_string(r.low) + ".." + std::to_string(r.high);
        return s;
    };

    auto label = details("dtLabel");
    EXPECT_EQ(label.file, file("DETAILS-MIB"));
    EXPECT_EQ(label.line, 16u);
    EXPECT_EQ(label.macro, "OBJECT-TYPE");
    EXPECT_EQ(Dotted(label.oid), "1.3.6.1.4.1.7500.1");
    EXPECT_EQ(label.kind, NodeKind::Scalar);
    EXPECT_EQ(label.syntax, "DisplayString");
    EXPECT_EQ(label.baseType, "OCTET STRING");
    EXPECT_TRUE(label.rangesAreSizes);
    EXPECT_EQ(ranges(label), "0..32");
    EXPECT_EQ(label.displayHint, "255a");
    EXPECT_EQ(label.access, "read-write");
    EXPECT_EQ(label.status, "current");
    EXPECT_EQ(label.description, "A name people give it.");

    auto load = details("dtLoad");
    EXPECT_EQ(load.syntax, "Percent");
    EXPECT_EQ(load.baseType, "Integer32");
    EXPECT_FALSE(load.rangesAreSizes);
    EXPECT_EQ(ranges(load), "0..1000");
    EXPECT_EQ(load.displayHint, "d-1");
    EXPECT_EQ(load.units, "tenths of a percent");
    EXPECT_EQ(load.status, "deprecated");
    EXPECT_EQ(load.access, "read-only");

    auto entry = details("dtEntry");
    EXPECT_EQ(entry.kind, NodeKind::Entry);
    EXPECT_EQ(entry.indexes, (std::vector<std::string>{"dtIndex", "dtLabel"}));
    EXPECT_TRUE(entry.impliedLast);
    EXPECT_EQ(entry.description, "A row.");

    auto index = details("dtIndex");
    EXPECT_EQ(index.kind, NodeKind::Column);
    EXPECT_EQ(ranges(index), "1..4294967295");
    EXPECT_EQ(index.access, "not-accessible");

    auto state = details("dtState");
    EXPECT_EQ(state.baseType, "INTEGER");
    ASSERT_EQ(state.namedNumbers.size(), 3u);
    std::string named;
    for (const auto &e : state.namedNumbers) named += e.name + "(" + std::to_string(e.value) + ") ";
    EXPECT_EQ(named, "up(1) down(2) testing(3) ");
    EXPECT_EQ(state.defaultValue, "down");
    EXPECT_EQ(state.access, "read-create");

    auto changed = details("dtChanged");
    EXPECT_EQ(changed.kind, NodeKind::Notification);
    EXPECT_EQ(changed.macro, "NOTIFICATION-TYPE");
    EXPECT_EQ(changed.baseType, "");
    EXPECT_EQ(changed.description, "A row changed.");
    EXPECT_EQ(changed.line, 56u);

    auto identity = details("detailsMIB");
    EXPECT_EQ(identity.kind, NodeKind::ModuleIdentity);
    EXPECT_EQ(identity.line, 5u);

    nodelib::NodeDetails none;
    EXPECT_FALSE(nodelib::GetNodeDetails(0, none));
}

// The sizes that made net-snmp's way of linking nodes slow (it compares each
// new sibling with every earlier one): a 20,000-level chain and 60,000
// siblings in one module load whole, with every node where it belongs. How
// fast is for bench/nodelib/shapes.sh to show.
TEST_F(NodeLibModules, VeryDeepAndVeryWideModulesLoadWhole) {
    const int depth = 122, width = 60000; // the chain as deep as an OID may go
    std::string chain = "LONG-CHAIN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                        "chain0 OBJECT IDENTIFIER ::= { enterprises 7600 }\n";
    for (int i = 1; i < depth; ++i)
        chain += "chain" + std::to_string(i) + " OBJECT IDENTIFIER ::= { chain" + std::to_string(i - 1) + " 1 }\n";
    std::string wide = "MANY-SIBLINGS-MIB DEFINITIONS ::= BEGIN\nIMPORTS OBJECT-TYPE, Integer32, enterprises\n"
                       "    FROM SNMPv2-SMI;\nsibRoot OBJECT IDENTIFIER ::= { enterprises 7601 }\n";
    for (int i = 1; i <= width; ++i)
        wide += "sib" + std::to_string(i) +
                " OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS current DESCRIPTION \"n\" ::= { sibRoot " +
                std::to_string(i) + " }\n";
    write("LONG-CHAIN-MIB", chain + "END\n");
    write("MANY-SIBLINGS-MIB", wide + "END\n");
    ASSERT_TRUE(TmxLoadModule("LONG-CHAIN-MIB")) << ErrorText();
    ASSERT_TRUE(TmxLoadModule("MANY-SIBLINGS-MIB")) << ErrorText();

    nodelib::NodeInfo info;
    ASSERT_TRUE(nodelib::GetNodeInfo(TmxMapStrToNode(("chain" + std::to_string(depth - 1)).c_str()), info));
    EXPECT_EQ(info.oid.size(), 7u + depth - 1);
    EXPECT_EQ(info.module, "LONG-CHAIN-MIB");

    int count = 0;
    uint32_t previous = 0;
    for (TMX_NODE c = TmxFindNodeChild(TmxMapStrToNode("sibRoot")); c; c = TmxFindNodeNextSibling(c)) {
        ASSERT_TRUE(nodelib::GetNodeInfo(c, info));
        ASSERT_EQ(info.oid.back(), previous + 1);
        ASSERT_EQ(info.name, "sib" + std::to_string(previous + 1));
        ASSERT_EQ(info.kind, nodelib::NodeKind::Scalar);
        previous = info.oid.back();
        ++count;
    }
    EXPECT_EQ(count, width);
    EXPECT_EQ(TmxMapStrToNode("MANY-SIBLINGS-MIB::sib60000"), TmxMapStrToNode("sib60000"));
}
