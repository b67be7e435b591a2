// The codec's encoder against net-snmp's own encoder, byte for byte, and
// back through the decoder both the library and the agent use for
// everything they receive.
#include "snmpcodec.h"

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <cstring>

using namespace snmpcodec;

namespace {

// Builds the same message with net-snmp's own encoder, as the reference the codec is compared
// with. An empty result means that snmp_build() failed, and this then shows as a mismatch against
// whatever bytes Encode() made.
std::vector<uint8_t> NetSnmpEncoding(long version, const std::string &community, const Pdu &d) {
    // With reverse encoding net-snmp fills the buffer from its end towards its start. The slice
    // taken after snmp_build() relies on this.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE, 1);
    netsnmp_pdu *pdu = snmp_pdu_create(d.type);
    pdu->version = version;
    pdu->reqid = d.requestId;
    pdu->errstat = d.errorStatus;
    pdu->errindex = d.errorIndex;
    // A response carries the community of its request, not the session's.
    pdu->community = static_cast<u_char *>(std::malloc(community.size() + 1));
    // snmp_free_pdu() releases the community with free(), so it has to be a malloc'ed copy and
    // cannot point into the string.
    std::memcpy(pdu->community, community.data(), community.size());
    pdu->community_len = community.size();
    for (const VarBind &vb : d.vbs) {
        // net-snmp's oid type can be wider than the 32-bit arcs held here, so the arcs are
        // converted one by one rather than passed as a cast pointer.
        std::vector<oid> name(vb.name.begin(), vb.name.end());
        u_char type = static_cast<u_char>(vb.syntax);
        if (vb.syntax == kInteger) {
            // number holds the 32-bit pattern, so the sign has to be restored before widening:
            // 0xffffffff must become -1, where a direct conversion to a 64-bit long would give
            // 4294967295.
            long v = static_cast<int32_t>(vb.number);
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &v, sizeof v);
        } else if (vb.syntax == kCounter32 || vb.syntax == kGauge32 || vb.syntax == kTimeTicks ||
                   vb.syntax == kUnsigned32) {
            u_long v = vb.number;
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &v, sizeof v);
        } else if (vb.syntax == kCounter64) {
            // net-snmp's counter64 holds the high half first, then the low one: 0x100000000
            // becomes {1, 0}.
            counter64 c{vb.counter64 >> 32, vb.counter64 & 0xffffffffu};
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &c, sizeof c);
        } else if (vb.syntax == kObjectId) {
            std::vector<oid> v(vb.oid.begin(), vb.oid.end());
            // The name's length is counted in arcs, but the value's length is in bytes, even for
            // an OID.
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, v.data(), v.size() * sizeof(oid));
        } else if (!vb.octets.empty()) {
            // Octet strings, addresses, Opaque and NSAP values all pass as raw bytes. Syntaxes
            // without a value, and empty strings, take the branch below with a null pointer and
            // length 0.
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, vb.octets.data(), vb.octets.size());
        } else {
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, nullptr, 0);
        }
    }
    netsnmp_session sess{};
    // The session's community field is a non-const pointer, so it gets a writable copy that lives
    // until snmp_build() has run. The session is only filled in, never opened.
    std::string comm = community;
    sess.version = version;
    sess.community = reinterpret_cast<u_char *>(comm.data());
    sess.community_len = comm.size();
    size_t len = 256, offset = 0;
    // snmp_build() may reallocate the buffer when a message outgrows it, as the SET with a
    // 300-octet string does. It therefore takes buf and len by address, and the memory must come
    // from malloc().
    u_char *buf = static_cast<u_char *>(std::malloc(len));
    std::vector<uint8_t> out;
    // offset counts the bytes written, and they end at buf + len, so the message is the last
    // offset bytes of the buffer. Both buf and len are used as snmp_build() left them.
    if (snmp_build(&buf, &len, &offset, &sess, pdu) == 0) out.assign(buf + len - offset, buf + len);
    std::free(buf);
    snmp_free_pdu(pdu);
    return out;
}

// Sets only name and syntax. The caller fills the one value field that belongs to the syntax and
// leaves the others at their defaults.
VarBind Vb(std::vector<uint32_t> name, uint32_t syntax) {
    VarBind vb;
    vb.name = std::move(name);
    vb.syntax = syntax;
    return vb;
}

// The order matters to other tests, which pick cases by index: Cases()[0] is a GETNEXT with a
// single NULL binding and short lengths throughout, and Cases()[1] is the long SET with many value
// syntaxes. Add new cases at the end.
std::vector<Pdu> Cases() {
    std::vector<Pdu> cases;
    Pdu getNext{kGetNext, 1, 0, 0, {Vb({1, 3, 6, 1, 2, 1, 1, 3}, kNull)}};
    cases.push_back(getNext);

    Pdu set{kSet, -5, 0, 0, {}};
    // The values sit where the shortest two's complement form grows: 127 is 7f but 128 needs 00
    // 80, and -128 is 80 but -129 needs ff 7f. The minimum is written as a subtraction because
    // 2147483648 does not fit an int, and the braced list needs one element type.
    for (int32_t n : {0, -1, 127, 128, -128, -129, 32768, 2147483647, -2147483647 - 1}) {
        VarBind vb = Vb({1, 3, 6, 1, 4, 1, 1}, kInteger);
        vb.number = static_cast<uint32_t>(n);
        set.vbs.push_back(vb);
    }
    for (uint32_t syntax : {kCounter32, kGauge32, kTimeTicks, kUnsigned32}) {
        // Unsigned values are still encoded as signed integers, so one with its top bit set gets a
        // leading zero octet: 128 is 00 80, and 0xffffffff takes five octets.
        for (uint32_t n : {0u, 127u, 128u, 255u, 65535u, 0x80000000u, 0xffffffffu}) {
            VarBind vb = Vb({1, 3, 6, 1, 4, 1, 2}, syntax);
            vb.number = n;
            set.vbs.push_back(vb);
        }
    }
    // 0x100000000 is the first value to use the high half, and the largest value takes nine octets
    // because of its leading zero.
    for (uint64_t n : {0ull, 0x7full, 0x80ull, 0x100000000ull, 0xffffffffffffffffull}) {
        VarBind vb = Vb({1, 3, 6, 1, 4, 1, 3}, kCounter64);
        vb.counter64 = n;
        set.vbs.push_back(vb);
    }
    VarBind str = Vb({1, 3, 6, 1, 4, 1, 4, 0}, kOctets);
    set.vbs.push_back(str); // empty
    str.octets = {'a', 0, 'b'};
    set.vbs.push_back(str);
    // 300 octets give the length 82 01 2c.
    str.octets.assign(300, 'x'); // a length in the long form
    set.vbs.push_back(str);
    VarBind ip = Vb({1, 3, 6, 1, 4, 1, 5}, kIpAddress);
    ip.octets = {192, 168, 0, 255};
    set.vbs.push_back(ip);
    VarBind opaque = Vb({1, 3, 6, 1, 4, 1, 6}, kOpaque);
    opaque.octets = {1, 2, 3};
    set.vbs.push_back(opaque);
    VarBind id = Vb({1, 3, 6, 1, 4, 1, 7}, kObjectId);
    // Arcs at the steps of the base-128 form: 128 is 81 00, 16384 is 81 80 00, and 4294967295
    // takes five octets, 8f ff ff ff 7f.
    id.oid = {1, 3, 6, 1, 4, 1, 4294967295u, 0, 128, 16384};
    set.vbs.push_back(id);
    cases.push_back(set);

    // Names with large arcs, and arc 2's wide second arc.
    cases.push_back({kGet, 2147483647, 0, 0, {Vb({2, 999, 4294967295u, 1}, kNull), Vb({0, 0}, kNull)}});
    // A GETBULK carries non-repeaters and max-repetitions where other PDUs have error-status and
    // error-index, so this asks for 0 and 10.
    cases.push_back({kGetBulk, 77, 0, 10, {Vb({1, 3, 6, 1, 2, 1, 2}, kNull)}});
    return cases;
}

TEST(KxCodec, RequestsEncodeExactlyAsNetSnmpDoes) {
    int i = 0;
    for (const Pdu &d : Cases()) {
        for (long version : {kVersion1, kVersion2c}) {
            // GETBULK does not exist in SNMPv1.
            if (d.type == kGetBulk && version == kVersion1) continue;
            SCOPED_TRACE("case " + std::to_string(i) + " version " + std::to_string(version));
            std::vector<uint8_t> ours;
            ASSERT_TRUE(Encode(version, "tarvel", d, ours));
            EXPECT_EQ(ours, NetSnmpEncoding(version, "tarvel", d));

            Message back;
            ASSERT_EQ(Decode(ours.data(), ours.size(), back), DecodeStatus::Ok);
            EXPECT_EQ(back.version, version);
            EXPECT_EQ(back.community, "tarvel");
            EXPECT_EQ(back.pdu.type, d.type);
            EXPECT_EQ(back.pdu.requestId, d.requestId);
            ASSERT_EQ(back.pdu.vbs.size(), d.vbs.size());
            // Every value field is compared, not just the one the syntax uses, so the decoder must
            // also leave the unused ones at their defaults.
            for (size_t k = 0; k < d.vbs.size(); ++k) {
                EXPECT_EQ(back.pdu.vbs[k].name, d.vbs[k].name);
                EXPECT_EQ(back.pdu.vbs[k].syntax, d.vbs[k].syntax);
                EXPECT_EQ(back.pdu.vbs[k].number, d.vbs[k].number);
                EXPECT_EQ(back.pdu.vbs[k].counter64, d.vbs[k].counter64);
                EXPECT_EQ(back.pdu.vbs[k].octets, d.vbs[k].octets);
                EXPECT_EQ(back.pdu.vbs[k].oid, d.vbs[k].oid);
            }
        }
        ++i;
    }
}

// The first two arcs share one number, 40 * first + second, so the first can be at most 2, and the
// second at most 39 below a first arc of 0 or 1. Otherwise the name would read back as another:
// 1.40 gives 80, which is 2.0, and 3.1 gives 121, which is 2.41.
TEST(KxCodec, OidsOutsideTheEncodableRangeAreRefused) {
    for (std::vector<uint32_t> name : std::vector<std::vector<uint32_t>>{{3, 1}, {1, 40}, {0, 40, 1}}) {
        Pdu d{kGet, 1, 0, 0, {Vb(name, kNull)}};
        std::vector<uint8_t> out;
        EXPECT_FALSE(Encode(kVersion1, "public", d, out)) << name[0] << "." << name[1];
    }
}

TEST(KxCodec, TruncatedMessagesAreRejected) {
    Pdu d = Cases()[1];
    std::vector<uint8_t> whole;
    ASSERT_TRUE(Encode(kVersion2c, "public", d, whole));
    // The cuts run from a lone tag to a message short of its last octet. The buffer itself stays
    // whole, so Decode() has to go by the size it is given.
    for (size_t cut : {size_t(1), size_t(2), size_t(10), whole.size() / 2, whole.size() - 1}) {
        Message out;
        EXPECT_NE(Decode(whole.data(), cut, out), DecodeStatus::Ok) << "cut at " << cut;
    }
}

} // namespace

namespace {

// Answers as the agent sends them: exceptions and BITS.
TEST(KxCodec, ResponsesEncodeExactlyAsNetSnmpDoes) {
    Pdu d{kResponse, 9, 0, 0, {}};
    // The syntax also serves as the last arc, which gives each binding a name of its own.
    for (uint32_t syntax : {kNoSuchObject, kNoSuchInstance, kEndOfMibView, kNull})
        d.vbs.push_back(Vb({1, 3, 6, 1, 4, 1, 8, syntax}, syntax));
    VarBind nsap = Vb({1, 3, 6, 1, 4, 1, 9}, kNsapAddress);
    nsap.octets = {0x47, 0, 5};
    d.vbs.push_back(nsap);
    std::vector<uint8_t> ours;
    ASSERT_TRUE(Encode(kVersion2c, "public", d, ours));
    EXPECT_EQ(ours, NetSnmpEncoding(kVersion2c, "public", d));
    Message back;
    ASSERT_EQ(Decode(ours.data(), ours.size(), back), DecodeStatus::Ok);
    ASSERT_EQ(back.pdu.vbs.size(), d.vbs.size());
    for (size_t k = 0; k < d.vbs.size(); ++k) EXPECT_EQ(back.pdu.vbs[k].syntax, d.vbs[k].syntax);

    // BITS travels as an OCTET STRING.
    VarBind bits = Vb({1, 3, 6, 1, 4, 1, 10}, kBits);
    // BITS count from the high end of the first octet, so 0xc0 has bits 0 and 1 set.
    bits.octets = {0xc0};
    VarBind octets = bits;
    octets.syntax = kOctets;
    std::vector<uint8_t> asBits, asOctets;
    ASSERT_TRUE(Encode(kVersion2c, "public", {kResponse, 1, 0, 0, {bits}}, asBits));
    ASSERT_TRUE(Encode(kVersion2c, "public", {kResponse, 1, 0, 0, {octets}}, asOctets));
    EXPECT_EQ(asBits, asOctets);
}

// The reported position is one-based, like SNMP's error-index. A binding fails through its value
// (5.7 has a first arc above 2), its syntax or its name, and the first failure wins: with both the
// second and third bad, the answer is 2.
TEST(KxCodec, EncodeNamesTheFirstBindingItCannotCarry) {
    VarBind good = Vb({1, 3, 6, 1}, kNull);
    VarBind badValue = Vb({1, 3, 6, 2}, kObjectId);
    badValue.oid = {5, 7};
    VarBind badSyntax = Vb({1, 3, 6, 3}, kNoSyntax);
    struct Row {
        VarBindList vbs;
        size_t failed;
    } rows[] = {{{good, badValue, badSyntax}, 2}, {{good, good, badSyntax}, 3}, {{Vb({3, 1}, kNull)}, 1}};
    for (const Row &row : rows) {
        std::vector<uint8_t> out{1, 2, 3};
        // No row expects 0, so a position that Encode() left unset would show.
        size_t failed = 0;
        EXPECT_FALSE(Encode(kVersion2c, "public", {kResponse, 1, 0, 0, row.vbs}, out, &failed));
        EXPECT_EQ(failed, row.failed);
    }
}

// A message that is not SNMP, one of another version, and one whose PDU is
// malformed are told apart: the agent checks the community of the last.
TEST(KxCodec, DecodeTellsWhereAMessageFails) {
    const uint8_t garbage[] = {0x01, 0x02, 0x03};
    Message out;
    EXPECT_EQ(Decode(garbage, sizeof garbage, out), DecodeStatus::NotSnmp);

    std::vector<uint8_t> v3;
    // This is the community-style layout with version number 3, not a real SNMPv3 message. It is
    // enough here, because the version decides the result.
    ASSERT_TRUE(Encode(3, "public", Cases()[0], v3));
    EXPECT_EQ(Decode(v3.data(), v3.size(), out), DecodeStatus::OtherVersion);
    EXPECT_EQ(out.version, 3);

    std::vector<uint8_t> msg;
    ASSERT_TRUE(Encode(kVersion1, "tarvel", Cases()[0], msg));
    // The sum is 13 and holds only while every length before the PDU fits one octet. The PDU's tag
    // is then at 13, its length at 14 and the request-id's tag at 15, which the two assertions
    // confirm before the octet is changed.
    size_t pduAt = 2 + 3 + 2 + 6; // sequence, version, community
    ASSERT_EQ(msg[pduAt], kGetNext);
    ASSERT_EQ(msg[pduAt + 2], 0x02);
    msg[pduAt + 2] = 0x04; // request-id no longer an INTEGER
    Message bad;
    EXPECT_EQ(Decode(msg.data(), msg.size(), bad), DecodeStatus::BadPdu);
    EXPECT_EQ(bad.community, "tarvel");
}

// net-snmp's Opaque-wrapped float: a manager keeps its bytes, an agent gets
// a value of no syntax it could store.
TEST(KxCodec, ForeignValuesFollowTheCallersPolicy) {
    VarBind wrapped = Vb({1, 3, 6, 1, 4, 1, 11}, kOpaque);
    // 9f 78 is the inner tag, 04 the length, and 3f 80 00 00 the IEEE value.
    wrapped.octets = {0x9f, 0x78, 0x04, 0x3f, 0x80, 0x00, 0x00}; // float 1.0
    std::vector<uint8_t> m;
    ASSERT_TRUE(Encode(kVersion2c, "tarvel", {kSet, 1, 0, 0, {wrapped}}, m));

    Message asManager, asAgent;
    ASSERT_EQ(Decode(m.data(), m.size(), asManager, Foreign::AsOpaque), DecodeStatus::Ok);
    ASSERT_EQ(asManager.pdu.vbs.size(), 1u);
    EXPECT_EQ(asManager.pdu.vbs[0].syntax, kOpaque);
    // Of the seven octets sent, only the four of the float remain; the inner tag and length are
    // gone.
    EXPECT_EQ(asManager.pdu.vbs[0].octets.size(), sizeof(float));
    // Rejecting a foreign value marks its binding but does not fail the message, so the status is
    // still Ok.
    ASSERT_EQ(Decode(m.data(), m.size(), asAgent, Foreign::Reject), DecodeStatus::Ok);
    ASSERT_EQ(asAgent.pdu.vbs.size(), 1u);
    EXPECT_EQ(asAgent.pdu.vbs[0].syntax, kNoSyntax);
}

} // namespace

namespace {

// Telling SNMPv3 from v1/v2c: a v1/v2c message is answered from its version
// byte without net-snmp, anything else as net-snmp reads it.
TEST(KxCodec, V3MessagesAreToldFromTheRest) {
    std::vector<uint8_t> v1, v2c;
    ASSERT_TRUE(Encode(kVersion1, "public", Cases()[0], v1));
    ASSERT_TRUE(Encode(kVersion2c, "public", Cases()[0], v2c));
    // SEQUENCE { INTEGER 3, SEQUENCE { INTEGER msgID 1234, ... } ... }: only
    // what is read for the message ID.
    const std::vector<uint8_t> v3 = {0x30, 0x0c, 0x02, 0x01, 0x03, 0x30, 0x07,
                                     0x02, 0x02, 0x04, 0xd2, 0x02, 0x01, 0x00};
    // The same with a long-form length and with a version of two bytes,
    // which net-snmp reads as 3 all the same.
    const std::vector<uint8_t> longForm = {0x30, 0x81, 0x0c, 0x02, 0x01, 0x03, 0x30, 0x07,
                                           0x02, 0x02, 0x04, 0xd2, 0x02, 0x01, 0x00};
    // The outer length is 0x0d, one more than in v3, for the extra octet of the version.
    const std::vector<uint8_t> wideVersion = {0x30, 0x0d, 0x02, 0x02, 0x00, 0x03, 0x30, 0x07,
                                              0x02, 0x02, 0x04, 0xd2, 0x02, 0x01, 0x00};
    // An id of -1 means that no SNMPv3 message ID could be read. That covers v1 and v2c as well as
    // a message that names version 3 but ends before its ID, such as the one cut after six octets.
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        int32_t id;
    } cases[] = {
        {"v1", v1, -1},
        {"v2c", v2c, -1},
        {"v3", v3, 1234},
        {"v3, long-form length", longForm, 1234},
        {"v3, version in two bytes", wideVersion, 1234},
        {"v3 cut short", std::vector<uint8_t>(v3.begin(), v3.begin() + 6), -1},
        {"a version byte alone", {0x30, 0x03, 0x02, 0x01, 0x03}, -1},
        {"empty", {}, -1},
        {"no SEQUENCE", {0x04, 0x03, 0x02, 0x01, 0x00}, -1},
    };
    // The empty case may pass a null pointer along with size 0.
    for (const auto &c : cases) EXPECT_EQ(PeekV3MsgId(c.bytes.data(), c.bytes.size()), c.id) << c.what;
}

} // namespace
