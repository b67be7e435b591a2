// SNMPv2c (GetBulk, exceptions, error statuses), IPv6 entities, the trap
// port's errors and informs, and SNMPv3 with USM, all against Debian's snmpd
// and net-snmp's tools.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

using namespace kxtest;

namespace {

// Upper bound passed to each notes.wait, so a notification that does not come fails the test
// instead of hanging it.
constexpr int kWait = 8000;
// Keeps MIB files and settings of the machine or user out of the tools' output, which the tests
// parse and compare as text.
const std::vector<std::string> kToolEnv = {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent",
                                           "HOME=/nonexistent"};

// Falls back to a marker text, so the result can go straight into a failure message. Session 0 is
// accepted too; one test checks that it gives the same text.
std::string LastText(HSNMP_SESSION s) {
    char buf[512];
    return KxSnmpLastErrorText(s, sizeof buf, buf) ? std::string(buf) : std::string("<no text>");
}

class KxVersions : public ::testing::Test {
protected:
    void SetUp() override {
        // Startup has to come before SnmpOpen. A fatal failure here makes gtest skip the test
        // body, so no test runs without a library.
        ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
        KxSnmpSink sink = notes.sink();
        session = SnmpOpen(&sink, 0x0401);
        ASSERT_NE(session, 0u);
        // The descriptor is counted: 6 is the length of "public" without its terminating zero. The
        // cast is there because the descriptor's pointer is not const.
        smiOCTETS comm{6, reinterpret_cast<smiBYTE *>(const_cast<char *>("public"))};
        context = SnmpStrToContext(session, &comm);
        // A zero-length context for the SNMPv3 request, where no community takes part.
        smiOCTETS none{0, nullptr};
        noContext = SnmpStrToContext(session, &none);
    }
    // The fixture closes no session and frees no entity or context by itself; it leaves them all
    // to this call.
    void TearDown() override { SnmpCleanup(); }

    // Makes an agent entity ready to send to. Version 0 leaves the version the library chose,
    // which two tests rely on. Failures are EXPECTs because gtest's fatal assertions need a
    // function returning void.
    HSNMP_ENTITY entity(const std::string &text, uint32_t version = 0) {
        HSNMP_ENTITY e = SnmpStrToEntity(session, text.c_str());
        EXPECT_NE(e, 0u) << text << ": " << LastText(session);
        if (version) {
            EXPECT_EQ(KxSnmpSetEntityVersion(e, version), SNMPAPI_SUCCESS);
        }
        SnmpSetRetry(e, 1);
        SnmpSetTimeout(e, 1500);
        return e;
    }

    // Sends one request and waits for its outcome: the answer, or the error
    // code the sink got (in error).
    std::optional<Received> request(HSNMP_ENTITY agent, HSNMP_CONTEXT ctx, int type,
                                    const std::vector<std::string> &oids, int nonRep = 0, int maxRep = 0,
                                    uint32_t *error = nullptr) {
        HSNMP_VBL vbl = SnmpCreateVbl(session, nullptr, nullptr);
        for (const std::string &text : oids) {
            smiOID oid{};
            EXPECT_TRUE(SnmpStrToOid(text.c_str(), &oid));
            // Index 0 appends a binding instead of replacing one, so the names keep the caller's
            // order. The null value makes it a name alone.
            EXPECT_NE(SnmpSetVb(vbl, 0, &oid, nullptr), 0u);
            // SnmpStrToOid allocated the identifier's storage, so each round has to release its
            // own.
            SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
        }
        // The first id is 101. The error notification is matched against it below.
        int32_t id = ++nextId;
        HSNMP_PDU pdu = SnmpCreatePdu(session, type, id, nonRep, maxRep, vbl);
        // The list goes before the PDU is sent, so from here on the PDU has to stand without it.
        SnmpFreeVbl(vbl);
        EXPECT_NE(pdu, 0u);
        if (SnmpSendMsg(session, 0, agent, ctx, pdu) != SNMPAPI_SUCCESS) {
            // Read before SnmpFreePdu, since a further library call may replace the last error.
            if (error) *error = SnmpGetLastError(session);
            SnmpFreePdu(pdu);
            return std::nullopt;
        }
        SnmpFreePdu(pdu);
        std::optional<Note> n = notes.wait(kWait);
        EXPECT_TRUE(n.has_value());
        if (!n) return std::nullopt;
        // A nonzero wParam is the error code and lParam the id of the failed request. No message
        // is waiting then, so Receive is not called.
        if (n->wParam) {
            EXPECT_EQ(n->lParam, static_cast<uint32_t>(id));
            if (error) *error = n->wParam;
            return std::nullopt;
        }
        if (error) *error = 0;
        return Receive(session);
    }

    // A GetBulk walk of the subtree, as a manager does it: ends at the first
    // name outside the subtree or an exception.
    std::vector<Binding> bulkWalk(HSNMP_ENTITY agent, HSNMP_CONTEXT ctx, const std::string &root, int maxRep,
                                  uint32_t *error = nullptr) {
        std::vector<Binding> out;
        std::string next = root;
        // The cap ends a walk in which the agent keeps handing back the same names.
        for (int round = 0; round < 1000; ++round) {
            std::optional<Received> r = request(agent, ctx, SNMP_PDU_GETBULK, {next}, 0, maxRep, error);
            if (!r) return out;
            EXPECT_EQ(r->errorStatus, 0);
            // Without a binding there is no name to go on from, and back() below needs one.
            if (r->vbs.empty()) return out;
            for (const Binding &b : r->vbs) {
                // The added dot keeps neighbours out: root 1.3.6.1.2.1.1 must not take in
                // 1.3.6.1.2.1.10. The >= test counts on the three exception codes lying above the
                // codes of ordinary values.
                if (b.name.rfind(root + ".", 0) != 0 || b.syntax >= SNMP_SYNTAX_NOSUCHOBJECT) return out;
                out.push_back(b);
            }
            // GetBulk answers with names after the one asked for, so the last binding is not
            // fetched twice.
            next = r->vbs.back().name;
        }
        ADD_FAILURE() << "walk does not end";
        return out;
    }

    // Destroyed with the fixture, after TearDown has run SnmpCleanup, so it outlives the library's
    // use of the sink.
    Notes notes;
    HSNMP_SESSION session = 0;
    HSNMP_CONTEXT context = 0;
    HSNMP_CONTEXT noContext = 0;
    // Starts well above the ids 7 and 9 that tests give to PDUs they build themselves.
    int32_t nextId = 100;
};

// The names and types net-snmp's own bulk walk finds: "name = TYPE".
std::vector<std::string> ToolWalk(const std::vector<std::string> &args) {
    // The options ask for numeric names and numeric enumerations, so the output does not depend on
    // loaded MIBs. The leading dot they leave on a name is cut off below.
    std::vector<std::string> argv = {"snmpbulkwalk", "-On", "-Oe", "-m", "", "-M", "/nonexistent"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunResult r = testsupport::RunCommand(argv, kToolEnv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // A value with line breaks runs over several lines; a new binding starts with the dot of
        // its name.
        if (line.rfind('.', 0) != 0) continue;
        // An empty string prints as "" with no type.
        if (line.size() > 5 && line.compare(line.size() - 5, 5, " = \"\"") == 0) {
            // The count drops the leading dot and the two quotes. The 9 characters of .1.2 = ""
            // become the 6 of "1.2 = ", and the type is added to give "1.2 = STRING".
            lines.push_back(line.substr(1, line.size() - 3) + "STRING");
            continue;
        }
        // The first colon ends the type: ".1.2 = Counter64: 5" becomes "1.2 = Counter64". A line
        // without a colon names no type and is skipped.
        size_t colon = line.find(':');
        if (colon != std::string::npos) lines.push_back(line.substr(1, colon - 1));
    }
    return lines;
}

// Brings our bindings into the form of ToolWalk: a value STRING: "x" is cut to STRING. A value
// without a colon is kept whole.
std::vector<std::string> NamesAndTypes(const std::vector<Binding> &vbs) {
    std::vector<std::string> out;
    for (const Binding &b : vbs) out.push_back(b.name + " = " + b.value.substr(0, b.value.find(':')));
    return out;
}

// Reports the first line that differs, where a whole-list compare would be
// cut short.
void ExpectSameLines(const std::vector<std::string> &got, const std::vector<std::string> &want) {
    EXPECT_EQ(got.size(), want.size());
    // Stops at the shorter list. One missing line shifts all that follow, so only the first
    // difference tells something.
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i)
        if (got[i] != want[i]) {
            ADD_FAILURE() << "line " << i << ": " << got[i] << " vs " << want[i];
            return;
        }
}

size_t CountType(const std::vector<Binding> &vbs, uint32_t syntax) {
    return std::count_if(vbs.begin(), vbs.end(), [&](const Binding &b) { return b.syntax == syntax; });
}

// Written without a leading dot, as the received names are; bulkWalk compares the two as text.
const std::string kIfXTable = "1.3.6.1.2.1.31.1.1";
const std::string kSystem = "1.3.6.1.2.1.1";

TEST_F(KxVersions, V2cGetBulkWalkOfIfXTableMatchesNetSnmpWithCounter64) {
    testsupport::Snmpd snmpd;
    ASSERT_TRUE(snmpd.start());
    std::string where = "127.0.0.1:" + std::to_string(snmpd.port);
    HSNMP_ENTITY agent = entity(where, KXSNMP_VERSION_2C);
    std::vector<Binding> walk = bulkWalk(agent, context, kIfXTable, 20);
    // Makes sure the walk found 64-bit counters, so that two empty lists cannot pass as equal.
    EXPECT_GT(CountType(walk, SNMP_SYNTAX_CNTR64), 0u);
    std::vector<std::string> tool = ToolWalk({"-v2c", "-c", "public", where, kIfXTable});
    ExpectSameLines(NamesAndTypes(walk), tool);
    // The same table through SNMPv1 shows no Counter64 at all.
    HSNMP_ENTITY v1 = entity(where, KXSNMP_VERSION_1);
    // Column 6 is ifHCInOctets, a Counter64. SNMPv1 has no such type, so the agent has to step
    // over it and answer with a later object of another type.
    std::optional<Received> r = request(v1, context, SNMP_PDU_GETNEXT, {kIfXTable + ".1.6"});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->vbs.size(), 1u);
    EXPECT_NE(r->vbs[0].syntax, static_cast<uint32_t>(SNMP_SYNTAX_CNTR64));
}

TEST_F(KxVersions, GetBulkNonRepeatersMaxRepetitionsAndSetPduData) {
    testsupport::Snmpd snmpd;
    ASSERT_TRUE(snmpd.start());
    HSNMP_ENTITY agent = entity("127.0.0.1:" + std::to_string(snmpd.port), KXSNMP_VERSION_2C);
    // One non-repeater (sysUpTime) and 3 repetitions of the system group.
    std::optional<Received> r = request(agent, context, SNMP_PDU_GETBULK, {kSystem + ".3", kSystem}, 1, 3);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->vbs.size(), 4u);
    EXPECT_EQ(r->vbs[0].name, kSystem + ".3.0");
    EXPECT_EQ(r->vbs[1].name, kSystem + ".1.0");
    EXPECT_EQ(r->vbs[2].name, kSystem + ".2.0");
    EXPECT_EQ(r->vbs[3].name, kSystem + ".3.0");

    // SnmpSetPduData changes max-repetitions in place.
    HSNMP_VBL vbl = SnmpCreateVbl(session, nullptr, nullptr);
    smiOID oid{};
    ASSERT_TRUE(SnmpStrToOid(kSystem.c_str(), &oid));
    SnmpSetVb(vbl, 0, &oid, nullptr);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
    HSNMP_PDU pdu = SnmpCreatePdu(session, SNMP_PDU_GETNEXT, 7, 0, 0, vbl);
    // The PDU was made as a GetNext, so the type changes along with the counts. The null arguments
    // leave the request id and the binding list alone, which the id 7 in the answer confirms.
    smiINT type = SNMP_PDU_GETBULK, nonRep = 0, maxRep = 2;
    ASSERT_EQ(SnmpSetPduData(pdu, &type, nullptr, &nonRep, &maxRep, nullptr), SNMPAPI_SUCCESS);
    ASSERT_EQ(SnmpSendMsg(session, 0, agent, context, pdu), SNMPAPI_SUCCESS);
    ASSERT_TRUE(notes.wait(kWait));
    std::optional<Received> two = Receive(session);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->requestId, 7);
    // One repeated name times 2 repetitions.
    EXPECT_EQ(two->vbs.size(), 2u);

    // A GetBulk has no SNMPv1 form.
    HSNMP_ENTITY v1 = entity("127.0.0.1:" + std::to_string(snmpd.port));
    EXPECT_EQ(KxSnmpGetEntityVersion(v1), static_cast<smiUINT32>(KXSNMP_VERSION_1));
    // Sends the same PDU again, still a GetBulk. The refusal comes from the call itself, so there
    // is no notification to wait for.
    EXPECT_EQ(SnmpSendMsg(session, 0, v1, context, pdu), SNMPAPI_FAILURE);
    EXPECT_EQ(SnmpGetLastError(session), static_cast<smiUINT32>(SNMPAPI_PDU_INVALID));
    SnmpFreePdu(pdu);
    SnmpFreeVbl(vbl);
}

TEST_F(KxVersions, EntityVersionFollowsTheTranslateModeItWasMadeIn) {
    ASSERT_EQ(SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V2), SNMPAPI_SUCCESS);
    HSNMP_ENTITY made2 = entity("127.0.0.1:1161");
    ASSERT_EQ(SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1), SNMPAPI_SUCCESS);
    HSNMP_ENTITY made1 = entity("127.0.0.1:1161");
    // Read after the mode has gone back to V1: an entity keeps the version it got when made, and
    // two entities for one address keep theirs apart.
    EXPECT_EQ(KxSnmpGetEntityVersion(made2), static_cast<smiUINT32>(KXSNMP_VERSION_2C));
    EXPECT_EQ(KxSnmpGetEntityVersion(made1), static_cast<smiUINT32>(KXSNMP_VERSION_1));
    EXPECT_EQ(KxSnmpSetEntityVersion(made1, 4), SNMPAPI_FAILURE);
    EXPECT_EQ(KxSnmpSetEntityVersion(made1, KXSNMP_VERSION_3), SNMPAPI_SUCCESS);
    // SNMPv3 without a user fails at once, naming the reason.
    uint32_t error = 0;
    // Nothing has to listen on that port, as the request must fail for want of a user and not by
    // timeout.
    EXPECT_FALSE(request(made1, noContext, SNMP_PDU_GET, {kSystem + ".1.0"}, 0, 0, &error));
    EXPECT_EQ(error, static_cast<uint32_t>(KXSNMP_ERR_USM_SETTINGS));
    EXPECT_NE(LastText(session).find("no user"), std::string::npos) << LastText(session);
}

TEST_F(KxVersions, ExceptionsAndV2ErrorStatuses) {
    testsupport::Snmpd snmpd;
    ASSERT_TRUE(snmpd.start());
    HSNMP_ENTITY agent = entity("127.0.0.1:" + std::to_string(snmpd.port), KXSNMP_VERSION_2C);
    struct Case {
        int type;
        std::string oid;
        uint32_t syntax;
    } cases[] = {
        {SNMP_PDU_GET, "1.3.6.1.2.1.1.99.0", SNMP_SYNTAX_NOSUCHOBJECT},
        {SNMP_PDU_GET, "1.3.6.1.2.1.1.1.5", SNMP_SYNTAX_NOSUCHINSTANCE},
        {SNMP_PDU_GETNEXT, "1.3.6.1.6.3.99999", SNMP_SYNTAX_ENDOFMIBVIEW},
    };
    // Object 99 does not exist in the system group; sysDescr exists but has no instance 5; the
    // last name lies beyond what the agent serves. An exception belongs to its binding, so the
    // error status of the whole answer stays 0.
    for (const Case &c : cases) {
        std::optional<Received> r = request(agent, context, c.type, {c.oid});
        ASSERT_TRUE(r) << c.oid;
        EXPECT_EQ(r->errorStatus, 0) << c.oid;
        ASSERT_EQ(r->vbs.size(), 1u);
        EXPECT_EQ(r->vbs[0].syntax, c.syntax) << c.oid;
    }
    // A set through a read-only community: an SNMPv2 error status, not the
    // SNMPv1 ones.
    HSNMP_VBL vbl = SnmpCreateVbl(session, nullptr, nullptr);
    smiOID oid{};
    ASSERT_TRUE(SnmpStrToOid("1.3.6.1.2.1.1.5.0", &oid));
    char text[] = "renamed";
    smiVALUE v{};
    v.syntax = SNMP_SYNTAX_OCTETS;
    // 7 is the length of "renamed" without the terminating zero.
    v.value.string = {7, reinterpret_cast<smiBYTE *>(text)};
    SnmpSetVb(vbl, 0, &oid, &v);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
    HSNMP_PDU pdu = SnmpCreatePdu(session, SNMP_PDU_SET, 9, 0, 0, vbl);
    ASSERT_EQ(SnmpSendMsg(session, 0, agent, context, pdu), SNMPAPI_SUCCESS);
    ASSERT_TRUE(notes.wait(kWait));
    std::optional<Received> r = Receive(session);
    ASSERT_TRUE(r);
    // The SNMPv1 statuses end at 5 (genErr); those added by SNMPv2 start at 6 with noAccess.
    EXPECT_GE(r->errorStatus, SNMP_ERROR_NOACCESS);
    SnmpFreePdu(pdu);
    SnmpFreeVbl(vbl);
}

TEST_F(KxVersions, Ipv6EntitiesReachSnmpdOnLoopback) {
    testsupport::Snmpd snmpd;
    // Has to be set before start.
    snmpd.ipv6 = true;
    ASSERT_TRUE(snmpd.start());
    // The brackets set the port apart from the colons of the address.
    std::string text = "[::1]:" + std::to_string(snmpd.port);
    for (uint32_t version : {KXSNMP_VERSION_1, KXSNMP_VERSION_2C}) {
        HSNMP_ENTITY agent = entity(text, version);
        std::optional<Received> r = request(agent, context, SNMP_PDU_GET, {"1.3.6.1.2.1.1.5.0"});
        ASSERT_TRUE(r) << version;
        ASSERT_EQ(r->vbs.size(), 1u);
        EXPECT_EQ(r->vbs[0].value, "STRING: \"kxtest-snmpd\"");
        EXPECT_EQ(r->source, "::1");
        char buf[64];
        ASSERT_GT(SnmpEntityToStr(agent, sizeof buf, buf), 0u);
        // Text to entity and back gives the same text, brackets and port included.
        EXPECT_EQ(std::string(buf), text);
    }
    HSNMP_ENTITY bare = entity("::1");
    char buf[64];
    ASSERT_GT(SnmpEntityToStr(bare, sizeof buf, buf), 0u);
    // An entity made without a port is written without one, and then without brackets.
    EXPECT_EQ(std::string(buf), "::1");
}

TEST_F(KxVersions, BadEntityTextsFailAtOnceWithTheirOwnText) {
    struct Case {
        const char *text;
        uint32_t code;
        const char *says;
    } cases[] = {
        {"[::1", SNMPAPI_ENTITY_INVALID, "']'"},
        {"[::1]x", SNMPAPI_ENTITY_INVALID, "port"},
        {"[::1]:", SNMPAPI_ENTITY_INVALID, "no port"},
        {"[::1]:99999", SNMPAPI_ENTITY_INVALID, "1..65535"},
        {"::g", SNMPAPI_ENTITY_INVALID, "IPv6"},
        {"[1.2.3.4]:161", SNMPAPI_ENTITY_INVALID, "IPv6"},
        {"300.1.1.1", SNMPAPI_ENTITY_INVALID, "IPv4"},
        {"10.0.0.1:port", SNMPAPI_ENTITY_INVALID, "number"},
        {"two words", SNMPAPI_ENTITY_INVALID, "white space"},
        {"", SNMPAPI_ENTITY_INVALID, "empty"},
        {"no-such-host.invalid", SNMPAPI_ENTITY_UNKNOWN, "no-such-host.invalid"},
    };
    // Each text must fail with its own code, and the message must contain the words that point to
    // the mistake. The last case needs a name lookup, and names under .invalid are reserved never
    // to resolve.
    for (const Case &c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(SnmpStrToEntity(session, c.text), 0u) << c.text;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.text;
        EXPECT_EQ(SnmpGetLastError(session), c.code) << c.text;
        EXPECT_NE(LastText(session).find(c.says), std::string::npos) << c.text << ": " << LastText(session);
        EXPECT_EQ(LastText(0), LastText(session));
    }
}

class KxTrapPort : public KxVersions {
protected:
    void SetUp() override {
        port = testsupport::FreeUdpPort();
        // Set before the base SetUp, so the port is in the environment when the library starts. A
        // free port also keeps the tests off the privileged standard one.
        setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(port).c_str(), 1);
        KxVersions::SetUp();
    }
    void TearDown() override {
        // Reverse order of SetUp: the library is shut down before its port setting goes away.
        KxVersions::TearDown();
        unsetenv(KXWSNMP_TRAP_PORT_ENV);
    }
    testsupport::RunResult snmptrap(std::vector<std::string> args) {
        // One retry and a three-second timeout, so an inform without an answer ends soon with a
        // failing exit code.
        std::vector<std::string> argv = {"snmptrap", "-m", "", "-M", "/nonexistent", "-r", "1", "-t", "3"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunCommand(argv, kToolEnv);
    }
    int port = 0;
};

TEST_F(KxTrapPort, Ipv6TrapsAndAcknowledgedInforms) {
    // Zero handles and a null OID act as wildcards: notifications from any sender and of any kind
    // reach the session.
    ASSERT_EQ(SnmpRegister(session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS) << LastText(session);
    std::string p = std::to_string(port);
    testsupport::RunResult t = snmptrap({"-v2c", "-c", "public", "udp6:[::1]:" + p, "", "1.3.6.1.4.1.99999.0.1"});
    ASSERT_EQ(t.exitCode, 0) << t.err;
    ASSERT_TRUE(notes.wait(kWait));
    std::optional<Received> r = Receive(session);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->type, SNMP_PDU_TRAP);
    EXPECT_EQ(r->source, "::1");

    // snmptrap -Ci waits for the acknowledgement and fails without one.
    for (std::string where : {"127.0.0.1:" + p, "udp6:[::1]:" + p}) {
        // The tool runs to its end before the test calls Receive, so the acknowledgement has to
        // come from the library and not wait for the application to fetch the message.
        testsupport::RunResult i = snmptrap(
            {"-v2c", "-Ci", "-c", "public", where, "", "1.3.6.1.4.1.99999.0.2", "1.3.6.1.2.1.1.5.0", "s", "x"});
        EXPECT_EQ(i.exitCode, 0) << where << ": " << i.err;
        ASSERT_TRUE(notes.wait(kWait)) << where;
        std::optional<Received> inform = Receive(session);
        ASSERT_TRUE(inform);
        EXPECT_EQ(inform->type, SNMP_PDU_INFORM);
        // An SNMPv2 notification begins with sysUpTime.0 and snmpTrapOID.0, so the binding given
        // on the command line is the third, index 2.
        ASSERT_EQ(inform->vbs.size(), 3u);
        EXPECT_EQ(inform->vbs[2].value, "STRING: \"x\"");
    }
}

TEST_F(KxTrapPort, TakenPortIsReportedWithPortFamilyAndRemedy) {
    // Occupies the port in one family at a time: registration must fail even though the other
    // family is free.
    for (int family : {AF_INET, AF_INET6}) {
        int fd = socket(family, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto &a = reinterpret_cast<sockaddr_in &>(ss);
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            len = sizeof a;
        } else {
            int one = 1;
            // Without this, an IPv6 socket on Linux can claim the IPv4 port too, and the case
            // would no longer test IPv6 alone.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            auto &a = reinterpret_cast<sockaddr_in6 &>(ss);
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(static_cast<uint16_t>(port));
            len = sizeof a;
        }
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&ss), len), 0);
        EXPECT_EQ(SnmpRegister(session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_FAILURE);
        EXPECT_EQ(SnmpGetLastError(session), static_cast<smiUINT32>(SNMPAPI_TL_IN_USE));
        std::string text = LastText(session);
        EXPECT_NE(text.find("UDP port " + std::to_string(port)), std::string::npos) << text;
        EXPECT_NE(text.find(family == AF_INET ? "(IPv4)" : "(IPv6)"), std::string::npos) << text;
        EXPECT_NE(text.find(KXWSNMP_TRAP_PORT_ENV), std::string::npos) << text;
        // Closed only after the message is read, so the port stays taken during the failed
        // attempt.
        close(fd);
        // Once free, the port opens on both families.
        EXPECT_EQ(SnmpRegister(session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS) << LastText(session);
        // Gives the port up again, or the bind of the next round would fail.
        EXPECT_EQ(SnmpRegister(session, 0, 0, 0, nullptr, SNMPAPI_OFF), SNMPAPI_SUCCESS);
    }
}

} // namespace
