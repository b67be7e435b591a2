// The codec's own reader for plain v1/v2c messages against net-snmp's
// parser: for every message it takes, net-snmp must read exactly the same
// (or the two would answer differently depending on which one ran), and
// the everyday shapes must really go through it.
#include "Internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace snmpcodec;

namespace {

using Bytes = std::vector<uint8_t>;

// A BER element with the length in the form asked for (0: shortest,
// n: n length octets), for encodings our encoder never makes.
Bytes Tlv(uint8_t tag, const Bytes &body, int lengthOctets = 0) {
    Bytes out{tag};
    size_t n = body.size();
    // The short form, a single octet, holds lengths up to 127.
    if (lengthOctets == 0 && n < 0x80) {
        out.push_back(uint8_t(n));
    } else {
        // Without a request the fewest octets are used: 70000 becomes 83 01 11 70. A forced count
        // pads with zeros, so 7 in two octets is 82 00 07. A count too small for the body would
        // lose the high part of the length, so the caller must ask for enough.
        int k = lengthOctets ? lengthOctets : (n > 0xffff ? 3 : n > 0xff ? 2 : 1);
        out.push_back(uint8_t(0x80 | k));
        for (int i = k - 1; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the version as it stands on the wire (0 for v1, 1 for v2c) and the bindings already
// encoded and joined. The request-id is fixed at 0x1234, with both error fields 0. lengthOctets
// reaches only the binding list, the PDU and the outer SEQUENCE. Inside this namespace the plain
// name Message means this function, so the codec's type has to be written snmpcodec::Message.
Bytes Message(long version, const std::string &community, uint8_t type, const Bytes &vbs, int lengthOctets = 0) {
    Bytes pdu = Cat({Tlv(0x02, {0x12, 0x34}), Tlv(0x02, {0}), Tlv(0x02, {0}), Tlv(0x30, vbs, lengthOctets)});
    return Tlv(0x30,
               Cat({Tlv(0x02, {uint8_t(version)}), Tlv(0x04, Bytes(community.begin(), community.end())),
                    Tlv(type, pdu, lengthOctets)}),
               lengthOctets);
}

// The name and value are raw content octets, not parsed or checked, so a row can pass a broken OID
// or an integer of the wrong size.
Bytes Binding(const Bytes &name, uint8_t tag, const Bytes &value) {
    return Tlv(0x30, Cat({Tlv(0x06, name), Tlv(tag, value)}));
}

// Compares every field of the two messages, including value fields that the syntax does not use.
// It returns nothing because ASSERT_EQ needs a void function.
void ExpectSame(const snmpcodec::Message &a, const snmpcodec::Message &b, const std::string &what) {
    EXPECT_EQ(a.version, b.version) << what;
    EXPECT_EQ(a.community, b.community) << what;
    EXPECT_EQ(a.pdu.type, b.pdu.type) << what;
    EXPECT_EQ(a.pdu.requestId, b.pdu.requestId) << what;
    EXPECT_EQ(a.pdu.errorStatus, b.pdu.errorStatus) << what;
    EXPECT_EQ(a.pdu.errorIndex, b.pdu.errorIndex) << what;
    // Stops here on different counts, as the loop below indexes both lists by the size of the
    // first.
    ASSERT_EQ(a.pdu.vbs.size(), b.pdu.vbs.size()) << what;
    for (size_t i = 0; i < a.pdu.vbs.size(); ++i) {
        const VarBind &x = a.pdu.vbs[i], &y = b.pdu.vbs[i];
        EXPECT_EQ(x.name, y.name) << what << " binding " << i;
        EXPECT_EQ(x.syntax, y.syntax) << what << " binding " << i;
        EXPECT_EQ(x.number, y.number) << what << " binding " << i;
        EXPECT_EQ(x.counter64, y.counter64) << what << " binding " << i;
        EXPECT_EQ(x.octets, y.octets) << what << " binding " << i;
        EXPECT_EQ(x.oid, y.oid) << what << " binding " << i;
    }
}

std::string Hex(const Bytes &m) {
    std::string out;
    // Two digits, the space and the terminating null.
    char two[4];
    for (uint8_t b : m) {
        std::snprintf(two, sizeof two, "%02x ", b);
        out += two;
    }
    return out;
}

// Whatever the quick reader takes, net-snmp reads the same; returns
// whether the quick reader took it.
bool Check(const Bytes &m, const std::string &what) {
    QuietNetSnmpLog(); // net-snmp would report every refused message on stderr
    snmpcodec::Message quick, slow;
    bool took = QuickDecode(m.data(), m.size(), quick);
    // net-snmp's reading is taken every time, whether or not the quick reader accepted the
    // message, because it is the reference for both comparisons below.
    DecodeStatus status = DecodeWithNetSnmp(m.data(), m.size(), slow, Foreign::AsOpaque);
    // The check goes one way: a message the quick reader declines is no failure here, even if
    // net-snmp reads it. Callers that expect a particular path test the returned value.
    if (took) {
        EXPECT_EQ(status, DecodeStatus::Ok) << what << ": taken by the quick reader, refused by net-snmp: " << Hex(m);
        // After a refusal slow holds no complete message to compare with.
        if (status == DecodeStatus::Ok) ExpectSame(quick, slow, what);
    }
    // Decode itself agrees with net-snmp whichever reader ran.
    snmpcodec::Message whole;
    // Even for a refused message the status must be the same, not merely some failure.
    EXPECT_EQ(Decode(m.data(), m.size(), whole), status) << what;
    if (status == DecodeStatus::Ok) ExpectSame(whole, slow, what);
    return took;
}

// The first octet, 0x2b, is 43, which stands for 1 * 40 + 3.
const Bytes kName = {0x2b, 6, 1, 2, 1, 1, 3, 0}; // 1.3.6.1.2.1.1.3.0

// Values at the edges of every syntax the quick reader takes, and shapes
// it must leave to net-snmp; the table says which.
TEST(KxQuickDecode, ReadsWhatNetSnmpReads) {
    // OID rows can be worked out by hand. The name 88 37 is 8 * 128 + 55 = 1079, and less 80 that
    // is 2.999. The arc 8f ff ff ff 7f is 4294967295, the largest that fits, while 90 80 80 80 00
    // is 4294967296, one too many.
    struct Row {
        const char *what;
        // Unsigned values are read as signed integers first. The largest Counter32 therefore comes
        // as five octets with a leading zero, and a TimeTicks of the single octet 80 means -128.
        Bytes message;
        // Whether the quick reader must take the message. False does not say that net-snmp accepts
        // or refuses it, only that the decision is left to it.
        bool quick;
    } rows[] = {
        {"integer 0", Message(1, "public", 0xa2, Binding(kName, 0x02, {0})), true},
        {"integer -1", Message(1, "public", 0xa2, Binding(kName, 0x02, {0xff})), true},
        {"integer min", Message(1, "public", 0xa2, Binding(kName, 0x02, {0x80, 0, 0, 0})), true},
        {"integer max", Message(1, "public", 0xa2, Binding(kName, 0x02, {0x7f, 0xff, 0xff, 0xff})), true},
        {"integer of 5 octets", Message(1, "public", 0xa2, Binding(kName, 0x02, {1, 0, 0, 0, 0})), false},
        {"empty integer", Message(1, "public", 0xa2, Binding(kName, 0x02, {})), false},
        {"counter max", Message(1, "public", 0xa2, Binding(kName, 0x41, {0, 0xff, 0xff, 0xff, 0xff})), true},
        {"gauge 4 octets", Message(0, "public", 0xa2, Binding(kName, 0x42, {0x7f, 0, 0, 1})), true},
        {"negative timeticks", Message(1, "public", 0xa2, Binding(kName, 0x43, {0x80})), false},
        {"unsigned above 32 bits", Message(1, "public", 0xa2, Binding(kName, 0x47, {1, 0, 0, 0, 0})), false},
        {"counter64 max",
         Message(1, "public", 0xa2, Binding(kName, 0x46, {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})), true},
        {"counter64 small", Message(1, "public", 0xa2, Binding(kName, 0x46, {5})), true},
        {"octets", Message(1, "public", 0xa2, Binding(kName, 0x04, {'a', 0, 0xff})), true},
        {"empty octets", Message(1, "public", 0xa2, Binding(kName, 0x04, {})), true},
        {"long octets", Message(1, "public", 0xa2, Binding(kName, 0x04, Bytes(70000, 'x'))), true},
        {"ip address", Message(0, "public", 0xa2, Binding(kName, 0x40, {127, 0, 0, 1})), true},
        {"short ip address", Message(0, "public", 0xa2, Binding(kName, 0x40, {127, 0})), false},
        {"long ip address", Message(0, "public", 0xa2, Binding(kName, 0x40, {127, 0, 0, 1, 1})), false},
        {"nsap", Message(1, "public", 0xa2, Binding(kName, 0x45, {0x47, 0, 5})), true},
        {"oid value",
         Message(1, "public", 0xa2, Binding(kName, 0x06, {0x2b, 6, 1, 4, 1, 0x8f, 0xff, 0xff, 0xff, 0x7f})), true},
        {"oid arc above 32 bits", Message(1, "public", 0xa2, Binding(kName, 0x06, {0x2b, 0x90, 0x80, 0x80, 0x80, 0})),
         false},
        {"oid cut inside an arc", Message(1, "public", 0xa2, Binding(kName, 0x06, {0x2b, 0x86})), false},
        {"first arc 2", Message(1, "public", 0xa2, Binding({0x88, 0x37, 1}, 0x05, {})), true},
        {"first arcs 0.5", Message(1, "public", 0xa2, Binding({0x05, 1}, 0x05, {})), true},
        {"empty name", Message(1, "public", 0xa2, Binding({}, 0x05, {})), false},
        {"null", Message(1, "public", 0xa2, Binding(kName, 0x05, {})), true},
        {"null with contents", Message(1, "public", 0xa2, Binding(kName, 0x05, {1, 2})), true},
        {"noSuchObject", Message(1, "public", 0xa2, Binding(kName, 0x80, {})), true},
        {"noSuchInstance", Message(1, "public", 0xa2, Binding(kName, 0x81, {})), true},
        {"endOfMibView", Message(1, "public", 0xa2, Binding(kName, 0x82, {})), true},
        {"opaque", Message(1, "public", 0xa2, Binding(kName, 0x44, {0x9f, 0x78, 4, 0x3f, 0x80, 0, 0})), false},
        {"bit string", Message(1, "public", 0xa2, Binding(kName, 0x03, {0, 0xc0})), false},
        {"unknown syntax", Message(1, "public", 0xa2, Binding(kName, 0x48, {1})), false},
        {"no bindings", Message(1, "public", 0xa2, {}), true},
        {"long-form lengths", Message(1, "public", 0xa2, Binding(kName, 0x02, {7}), 2), true},
        {"community of 255", Message(1, std::string(255, 'c'), 0xa2, {}), true},
        {"community of 256", Message(1, std::string(256, 'c'), 0xa2, {}), false},
        {"community of 257", Message(1, std::string(257, 'c'), 0xa2, {}), false},
        {"v1 trap", Message(0, "public", 0xa4, {}), false},
        {"version 3", Message(3, "public", 0xa2, {}), false},
        {"trailing octet", Cat({Message(1, "public", 0xa2, {}), {0}}), false},
    };
    // This fails in both directions: when the quick reader takes a shape it should leave, and when
    // an everyday shape quietly falls back to net-snmp, which would still give correct results and
    // so go unnoticed otherwise.
    for (const Row &row : rows) EXPECT_EQ(Check(row.message, row.what), row.quick) << row.what;

    // Every PDU type of both versions.
    for (long version : {0L, 1L})
        for (uint8_t type = 0xa0; type <= 0xa8; ++type)
            Check(Message(version, "public", type, Binding(kName, 0x02, {1})),
                  "type " + std::to_string(type) + " in version " + std::to_string(version));
}

// Damaged messages: every cut and, from a fixed seed, octets changed at
// random in answers that carry every syntax. Net-snmp must agree with
// whatever the quick reader still takes.
TEST(KxQuickDecode, DamagedMessagesReadAlikeOrGoToNetSnmp) {
    // Among the values, 80 01 is the integer -32767, the counter is 2147483648, and the OID's last
    // arc, 82 01, is 2 * 128 + 1 = 257.
    Bytes vbs = Cat({Binding(kName, 0x02, {0x80, 1}), Binding(kName, 0x41, {0, 0x80, 0, 0, 0}),
                     Binding(kName, 0x46, {1, 2, 3, 4, 5, 6, 7, 8}), Binding(kName, 0x04, {'v', 'a', 'l'}),
                     Binding(kName, 0x40, {10, 0, 0, 1}), Binding(kName, 0x06, {0x2b, 6, 1, 0x82, 0x01}),
                     Binding(kName, 0x82, {})});
    // Version 1 on the wire is v2c, which Counter64 and endOfMibView need.
    Bytes whole = Message(1, "public", 0xa2, vbs);
    // If the undamaged message already went to net-snmp, the rounds below would say little about
    // the quick reader.
    ASSERT_TRUE(Check(whole, "whole"));
    // The cuts start from an empty message. Each prefix is copied into a vector of its own, so its
    // storage is not followed by the rest of the message.
    for (size_t cut = 0; cut < whole.size(); ++cut)
        Check(Bytes(whole.begin(), whole.begin() + long(cut)), "cut at " + std::to_string(cut));
    // mt19937 yields the same numbers for a seed on every platform. The library's distributions do
    // not promise that, so the values are reduced with % instead.
    std::mt19937 random(20261215);
    // Counts the messages the quick reader took, so that the test cannot pass merely because
    // nearly all went to net-snmp. The limit at the end is 1000 of 20000 rounds, or 5%.
    int taken = 0;
    for (int round = 0; round < 20000; ++round) {
        // Every round starts from the intact message, so damage does not build up.
        Bytes m = whole;
        int changes = 1 + int(random() % 3);
        // The same position can be drawn twice and the new octet can equal the old one, so a round
        // may change fewer octets than drawn, or none.
        for (int c = 0; c < changes; ++c) m[random() % m.size()] = uint8_t(random());
        if (Check(m, "round " + std::to_string(round))) ++taken;
        // One damaged message is enough to find the cause, and Check() has already printed its
        // octets. Without this, one disagreement could be reported thousands of times.
        if (HasFailure()) break;
    }
    // Most single changes land in values, which stay readable.
    EXPECT_GT(taken, 1000);
}

} // namespace
