// libnodelib on modules as users have them: old module names, capability
// statements about absent modules, failures told precisely, very deep and
// very wide trees, the details of a node, broken texts refused with their
// line, and nodes that several modules define. Every fixture is a small
// module written here.
#include "nodelib.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

// Puts a dot before each number except the first, so {1, 3, 6} gives "1.3.6" and an empty OID
// gives an empty string.
std::string Dotted(const std::vector<uint32_t> &oid) {
    std::string s;
    for (size_t i = 0; i < oid.size(); ++i) s += (i ? "." : "") + std::to_string(oid[i]);
    return s;
}

// What is written to stderr while alive.
class StderrCapture {
public:
    // Redirects descriptor 2 itself, so output from the library is caught whichever way it writes
    // to stderr. The flush comes first so that text already buffered goes to the real stderr and
    // not into the file.
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(dir_.file("err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, 2);
        // After dup2, descriptor 2 keeps the file open by itself, so the extra one is no longer
        // needed.
        close(fd);
    }
    // Puts stderr back even when a failed ASSERT leaves the test early. The folder with the file
    // is removed after this body has run.
    ~StderrCapture() { restore(); }
    // Reading ends the capture: anything written to stderr later goes to the real one. Call it
    // when the code under test has finished.
    std::string text() {
        restore();
        return testsupport::ReadFile(dir_.file("err"));
    }

private:
    // Can be called repeatedly, since saved_ is -1 once stderr is back; text() followed by the
    // destructor relies on this. The flush must come before dup2, or buffered output would reach
    // the real stderr and be missing from the file.
    void restore() {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    TempDir dir_;
    // A value of -1 means there is nothing to put back, both before the constructor has run dup
    // and after restore.
    int saved_ = -1;
};

// Given to snmptranslate next to the test's folder, so that it finds the standard modules the
// fixtures import.
std::string SourceMibs() { return testsupport::SourceDir() + "/mibs"; }

// A zero return means the text did not fit into the buffer; "(cut)" then shows up in the failed
// comparison instead of a shortened message.
std::string ErrorText() {
    char buf[4096];
    smiUINT32 cap = sizeof buf;
    return TmxGetLastErrorText(&cap, buf) ? buf : "(cut)";
}

// Takes a copy, so the caller's list keeps its order. Used where the set of loaded modules matters
// and the order of loading does not.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Every node the way snmptranslate sees it after loading module from dirs,
// as "name oid" lines.
std::set<std::string> SnmptranslateNodes(const std::string &dirs, const std::string &module) {
    // An empty folder stands in for the home and configuration folders, so that the settings of
    // whoever runs the test cannot change the tool's output.
    TempDir home;
    // -M sets the folders to search and -m the module to load, so the output depends on the
    // arguments and not on the tool's defaults.
    auto r = RunCommand({"snmptranslate", "-M", dirs, "-m", module, "-Tz"},
                        {"SNMPCONFPATH=" + home.path(), "SNMP_PERSISTENT_DIR=" + home.path(), "HOME=" + home.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The root is put in by hand, because OurNodes lists it as well. Being a set, the result is
    // the same whether or not the tool prints it.
    std::set<std::string> out{"iso 1"};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Finds the four quotes around the two fields: a line with "enterprises" and "1.3.6.1.4.1"
        // becomes "enterprises 1.3.6.1.4.1". A line without quotes is passed over.
        size_t a = line.find('"'), b = line.find('"', a + 1);
        size_t c = line.find('"', b + 1), d = line.find('"', c + 1);
        if (d == std::string::npos) continue;
        out.insert(line.substr(a + 1, b - a - 1) + " " + line.substr(c + 1, d - c - 1));
    }
    return out;
}

std::set<std::string> OurNodes() {
    std::set<std::string> out;
    // A null name gives the node where the walk starts, and the walk ends at node 0. The results
    // have the same "name oid" form as those of SnmptranslateNodes, so the two sets can be
    // compared directly.
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) {
        nodelib::NodeInfo info;
        if (nodelib::GetNodeInfo(n, info)) out.insert(info.name + " " + Dotted(info.oid));
    }
    return out;
}

// Loaded modules and MIBDIRS are state of the whole process, so each test starts and ends with
// nothing loaded. Its own modules go into a fresh temporary folder, which is the only one MIBDIRS
// names.
class NodeLibModules : public ::testing::Test {
protected:
    // Modules are unloaded before the search path changes, so nothing read through an earlier path
    // is left to answer an import. An existing MIBDIRS value is overwritten.
    void SetUp() override {
        nodelib::UnloadAll();
        setenv("MIBDIRS", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("MIBDIRS");
        nodelib::UnloadAll();
    }
    // Writes to the path that file() returns for the same module, so that error texts can be
    // compared with file().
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
    // dot1dSr gives 17 as a number and does not import dot1dBridge, so this module loads without
    // BRIDGE-MIB. The case that asks for dot1dSrPortTable alone depends on that.
    write("SOURCE-ROUTING-MIB", "SOURCE-ROUTING-MIB DEFINITIONS ::= BEGIN\nIMPORTS mib-2 FROM RFC1213-MIB;\n"
                                "dot1dSr OBJECT IDENTIFIER ::= { mib-2 17 3 }\n"
                                "dot1dSrPortTable OBJECT IDENTIFIER ::= { dot1dSr 1 }\nEND\n");
    struct Case {
        const char *imports;
        // Includes what the imports bring in indirectly. Importing mib-2, for example, loads
        // RFC1213-MIB, and with it RFC-1212 and RFC1155-SMI.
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
        // Takes the first imported name, up to a comma or a space: "dot1dBridge, dot1dSrPortTable
        // FROM RFC1286-MIB" gives "dot1dBridge".
        std::string parent = std::string(c.imports).substr(0, std::string(c.imports).find_first_of(", "));
        // The node hangs below the imported name, so the load succeeds only if that name was
        // really found in the replacement module. The same file is written again for each case.
        write("OLD-NAMES-MIB", "OLD-NAMES-MIB DEFINITIONS ::= BEGIN\nIMPORTS " + std::string(c.imports) +
                                   ";\noldNamesNode OBJECT IDENTIFIER ::= { " + parent + " 99 }\nEND\n");
        ASSERT_TRUE(TmxLoadModule("OLD-NAMES-MIB")) << ErrorText();
        auto expected = c.loaded;
        expected.push_back("OLD-NAMES-MIB");
        // The list must hold the replacements' names. The old name used in the import must not
        // appear.
        EXPECT_EQ(Sorted(nodelib::LoadedModules()), Sorted(expected));
        // Compares the whole tree, names and OIDs, so a node in the wrong place is found even when
        // the list of modules is right.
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
    // Differs from the module above in one point that matters: it also asks RFC1212 for someName,
    // which is not a macro.
    write("NAME-USER-MIB", "NAME-USER-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n"
                           "        OBJECT-TYPE, someName FROM RFC1212;\n"
                           "nuRoot OBJECT IDENTIFIER ::= { enterprises 7701 }\nEND\n");
    // Starts before the first load, so that it covers the load that succeeds as well as the one
    // that fails.
    StderrCapture err;
    ASSERT_TRUE(TmxLoadModule("MACRO-USER-MIB")) << ErrorText();
    EXPECT_EQ(OurNodes(), SnmptranslateNodes(dir_.path() + ":" + SourceMibs(), "MACRO-USER-MIB"));
    // MACRO-USER-MIB is still loaded here, so the refusal has to come from someName and not from
    // the missing RFC1212 alone.
    EXPECT_EQ(TmxLoadModule("NAME-USER-MIB"), 0u);
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_IMPORT));
    // The reason for a failure belongs in the error code and text; the library must print nothing
    // itself.
    EXPECT_EQ(err.text(), "");
}

// A capabilities or compliance statement about a module that is not there
// says nothing about this module's own nodes: it loads.
TEST_F(NodeLibModules, StatementsAboutAbsentModulesDoNotFailTheModule) {
    // ABSENT-ONE-MIB and ABSENT-TWO-MIB are not written to the folder. They appear in the SUPPORTS
    // and MODULE clauses but not in IMPORTS, and that difference is what lets the module load.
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
    // It is not enough that the load succeeds: the absent modules must not leave an error code or
    // text behind either.
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NONE));
    EXPECT_EQ(ErrorText(), "");
    nodelib::NodeInfo info;
    ASSERT_TRUE(nodelib::GetNodeInfo(TmxMapStrToNode("stCaps"), info));
    // Both statements must become ordinary nodes below stRoot, 1.3.6.1.4.1.7200, with the arcs 1
    // and 2 that their values give.
    EXPECT_EQ(Dotted(info.oid), "1.3.6.1.4.1.7200.1");
    ASSERT_TRUE(nodelib::GetNodeInfo(TmxMapStrToNode("stCompliance"), info));
    EXPECT_EQ(Dotted(info.oid), "1.3.6.1.4.1.7200.2");
    EXPECT_EQ(err.text(), "");
}

// A failed load tells which module, where in which file, and what is
// missing from which folders, through both the code and the text.
TEST_F(NodeLibModules, FailureSaysWhyAndWhere) {
    // The text must name the folder that was searched, so the test looks for this path in it.
    const std::string dir = dir_.path();
    write("MISSING-IMPORT-MIB", "MISSING-IMPORT-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI\n"
                                "        someThing FROM NOT-INSTALLED-MIB;\n"
                                "mine OBJECT IDENTIFIER ::= { enterprises 7300 }\nEND\n");
    // Fails only through its import, so its message must contain that of BROKEN-MIB, with both
    // files and both lines.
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
        // Fragments rather than whole messages, so the wording between them may change while
        // names, files and lines stay fixed. An empty list checks the code alone, as for
        // "../ORPHAN-MIB": the name is refused for its form, although an ORPHAN-MIB exists.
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
    // Nothing is unloaded between the cases, so each one relies on the failed load before it
    // having left nothing behind, which is checked at the end of every round.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        EXPECT_EQ(TmxLoadModule(c.module), 0u);
        EXPECT_EQ(TmxGetLastError(), c.code);
        const std::string text = ErrorText();
        // The C interface and the C++ one must give the same message for the same failure.
        EXPECT_EQ(text, nodelib::LastLoadError());
        size_t at = 0;
        for (const auto &part : c.parts) {
            size_t found = text.find(part, at);
            EXPECT_NE(found, std::string::npos) << "\"" << part << "\" not in order in: " << text;
            // The next search starts after this part, which enforces the order. When a part is
            // missing the position stays, so the parts after it are still looked for.
            if (found != std::string::npos) at = found + part.size();
        }
        EXPECT_TRUE(nodelib::LoadedModules().empty());
    }
    EXPECT_EQ(err.text(), "");

    // The text is written within the capacity; a success clears it.
    const std::string text = ErrorText();
    char buf[16];
    // Filling the buffer makes a write past the stated capacity visible.
    std::memset(buf, '#', sizeof buf);
    // Ten bytes hold nine characters and the closing zero. The error text of the last case must be
    // longer than that for the call to report a cut.
    smiUINT32 cap = 10;
    EXPECT_EQ(TmxGetLastErrorText(&cap, buf), 0u);
    EXPECT_EQ(std::string(buf), text.substr(0, 9));
    EXPECT_EQ(buf[10], '#');
    // On return the capacity holds the size needed for the whole text, closing zero included, so a
    // caller can allocate that much and ask again.
    EXPECT_EQ(cap, text.size() + 1);
    // Without a capacity the call cannot know the size of the buffer, so it must return 0.
    EXPECT_EQ(TmxGetLastErrorText(nullptr, buf), 0u);
    ASSERT_TRUE(TmxLoadModule("RFC1155-SMI"));
    EXPECT_EQ(ErrorText(), "");
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NONE));
}

// A chain as deep as an OID may go (128 arcs) and 20,000 siblings load
// whole, and every look-up works at their far ends.
TEST_F(NodeLibModules, DeepAndWideTreesLoadWhole) {
    // link0 has 7 arcs and each further link adds one, so link121 has 7 + 121 = 128, the longest
    // allowed. The siblings are numbered 1 to n - 1, which makes 19999 of them.
    const int n = 20000, deep = 122; // link121 is 1.3.6.1.4.1.7400 and 121 arcs more
    std::string chain = "CHAIN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                        "link0 OBJECT IDENTIFIER ::= { enterprises 7400 }\n";
    std::string wide = "WIDE-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                       "wideRoot OBJECT IDENTIFIER ::= { enterprises 7401 }\n";
    // Siblings written in descending order: the tree still lists them ascending.
    for (int i = 1; i < n; ++i) {
        // One loop writes both modules; the chain stops growing after link121 while the siblings
        // go on.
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
    // With a null pointer going in, the call allocates the array and the caller has to free it, as
    // is done below.
    smiOID oid{0, nullptr};
    ASSERT_TRUE(TmxGetNodeOid(deepest, TMX_KIND_OID, &oid));
    // The six arcs of enterprises, then one for each of the 122 links: 128.
    ASSERT_EQ(oid.len, 6u + deep);
    // Index 6 is the first arc after 1.3.6.1.4.1, the number given to link0.
    EXPECT_EQ(oid.ptr[6], 7400u);
    EXPECT_EQ(oid.ptr[oid.len - 1], 2u);
    // Must run before the array is freed. Mapping the OID back has to end at the very same node.
    EXPECT_EQ(TmxMapOidToNode(&oid), deepest);
    free(oid.ptr);
    // The longest OID fits a caller's fixed array.
    smiUINT32 room[MAXOBJIDSIZE + 1];
    // A pointer to the caller's own array makes the call fill it, so there is nothing to free
    // here. len goes in as 0 and says nothing about the room, so the array must be large enough
    // for the longest OID.
    smiOID fixed{0, room};
    EXPECT_EQ(TmxGetNodeOid(deepest, TMX_KIND_OID, &fixed), 1u);
    EXPECT_EQ(fixed.len, 128u);
    size_t depth = 0;
    // Climbs until there is no parent. A count of 128 shows that there is one node for each arc,
    // from the root to the deepest link.
    for (TMX_NODE p = deepest; p; p = TmxFindNodeParent(p)) ++depth;
    EXPECT_EQ(depth, 6u + deep);

    TMX_NODE root = TmxMapStrToNode("wideRoot");
    uint32_t expected = 1;
    // expected is the arc the next child must have. The file lists the leaves from 19999 down to
    // 1, so this passes only if the tree puts them in order.
    for (TMX_NODE c = TmxFindNodeChild(root); c; c = TmxFindNodeNextSibling(c), ++expected) {
        smiUINT32 ids[MAXOBJIDSIZE + 1];
        smiOID o{0, ids};
        ASSERT_TRUE(TmxGetNodeOid(c, TMX_KIND_OID, &o));
        ASSERT_EQ(ids[o.len - 1], expected);
        // Each sibling must also be found by its OID, not only by walking from one to the next.
        ASSERT_EQ(TmxMapOidToNode(&o), c);
    }
    // Starts at 1 and grows by one for each child, so 19999 children end at 20000. A list that
    // stops early is caught here.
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
    // Also checks name and module, so it suits only nodes that DETAILS-MIB defines. A failed
    // look-up is recorded, and the test goes on with whatever the structure holds.
    auto details = [](const char *name) {
        nodelib::NodeDetails d;
        EXPECT_TRUE(nodelib::GetNodeDetails(TmxMapStrToNode(name), d)) << name;
        EXPECT_EQ(d.name, name);
        EXPECT_EQ(d.module, "DETAILS-MIB");
        return d;
    };
    // Joins several ranges with "|" so that one comparison covers their number, order and bounds.
    // A single range gives "0..32".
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
    // The syntax keeps the type name as the object writes it, while the base type is what that
    // name comes down to.
    EXPECT_EQ(label.syntax, "DisplayString");
    EXPECT_EQ(label.baseType, "OCTET STRING");
    // Tells how to read the numbers: 0..32 limits the length of the string here, whereas for
    // dtLoad 0..1000 limits the value.
    EXPECT_TRUE(label.rangesAreSizes);
    EXPECT_EQ(ranges(label), "0..32");
    // DETAILS-MIB does not contain this hint. It comes with DisplayString, imported from
    // SNMPv2-TC.
    EXPECT_EQ(label.displayHint, "255a");
    EXPECT_EQ(label.access, "read-write");
    EXPECT_EQ(label.status, "current");
    EXPECT_EQ(label.description, "A name people give it.");

    auto load = details("dtLoad");
    EXPECT_EQ(load.syntax, "Percent");
    EXPECT_EQ(load.baseType, "Integer32");
    EXPECT_FALSE(load.rangesAreSizes);
    // dtLoad gives no range of its own; the range and the display hint are taken from Percent.
    EXPECT_EQ(ranges(load), "0..1000");
    EXPECT_EQ(load.displayHint, "d-1");
    EXPECT_EQ(load.units, "tenths of a percent");
    EXPECT_EQ(load.status, "deprecated");
    EXPECT_EQ(load.access, "read-only");

    auto entry = details("dtEntry");
    EXPECT_EQ(entry.kind, NodeKind::Entry);
    // IMPLIED must not become part of the name. It is reported separately, in impliedLast.
    EXPECT_EQ(entry.indexes, (std::vector<std::string>{"dtIndex", "dtLabel"}));
    EXPECT_TRUE(entry.impliedLast);
    EXPECT_EQ(entry.description, "A row.");

    auto index = details("dtIndex");
    EXPECT_EQ(index.kind, NodeKind::Column);
    // The upper bound is 2^32 - 1, which a signed 32-bit number could not hold.
    EXPECT_EQ(ranges(index), "1..4294967295");
    EXPECT_EQ(index.access, "not-accessible");

    auto state = details("dtState");
    EXPECT_EQ(state.baseType, "INTEGER");
    // Stops the test if the count is wrong, before the entries are put together for the
    // comparison.
    ASSERT_EQ(state.namedNumbers.size(), 3u);
    std::string named;
    for (const auto &e : state.namedNumbers) named += e.name + "(" + std::to_string(e.value) + ") ";
    EXPECT_EQ(named, "up(1) down(2) testing(3) ");
    // The default is given as the label in the text, without its braces, and not as the number 2.
    EXPECT_EQ(state.defaultValue, "down");
    EXPECT_EQ(state.access, "read-create");

    auto changed = details("dtChanged");
    EXPECT_EQ(changed.kind, NodeKind::Notification);
    EXPECT_EQ(changed.macro, "NOTIFICATION-TYPE");
    // A notification has no SYNTAX clause, so there is no type to report.
    EXPECT_EQ(changed.baseType, "");
    EXPECT_EQ(changed.description, "A row changed.");
    EXPECT_EQ(changed.line, 56u);

    auto identity = details("detailsMIB");
    EXPECT_EQ(identity.kind, NodeKind::ModuleIdentity);
    EXPECT_EQ(identity.line, 5u);

    nodelib::NodeDetails none;
    // Node 0 is what a failed look-up returns, so passing one straight on must give false and not
    // the details of some node.
    EXPECT_FALSE(nodelib::GetNodeDetails(0, none));
}

// The sizes that made net-snmp's way of linking nodes slow (it compares each
// new sibling with every earlier one): a 20,000-level chain and 60,000
// siblings in one module load whole, with every node where it belongs. How
// fast is for bench/nodelib/shapes.sh to show.
TEST_F(NodeLibModules, VeryDeepAndVeryWideModulesLoadWhole) {
    // The chain runs from chain0, with 7 arcs, to chain121, with 7 + 121 = 128. Levels beyond that
    // would be refused for their OID.
    const int depth = 122, width = 60000; // the chain as deep as an OID may go
    std::string chain = "LONG-CHAIN-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                        "chain0 OBJECT IDENTIFIER ::= { enterprises 7600 }\n";
    for (int i = 1; i < depth; ++i)
        chain += "chain" + std::to_string(i) + " OBJECT IDENTIFIER ::= { chain" + std::to_string(i - 1) + " 1 }\n";
    std::string wide = "MANY-SIBLINGS-MIB DEFINITIONS ::= BEGIN\nIMPORTS OBJECT-TYPE, Integer32, enterprises\n"
                       "    FROM SNMPv2-SMI;\nsibRoot OBJECT IDENTIFIER ::= { enterprises 7601 }\n";
    // Counts up to and including width, so the siblings are sib1 to sib60000. They are full
    // OBJECT-TYPE definitions in ascending order, unlike the plain identifiers in descending order
    // of the test above.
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
    // chain0 gives 7 arcs and the 121 levels below it one each, 128 in all.
    EXPECT_EQ(info.oid.size(), 7u + depth - 1);
    EXPECT_EQ(info.module, "LONG-CHAIN-MIB");

    int count = 0;
    uint32_t previous = 0;
    for (TMX_NODE c = TmxFindNodeChild(TmxMapStrToNode("sibRoot")); c; c = TmxFindNodeNextSibling(c)) {
        ASSERT_TRUE(nodelib::GetNodeInfo(c, info));
        // Comparing with the arc before it finds a gap, a duplicate and a wrong order alike; the
        // first child must have arc 1.
        ASSERT_EQ(info.oid.back(), previous + 1);
        ASSERT_EQ(info.name, "sib" + std::to_string(previous + 1));
        // The siblings hang directly below sibRoot, with no table or entry above them, so they are
        // scalars and not columns.
        ASSERT_EQ(info.kind, nodelib::NodeKind::Scalar);
        previous = info.oid.back();
        ++count;
    }
    // Needed besides the checks in the loop, which would all pass if the list ended too soon or
    // were empty.
    EXPECT_EQ(count, width);
    // Only one module defines sib60000, so the name with its module and the bare name must lead to
    // one node.
    EXPECT_EQ(TmxMapStrToNode("MANY-SIBLINGS-MIB::sib60000"), TmxMapStrToNode("sib60000"));
}

// ---- refused texts and nodes that several modules define ----

namespace {

// net-snmp's parser reads the texts when NODELIB_PARSER=netsnmp; the checks
// made before a text is parsed hold for it too, the others are our parser's.
bool OwnParser() {
    const char *p = getenv("NODELIB_PARSER");
    // Our parser is the default: only the exact value "netsnmp" turns the checks that depend on it
    // off.
    return !p || std::strcmp(p, "netsnmp") != 0;
}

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
TEST_F(NodeLibModules, BrokenModuleTextsAreRefusedWithTheirLine) {
    // The excess lies within one written value, so the message names the line and not a node,
    // unlike the chain that grows too long level by level.
    std::string longValue = std::string(kHead) + "brDeep OBJECT IDENTIFIER ::= { brRoot";
    for (int i = 0; i < 123; ++i) longValue += " 1"; // 7 + 123 = 130 arcs
    longValue += " }\nEND\n";
    struct Case {
        const char *what;
        std::string text;   // of BROKEN-MIB
        std::string cycle;  // text of CYCLE-MIB, when the case needs it
        // In the import cycle this is the line in BROKEN-MIB. The line in CYCLE-MIB, 3, is part of
        // the reason, since the inner failure is quoted in full.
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
        {"stray token in a notification",
         "BROKEN-MIB DEFINITIONS ::= BEGIN\nIMPORTS NOTIFICATION-TYPE, enterprises FROM SNMPv2-SMI;\n"
         "brRoot OBJECT IDENTIFIER ::= { enterprises 7900 }\n"
         "brEvent NOTIFICATION-TYPE\n    STATUS current\n    stray DESCRIPTION \"an event\"\n    ::= { brRoot 1 }\nEND\n",
         "", 6, "unexpected \"stray\" in the NOTIFICATION-TYPE brEvent", false},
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
        // Passes over single cases, not the whole test, because the checks made before parsing
        // hold for both parsers.
        if (!c.anyParser && !OwnParser()) continue;
        // Needed after the 128-arc case, the one that leaves BROKEN-MIB loaded.
        nodelib::UnloadAll();
        WriteFile(file("BROKEN-MIB"), c.text);
        if (!c.cycle.empty()) WriteFile(file("CYCLE-MIB"), c.cycle);
        const bool loaded = TmxLoadModule("BROKEN-MIB") != 0;
        if (c.reason.empty()) {
            EXPECT_TRUE(loaded) << ErrorText();
            continue;
        }
        EXPECT_FALSE(loaded);
        std::string reason = c.reason;
        // Puts the real path in place of the marker, whose length is 7; the temporary folder's
        // name cannot be written into the table.
        if (size_t at = reason.find("{CYCLE}"); at != std::string::npos) reason.replace(at, 7, file("CYCLE-MIB"));
        // Some failures concern the file as a whole, such as an empty one. Their line is 0, and
        // the colon is then left out with the number.
        const std::string where = file("BROKEN-MIB") + (c.line ? ":" + std::to_string(c.line) : "");
        EXPECT_EQ(ErrorText(), "BROKEN-MIB (" + where + "): " + reason);
        // SNMPv2-SMI, which many of these texts import, must not stay loaded either.
        EXPECT_EQ(nodelib::LoadedModules(), std::vector<std::string>{}) << "the failed load leaves nothing behind";
        // A CYCLE-MIB left in the folder could be found by a later case. Removing a file that is
        // not there does no harm.
        std::remove(file("CYCLE-MIB").c_str());
    }
}

// IF-MIB and SNMPv2-MIB restate RFC1213-MIB's objects. Whatever the load
// order, a bare name or an OID gives the SMIv2 module's definition, and
// MODULE::name the definition of that module.
TEST_F(NodeLibModules, SharedNodesAreDescribedAsTheirModuleDefinesThem) {
    if (!OwnParser()) GTEST_SKIP() << "net-snmp's parser keeps one definition of a node";
    struct Case {
        // Exactly two modules, in the order in which they are loaded; the trace message reads
        // both.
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
    // Gives two modules the same names and OIDs, so that the date alone can decide which is
    // preferred. The status then shows whose definition came back.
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
        nodelib::UnloadAll();
        // Stops the whole test at the first module that does not load, since the look-ups after it
        // would mean nothing.
        for (const auto &m : c.load) ASSERT_TRUE(TmxLoadModule(m.c_str())) << ErrorText();
        TMX_NODE node = 0;
        std::string asked;
        // Names begin with a letter, so a digit in front means that the case asks by OID.
        if (c.name[0] >= '0' && c.name[0] <= '9') {
            std::vector<smiUINT32> arcs;
            for (size_t p = 0; p < c.name.size();) {
                size_t e = c.name.find('.', p);
                if (e == std::string::npos) e = c.name.size();
                arcs.push_back(static_cast<smiUINT32>(std::stoul(c.name.substr(p, e - p))));
                // Moves past the dot; after the last number this lies beyond the end of the string
                // and ends the loop.
                p = e + 1;
            }
            smiOID oid{static_cast<smiUINT32>(arcs.size()), arcs.data()};
            node = TmxMapOidToNode(&oid);
        } else {
            node = TmxMapStrToNode(c.name.c_str());
            // Keeps the part before "::", so "RFC1213-MIB::ifIndex" gives "RFC1213-MIB". The
            // look-up itself still gets the full name.
            if (size_t sep = c.name.find("::"); sep != std::string::npos) asked = c.name.substr(0, sep);
        }
        ASSERT_NE(node, 0u);
        nodelib::NodeDetails d;
        // With no module named, the preferred definition must come back; with one, that module's
        // own, even if another is preferred.
        ASSERT_TRUE(asked.empty() ? nodelib::GetNodeDetails(node, d) : nodelib::GetNodeDetails(node, asked, d));
        EXPECT_EQ(d.module, c.module);
        EXPECT_EQ(d.syntax, c.syntax);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.otherModules, c.others);
        // GetNodeInfo is not told a module, so it is expected to agree only when none was asked
        // for.
        if (asked.empty()) {
            nodelib::NodeInfo info;
            ASSERT_TRUE(nodelib::GetNodeInfo(node, info));
            EXPECT_EQ(info.module, c.module);
        }
    }
}

// A newer module that fails half-way through its load gives the node back
// to the definition it had.
TEST_F(NodeLibModules, AFailedLoadRestoresTheEarlierDefinition) {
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
    // Ten arcs for ifIndex and 125 more make 135, above the limit of 128, so reDeep is refused. It
    // stands last in the text, after ifIndex has been restated.
    for (int i = 0; i < 125; ++i) text += " 1";
    WriteFile(file("RESTATE-MIB"), text + " }\nEND\n");
    ASSERT_TRUE(TmxLoadModule("IF-MIB")) << ErrorText();
    ASSERT_FALSE(TmxLoadModule("RESTATE-MIB"));
    nodelib::NodeDetails d;
    ASSERT_TRUE(nodelib::GetNodeDetails(TmxMapStrToNode("ifIndex"), d));
    EXPECT_EQ(d.module, "IF-MIB");
    EXPECT_EQ(d.syntax, "InterfaceIndex");
    // Only the restated ifIndex has the range 1..9, so an upper bound of 9 would show that part of
    // the failed module remained.
    EXPECT_TRUE(d.ranges.empty() || d.ranges[0].high != 9);
    // RESTATE-MIB must not be listed as a further module that defines ifIndex.
    EXPECT_TRUE(d.otherModules.empty());
}

// Two modules giving one OID two names: the OID is named by the SMIv2
// module in either load order; each name still finds its own node.
TEST_F(NodeLibModules, AnOidWithTwoNamesIsNamedByThePreferredModule) {
    if (!OwnParser()) GTEST_SKIP() << "net-snmp's parser names by its own order";
    // Importing enterprises from RFC1155-SMI makes this the SMIv1 module; the one below imports it
    // from SNMPv2-SMI. The preferred name sorts last, so alphabetical order cannot give the right
    // answer by chance.
    WriteFile(file("NAMES-V1-MIB"), "NAMES-V1-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM RFC1155-SMI;\n"
                                    "aOldName OBJECT IDENTIFIER ::= { enterprises 7970 }\nEND\n");
    WriteFile(file("NAMES-V2-MIB"), "NAMES-V2-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
                                    "zNewName OBJECT IDENTIFIER ::= { enterprises 7970 }\nEND\n");
    for (const auto &order : {std::vector<std::string>{"NAMES-V1-MIB", "NAMES-V2-MIB"},
                              std::vector<std::string>{"NAMES-V2-MIB", "NAMES-V1-MIB"}}) {
        SCOPED_TRACE(order[0] + " first");
        // Without this the second round would find both modules loaded already, in the order of
        // the first.
        nodelib::UnloadAll();
        for (const auto &m : order) ASSERT_TRUE(TmxLoadModule(m.c_str())) << ErrorText();
        smiUINT32 arcs[] = {1, 3, 6, 1, 4, 1, 7970};
        // The length must match the array: six arcs for enterprises and 7970.
        smiOID oid{7, arcs};
        const TMX_NODE byOid = TmxMapOidToNode(&oid);
        char name[64];
        smiUINT32 cap = sizeof name;
        ASSERT_TRUE(TmxGetNodeString(byOid, TMX_KIND_NAME, &cap, name));
        EXPECT_STREQ(name, "zNewName");
        EXPECT_EQ(byOid, TmxMapStrToNode("zNewName"));
        EXPECT_NE(TmxMapStrToNode("aOldName"), 0u);
        // The less preferred name must have a node of its own, not an alias of the one the OID
        // gives.
        EXPECT_NE(TmxMapStrToNode("aOldName"), byOid);
    }
}
