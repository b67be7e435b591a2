// libnodelib against net-snmp's own view of the same module files.
#include "nodelib.h"
#include "TestSupport.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;

// Read by LeakSanitizer in sanitizer builds: net-snmp's MIB parser drops the
// nodes it has read so far when a module text is malformed, without freeing
// them, and the failure cases load such texts on purpose.
extern "C" const char *__lsan_default_suppressions() { return "leak:libnetsnmp.so\n"; }

namespace {

// Joins the numbers with dots: {1, 3, 6} gives "1.3.6". An empty list gives an empty text.
std::string Dotted(const std::vector<uint32_t> &oid) {
    std::string s;
    for (size_t i = 0; i < oid.size(); ++i) s += (i ? "." : "") + std::to_string(oid[i]);
    return s;
}

// Also returns empty when the name does not fit, since TmxGetNodeString reports a cut name as
// failure.
std::string NameOf(TMX_NODE n) {
    char buf[256];
    smiUINT32 cap = sizeof buf;
    if (!TmxGetNodeString(n, TMX_KIND_NAME, &cap, buf)) return {};
    return buf;
}

// The descriptor points at local storage, so the library fills that and there is nothing to free.
// Empty means the node has no OID to give, as with handle 0.
std::vector<uint32_t> OidOf(TMX_NODE n) {
    smiUINT32 room[MAXOBJIDSIZE + 1];
    smiOID oid{0, room};
    if (!TmxGetNodeOid(n, TMX_KIND_OID, &oid)) return {};
    return {room, room + oid.len};
}

// Gives 0 for a name that no loaded module defines; many checks below rely on that.
TMX_NODE Node(const char *name) { return TmxMapStrToNode(name); }

// Pre-order walk the way the window's tree builds itself: from child,
// sibling and parent alone.
std::vector<TMX_NODE> Walk() {
    std::vector<TMX_NODE> out;
    // A null name asks for the first root; with nothing loaded it is 0 and the walk is empty.
    TMX_NODE n = TmxMapStrToNode(nullptr);
    while (n) {
        out.push_back(n);
        // Goes down first. Only a node without children leads to the climb below, which stops at
        // the nearest node, itself included, that has a next sibling.
        if (TMX_NODE c = TmxFindNodeChild(n)) {
            n = c;
            continue;
        }
        while (n && !TmxFindNodeNextSibling(n)) n = TmxFindNodeParent(n);
        // The handle is 0 here once the climb has left the last root, which ends the walk.
        if (n) n = TmxFindNodeNextSibling(n);
    }
    return out;
}

// Collects what is written to stderr while alive.
class StderrCapture {
public:
    // Redirects descriptor 2 rather than the stream, so output from inside net-snmp is caught as
    // well.
    StderrCapture() {
        // Text still buffered belongs to the time before the capture and has to go to the real
        // stderr.
        fflush(stderr);
        saved_ = dup(2);
        int fd = open(file_.file("err").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, 2);
        // Descriptor 2 now keeps the file open, so this second one is not needed.
        close(fd);
    }
    // Puts stderr back also when a failed ASSERT leaves the test early.
    ~StderrCapture() { restore(); }
    // Ends the capture: whatever is written later goes to the real stderr. A second call reads the
    // same file again.
    std::string text() {
        restore();
        return testsupport::ReadFile(file_.file("err"));
    }

private:
    void restore() {
        // A value of -1 marks stderr as already restored, so text() followed by the destructor
        // closes the saved descriptor once.
        if (saved_ >= 0) {
            // Must come before the switch, or buffered text would land on the real stderr and be
            // missing from the file.
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    TempDir file_;
    int saved_ = -1;
};

// Loaded modules and the environment belong to the whole process, so they are cleared on both
// sides of each test. Without that, one test's modules or search path would show up in the next.
class NodeLib : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("MIBDIRS");
        nodelib::UnloadAll();
    }
    void TearDown() override {
        unsetenv("MIBDIRS");
        nodelib::UnloadAll();
    }
};

std::string SourceMibs() { return testsupport::SourceDir() + "/mibs"; }

// snmptranslate on our module files alone: no configuration of the machine
// or the user, nothing written to net-snmp's persistent folder.
testsupport::RunResult Snmptranslate(const std::vector<std::string> &args) {
    // Lives until RunCommand has returned, so the folder exists for as long as the tool runs.
    TempDir home;
    std::vector<std::string> argv = {"snmptranslate", "-M", SourceMibs()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv,
                      {"SNMPCONFPATH=" + home.path(), "SNMP_PERSISTENT_DIR=" + home.path(), "HOME=" + home.path()});
}

} // namespace

TEST_F(NodeLib, TreeOfMib2EqualsSnmptranslate) {
    // Has to start before the first load, because the check is that loading prints nothing.
    StderrCapture err;
    ASSERT_TRUE(TmxLoadModule("RFC1155-SMI"));
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    EXPECT_EQ(err.text(), "");

    // net-snmp's list: every node but the root, as "name" "oid".
    auto r = Snmptranslate({"-m", "RFC1213-MIB", "-Tz"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The tool leaves out the root, so it is put in by hand.
    std::map<std::string, std::string> expected{{"1", "iso"}};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // Returns the text between the next two quotes and moves end just past them. For "system"
        // "1.3" the first call finds quotes at 0 and 7 and sets end to 8; the second starts there
        // and returns 1.3.
        auto q = [&](size_t from, size_t &end) {
            size_t a = line.find('"', from), b = line.find('"', a + 1);
            end = b + 1;
            return line.substr(a + 1, b - a - 1);
        };
        size_t end = 0;
        std::string name = q(0, end);
        std::string oid = q(end, end);
        // Keyed by OID, so a number listed twice fails here instead of silently dropping a name.
        ASSERT_TRUE(expected.emplace(oid, name).second) << oid;
    }
    // Guards against an almost empty tool output, which would make the comparison say little.
    ASSERT_GT(expected.size(), 200u);

    std::map<std::string, std::string> seen;
    std::vector<uint32_t> previous;
    for (TMX_NODE n : Walk()) {
        auto oid = OidOf(n);
        ASSERT_FALSE(oid.empty());
        // Under its parent: the parent's OID plus one sub-identifier.
        TMX_NODE p = TmxFindNodeParent(n);
        if (p) {
            // Rebuilds the node's OID from its parent's: 1.3.6 under 1.3 is {1, 3} with 6 added.
            // This catches a node hung under the wrong parent.
            auto parentOid = OidOf(p);
            parentOid.push_back(oid.back());
            EXPECT_EQ(parentOid, oid) << NameOf(n);
        } else {
            EXPECT_EQ(oid.size(), 1u);
        }
        // A pre-order walk of children in ascending order meets ascending OIDs.
        EXPECT_LT(previous, oid) << NameOf(n);
        previous = oid;
        EXPECT_TRUE(seen.emplace(Dotted(oid), NameOf(n)).second) << "twice: " << Dotted(oid);
    }
    // Equal maps mean that no node is missing, none is extra and each has the right name.
    EXPECT_EQ(seen, expected);

    std::vector<TMX_NODE> preOrder;
    // The library's own step function must give the same order as the walk built from child,
    // sibling and parent links.
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) preOrder.push_back(n);
    EXPECT_EQ(preOrder, Walk());
    EXPECT_EQ(nodelib::NextInPreOrder(0), 0u);
}

TEST_F(NodeLib, EveryShippedModuleLoadsAndAgreesWithSnmptranslate) {
    StderrCapture err;
    // Every module file of the folder, named after the module it holds.
    std::vector<std::string> modules;
    for (const auto &e : std::filesystem::directory_iterator(SourceMibs()))
        if (e.path().extension() == ".txt") modules.push_back(e.path().stem().string());
    // Directory order is not defined; sorting makes the load order the same on each run.
    std::sort(modules.begin(), modules.end());
    // Fails when the folder is wrong or nearly empty, where the loop below would pass with nothing
    // to load.
    ASSERT_GE(modules.size(), 9u);
    for (const auto &m : modules) EXPECT_TRUE(TmxLoadModule(m.c_str())) << m << ": " << nodelib::LastLoadError();
    EXPECT_EQ(err.text(), "");

    // The tool loads the whole folder too, so both sides hold the same set of modules.
    auto r = Snmptranslate({"-m", "ALL", "-Tz"});
    ASSERT_EQ(r.exitCode, 0);
    size_t count = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line); ++count) {
        // The four quotes of a line enclose the name and then the OID.
        size_t a = line.find('"'), b = line.find('"', a + 1);
        size_t c = line.find('"', b + 1), d = line.find('"', c + 1);
        std::string name = line.substr(a + 1, b - a - 1), oid = line.substr(c + 1, d - c - 1);
        TMX_NODE n = TmxMapStrToNode(name.c_str());
        ASSERT_NE(n, 0u) << name;
        EXPECT_EQ(Dotted(OidOf(n)), oid) << name;
    }
    // Plus the two roots that -Tz leaves out.
    EXPECT_EQ(Walk().size(), count + 2);
}

TEST_F(NodeLib, SampleModuleDescribesWhatTheAgentServes) {
    ASSERT_TRUE(TmxLoadModule("KESTRIX-KXBEEP-MIB"));
    using nodelib::Access;
    using nodelib::NodeKind;
    // Syntax 0 stands for nodes that hold no value of their own, such as tables, entries and
    // groups. A table or entry is NotAccessible, while identities, groups and notifications have
    // no access clause of that kind and report None. An index column can be NotAccessible and
    // still have a syntax.
    struct Case {
        const char *name;
        const char *oid;
        NodeKind kind;
        uint32_t syntax;
        Access access;
    } cases[] = {
        {"kestrix", "1.3.6.1.4.1.64999", NodeKind::Other, 0, Access::None},
        {"kxBeepMIB", "1.3.6.1.4.1.64999.99", NodeKind::ModuleIdentity, 0, Access::None},
        {"speakerDescr", "1.3.6.1.4.1.64999.99.1.1", NodeKind::Scalar, SNMP_SYNTAX_OCTETS, Access::ReadWrite},
        {"speakerBeepCount", "1.3.6.1.4.1.64999.99.1.2", NodeKind::Scalar, SNMP_SYNTAX_CNTR32, Access::ReadOnly},
        {"speakerVolume", "1.3.6.1.4.1.64999.99.1.3", NodeKind::Scalar, SNMP_SYNTAX_GAUGE32, Access::ReadWrite},
        {"speakerControl", "1.3.6.1.4.1.64999.99.1.4", NodeKind::Scalar, SNMP_SYNTAX_INT, Access::ReadWrite},
        {"speakerDuration", "1.3.6.1.4.1.64999.99.1.5", NodeKind::Scalar, SNMP_SYNTAX_TIMETICKS, Access::ReadWrite},
        {"speakerAddress", "1.3.6.1.4.1.64999.99.1.6", NodeKind::Scalar, SNMP_SYNTAX_IPADDR, Access::ReadWrite},
        {"speakerDeviceType", "1.3.6.1.4.1.64999.99.1.7", NodeKind::Scalar, SNMP_SYNTAX_OID, Access::ReadWrite},
        {"speakerPlayedTicks", "1.3.6.1.4.1.64999.99.1.8", NodeKind::Scalar, SNMP_SYNTAX_CNTR64, Access::ReadOnly},
        {"speakerFreqTable", "1.3.6.1.4.1.64999.99.1.9", NodeKind::Table, 0, Access::NotAccessible},
        {"speakerFreqEntry", "1.3.6.1.4.1.64999.99.1.9.1", NodeKind::Entry, 0, Access::NotAccessible},
        {"speakerFreqIndex", "1.3.6.1.4.1.64999.99.1.9.1.1", NodeKind::Column, SNMP_SYNTAX_INT, Access::NotAccessible},
        {"speakerFreqDescr", "1.3.6.1.4.1.64999.99.1.9.1.2", NodeKind::Column, SNMP_SYNTAX_OCTETS, Access::ReadWrite},
        {"speakerFreqHertz", "1.3.6.1.4.1.64999.99.1.9.1.3", NodeKind::Column, SNMP_SYNTAX_INT, Access::ReadWrite},
        {"speakerFreqDuration", "1.3.6.1.4.1.64999.99.1.9.1.4", NodeKind::Column, SNMP_SYNTAX_INT, Access::ReadWrite},
        {"speakerBeeped", "1.3.6.1.4.1.64999.99.0.1", NodeKind::Notification, 0, Access::None},
        {"kxBeepSpeakerGroup", "1.3.6.1.4.1.64999.99.2.2.1", NodeKind::Group, 0, Access::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nodelib::NodeInfo info;
        ASSERT_TRUE(nodelib::GetNodeInfo(Node(c.name), info));
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.module, "KESTRIX-KXBEEP-MIB");
        EXPECT_EQ(Dotted(info.oid), c.oid);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.syntax, c.syntax);
        EXPECT_EQ(info.access, c.access);
    }
    nodelib::NodeInfo entry;
    ASSERT_TRUE(nodelib::GetNodeInfo(Node("speakerFreqEntry"), entry));
    // The index is given as node handles, so it can be compared with a lookup by name.
    EXPECT_EQ(entry.indexes, std::vector<TMX_NODE>{Node("speakerFreqIndex")});
    EXPECT_FALSE(entry.impliedLast);
    // Handle 0 is refused, even with an info that was filled before.
    EXPECT_FALSE(nodelib::GetNodeInfo(0, entry));
}

TEST_F(NodeLib, ConstraintsComeFromTheModule) {
    ASSERT_TRUE(TmxLoadModule("KESTRIX-KXBEEP-MIB"));
    ASSERT_TRUE(TmxLoadModule("SNMPv2-MIB"));
    using Ranges = std::vector<std::pair<int64_t, int64_t>>;
    using Named = std::vector<std::pair<int64_t, std::string>>;
    // Limits on a number and on the length of a string arrive in the same ranges field; the syntax
    // tells which is meant. An integer without limits or named values, like speakerControl, leaves
    // both lists empty.
    struct Case {
        const char *name;
        Ranges ranges;
        Named named;
    } cases[] = {
        {"speakerVolume", {{0, 100}}, {}},
        {"speakerDescr", {{0, 255}}, {}}, // a SIZE, on a textual convention
        {"speakerFreqIndex", {{1, 2147483647}}, {}},
        {"speakerControl", {}, {}},
        {"snmpEnableAuthenTraps", {}, {{1, "enabled"}, {2, "disabled"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        nodelib::NodeInfo info;
        ASSERT_TRUE(nodelib::GetNodeInfo(Node(c.name), info));
        Ranges ranges;
        for (const auto &r : info.ranges) ranges.emplace_back(r.low, r.high);
        EXPECT_EQ(ranges, c.ranges);
        Named named = info.enums;
        // Sorted because this test checks the pairs, not the order in which the library lists
        // them.
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, c.named);
    }
}

TEST_F(NodeLib, TableEntryIndexesComeInOrder) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    nodelib::NodeInfo info;
    ASSERT_TRUE(nodelib::GetNodeInfo(Node("tcpConnEntry"), info));
    std::vector<std::string> names;
    for (TMX_NODE h : info.indexes) names.push_back(NameOf(h));
    // Not sorted, because the order carries meaning: a row's instance is built from the indexes in
    // this sequence, here 4 + 1 + 4 + 1 = 10 sub-identifiers.
    EXPECT_EQ(names, (std::vector<std::string>{"tcpConnLocalAddress", "tcpConnLocalPort", "tcpConnRemAddress",
                                               "tcpConnRemPort"}));
}

TEST_F(NodeLib, NamesMapBackToTheirNodes) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    ASSERT_TRUE(TmxLoadModule("SNMPv2-MIB"));
    // Name lookup must lead back to the very same handle for each node, although the two modules
    // define many of the same objects.
    for (TMX_NODE n : Walk()) {
        std::string name = NameOf(n);
        ASSERT_FALSE(name.empty());
        TMX_NODE back = TmxMapStrToNode(name.c_str());
        EXPECT_EQ(back, n) << name;
    }
    // Module-qualified names pick the module's definition.
    EXPECT_EQ(Node("SNMPv2-MIB::sysUpTime"), Node("sysUpTime"));
    EXPECT_EQ(Node("RFC1213-MIB::sysUpTime"), Node("sysUpTime"));
    // The object is loaded, but by the other module: a qualified name must not fall back to a
    // definition from elsewhere.
    EXPECT_EQ(Node("RFC1213-MIB::sysORTable"), 0u);
    EXPECT_NE(Node("SNMPv2-MIB::sysORTable"), 0u);
    EXPECT_EQ(Node("noSuchName"), 0u);
    EXPECT_EQ(Node(""), 0u);
}

TEST_F(NodeLib, OidLookupIsExact) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    smiUINT32 sysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    // Length 8 leaves the final 0 out, so this is the object itself. With length 9 it becomes the
    // instance sysUpTime.0, which is not a node of the tree.
    smiOID oid{8, sysUpTime};
    EXPECT_EQ(TmxMapOidToNode(&oid), Node("sysUpTime"));
    oid.len = 9;
    EXPECT_EQ(TmxMapOidToNode(&oid), 0u);
    oid.len = 0;
    EXPECT_EQ(TmxMapOidToNode(&oid), 0u);
    EXPECT_EQ(TmxMapOidToNode(nullptr), 0u);
}

TEST_F(NodeLib, NothingLoadedMeansNoFirstNode) {
    EXPECT_EQ(TmxMapStrToNode(nullptr), 0u);
    EXPECT_EQ(TmxFindNodeChild(0), 0u);
    // A number that was never handed out as a handle is answered with 0, like handle 0.
    EXPECT_EQ(TmxFindNodeChild(12345), 0u);
    ASSERT_TRUE(TmxLoadModule("RFC1155-SMI"));
    TMX_NODE first = TmxMapStrToNode(nullptr);
    // With this module alone, iso is the only root, as the later ccitt root comes from other
    // modules.
    EXPECT_EQ(NameOf(first), "iso");
    EXPECT_EQ(TmxFindNodeParent(first), 0u);
    EXPECT_EQ(nodelib::LoadedModules(), std::vector<std::string>{"RFC1155-SMI"});
}

TEST_F(NodeLib, HandlesStayValidWhenMoreModulesLoad) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    TMX_NODE sys = Node("system"), upTime = Node("sysUpTime");
    ASSERT_TRUE(TmxLoadModule("KESTRIX-KXBEEP-MIB"));
    // Loading a second module must add to the tree without renumbering it, since callers keep
    // handles across loads.
    EXPECT_EQ(Node("system"), sys);
    EXPECT_EQ(NameOf(upTime), "sysUpTime");
    EXPECT_EQ(TmxFindNodeParent(upTime), sys);
}

TEST_F(NodeLib, NameIsWrittenWithinTheCapacity) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    // The capacity counts the terminating zero. All 23 characters need 24; with 23 the name is cut
    // to 22 and the result is 0. Capacity 5 leaves room for "ipNe", and capacity 1 for the
    // terminator alone.
    TMX_NODE n = Node("ipNetToMediaPhysAddress"); // 23 characters
    struct Case {
        smiUINT32 capacity;
        smiUINT32 result;
        const char *text;
    } cases[] = {{100, 1, "ipNetToMediaPhysAddress"},
                 {24, 1, "ipNetToMediaPhysAddress"},
                 {23, 0, "ipNetToMediaPhysAddres"},
                 {5, 0, "ipNe"},
                 {1, 0, ""}};
    for (const auto &c : cases) {
        char buf[128];
        // The fill makes a write past the end visible: the byte at index capacity must still be
        // '#'. The largest capacity, 100, stays inside the 128 bytes.
        std::memset(buf, '#', sizeof buf);
        // A copy, because the function takes the capacity by pointer.
        smiUINT32 cap = c.capacity;
        EXPECT_EQ(TmxGetNodeString(n, TMX_KIND_NAME, &cap, buf), c.result) << c.capacity;
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.capacity], '#') << "wrote past capacity " << c.capacity;
    }
    char buf[8] = "xxxxxxx";
    // With no room at all, not even the terminator may be written, so the first byte stays 'x'.
    smiUINT32 cap = 0;
    EXPECT_EQ(TmxGetNodeString(n, TMX_KIND_NAME, &cap, buf), 0u);
    EXPECT_EQ(buf[0], 'x');
    // Room enough again, so the next two calls fail because of the wrong kind and the null handle
    // alone.
    cap = sizeof buf;
    EXPECT_EQ(TmxGetNodeString(n, TMX_KIND_OID, &cap, buf), 0u);
    EXPECT_EQ(TmxGetNodeString(0, TMX_KIND_NAME, &cap, buf), 0u);
}

TEST_F(NodeLib, OidIntoCallerStorageOrAllocated) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    TMX_NODE n = Node("ifDescr");
    smiUINT32 room[MAXOBJIDSIZE + 1] = {};
    // A non-null pointer means the caller's storage is to be used. It offers MAXOBJIDSIZE + 1
    // numbers, as no capacity is passed.
    smiOID mine{0, room};
    ASSERT_TRUE(TmxGetNodeOid(n, TMX_KIND_OID, &mine));
    // The pointer must come back unchanged; a replaced one would be memory that this caller does
    // not know to free.
    EXPECT_EQ(mine.ptr, room);
    EXPECT_EQ(Dotted({room, room + mine.len}), "1.3.6.1.2.1.2.2.1.2");

    // A null pointer asks the function to allocate, and the caller then owns the memory.
    smiOID given{0, nullptr};
    ASSERT_TRUE(TmxGetNodeOid(n, TMX_KIND_OID, &given));
    ASSERT_NE(given.ptr, nullptr);
    EXPECT_EQ(Dotted({given.ptr, given.ptr + given.len}), "1.3.6.1.2.1.2.2.1.2");
    free(given.ptr); // the release of SNMP_SYNTAX_OID descriptors

    smiOID other{0, nullptr};
    EXPECT_EQ(TmxGetNodeOid(n, TMX_KIND_NAME, &other), 0u);
    EXPECT_EQ(TmxGetNodeOid(0, TMX_KIND_OID, &other), 0u);
    // A failed call must leave no allocation behind, so there is nothing to free.
    EXPECT_EQ(other.ptr, nullptr);
    EXPECT_EQ(TmxGetNodeOid(n, TMX_KIND_OID, nullptr), 0u);
}

TEST_F(NodeLib, PathLikeNamesFailWithoutTouchingFiles) {
    TempDir dir;
    // A module file that a path-like name would reach if it were used as a path.
    WriteFile(dir.file("EVIL-MIB"), "EVIL-MIB DEFINITIONS ::= BEGIN\nevil OBJECT IDENTIFIER ::= { iso 99 }\nEND\n");
    const std::string abs = dir.file("EVIL-MIB");
    // Climbing above the root folder stays at the root, so this path reaches the same file from
    // any start folder that is not deeper than the climb.
    const std::string rel = "../../../../../../../.." + abs;
    for (const char *name : {abs.c_str(), rel.c_str(), "./RFC1213-MIB", ".hidden", "RFC1213-MIB/", "RFC\n1213-MIB",
                             "RFC1213-MIB\t", "", static_cast<const char *>(nullptr)}) {
        // A null char pointer must not be streamed, hence the text in its place.
        EXPECT_EQ(TmxLoadModule(name), 0u) << (name ? name : "(null)");
    }
    EXPECT_EQ(Node("evil"), 0u);
    // Shows that a refused name did not load something else on the way either.
    EXPECT_TRUE(nodelib::LoadedModules().empty());
}

TEST_F(NodeLib, ModuleFoundThroughMibdirsFirst) {
    TempDir dir;
    WriteFile(dir.file("mine.txt"), "-- our own copy\nRFC1155-SMI DEFINITIONS ::= BEGIN\n"
                                    "myOwnRoot OBJECT IDENTIFIER ::= { iso 42 }\nEND\n");
    // The folder that does not exist has to be skipped without ending the search.
    setenv("MIBDIRS", ("/nonexistent:" + dir.path()).c_str(), 1);
    // The file is called mine.txt and starts with a comment, so the module is found by the name in
    // its DEFINITIONS line and not by the file name.
    ASSERT_TRUE(TmxLoadModule("RFC1155-SMI"));
    EXPECT_NE(Node("myOwnRoot"), 0u);
    // The shipped module of the same name defines this node, so its absence shows that only our
    // copy was read.
    EXPECT_EQ(Node("internet"), 0u);
}

namespace {
const char *kImportsGood = "IMPORTS enterprises FROM RFC1155-SMI;\n";
// Wraps a body into a whole module text. The body has to end with a line break, because END
// follows directly.
std::string Module(const std::string &name, const std::string &body, const std::string &imports = kImportsGood) {
    return name + " DEFINITIONS ::= BEGIN\n" + imports + body + "END\n";
}
} // namespace

// The longest named prefix in one call is what trying every prefix from the
// longest down finds, also where two modules give one number two names.
TEST_F(NodeLib, DeepestNodeIsTheLongestNamedPrefix) {
    TempDir dir;
    setenv("MIBDIRS", dir.path().c_str(), 1);
    WriteFile(dir.file("TWIN-MIB.txt"), Module("TWIN-MIB", "twinA OBJECT IDENTIFIER ::= { enterprises 7002 }\n"
                                                           "twinB OBJECT IDENTIFIER ::= { enterprises 7002 }\n"
                                                           "twinLeaf OBJECT IDENTIFIER ::= { twinB 5 }\n"
                                                           "soloA OBJECT IDENTIFIER ::= { enterprises 7004 }\n"));
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    ASSERT_TRUE(TmxLoadModule("TWIN-MIB"));
    // The slow reference: tries the whole OID, then one number less each time. For
    // 1.3.6.1.2.1.1.3.0 length 9 finds nothing and length 8 finds sysUpTime, so matched is 8.
    // Stopping at 1 keeps the unsigned counter from wrapping; no match gives node 0 and length 0.
    auto byPrefixes = [](std::vector<smiUINT32> oid, smiUINT32 &matched) -> TMX_NODE {
        for (smiUINT32 k = smiUINT32(oid.size()); k >= 1; --k) {
            smiOID prefix{k, oid.data()};
            if (TMX_NODE node = TmxMapOidToNode(&prefix)) {
                matched = k;
                return node;
            }
        }
        matched = 0;
        return 0;
    };
    // twinLeaf is defined under twinB alone, while twinA has the same number 7002. A walk that
    // follows just one of the two names can miss the leaf, so 7002.5.1 must match 8 numbers.
    const std::vector<std::vector<smiUINT32>> cases = {
        {1, 3, 6, 1, 2, 1, 1, 3},           // a node itself
        {1, 3, 6, 1, 2, 1, 1, 3, 0},        // an instance of it
        {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 7}, // a column with its index
        {1, 3, 6, 1, 2, 1, 99, 4},          // below a node, nothing named
        {1, 3, 6, 1, 4, 1, 7002, 5, 1},     // under two names for one number
        {1, 3, 6, 1, 4, 1, 7002, 9},        // the two names, nothing deeper
        {2, 99},                            // nothing named at all
    };
    std::vector<TMX_NODE> expected(cases.size());
    std::vector<smiUINT32> want(cases.size());
    // All answers are worked out before the first call of the function under test.
    for (size_t i = 0; i < cases.size(); ++i) expected[i] = byPrefixes(cases[i], want[i]);
    // Every case after every other: a walk resumes below what it shares
    // with the walk before it.
    for (size_t before = 0; before < cases.size(); ++before)
        for (size_t i = 0; i < cases.size(); ++i) {
            // Copies, because the descriptor needs a pointer to non-const numbers and the cases
            // are const.
            std::vector<smiUINT32> first = cases[before], copy = cases[i];
            smiOID f{smiUINT32(first.size()), first.data()}, o{smiUINT32(copy.size()), copy.data()};
            // Only sets the state that the next call starts from; its result does not matter here.
            TmxMapOidToDeepestNode(&f, nullptr);
            // No case is this long, so an output that was not written shows up.
            smiUINT32 got = 99;
            EXPECT_EQ(TmxMapOidToDeepestNode(&o, &got), expected[i])
                << Dotted(cases[i]) << " after " << Dotted(cases[before]);
            EXPECT_EQ(got, want[i]) << Dotted(cases[i]) << " after " << Dotted(cases[before]);
        }
    // A module loaded since the last walk counts: below it a new node, and
    // along it a second name for a number, whose node is the deeper one.
    smiUINT32 late[] = {1, 3, 6, 1, 4, 1, 7003, 2, 1}, solo[] = {1, 3, 6, 1, 4, 1, 7004, 3, 1};
    smiOID lateOid{9, late}, soloOid{9, solo};
    smiUINT32 got = 0;
    // Run before LATE-MIB is loaded, so the walk has something outdated to resume from. At this
    // point 7003 has no name and the match ends at the 6 numbers of enterprises.
    EXPECT_EQ(NameOf(TmxMapOidToDeepestNode(&lateOid, &got)), "enterprises");
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(NameOf(TmxMapOidToDeepestNode(&soloOid, &got)), "soloA");
    EXPECT_EQ(got, 7u);
    WriteFile(dir.file("LATE-MIB.txt"), Module("LATE-MIB", "lateRoot OBJECT IDENTIFIER ::= { enterprises 7003 }\n"
                                                           "lateLeaf OBJECT IDENTIFIER ::= { lateRoot 2 }\n"
                                                           "soloB OBJECT IDENTIFIER ::= { enterprises 7004 }\n"
                                                           "soloLeaf OBJECT IDENTIFIER ::= { soloB 3 }\n"));
    ASSERT_TRUE(TmxLoadModule("LATE-MIB"));
    // soloLeaf hangs under soloB, the second name for 7004. Had the earlier walk ended at soloA
    // for good, the answer would still be 7 numbers long.
    EXPECT_EQ(NameOf(TmxMapOidToDeepestNode(&soloOid, &got)), "soloLeaf");
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(NameOf(TmxMapOidToDeepestNode(&lateOid, &got)), "lateLeaf");
    EXPECT_EQ(got, 8u);
    smiUINT32 twinLeaf[] = {1, 3, 6, 1, 4, 1, 7002, 5, 1};
    smiOID leaf{9, twinLeaf};
    // The older twin nodes must still be found after the late load, and the matched length may be
    // left out.
    EXPECT_EQ(NameOf(TmxMapOidToDeepestNode(&leaf, nullptr)), "twinLeaf");
    smiUINT32 matched = 99;
    EXPECT_EQ(TmxMapOidToDeepestNode(nullptr, &matched), 0u);
    // A null OID still writes the length, so the caller does not read the old 99.
    EXPECT_EQ(matched, 0u);
}

TEST_F(NodeLib, BadModuleFailsAloneAndLeavesNothingBehind) {
    TempDir dir;
    setenv("MIBDIRS", dir.path().c_str(), 1);
    // Valid by itself and placed before the mistake in most of the texts, so a module that is only
    // partly undone would leave partOk in the tree.
    const std::string goodPart = "partOk OBJECT IDENTIFIER ::= { enterprises 7001 }\n";
    // The mistakes sit at different points: an open brace, a cut text, a missing END, an unknown
    // parent, an unknown import, stray bytes and an IMPORTS without its semicolon. The cut at 90
    // takes the 36 characters of the header line, the 38 of the import line and 16 of the body, so
    // it ends within "partOk OBJECT ID".
    struct Case {
        const char *module;
        std::string text;
    } cases[] = {
        {"SYNTAX-MIB", Module("SYNTAX-MIB", goodPart + "partBad OBJECT IDENTIFIER ::= { enterprises\n")},
        {"TRUNCATED-MIB", Module("TRUNCATED-MIB", goodPart).substr(0, 90)},
        {"NOEND-MIB", "NOEND-MIB DEFINITIONS ::= BEGIN\n" + std::string(kImportsGood) + goodPart},
        {"ORPHAN-MIB", Module("ORPHAN-MIB", goodPart + "partLost OBJECT IDENTIFIER ::= { nowhere 1 }\n")},
        {"BADIMPORT-MIB", Module("BADIMPORT-MIB", goodPart, "IMPORTS enterprises FROM NO-SUCH-MIB;\n")},
        {"GARBAGE-MIB", "GARBAGE-MIB DEFINITIONS ::= BEGIN\n\x01\x02\xff }}} ::= ::= END\n"},
        {"UNCLOSED-MIB", Module("UNCLOSED-MIB", goodPart, "IMPORTS enterprises FROM RFC1155-SMI\n")},
    };
    for (const auto &c : cases) WriteFile(dir.file(std::string(c.module) + ".txt"), c.text);
    // A name that shows up in the folder but cannot be opened.
    symlink((dir.path() + "/nowhere").c_str(), dir.file("DANGLING-MIB.txt").c_str());

    // MIBDIRS names only the temporary folder, yet this shipped module loads, so the library's own
    // folder is still searched. Its modules and node count are the state each failure must return
    // to.
    ASSERT_TRUE(TmxLoadModule("KESTRIX-KXBEEP-MIB"));
    const auto loaded = nodelib::LoadedModules();
    const size_t nodes = Walk().size();

    StderrCapture err;
    for (const auto &c : cases) {
        EXPECT_EQ(TmxLoadModule(c.module), 0u) << c.module;
        EXPECT_FALSE(nodelib::LastLoadError().empty()) << c.module;
        // Checked after every single failure, so the message names the module that left something
        // behind.
        EXPECT_EQ(Node("partOk"), 0u) << c.module;
        EXPECT_EQ(nodelib::LoadedModules(), loaded) << c.module;
        EXPECT_EQ(Walk().size(), nodes) << c.module;
    }
    EXPECT_EQ(TmxLoadModule("DANGLING-MIB"), 0u);
    EXPECT_EQ(TmxLoadModule("NO-SUCH-MIB"), 0u);
    EXPECT_NE(nodelib::LastLoadError().find("NO-SUCH-MIB"), std::string::npos);
    // The parser's complaints have to reach the caller through LastLoadError and not the terminal.
    EXPECT_EQ(err.text(), "");

    // A failed module can be mended and loaded later.
    WriteFile(dir.file("SYNTAX-MIB.txt"), Module("SYNTAX-MIB", goodPart));
    // The earlier failure must not be remembered: the file is read again and the module loads in
    // full.
    EXPECT_TRUE(TmxLoadModule("SYNTAX-MIB")) << nodelib::LastLoadError();
    EXPECT_EQ(Dotted(OidOf(Node("partOk"))), "1.3.6.1.4.1.7001");
}

TEST_F(NodeLib, FailedModuleTakesItsNewImportsAlong) {
    TempDir dir;
    setenv("MIBDIRS", dir.path().c_str(), 1);
    WriteFile(dir.file("B.txt"), Module("BROKEN-MIB", "x OBJECT IDENTIFIER ::= { enterprises\n"));
    // Two sound imports come before the broken one, so they are likely candidates to stay behind
    // when the load fails.
    WriteFile(dir.file("U.txt"), Module("USER-MIB", "userNode OBJECT IDENTIFIER ::= { enterprises 7002 }\n",
                                        "IMPORTS enterprises FROM RFC1155-SMI\n"
                                        "        mib-2 FROM RFC1213-MIB\n"
                                        "        x FROM BROKEN-MIB;\n"));
    EXPECT_EQ(TmxLoadModule("USER-MIB"), 0u);
    // Nobody asked for the imported modules themselves, so they leave together with the module
    // that brought them in.
    EXPECT_TRUE(nodelib::LoadedModules().empty());
    EXPECT_EQ(TmxMapStrToNode(nullptr), 0u);
    EXPECT_EQ(Node("sysDescr"), 0u);
}

// Another part of the process may have started net-snmp its own way, with
// modules of its own: ours still load, and the tree shows only what was
// loaded through us.
TEST_F(NodeLib, WorksAfterInitSnmpLoadedModulesOfItsOwn) {
    TempDir conf;
    setenv("MIBDIRS", SourceMibs().c_str(), 1);
    setenv("MIBS", "SNMPv2-MIB", 1);
    setenv("SNMPCONFPATH", conf.path().c_str(), 1);
    setenv("SNMP_PERSISTENT_DIR", conf.path().c_str(), 1);
    // Reads the variables set above, so net-snmp now holds SNMPv2-MIB and its imports without
    // nodelib having loaded them.
    init_snmp("nodelibtest");
    // Done its work at init; left in place it could affect the tests that follow.
    unsetenv("MIBS");
    // Proves that net-snmp really has a tree of its own, as the checks below would mean nothing
    // otherwise.
    ASSERT_NE(get_tree_head(), nullptr);

    StderrCapture err;
    ASSERT_TRUE(TmxLoadModule("RFC1155-SMI"));
    EXPECT_EQ(NameOf(TmxMapStrToNode(nullptr)), "iso");
    // This node and the next are in net-snmp's tree but not in a module loaded through nodelib, so
    // they must stay hidden.
    EXPECT_EQ(Node("sysORTable"), 0u);
    EXPECT_EQ(Node("zeroDotZero"), 0u);
    // net-snmp already holds this module; loading it through nodelib must still succeed and make
    // its nodes visible.
    ASSERT_TRUE(TmxLoadModule("SNMPv2-MIB")) << nodelib::LastLoadError();
    EXPECT_EQ(Dotted(OidOf(Node("sysORTable"))), "1.3.6.1.2.1.1.9");
    // The modules now loaded bring in zeroDotZero, which is 0.0. Root 0, ccitt, therefore comes
    // before root 1, iso, and becomes the first node.
    EXPECT_EQ(NameOf(TmxMapStrToNode(nullptr)), "ccitt");
    EXPECT_EQ(err.text(), "");
}
