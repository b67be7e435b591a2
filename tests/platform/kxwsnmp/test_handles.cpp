// Handles are checked on every call; sessions clean up after themselves.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

using namespace kxtest;

namespace {

// Checks the handle API: which code a bad handle yields, who owns what a call returns, and what
// closing a session releases. Failing calls return 0 and leave the reason in SnmpGetLastError,
// which takes the session, or 0 where there is none. Indexes into a binding list start at 1.
// SnmpGetVb hands out copies that the caller releases with SnmpFreeDescriptor, while KxSnmpViewVb
// lends pointers into the list. The KxStartup tests stay off this fixture because they count
// start-ups and clean-ups themselves.
class KxHandles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS); }
    void TearDown() override { SnmpCleanup(); }
};

TEST(KxStartup, CallsBeforeStartupFailAndStartupReportsItsModes) {
    KxSnmpSink sink{[](void *, smiUINT32, smiUINT32, smiUINT32) {}, nullptr};
    // The sink is valid here, so the missing start-up is the only reason left for the failure.
    EXPECT_EQ(SnmpOpen(&sink, 0x401), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_NOT_INITIALIZED));
    // A clean-up without a matching start-up returns 0 rather than success.
    EXPECT_EQ(SnmpCleanup(), 0u);

    // The starting values differ from the expected ones, so an output that SnmpStartup leaves
    // unwritten is noticed; minor starts at 9 because 0 is its right answer.
    smiUINT32 major = 0, minor = 9, level = 0, translate = 9, retransmit = 9;
    ASSERT_EQ(SnmpStartup(&major, &minor, &level, &translate, &retransmit), SNMPAPI_SUCCESS);
    EXPECT_EQ(major, 2u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(level, 2u);
    EXPECT_EQ(translate, static_cast<smiUINT32>(SNMPAPI_UNTRANSLATED_V1));
    EXPECT_EQ(retransmit, static_cast<smiUINT32>(SNMPAPI_ON));
    EXPECT_EQ(SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1), SNMPAPI_SUCCESS);
    EXPECT_EQ(SnmpSetTranslateMode(3), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_MODE_INVALID));
    EXPECT_EQ(SnmpSetRetransmitMode(SNMPAPI_ON), SNMPAPI_SUCCESS);
    EXPECT_EQ(SnmpSetRetransmitMode(2), 0u);
    EXPECT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);

    // Cleanup released the session made before it.
    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    HSNMP_SESSION s = SnmpOpen(&sink, 0x401);
    ASSERT_NE(s, 0u);
    ASSERT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);
    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    // The handle comes from before the restart. It must be unknown to the restarted library
    // instead of matching something new.
    EXPECT_EQ(SnmpClose(s), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_SESSION_INVALID));
    EXPECT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);
}

// Start-ups and clean-ups are counted; threads that pair them may overlap
// freely, and the last clean-up leaves nothing behind.
TEST(KxStartup, OverlappingStartupsAndCleanupsFromSeveralThreads) {
    // Taken while the library is not started, so the final comparison also covers what start-up
    // itself opens.
    int fds = OpenFdCount();
    auto worker = [] {
        KxSnmpSink sink{[](void *, smiUINT32, smiUINT32, smiUINT32) {}, nullptr};
        for (int i = 0; i < 100; ++i) {
            // A failed ASSERT only returns from this lambda, ending its own thread; the other two
            // carry on.
            ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
            // Another thread may be inside SnmpCleanup right now. This thread's own start-up must
            // keep the library alive until its clean-up below.
            HSNMP_SESSION s = SnmpOpen(&sink, 0x401);
            EXPECT_NE(s, 0u);
            EXPECT_EQ(SnmpClose(s), SNMPAPI_SUCCESS);
            EXPECT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    // The three threads made 300 start-ups and 300 clean-ups, so one more clean-up has nothing to
    // match.
    EXPECT_EQ(SnmpCleanup(), 0u) << "every start-up was matched";
    EXPECT_EQ(OpenFdCount(), fds);
}

TEST_F(KxHandles, ZeroStaleAndForeignHandlesFailWithTheirCode) {
    Notes notes;
    Peer p;
    ASSERT_TRUE(p.open(notes, "127.0.0.1", "public"));
    smiOID oid{};
    ASSERT_TRUE(SnmpStrToOid("1.3.6.1", &oid));
    // A null value pointer makes a binding of NULL syntax, which is checked near the end of this
    // test.
    HSNMP_VBL vbl = SnmpCreateVbl(p.session, &oid, nullptr);
    HSNMP_PDU pdu = SnmpCreatePdu(p.session, SNMP_PDU_GETNEXT, 1, 0, 0, vbl);
    ASSERT_NE(vbl, 0u);
    ASSERT_NE(pdu, 0u);

    // Stale handles of every kind: made, then freed.
    HSNMP_ENTITY staleEntity = SnmpStrToEntity(p.session, "127.0.0.1");
    SnmpFreeEntity(staleEntity);
    // The cast is needed because smiOCTETS holds a non-const pointer, though the text is a
    // literal.
    smiOCTETS comm{1, reinterpret_cast<smiBYTE *>(const_cast<char *>("x"))};
    HSNMP_CONTEXT staleContext = SnmpStrToContext(p.session, &comm);
    SnmpFreeContext(staleContext);
    HSNMP_VBL staleVbl = SnmpCreateVbl(p.session, &oid, nullptr);
    SnmpFreeVbl(staleVbl);
    // List handle 0 stands for a PDU without bindings, which is why 0 is missing from the bad
    // handles tried on SnmpCreatePdu below.
    HSNMP_PDU stalePdu = SnmpCreatePdu(p.session, SNMP_PDU_GETNEXT, 1, 0, 0, 0);
    SnmpFreePdu(stalePdu);
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION staleSession = SnmpOpen(&sink, 1);
    SnmpClose(staleSession);

    smiOID name{};
    smiVALUE value{};
    char text[64];
    struct Case {
        const char *what;
        // The call takes the handle under test as its argument, and any others it needs are live
        // ones. The error code can then only come from that one handle.
        std::function<SNMPAPI_STATUS(smiUINT32)> call;
        smiUINT32 error;
        // The bad handles mix zero, freed ones and live ones of another kind; the last show that
        // an entity, say, is not accepted as a session.
        std::vector<smiUINT32> bad;
    } cases[] = {
        {"SnmpClose",
         [](smiUINT32 h) { return SnmpClose(h); },
         SNMPAPI_SESSION_INVALID,
         {staleSession, p.agent, 0xFFFFFFF0u}},
        {"SnmpStrToEntity",
         [](smiUINT32 h) { return SnmpStrToEntity(h, "127.0.0.1"); },
         SNMPAPI_SESSION_INVALID,
         {0, staleSession, p.context}},
        {"SnmpFreeEntity",
         [](smiUINT32 h) { return SnmpFreeEntity(h); },
         SNMPAPI_ENTITY_INVALID,
         {0, staleEntity, p.session, p.context}},
        {"SnmpEntityToStr",
         [&](smiUINT32 h) { return SnmpEntityToStr(h, sizeof text, text); },
         SNMPAPI_ENTITY_INVALID,
         {0, staleEntity, vbl}},
        {"KxSnmpGetEntityPort",
         [](smiUINT32 h) { return KxSnmpGetEntityPort(h); },
         SNMPAPI_ENTITY_INVALID,
         {0, staleEntity, vbl}},
        {"SnmpSetRetry",
         [](smiUINT32 h) { return SnmpSetRetry(h, 1); },
         SNMPAPI_ENTITY_INVALID,
         {0, staleEntity, p.context}},
        {"SnmpSetTimeout",
         [](smiUINT32 h) { return SnmpSetTimeout(h, 10); },
         SNMPAPI_ENTITY_INVALID,
         {0, staleEntity, pdu}},
        {"SnmpFreeContext",
         [](smiUINT32 h) { return SnmpFreeContext(h); },
         SNMPAPI_CONTEXT_INVALID,
         {0, staleContext, p.agent}},
        {"SnmpFreeVbl", [](smiUINT32 h) { return SnmpFreeVbl(h); }, SNMPAPI_VBL_INVALID, {0, staleVbl, pdu}},
        {"SnmpCountVbl", [](smiUINT32 h) { return SnmpCountVbl(h); }, SNMPAPI_VBL_INVALID, {0, staleVbl, pdu}},
        {"SnmpGetVb",
         [&](smiUINT32 h) { return SnmpGetVb(h, 1, &name, &value); },
         SNMPAPI_VBL_INVALID,
         {0, staleVbl, p.session}},
        {"KxSnmpViewVb",
         [&](smiUINT32 h) { return KxSnmpViewVb(h, 1, &name, &value); },
         SNMPAPI_VBL_INVALID,
         {0, staleVbl, p.session}},
        {"SnmpCreatePdu",
         [&](smiUINT32 h) { return SnmpCreatePdu(p.session, SNMP_PDU_GETNEXT, 1, 0, 0, h); },
         SNMPAPI_VBL_INVALID,
         {staleVbl, pdu}},
        {"SnmpFreePdu", [](smiUINT32 h) { return SnmpFreePdu(h); }, SNMPAPI_PDU_INVALID, {0, stalePdu, vbl}},
        {"SnmpGetPduData",
         [](smiUINT32 h) { return SnmpGetPduData(h, nullptr, nullptr, nullptr, nullptr, nullptr); },
         SNMPAPI_PDU_INVALID,
         {0, stalePdu, vbl}},
        {"SnmpSendMsg(session)",
         [&](smiUINT32 h) { return SnmpSendMsg(h, p.manager, p.agent, p.context, pdu); },
         SNMPAPI_SESSION_INVALID,
         {0, staleSession, p.agent}},
        {"SnmpSendMsg(agent)",
         [&](smiUINT32 h) { return SnmpSendMsg(p.session, p.manager, h, p.context, pdu); },
         SNMPAPI_ENTITY_INVALID,
         {0, staleEntity, p.context}},
        {"SnmpSendMsg(context)",
         [&](smiUINT32 h) { return SnmpSendMsg(p.session, p.manager, p.agent, h, pdu); },
         SNMPAPI_CONTEXT_INVALID,
         {0, staleContext, p.agent}},
        {"SnmpSendMsg(pdu)",
         [&](smiUINT32 h) { return SnmpSendMsg(p.session, p.manager, p.agent, p.context, h); },
         SNMPAPI_PDU_INVALID,
         {0, stalePdu, vbl}},
        {"SnmpRecvMsg",
         [](smiUINT32 h) { return SnmpRecvMsg(h, nullptr, nullptr, nullptr, nullptr); },
         SNMPAPI_SESSION_INVALID,
         {0, staleSession, p.agent}},
        {"SnmpRegister",
         [](smiUINT32 h) { return SnmpRegister(h, 0, 0, 0, nullptr, SNMPAPI_OFF); },
         SNMPAPI_SESSION_INVALID,
         {0, staleSession, p.agent}},
    };
    for (const Case &c : cases) {
        for (smiUINT32 h : c.bad) {
            SCOPED_TRACE(std::string(c.what) + " with handle " + std::to_string(h));
            EXPECT_EQ(c.call(h), 0u);
            // Read with 0, because a bad handle leads to no session whose own error could be asked
            // for.
            EXPECT_EQ(SnmpGetLastError(0), c.error);
        }
    }
    // Here the stale handle goes to SnmpGetLastError itself, which must answer about that handle.
    EXPECT_EQ(SnmpGetLastError(staleSession), static_cast<smiUINT32>(SNMPAPI_SESSION_INVALID));

    // The valid handles still work after all that.
    EXPECT_EQ(SnmpCountVbl(vbl), 1u);
    // The list holds one binding, so 2 is past the end, and 0 further down is below the first
    // index.
    EXPECT_EQ(SnmpGetVb(vbl, 2, &name, &value), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_INDEX_INVALID));
    EXPECT_EQ(SnmpGetVb(vbl, 0, &name, &value), 0u);
    ASSERT_EQ(SnmpGetVb(vbl, 1, &name, &value), SNMPAPI_SUCCESS);
    EXPECT_EQ(OidText(name), "1.3.6.1");
    EXPECT_EQ(value.syntax, static_cast<smiUINT32>(SNMP_SYNTAX_NULL));
    // SnmpGetVb allocated this name; the NULL value has nothing to release.
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &name);
    // Leaves a request outstanding when the session is closed just below.
    EXPECT_EQ(SnmpSendMsg(p.session, p.manager, p.agent, p.context, pdu), SNMPAPI_SUCCESS);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);

    // Closing the session releases what was made on it.
    EXPECT_EQ(SnmpClose(p.session), SNMPAPI_SUCCESS);
    // Freeing each handle must now fail, which shows that SnmpClose already released the list, the
    // PDU, the entity and the context.
    EXPECT_EQ(SnmpFreeVbl(vbl), 0u);
    EXPECT_EQ(SnmpFreePdu(pdu), 0u);
    EXPECT_EQ(SnmpFreeEntity(p.agent), 0u);
    EXPECT_EQ(SnmpFreeContext(p.context), 0u);
}

TEST_F(KxHandles, PduAndVarbindRoundTripKeepsEveryValue) {
    Notes notes;
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION s = SnmpOpen(&sink, 0x401);
    ASSERT_NE(s, 0u);
    smiOID name{};
    ASSERT_TRUE(SnmpStrToOid("1.3.6.1.4.1.1.1", &name));
    smiBYTE bytes[] = {'a', 0, 'b'};
    smiUINT32 sub[] = {1, 3, 6};
    smiVALUE v{};
    v.syntax = SNMP_SYNTAX_OCTETS;
    // Three bytes with a zero in the middle, so any step that treats the value as C text would cut
    // it to "a".
    v.value.string = {3, bytes};
    HSNMP_VBL vbl = SnmpCreateVbl(s, &name, &v);
    ASSERT_NE(vbl, 0u);
    bytes[0] = 'z'; // the list holds its own copy
    HSNMP_PDU pdu = SnmpCreatePdu(s, SNMP_PDU_SET, -5, 0, 0, vbl);
    // The PDU must keep the bindings by itself once the list handle is gone.
    SnmpFreeVbl(vbl);
    HSNMP_VBL got = 0;
    // status starts at 9 so that the 0 expected below proves it was written.
    smiINT type = 0, status = 9, index = 9;
    smiINT32 id = 0;
    ASSERT_EQ(SnmpGetPduData(pdu, &type, &id, &status, &index, &got), SNMPAPI_SUCCESS);
    EXPECT_EQ(type, SNMP_PDU_SET);
    EXPECT_EQ(id, -5);
    EXPECT_EQ(status, 0);
    smiOID outName{};
    smiVALUE out{};
    ASSERT_EQ(SnmpGetVb(got, 1, &outName, &out), SNMPAPI_SUCCESS);
    ASSERT_EQ(out.syntax, static_cast<smiUINT32>(SNMP_SYNTAX_OCTETS));
    // The length is given on both sides, since the embedded zero would end a plain string
    // comparison after "a".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.value.string.ptr), out.value.string.len),
              std::string("a\0b", 3));
    SnmpFreeDescriptor(SNMP_SYNTAX_OCTETS, &out.value.string);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &outName);

    v.syntax = SNMP_SYNTAX_OID;
    v.value.oid = {3, sub};
    // The handle is not kept; the list goes when the session is closed at the end.
    EXPECT_NE(SnmpCreateVbl(s, &name, &v), 0u);
    v.syntax = 0x30; // not a syntax
    // An unknown syntax is refused when the list is made, before it can reach a PDU.
    EXPECT_EQ(SnmpCreateVbl(s, &name, &v), 0u);
    EXPECT_EQ(SnmpGetLastError(s), static_cast<smiUINT32>(SNMPAPI_SYNTAX_INVALID));
    // A name with no arcs is refused too, and its code differs from the one for a bad syntax.
    smiOID noName{0, nullptr};
    EXPECT_EQ(SnmpCreateVbl(s, &noName, nullptr), 0u);
    EXPECT_EQ(SnmpGetLastError(s), static_cast<smiUINT32>(SNMPAPI_OID_INVALID));
    EXPECT_EQ(SnmpCreatePdu(s, 0x30, 1, 0, 0, 0), 0u);
    EXPECT_EQ(SnmpGetLastError(s), static_cast<smiUINT32>(SNMPAPI_PDU_INVALID));
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &name);
    SnmpClose(s);
}

// A view of a binding shows what a copy holds, for every syntax, and stays
// good while its list lives, even after the PDU it came from is gone.
TEST_F(KxHandles, ViewsShowWhatCopiesHold) {
    Notes notes;
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION s = SnmpOpen(&sink, 0x401);
    ASSERT_NE(s, 0u);
    // The values built below only point at these arrays, which must outlive the SnmpSetVb calls
    // that copy them.
    smiBYTE bytes[] = {'a', 0, 0xff}, ip[] = {10, 0, 0, 1};
    smiUINT32 sub[] = {1, 3, 6, 1, 4};
    std::vector<smiVALUE> values;
    // Each value starts out zeroed, so syntaxes that carry no data hold known bytes for the
    // comparison in the default case.
    auto add = [&](smiUINT32 syntax, auto fill) {
        smiVALUE v{};
        v.syntax = syntax;
        fill(v);
        values.push_back(v);
    };
    add(SNMP_SYNTAX_INT, [](smiVALUE &v) { v.value.sNumber = -7; });
    add(SNMP_SYNTAX_OCTETS, [&](smiVALUE &v) { v.value.string = {3, bytes}; });
    // An empty string with no pointer at all, the case that the length check before memcmp is for.
    add(SNMP_SYNTAX_OCTETS, [](smiVALUE &v) { v.value.string = {0, nullptr}; });
    add(SNMP_SYNTAX_OID, [&](smiVALUE &v) { v.value.oid = {5, sub}; });
    add(SNMP_SYNTAX_IPADDR, [&](smiVALUE &v) { v.value.string = {4, ip}; });
    add(SNMP_SYNTAX_CNTR32, [](smiVALUE &v) { v.value.uNumber = 0xfffffffeu; });
    add(SNMP_SYNTAX_GAUGE32, [](smiVALUE &v) { v.value.uNumber = 5; });
    add(SNMP_SYNTAX_TIMETICKS, [](smiVALUE &v) { v.value.uNumber = 100; });
    add(SNMP_SYNTAX_CNTR64, [](smiVALUE &v) { v.value.hNumber = {0x12345678u, 0x9abcdef0u}; });
    add(SNMP_SYNTAX_OPAQUE, [&](smiVALUE &v) { v.value.string = {2, bytes}; });
    add(SNMP_SYNTAX_NULL, [](smiVALUE &) {});
    add(SNMP_SYNTAX_NOSUCHOBJECT, [](smiVALUE &) {});
    add(SNMP_SYNTAX_ENDOFMIBVIEW, [](smiVALUE &) {});
    // With neither name nor value the list starts empty and is filled below.
    HSNMP_VBL made = SnmpCreateVbl(s, nullptr, nullptr);
    ASSERT_NE(made, 0u);
    for (size_t i = 0; i < values.size(); ++i) {
        smiUINT32 arcs[] = {1, 3, 6, 1, 4, 1, 9, smiUINT32(i)};
        smiOID name{8, arcs};
        // Index 0 appends and returns the new binding's position, so 0 can only mean failure. The
        // last arc is the loop index, which gives each binding its own name.
        ASSERT_NE(SnmpSetVb(made, 0, &name, &values[i]), 0u) << i;
    }
    HSNMP_PDU pdu = SnmpCreatePdu(s, SNMP_PDU_RESPONSE, 1, 0, 0, made);
    SnmpFreeVbl(made);
    HSNMP_VBL vbl = 0;
    ASSERT_EQ(SnmpGetPduData(pdu, nullptr, nullptr, nullptr, nullptr, &vbl), SNMPAPI_SUCCESS);
    // Both the original list and the PDU are gone from here on; only the list taken from the PDU
    // keeps the data alive.
    SnmpFreePdu(pdu);
    for (smiUINT32 i = 1; i <= values.size(); ++i) {
        smiOID copyName{}, viewName{};
        smiVALUE copy{}, view{};
        // The copy belongs to the test and is released at the end of each round. The view is never
        // released, as its pointers belong to the list.
        ASSERT_EQ(SnmpGetVb(vbl, i, &copyName, &copy), SNMPAPI_SUCCESS);
        ASSERT_EQ(KxSnmpViewVb(vbl, i, &viewName, &view), SNMPAPI_SUCCESS);
        // 9 is no comparison result, so an order left unwritten cannot pass for "equal". The 0
        // passed as length compares the whole names.
        smiINT order = 9;
        ASSERT_EQ(SnmpOidCompare(&copyName, &viewName, 0, &order), SNMPAPI_SUCCESS);
        EXPECT_EQ(order, 0) << i;
        ASSERT_EQ(view.syntax, copy.syntax) << i;
        switch (copy.syntax) {
        case SNMP_SYNTAX_OCTETS:
        case SNMP_SYNTAX_IPADDR:
        case SNMP_SYNTAX_OPAQUE:
            ASSERT_EQ(view.value.string.len, copy.value.string.len) << i;
            // For the empty string the pointers may be null, which memcmp does not accept even for
            // a length of 0.
            if (copy.value.string.len) {
                EXPECT_EQ(std::memcmp(view.value.string.ptr, copy.value.string.ptr, copy.value.string.len), 0) << i;
            }
            SnmpFreeDescriptor(copy.syntax, &copy.value.string);
            break;
        case SNMP_SYNTAX_OID:
            SnmpOidCompare(&copy.value.oid, &view.value.oid, 0, &order);
            EXPECT_EQ(order, 0) << i;
            EXPECT_EQ(view.value.oid.len, 5u);
            SnmpFreeDescriptor(copy.syntax, &copy.value.oid);
            break;
        case SNMP_SYNTAX_CNTR64:
            EXPECT_EQ(view.value.hNumber.hipart, copy.value.hNumber.hipart);
            EXPECT_EQ(view.value.hNumber.lopart, copy.value.hNumber.lopart);
            break;
        // The remaining syntaxes are compared through uNumber; for the integer, whose -7 was
        // stored as sNumber, this compares the same 32 bits.
        default: EXPECT_EQ(view.value.uNumber, copy.value.uNumber) << i;
        }
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &copyName);
    }
    smiOID name{};
    smiVALUE value{};
    // 13 values were added, so index 14 is the first one out of range.
    EXPECT_EQ(KxSnmpViewVb(vbl, smiUINT32(values.size() + 1), &name, &value), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_INDEX_INVALID));
    EXPECT_EQ(KxSnmpViewVb(vbl, 1, nullptr, nullptr), 0u);
    // Must follow the last use of any view, since views point into this list.
    SnmpFreeVbl(vbl);
    SnmpClose(s);
}

// A PDU and the lists made from it or given to it share nothing a caller
// can see: changing or freeing one leaves the others as they were.
TEST_F(KxHandles, PduAndItsListsStayIndependent) {
    Notes notes;
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION s = SnmpOpen(&sink, 0x401);
    ASSERT_NE(s, 0u);
    // The caller owns the returned identifier; the three made with it are released at the end of
    // the test. The check inside is EXPECT because the lambda returns a value.
    auto oid = [](const char *text) {
        smiOID o{};
        EXPECT_TRUE(SnmpStrToOid(text, &o));
        return o;
    };
    auto number = [](smiUINT32 n) {
        smiVALUE v{};
        v.syntax = SNMP_SYNTAX_INT;
        v.value.sNumber = static_cast<smiINT32>(n);
        return v;
    };
    // The names and numbers a list holds, as "name=number ...".
    auto text = [](HSNMP_VBL vbl) {
        // Only the names need releasing, as the values here are plain integers. A list of two
        // bindings reads like "1.3.6.1.1=1 1.3.6.1.2=2".
        std::string out;
        smiINT32 n = SnmpCountVbl(vbl);
        for (smiINT32 i = 1; i <= n; ++i) {
            smiOID name{};
            smiVALUE value{};
            EXPECT_EQ(SnmpGetVb(vbl, i, &name, &value), SNMPAPI_SUCCESS);
            char buf[64];
            SnmpOidToStr(&name, sizeof buf, buf);
            out += std::string(out.empty() ? "" : " ") + buf + "=" + std::to_string(value.value.sNumber);
            SnmpFreeDescriptor(SNMP_SYNTAX_OID, &name);
        }
        return out;
    };
    // Takes a new list from the PDU each time and frees it, so looking at the PDU leaves no list
    // behind and uses none of those under test.
    auto pduText = [&](HSNMP_PDU pdu) {
        HSNMP_VBL vbl = 0;
        EXPECT_EQ(SnmpGetPduData(pdu, nullptr, nullptr, nullptr, nullptr, &vbl), SNMPAPI_SUCCESS);
        std::string t = text(vbl);
        SnmpFreeVbl(vbl);
        return t;
    };
    smiOID a = oid("1.3.6.1.1"), b = oid("1.3.6.1.2"), c = oid("1.3.6.1.3");
    smiVALUE one = number(1), two = number(2), three = number(3);

    HSNMP_VBL given = SnmpCreateVbl(s, &a, &one);
    HSNMP_PDU pdu = SnmpCreatePdu(s, SNMP_PDU_SET, 1, 0, 0, given);
    ASSERT_NE(pdu, 0u);
    // Index 1 replaces the first binding and returns 1; index 0 on the next line appends and
    // returns 2. The list is now a=2, b=2, while the PDU must still hold a=1.
    EXPECT_EQ(SnmpSetVb(given, 1, &a, &two), 1u);
    EXPECT_EQ(SnmpSetVb(given, 0, &b, &two), 2u);
    EXPECT_EQ(pduText(pdu), "1.3.6.1.1=1") << "the list given to SnmpCreatePdu was copied";

    // Two lists from the same PDU: one is changed and the other is the witness that neither it nor
    // the PDU follows.
    HSNMP_VBL taken = 0, again = 0;
    ASSERT_EQ(SnmpGetPduData(pdu, nullptr, nullptr, nullptr, nullptr, &taken), SNMPAPI_SUCCESS);
    ASSERT_EQ(SnmpGetPduData(pdu, nullptr, nullptr, nullptr, nullptr, &again), SNMPAPI_SUCCESS);
    // After this replacement and the append below, taken holds c=3, b=3.
    EXPECT_EQ(SnmpSetVb(taken, 1, &c, &three), 1u);
    EXPECT_EQ(SnmpSetVb(taken, 0, &b, &three), 2u);
    EXPECT_EQ(text(taken), "1.3.6.1.3=3 1.3.6.1.2=3");
    EXPECT_EQ(text(again), "1.3.6.1.1=1");
    EXPECT_EQ(pduText(pdu), "1.3.6.1.1=1");

    EXPECT_EQ(SnmpSetPduData(pdu, nullptr, nullptr, nullptr, nullptr, &given), SNMPAPI_SUCCESS);
    // Changes the list after it was put into the PDU. The PDU must keep a=2, b=2 from the moment
    // of SnmpSetPduData.
    EXPECT_EQ(SnmpSetVb(given, 2, &c, &one), 2u);
    EXPECT_EQ(pduText(pdu), "1.3.6.1.1=2 1.3.6.1.2=2");
    EXPECT_EQ(SnmpFreeVbl(given), SNMPAPI_SUCCESS);
    EXPECT_EQ(SnmpFreePdu(pdu), SNMPAPI_SUCCESS);
    EXPECT_EQ(text(again), "1.3.6.1.1=1") << "a list outlives the PDU it came from";

    for (smiOID *o : {&a, &b, &c}) SnmpFreeDescriptor(SNMP_SYNTAX_OID, o);
    SnmpClose(s);
}

TEST_F(KxHandles, EntityTextsAreParsedAndWrittenBack) {
    Notes notes;
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION s = SnmpOpen(&sink, 0x401);
    ASSERT_NE(s, 0u);
    struct Case {
        const char *text;
        const char *shown; // nullptr: rejected
        smiUINT32 error;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3", 0},
        {"10.1.2.3:161", "10.1.2.3", 0},
        {"127.0.0.1:16100", "127.0.0.1:16100", 0},
        {"localhost", "127.0.0.1", 0},
        {"", nullptr, SNMPAPI_ENTITY_INVALID},
        {"10.1.2.3:", nullptr, SNMPAPI_ENTITY_INVALID},
        {"10.1.2.3:0", nullptr, SNMPAPI_ENTITY_INVALID},
        {"10.1.2.3:65536", nullptr, SNMPAPI_ENTITY_INVALID},
        {"10.1.2.3:16x", nullptr, SNMPAPI_ENTITY_INVALID},
        {"10.1.2.3 ", nullptr, SNMPAPI_ENTITY_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The "localhost" case goes through the machine's name resolution; the others are numeric.
        HSNMP_ENTITY e = SnmpStrToEntity(s, c.text);
        if (!c.shown) {
            EXPECT_EQ(e, 0u);
            // Rejected texts leave their code on the session, which is valid here, unlike in the
            // bad-handle table.
            EXPECT_EQ(SnmpGetLastError(s), c.error);
            continue;
        }
        ASSERT_NE(e, 0u);
        char buf[41];
        EXPECT_EQ(SnmpEntityToStr(e, 40, buf), std::string(c.shown).size() + 1);
        EXPECT_STREQ(buf, c.shown);
        SnmpFreeEntity(e);
    }
    EXPECT_EQ(SnmpStrToEntity(s, nullptr), 0u);
    // The port, which the text leaves out for 161, and for a received
    // message's source.
    for (const auto &[text, port] :
         {std::pair<const char *, smiUINT32>{"10.1.2.3", 161}, {"127.0.0.1:16100", 16100}, {"[::1]:1620", 1620}}) {
        HSNMP_ENTITY e = SnmpStrToEntity(s, text);
        ASSERT_NE(e, 0u) << text;
        // The port is always available here, even where the text hides it; the bracketed form
        // keeps the colons of an IPv6 address apart from the one before the port.
        EXPECT_EQ(KxSnmpGetEntityPort(e), port) << text;
        SnmpFreeEntity(e);
    }

    // Too small a buffer: failure, and what fits is written.
    HSNMP_ENTITY e = SnmpStrToEntity(s, "192.168.100.200");
    // Eight bytes hold "192.168" and its terminator, while the full text needs 16. The result is
    // cut but still terminated.
    char small[8];
    EXPECT_EQ(SnmpEntityToStr(e, sizeof small, small), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_OUTPUT_TRUNCATED));
    EXPECT_STREQ(small, "192.168");
    SnmpClose(s);
}

TEST_F(KxHandles, OpeningAndClosingSessionsKeepsDescriptorsAndMemoryFlat) {
    // A free port keeps the trap listener off whatever else runs on the machine. It must be set
    // before the first SnmpRegister.
    setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(testsupport::FreeUdpPort()).c_str(), 1);
    Notes notes;
    // A failed ASSERT in this lambda ends only the current cycle call, not the test.
    auto cycle = [&](int n) {
        for (int i = 0; i < n; ++i) {
            // As the window does on every contact: a new session listening
            // for traps, with one request on its way.
            Peer p;
            // No retries and a time-out of 5000 ms, so the request is normally still waiting when
            // the session closes a few lines on.
            ASSERT_TRUE(p.open(notes, "127.0.0.1:9", "public", 0, 5000));
            ASSERT_EQ(SnmpRegister(p.session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS);
            // A request left outstanding must go with its session.
            ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", i + 1));
            ASSERT_EQ(SnmpClose(p.session), SNMPAPI_SUCCESS);
        }
    };
    // The first round lets one-time allocations and descriptors settle before the baselines are
    // taken.
    cycle(100);
    int fds = OpenFdCount();
    // The bytes malloc has in use at this moment, not the size of the heap.
    size_t heap = mallinfo2().uordblks;
    cycle(1000);
    EXPECT_EQ(OpenFdCount(), fds);
    // 64 KiB over 1000 cycles allows about 65 bytes each, enough for allocator noise, while a
    // larger block lost per session would exceed it.
    EXPECT_LT(mallinfo2().uordblks, heap + 64 * 1024);
    EXPECT_EQ(notes.pending(), 0u) << "no notification for a closed session";
}

} // namespace
