// libnodelib refuses what it cannot load right, saying where, and keeps
// each module's own definition of a node that several modules define.
#include "nodelib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// The capacity goes in and out by pointer, and a zero return means the text did not fit. The
// "(cut)" result then makes an exact comparison fail openly, where a truncated text could be
// misread as the library's own wording.
std::string ErrorText() {
    char buf[8192];
    smiUINT32 cap = sizeof buf;
    return TmxGetLastErrorText(&cap, buf) ? buf : "(cut)";
}

// net-snmp's parser reads the texts when NODELIB_PARSER=netsnmp; the checks
// made before a text is parsed hold for it too, the others are our parser's.
bool OwnParser() {
    const char *p = getenv("NODELIB_PARSER");
    // An unset variable counts as our own parser, and so does any value other than the exact,
    // case-sensitive "netsnmp".
    return !p || std::strcmp(p, "netsnmp") != 0;
}

// The set of loaded modules and MIBDIRS belong to the whole process, so the fixture resets both
// around each test. MIBDIRS names just the temporary folder. A module that a test loads without
// writing it there, such as IF-MIB, has to be found by the library somewhere else.
class ModuleChecks : public ::testing::Test {
protected:
    // Unloading comes first, so modules left by an earlier test cannot satisfy an import or add a
    // second definition. The last argument of setenv is 1 so that a MIBDIRS value from the
    // caller's environment is replaced.
    void SetUp() override {
        nodelib::UnloadAll();
        setenv("MIBDIRS", dir_.path().c_str(), 1);
    }
    // The variable is removed, not put back to what it was before SetUp. The folder itself
    // outlives this call, because dir_ is destroyed with the fixture.
    void TearDown() override {
        unsetenv("MIBDIRS");
        nodelib::UnloadAll();
    }
    // The same path is used to write a module and to build the expected error text, so it must
    // match the way the library prints file names.
    std::string file(const std::string &module) { return dir_.file(module + ".txt"); }
    TempDir dir_;
};

const char *const kHead = "BROKEN-MIB DEFINITIONS ::= BEGIN\n"
                          "IMPORTS OBJECT-TYPE, Integer32, enterprises FROM SNMPv2-SMI;\n"
                          "brRoot OBJECT IDENTIFIER ::= { enterprises 7900 }\n"; // lines 1-3

// A chain of definitions below brRoot (7 arcs) down to an OID of arcs arcs.
std::string Chain(int arcs) {
    std::string s = kHead;
    std::string parent = "brRoot";
    for (int depth = 8; depth <= arcs; ++depth) {
        const std::string name = "brLevel" + std::to_string(depth);
        s += name + " OBJECT IDENTIFIER ::= { " + parent + " 1 }\n";
        parent = name;
    }
    return s + "END\n";
}

} // namespace

// Each broken text is refused with its file, the line and what is wrong,
// and leaves nothing loaded; an object never takes another one's place.
TEST_F(ModuleChecks, BrokenModuleTextsAreRefusedWithTheirLine) {
    std::string longValue = std::string(kHead) + "brDeep OBJECT IDENTIFIER ::= { brRoot";
    for (int i = 0; i < 123; ++i) longValue += " 1"; // 7 + 123 = 130 arcs
    longValue += " }\nEND\n";
    struct Case {
        const char *what;
        // A std::string can hold zero bytes. The binary case passes its length, 12, because a
        // plain literal would end at the first zero.
        std::string text;   // of BROKEN-MIB
        std::string cycle;  // text of CYCLE-MIB, when the case needs it
        uint32_t line;      // 0: the reason names no line
        std::string reason; // after "BROKEN-MIB (FILE[:LINE]): "; "" when it loads
        bool anyParser;     // checked before the text is parsed
    } cases[] = {
        {"OBJECT-TYPE without its ::=",
         std::string(kHead) + "brFirst OBJECT-TYPE\n    SYNTAX Integer32\n    MAX-ACCESS read-only\n"
                              "    STATUS current\n    DESCRIPTION \"the first\"\n"
                              "brSecond OBJECT-TYPE\n    SYNTAX Integer32 MAX-ACCESS read-only STATUS current\n"
                              "    DESCRIPTION \"the second\"\n    ::= { brRoot 2 }\nEND\n",
         "", 9, "the definition of brFirst (line 4) has no \"::=\" before brSecond", false},
        {"imported name the module does not define",
         "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises,\n    NoSuchThing FROM SNMPv2-SMI;\n"
         "brRoot OBJECT IDENTIFIER ::= { enterprises 7900 }\nEND\n",
         "", 3, "imports NoSuchThing from SNMPv2-SMI, which does not define it", false},
        {"duplicate name", std::string(kHead) + "brRoot OBJECT IDENTIFIER ::= { enterprises 7901 }\nEND\n", "", 4,
         "brRoot is defined twice: first at line 3, again at line 4", false},
        {"stray token in a clause",
         std::string(kHead) + "brFirst OBJECT-TYPE\n    SYNTAX Integer32\n    MAX-ACCESS read-only\n"
                              "    STATUS current stray\n    DESCRIPTION \"the first\"\n    ::= { brRoot 1 }\nEND\n",
         "", 7, "unexpected \"stray\" in the OBJECT-TYPE brFirst", false},
        {"OID of 128 arcs", Chain(128), "", 0, "", false},
        {"OID of 129 arcs", Chain(129), "", 125, "the OID of brLevel129 has 129 sub-identifiers; at most 128 are allowed",
         false},
        {"OID of 130 arcs", longValue, "", 4,
         "an OID value on this line has more than 128 sub-identifiers", false},
        {"unterminated string",
         std::string(kHead) + "brFirst OBJECT-TYPE\n    SYNTAX Integer32\n    MAX-ACCESS read-only\n"
                              "    STATUS current\n    DESCRIPTION \"never closed\n    ::= { brRoot 1 }\nEND\n",
         "", 8, "unterminated string: the quote here is never closed", true},
        {"IMPORTS without its ;",
         "BROKEN-MIB DEFINITIONS ::= BEGIN\n\nIMPORTS enterprises FROM SNMPv2-SMI\n"
         "brRoot OBJECT IDENTIFIER ::= { enterprises 7900 }\nEND\n",
         "", 3, "IMPORTS clause without its closing \";\"", true},
        {"module importing itself",
         "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI\n    brOther FROM BROKEN-MIB;\n"
         "brRoot OBJECT IDENTIFIER ::= { enterprises 7900 }\nEND\n",
         "", 3, "the module imports from itself", true},
        {"import cycle",
         "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS cyRoot FROM CYCLE-MIB;\n"
         "brRoot OBJECT IDENTIFIER ::= { cyRoot 1 }\nEND\n",
         "CYCLE-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI\n    brRoot FROM BROKEN-MIB;\n"
         "cyRoot OBJECT IDENTIFIER ::= { enterprises 7902 }\nEND\n",
         2, "imports from CYCLE-MIB, which failed: CYCLE-MIB ({CYCLE}:3): import cycle: BROKEN-MIB -> CYCLE-MIB -> BROKEN-MIB",
         true},
        {"empty file", "", "", 0, "the file is empty", true},
        {"binary file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0\0\0", 12), "", 0, "the file is not text (binary data)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the cases that depend on our parser are passed over, so the checks made before
        // parsing still run with net-snmp's.
        if (!c.anyParser && !OwnParser()) continue;
        // The 128-arc case loads successfully, so without this its BROKEN-MIB would still be
        // loaded when the next case starts.
        nodelib::UnloadAll();
        WriteFile(file("BROKEN-MIB"), c.text);
        if (!c.cycle.empty()) WriteFile(file("CYCLE-MIB"), c.cycle);
        const bool loaded = TmxLoadModule("BROKEN-MIB") != 0;
        // The successful case stops here. Its module is unloaded at the start of the next round or
        // in TearDown.
        if (c.reason.empty()) {
            EXPECT_TRUE(loaded) << ErrorText();
            continue;
        }
        EXPECT_FALSE(loaded);
        std::string reason = c.reason;
        // The folder's path is known only at run time, so the table holds a marker in its place.
        // The 7 is the length of "{CYCLE}", and a reason without the marker stays as it is.
        if (size_t at = reason.find("{CYCLE}"); at != std::string::npos) reason.replace(at, 7, file("CYCLE-MIB"));
        const std::string where = file("BROKEN-MIB") + (c.line ? ":" + std::to_string(c.line) : "");
        EXPECT_EQ(ErrorText(), "BROKEN-MIB (" + where + "): " + reason);
        // The list must be completely empty, so modules brought in by the imports, such as
        // SNMPv2-SMI, must be gone as well as BROKEN-MIB.
        EXPECT_EQ(nodelib::LoadedModules(), std::vector<std::string>{}) << "the failed load leaves nothing behind";
        // Keeps CYCLE-MIB out of the cases that follow. Where none was written the call merely
        // fails, and its result is ignored.
        std::remove(file("CYCLE-MIB").c_str());
    }
}

// IF-MIB and SNMPv2-MIB restate RFC1213-MIB's objects. Whatever the load
// order, a bare name or an OID gives the SMIv2 module's definition, and
// MODULE::name the definition of that module.
TEST_F(ModuleChecks, SharedNodesAreDescribedAsTheirModuleDefinesThem) {
    if (!OwnParser()) GTEST_SKIP() << "net-snmp's parser keeps one definition of a node";
    // load must hold two names, because the trace message reads both. sysDescr has the same syntax
    // in both its modules, so there the module and the status tell the definitions apart. The
    // others list is compared exactly, with nothing extra allowed.
    struct Case {
        std::vector<std::string> load;
        std::string name;   // as asked
        std::string module; // whose definition comes back
        std::string syntax, status;
        std::vector<std::string> others; // further modules that define it
    } cases[] = {
        {{"RFC1213-MIB", "IF-MIB"}, "ifIndex", "IF-MIB", "InterfaceIndex", "current", {"RFC1213-MIB"}},
        {{"IF-MIB", "RFC1213-MIB"}, "ifIndex", "IF-MIB", "InterfaceIndex", "current", {"RFC1213-MIB"}},
        {{"RFC1213-MIB", "IF-MIB"}, "IF-MIB::ifIndex", "IF-MIB", "InterfaceIndex", "current", {"RFC1213-MIB"}},
        {{"IF-MIB", "RFC1213-MIB"}, "RFC1213-MIB::ifIndex", "RFC1213-MIB", "INTEGER", "mandatory", {"IF-MIB"}},
        {{"RFC1213-MIB", "IF-MIB"}, "1.3.6.1.2.1.2.2.1.7", "IF-MIB", "INTEGER", "current", {"RFC1213-MIB"}},
        {{"RFC1213-MIB", "SNMPv2-MIB"}, "sysDescr", "SNMPv2-MIB", "DisplayString", "current", {"RFC1213-MIB"}},
        {{"SNMPv2-MIB", "RFC1213-MIB"}, "sysDescr", "SNMPv2-MIB", "DisplayString", "current", {"RFC1213-MIB"}},
        {{"SNMPv2-MIB", "RFC1213-MIB"}, "RFC1213-MIB::sysDescr", "RFC1213-MIB", "DisplayString", "mandatory",
         {"SNMPv2-MIB"}},
        // Two SMIv2 modules: the more recent LAST-UPDATED, in either order.
        {{"SHARED-OLD-MIB", "SHARED-NEW-MIB"}, "sharedValue", "SHARED-NEW-MIB", "Integer32", "current",
         {"SHARED-OLD-MIB"}},
        {{"SHARED-NEW-MIB", "SHARED-OLD-MIB"}, "sharedValue", "SHARED-NEW-MIB", "Integer32", "current",
         {"SHARED-OLD-MIB"}},
        {{"SHARED-NEW-MIB", "SHARED-OLD-MIB"}, "SHARED-OLD-MIB::sharedValue", "SHARED-OLD-MIB", "Integer32",
         "deprecated", {"SHARED-NEW-MIB"}},
    };
    // Both modules define sharedValue at 1.3.6.1.4.1.7950.1 and differ only in module name, date
    // and status. The date is written twice, as LAST-UPDATED and as the REVISION.
    auto shared = [&](const std::string &module, const char *updated, const char *status) {
        WriteFile(file(module), module + " DEFINITIONS ::= BEGIN\n"
                                         "IMPORTS MODULE-IDENTITY, OBJECT-TYPE, Integer32, enterprises FROM SNMPv2-SMI;\n"
                                         "sharedMIB MODULE-IDENTITY LAST-UPDATED \"" +
                                    updated +
                                    "\" ORGANIZATION \"tests\" CONTACT-INFO \"none\"\n"
                                    "    DESCRIPTION \"One object that two modules define.\"\n"
                                    "    REVISION \"" +
                                    updated +
                                    "\" DESCRIPTION \"This one.\"\n    ::= { enterprises 7950 }\n"
                                    "sharedValue OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only STATUS " +
                                    status + "\n    DESCRIPTION \"A value.\" ::= { sharedMIB 1 }\nEND\n");
    };
    shared("SHARED-OLD-MIB", "200101010000Z", "deprecated");
    shared("SHARED-NEW-MIB", "201001010000Z", "current");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.load[0] + " then " + c.load[1] + ": " + c.name);
        // The files stay on disk between cases, but the load order counts only if each case starts
        // with nothing loaded.
        nodelib::UnloadAll();
        for (const auto &m : c.load) ASSERT_TRUE(TmxLoadModule(m.c_str())) << ErrorText();
        TMX_NODE node = 0;
        // Stays empty for a bare name or an OID. It then selects the look-up without a module,
        // which must return the preferred definition.
        std::string asked;
        // A leading digit marks an OID, since names start with a letter.
        if (c.name[0] >= '0' && c.name[0] <= '9') {
            std::vector<smiUINT32> arcs;
            for (size_t p = 0; p < c.name.size();) {
                size_t e = c.name.find('.', p);
                if (e == std::string::npos) e = c.name.size();
                arcs.push_back(static_cast<smiUINT32>(std::stoul(c.name.substr(p, e - p))));
                // Steps over the dot. After the last number e is the size of the string, so p goes
                // one past it and the loop ends: "1.3.6.1.2.1.2.2.1.7" gives ten arcs.
                p = e + 1;
            }
            // The structure only points into arcs, so the vector must stay alive and unchanged
            // until the look-up is done.
            smiOID oid{static_cast<smiUINT32>(arcs.size()), arcs.data()};
            node = TmxMapOidToNode(&oid);
        } else {
            node = TmxMapStrToNode(c.name.c_str());
            if (size_t sep = c.name.find("::"); sep != std::string::npos) asked = c.name.substr(0, sep);
        }
        ASSERT_NE(node, 0u);
        nodelib::NodeDetails d;
        // For MODULE::name the module is passed again next to the node, to ask for that module's
        // definition whether or not it is the preferred one.
        ASSERT_TRUE(asked.empty() ? nodelib::GetNodeDetails(node, d) : nodelib::GetNodeDetails(node, asked, d));
        EXPECT_EQ(d.module, c.module);
        EXPECT_EQ(d.syntax, c.syntax);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.otherModules, c.others);
        // This call takes no module, so it is compared only where the preferred definition is
        // expected.
        if (asked.empty()) {
            nodelib::NodeInfo info;
            ASSERT_TRUE(nodelib::GetNodeInfo(node, info));
            EXPECT_EQ(info.module, c.module);
        }
    }
}

// A newer module that fails half-way through its load gives the node back
// to the definition it had.
TEST_F(ModuleChecks, AFailedLoadRestoresTheEarlierDefinition) {
    if (!OwnParser()) GTEST_SKIP() << "net-snmp's parser keeps one definition of a node";
    // More recent than IF-MIB: its definition would name ifIndex.
    std::string text = "RESTATE-MIB DEFINITIONS ::= BEGIN\n"
                       "IMPORTS MODULE-IDENTITY, OBJECT-TYPE, Integer32, enterprises FROM SNMPv2-SMI\n"
                       "    ifEntry FROM IF-MIB;\n"
                       "restateMIB MODULE-IDENTITY LAST-UPDATED \"202001010000Z\" ORGANIZATION \"tests\"\n"
                       "    CONTACT-INFO \"none\" DESCRIPTION \"Restates ifIndex.\" ::= { enterprises 7960 }\n"
                       "ifIndex OBJECT-TYPE SYNTAX Integer32 (1..9) MAX-ACCESS read-only STATUS current\n"
                       "    DESCRIPTION \"Restated.\" ::= { ifEntry 1 }\n"
                       "reDeep OBJECT IDENTIFIER ::= { ifIndex";
    // ifIndex is 1.3.6.1.2.1.2.2.1.1, ten arcs, so reDeep would have 10 + 125 = 135, over the
    // limit of 128. It is the last definition in the text, after the restated ifIndex.
    for (int i = 0; i < 125; ++i) text += " 1";
    WriteFile(file("RESTATE-MIB"), text + " }\nEND\n");
    // IF-MIB must be loaded first, or there would be no earlier definition to return to.
    ASSERT_TRUE(TmxLoadModule("IF-MIB")) << ErrorText();
    ASSERT_FALSE(TmxLoadModule("RESTATE-MIB"));
    nodelib::NodeDetails d;
    ASSERT_TRUE(nodelib::GetNodeDetails(TmxMapStrToNode("ifIndex"), d));
    EXPECT_EQ(d.module, "IF-MIB");
    EXPECT_EQ(d.syntax, "InterfaceIndex");
    // The upper bound 9 marks the restated (1..9) range. Testing for an empty list first keeps the
    // index valid.
    EXPECT_TRUE(d.ranges.empty() || d.ranges[0].high != 9);
    EXPECT_TRUE(d.otherModules.empty());
}

// Two modules giving one OID two names: the OID is named by the SMIv2
// module in either load order; each name still finds its own node.
TEST_F(ModuleChecks, AnOidWithTwoNamesIsNamedByThePreferredModule) {
    if (!OwnParser()) GTEST_SKIP() << "net-snmp's parser names by its own order";
    // The two modules differ in their names and in where enterprises comes from: RFC1155-SMI for
    // SMIv1, SNMPv2-SMI for SMIv2. aOldName sorts before zNewName, so choosing the alphabetically
    // first name would fail the check below.
    WriteFile(file("NAMES-V1-MIB"), "NAMES-V1-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                                    "aOldName OBJECT IDENTIFIER ::= { enterprises 7970 }\nEND\n");
    WriteFile(file("NAMES-V2-MIB"), "NAMES-V2-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
                                    "zNewName OBJECT IDENTIFIER ::= { enterprises 7970 }\nEND\n");
    for (const auto &order : {std::vector<std::string>{"NAMES-V1-MIB", "NAMES-V2-MIB"},
                              std::vector<std::string>{"NAMES-V2-MIB", "NAMES-V1-MIB"}}) {
        SCOPED_TRACE(order[0] + " first");
        nodelib::UnloadAll();
        for (const auto &m : order) ASSERT_TRUE(TmxLoadModule(m.c_str())) << ErrorText();
        smiUINT32 arcs[] = {1, 3, 6, 1, 4, 1, 7970};
        smiOID oid{7, arcs};
        const TMX_NODE byOid = TmxMapOidToNode(&oid);
        char name[64];
        // The call can change the capacity, so it is set afresh in each round.
        smiUINT32 cap = sizeof name;
        ASSERT_TRUE(TmxGetNodeString(byOid, TMX_KIND_NAME, &cap, name));
        EXPECT_STREQ(name, "zNewName");
        EXPECT_EQ(byOid, TmxMapStrToNode("zNewName"));
        EXPECT_NE(TmxMapStrToNode("aOldName"), 0u);
        // Both names share one OID, yet the look-up by name must keep two nodes apart, with the
        // OID leading to the preferred one.
        EXPECT_NE(TmxMapStrToNode("aOldName"), byOid);
    }
}
