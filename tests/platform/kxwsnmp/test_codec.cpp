// Our request encoder against net-snmp's own encoder, byte for byte, and
// back through the decoder the library uses for everything it receives.
#include "Codec.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>

using namespace kxw;

namespace {

// Checks the request encoder against net-snmp as the reference and then decodes its output again.
// Cases supplies PDUs at the edges of the encodings, and NetSnmpEncoding turns each into a
// netsnmp_pdu and serialises it with snmp_build. That helper switches net-snmp to reverse encoding
// for the whole process, because it reads the message from the end of the buffer. If snmp_build
// fails it returns no bytes, so the comparison fails too. The remaining tests cover names that
// cannot be encoded and messages cut short.
std::vector<uint8_t> NetSnmpEncoding(long version, const std::string &community, const PduData &d) {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE, 1);
    netsnmp_pdu *pdu = snmp_pdu_create(d.type);
    pdu->version = version;
    pdu->reqid = d.requestId;
    pdu->errstat = d.errorStatus;
    pdu->errindex = d.errorIndex;
    for (const VarBind &vb : d.vbs) {
        std::vector<oid> name(vb.name.begin(), vb.name.end());
        u_char type = static_cast<u_char>(vb.syntax);
        if (vb.syntax == SNMP_SYNTAX_INT) {
            // number holds the value as unsigned bits; going through int32_t restores the sign
            // before widening to long. 0xffffffff must become -1, not 4294967295.
            long v = static_cast<int32_t>(vb.number);
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &v, sizeof v);
        } else if (vb.syntax == SNMP_SYNTAX_CNTR32 || vb.syntax == SNMP_SYNTAX_GAUGE32 ||
                   vb.syntax == SNMP_SYNTAX_TIMETICKS || vb.syntax == SNMP_SYNTAX_UINT32) {
            u_long v = vb.number;
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &v, sizeof v);
        } else if (vb.syntax == SNMP_SYNTAX_CNTR64) {
            // net-snmp wants the high half first: 0x100000000 becomes {1, 0}.
            counter64 c{vb.counter64 >> 32, vb.counter64 & 0xffffffffu};
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, &c, sizeof c);
        } else if (vb.syntax == SNMP_SYNTAX_OID) {
            // The arcs are copied one by one because net-snmp's oid type need not be 32 bits wide;
            // the length passed below is in bytes, not arcs.
            std::vector<oid> v(vb.oid.begin(), vb.oid.end());
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, v.data(), v.size() * sizeof(oid));
        } else if (!vb.octets.empty()) {
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, vb.octets.data(), vb.octets.size());
        } else {
            snmp_pdu_add_variable(pdu, name.data(), name.size(), type, nullptr, 0);
        }
    }
    netsnmp_session sess{};
    // The session takes a non-const pointer, and this copy must live until snmp_build has run.
    std::string comm = community;
    sess.version = version;
    sess.community = reinterpret_cast<u_char *>(comm.data());
    sess.community_len = comm.size();
    size_t len = 256, offset = 0;
    // The buffer comes from malloc because snmp_build may reallocate it while growing; buf and len
    // are therefore read only after the call.
    u_char *buf = static_cast<u_char *>(std::malloc(len));
    std::vector<uint8_t> out;
    // Reverse encoding fills the buffer from its end, and offset is the number of bytes used. With
    // len 256 and offset 40 the message is bytes 216 to 255.
    if (snmp_build(&buf, &len, &offset, &sess, pdu) == 0) out.assign(buf + len - offset, buf + len);
    std::free(buf);
    snmp_free_pdu(pdu);
    return out;
}

VarBind Vb(std::vector<uint32_t> name, uint32_t syntax) {
    VarBind vb;
    vb.name = std::move(name);
    vb.syntax = syntax;
    return vb;
}

// The order matters to one caller: the truncation test takes element 1, the large SET.
std::vector<PduData> Cases() {
    std::vector<PduData> cases;
    PduData getNext{SNMP_PDU_GETNEXT, 1, 0, 0, {Vb({1, 3, 6, 1, 2, 1, 1, 3}, SNMP_SYNTAX_NULL)}};
    cases.push_back(getNext);

    PduData set{SNMP_PDU_SET, -5, 0, 0, {}};
    // These values sit where the BER content changes length: 127 fits one byte but 128 needs 00
    // 80, and -128 is one byte while -129 needs FF 7F. The minimum is written as a subtraction
    // because 2147483648 does not fit an int.
    for (int32_t n : {0, -1, 127, 128, -128, -129, 32768, 2147483647, -2147483647 - 1}) {
        VarBind vb = Vb({1, 3, 6, 1, 4, 1, 1}, SNMP_SYNTAX_INT);
        vb.number = static_cast<uint32_t>(n);
        set.vbs.push_back(vb);
    }
    for (uint32_t syntax : {SNMP_SYNTAX_CNTR32, SNMP_SYNTAX_GAUGE32, SNMP_SYNTAX_TIMETICKS, SNMP_SYNTAX_UINT32}) {
        // Unsigned values with the top bit set need a leading zero byte so they do not read as
        // negative: 0xffffffff takes five bytes.
        for (uint32_t n : {0u, 127u, 128u, 255u, 65535u, 0x80000000u, 0xffffffffu}) {
            VarBind vb = Vb({1, 3, 6, 1, 4, 1, 2}, syntax);
            vb.number = n;
            set.vbs.push_back(vb);
        }
    }
    // The all-ones value takes nine content bytes, a zero and eight of FF.
    for (uint64_t n : {0ull, 0x7full, 0x80ull, 0x100000000ull, 0xffffffffffffffffull}) {
        VarBind vb = Vb({1, 3, 6, 1, 4, 1, 3}, SNMP_SYNTAX_CNTR64);
        vb.counter64 = n;
        set.vbs.push_back(vb);
    }
    VarBind str = Vb({1, 3, 6, 1, 4, 1, 4, 0}, SNMP_SYNTAX_OCTETS);
    set.vbs.push_back(str); // empty
    str.octets = {'a', 0, 'b'};
    set.vbs.push_back(str);
    str.octets.assign(300, 'x'); // a length in the long form
    set.vbs.push_back(str);
    VarBind ip = Vb({1, 3, 6, 1, 4, 1, 5}, SNMP_SYNTAX_IPADDR);
    ip.octets = {192, 168, 0, 255};
    set.vbs.push_back(ip);
    VarBind opaque = Vb({1, 3, 6, 1, 4, 1, 6}, SNMP_SYNTAX_OPAQUE);
    opaque.octets = {1, 2, 3};
    set.vbs.push_back(opaque);
    VarBind id = Vb({1, 3, 6, 1, 4, 1, 7}, SNMP_SYNTAX_OID);
    // Arcs are written in base 128, so 128 becomes 81 00, 16384 becomes 81 80 00, and the largest
    // arc takes five bytes.
    id.oid = {1, 3, 6, 1, 4, 1, 4294967295u, 0, 128, 16384};
    set.vbs.push_back(id);
    cases.push_back(set);

    // Names with large arcs, and arc 2's wide second arc.
    cases.push_back({SNMP_PDU_GET,
                     2147483647,
                     0,
                     0,
                     {Vb({2, 999, 4294967295u, 1}, SNMP_SYNTAX_NULL), Vb({0, 0}, SNMP_SYNTAX_NULL)}});
    // GetBulk uses the two error fields for other counts: 0 non-repeaters and 10 max-repetitions.
    cases.push_back({SNMP_PDU_GETBULK, 77, 0, 10, {Vb({1, 3, 6, 1, 2, 1, 2}, SNMP_SYNTAX_NULL)}});
    return cases;
}

TEST(KxCodec, RequestsEncodeExactlyAsNetSnmpDoes) {
    int i = 0;
    for (const PduData &d : Cases()) {
        for (long version : {kWireV1, kWireV2c}) {
            // SNMPv1 has no GetBulk, so that pair has no valid encoding to compare.
            if (d.type == SNMP_PDU_GETBULK && version == kWireV1) continue;
            SCOPED_TRACE("case " + std::to_string(i) + " version " + std::to_string(version));
            std::vector<uint8_t> ours;
            ASSERT_TRUE(EncodeRequest(version, "tarvel", d, ours));
            EXPECT_EQ(ours, NetSnmpEncoding(version, "tarvel", d));

            Decoded back;
            ASSERT_TRUE(DecodeMessage(ours.data(), ours.size(), back));
            EXPECT_EQ(back.version, version);
            EXPECT_EQ(back.community, "tarvel");
            EXPECT_EQ(back.pdu.type, d.type);
            EXPECT_EQ(back.pdu.requestId, d.requestId);
            // Fatal, since the loop below indexes both lists by the same k.
            ASSERT_EQ(back.pdu.vbs.size(), d.vbs.size());
            for (size_t k = 0; k < d.vbs.size(); ++k) {
                EXPECT_EQ(back.pdu.vbs[k].name, d.vbs[k].name);
                EXPECT_EQ(back.pdu.vbs[k].syntax, d.vbs[k].syntax);
                // All value fields are compared whatever the syntax, so a decoder that fills a
                // field the syntax does not use is caught as well.
                EXPECT_EQ(back.pdu.vbs[k].number, d.vbs[k].number);
                EXPECT_EQ(back.pdu.vbs[k].counter64, d.vbs[k].counter64);
                EXPECT_EQ(back.pdu.vbs[k].octets, d.vbs[k].octets);
                EXPECT_EQ(back.pdu.vbs[k].oid, d.vbs[k].oid);
            }
        }
        ++i;
    }
}

TEST(KxCodec, OidsOutsideTheEncodableRangeAreRefused) {
    // BER packs the first two arcs into one number, 40 * first + second, which works only for a
    // first arc up to 2 and, below 2, a second arc under 40. 1.40 would give 80, which reads back
    // as 2.0.
    for (std::vector<uint32_t> name : std::vector<std::vector<uint32_t>>{{3, 1}, {1, 40}, {0, 40, 1}}) {
        PduData d{SNMP_PDU_GET, 1, 0, 0, {Vb(name, SNMP_SYNTAX_NULL)}};
        std::vector<uint8_t> out;
        EXPECT_FALSE(EncodeRequest(kWireV1, "public", d, out)) << name[0] << "." << name[1];
    }
}

TEST(KxCodec, TruncatedMessagesAreRejected) {
    PduData d = Cases()[1];
    std::vector<uint8_t> whole;
    ASSERT_TRUE(EncodeRequest(kWireV2c, "public", d, whole));
    // The cuts run from the first byte alone to one byte short of the whole, so both a broken
    // header and a body shorter than its stated length are tried.
    for (size_t cut : {size_t(1), size_t(2), size_t(10), whole.size() / 2, whole.size() - 1}) {
        Decoded out;
        EXPECT_FALSE(DecodeMessage(whole.data(), cut, out)) << "cut at " << cut;
    }
}

} // namespace
