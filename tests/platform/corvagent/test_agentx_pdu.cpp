// The AgentX PDU codec without sockets: every PDU type both ways in both
// byte orders, the wire layout against bytes written out by hand, and a
// table of malformed PDUs.
#include "agentx_pdu.h"

#include "TestSupport.h"
#include "kxsmi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace cva;
using namespace cva::agentx;

namespace {

const Oid kSub{1, 3, 6, 1, 4, 1, 64999, 99, 1};

Value Num(uint32_t syntax, uint64_t n) {
    Value v;
    v.syntax = syntax;
    v.num = n;
    return v;
}

Value Bytes(uint32_t syntax, std::string b) {
    Value v;
    v.syntax = syntax;
    v.bytes = std::move(b);
    return v;
}

// One binding of every type AgentX carries.
std::vector<VarBind> AllTypes() {
    Value oid;
    oid.syntax = SNMP_SYNTAX_OID;
    oid.setObjectId({1, 3, 6, 1, 2, 1, 1, 2, 0});
    Oid n = kSub;
    std::vector<VarBind> v;
    // The name is kSub plus the number of bindings added so far, so the names run from kSub.0 to
    // kSub.13 and a swapped or lost binding shows up in the name comparison.
    auto add = [&](Value val) {
        n.push_back(uint32_t(v.size()));
        v.push_back({n, std::move(val)});
        n.pop_back();
    };
    add(Num(SNMP_SYNTAX_INT, 0xFFFFFFF6)); // -10
    add(Bytes(SNMP_SYNTAX_OCTETS, "hello"));
    add(Bytes(SNMP_SYNTAX_OCTETS, ""));
    add(Num(SNMP_SYNTAX_NULL, 0));
    add(oid);
    // The length is passed because the address holds zero bytes: built from the literal alone, the
    // string would end after \x7f.
    add(Bytes(SNMP_SYNTAX_IPADDR, std::string("\x7f\0\0\x01", 4)));
    // Above 2147483647, so a decoder that read the counter as signed and widened it to 64 bits
    // would give another number.
    add(Num(SNMP_SYNTAX_CNTR32, 4000000000u));
    add(Num(SNMP_SYNTAX_GAUGE32, 7));
    add(Num(SNMP_SYNTAX_TIMETICKS, 12345));
    add(Bytes(SNMP_SYNTAX_OPAQUE, "\x9f\x78\x04"));
    // Eight different bytes, so swapped halves or a wrong byte order inside a half cannot go
    // unnoticed.
    add(Num(SNMP_SYNTAX_CNTR64, 0x123456789ABCDEF0ull));
    add(Num(SNMP_SYNTAX_NOSUCHOBJECT, 0));
    add(Num(SNMP_SYNTAX_NOSUCHINSTANCE, 0));
    add(Num(SNMP_SYNTAX_ENDOFMIBVIEW, 0));
    v.push_back({{0, 0}, Num(SNMP_SYNTAX_INT, 1)}); // no internet prefix
    return v;
}

std::vector<Pdu> Samples() {
    std::vector<Pdu> out;
    auto make = [&](uint8_t type) -> Pdu & {
        Pdu p;
        p.type = type;
        // Four different bytes, so an id read in the wrong byte order cannot compare equal.
        p.sessionId = 0x01020304;
        p.transactionId = 77;
        p.packetId = 0xA0B0C0D0;
        out.push_back(p);
        return out.back();
    };
    Pdu &open = make(Open);
    open.timeout = 5;
    open.id = {1, 3, 6, 1, 4, 1, 64999, 1};
    open.descr = "a subagent";
    make(Close).reason = ReasonShutdown;
    Pdu &reg = make(Register);
    reg.timeout = 3;
    reg.priority = 100;
    reg.subtree = kSub;
    Pdu &range = make(Register);
    range.flags = InstanceRegistration;
    range.subtree = {1, 3, 6, 1, 2, 1, 2, 2, 1, 1, 1};
    // rangeSubid counts from 1: the 11th sub-identifier is the last one of the subtree, and it
    // runs from 1 up to the upper bound 9.
    range.rangeSubid = 11;
    range.upperBound = 9;
    Pdu &unreg = make(Unregister);
    unreg.priority = 100;
    unreg.subtree = kSub;
    Pdu &get = make(Get);
    // An empty end goes out as the null OID, four zero bytes.
    get.ranges = {{kSub, {}, false}, {{1, 3, 6, 1, 2, 1, 1, 1, 0}, {}, false}};
    Pdu &next = make(GetNext);
    next.flags = NonDefaultContext;
    next.context = "ctx";
    next.ranges = {{kSub, {1, 3, 6, 1, 4, 1, 64999, 100}, true}};
    Pdu &bulk = make(GetBulk);
    bulk.nonRepeaters = 1;
    // 300 is 0x012c, so both bytes of the 16-bit field are in use and a swap would show.
    bulk.maxRepetitions = 300;
    bulk.ranges = {{{1, 3, 6, 1, 2, 1, 1, 3}, {}, false}, {kSub, {1, 3, 6, 1, 4, 1, 64999, 100}, false}};
    make(TestSet).vbs = AllTypes();
    // The three PDUs that finish a set carry nothing after the header, so they cover a payload
    // length of zero.
    make(CommitSet);
    make(UndoSet);
    make(CleanupSet);
    make(Notify).vbs = {{{1, 3, 6, 1, 2, 1, 1, 3, 0}, Num(SNMP_SYNTAX_TIMETICKS, 5)}};
    Pdu &ping = make(Ping);
    ping.flags = NonDefaultContext;
    // Four bytes fill a whole word, while the "ctx" of the GetNext above needs one byte of
    // padding. The pair covers both cases.
    ping.context = "four";
    Pdu &alloc = make(IndexAllocate);
    alloc.flags = NewIndex;
    alloc.vbs = {{{1, 3, 6, 1, 4, 1, 64999, 5, 1, 1}, Num(SNMP_SYNTAX_INT, 0)}};
    make(IndexDeallocate).vbs = alloc.vbs;
    Pdu &caps = make(AddAgentCaps);
    caps.id = {1, 3, 6, 1, 4, 1, 64999, 2};
    caps.descr = "capabilities";
    make(RemoveAgentCaps).id = caps.id;
    Pdu &resp = make(Response);
    resp.sysUpTime = 99;
    resp.error = ProcessingError;
    resp.index = 2;
    resp.vbs = AllTypes();
    return out;
}

std::string Hex(const std::string &s) {
    static const char *d = "0123456789abcdef";
    std::string o;
    // The loop variable is unsigned so that bytes from 0x80 up give an index of 0 to 15. A signed
    // char would shift to a negative one.
    for (unsigned char c : s) o += {d[c >> 4], d[c & 15]};
    return o;
}

bool DecodeString(const std::string &s, Pdu &p, std::string &why) {
    return Decode(reinterpret_cast<const uint8_t *>(s.data()), s.size(), p, why);
}

} // namespace

TEST(AgentxPdu, EveryTypeRoundTripsInBothByteOrders) {
    // A clear flag means little-endian. The encoder takes the byte order from the PDU's own flags,
    // so setting the bit is enough to switch it.
    for (uint8_t order : {uint8_t(0), uint8_t(NetworkByteOrder)}) {
        for (Pdu p : Samples()) {
            SCOPED_TRACE(std::string(TypeName(p.type)) + (order ? " network order" : " little-endian"));
            p.flags |= order;
            std::string wire = Encode(p);
            ASSERT_EQ(wire.size() % 4, 0u);
            size_t len = 0;
            std::string why;
            // FrameLength reads the total size, header included, out of the header. A reader of a
            // byte stream depends on it to find where one PDU ends.
            ASSERT_TRUE(FrameLength(reinterpret_cast<const uint8_t *>(wire.data()), wire.size(), len, why));
            EXPECT_EQ(len, wire.size());
            Pdu back;
            ASSERT_TRUE(DecodeString(wire, back, why)) << why;
            EXPECT_EQ(back.type, p.type);
            EXPECT_EQ(back.flags, p.flags);
            EXPECT_EQ(back.sessionId, p.sessionId);
            EXPECT_EQ(back.packetId, p.packetId);
            EXPECT_EQ(back.context, p.context);
            EXPECT_EQ(back.subtree, p.subtree);
            EXPECT_EQ(back.ranges.size(), p.ranges.size());
            // The size check above does not stop the test, so the loop is limited to the shorter
            // list. The bindings below need no such limit because their size check is an ASSERT.
            for (size_t i = 0; i < std::min(back.ranges.size(), p.ranges.size()); ++i) {
                EXPECT_EQ(back.ranges[i].start, p.ranges[i].start);
                EXPECT_EQ(back.ranges[i].end, p.ranges[i].end);
                EXPECT_EQ(back.ranges[i].include, p.ranges[i].include);
            }
            ASSERT_EQ(back.vbs.size(), p.vbs.size());
            for (size_t i = 0; i < p.vbs.size(); ++i) {
                EXPECT_EQ(back.vbs[i].name, p.vbs[i].name);
                EXPECT_EQ(back.vbs[i].value, p.vbs[i].value) << "binding " << i;
            }
            // The fields the comparisons above leave out.
            EXPECT_EQ(Encode(back), wire);
        }
    }
}

TEST(AgentxPdu, WireLayoutMatchesTheRfc) {
    // A GetNext in network byte order: header, then one SearchRange with
    // the internet prefix folded into the prefix field.
    Pdu p;
    p.type = GetNext;
    p.flags = NetworkByteOrder;
    p.sessionId = 1;
    p.transactionId = 2;
    p.packetId = 3;
    p.ranges = {{{1, 3, 6, 1, 2, 1, 1}, {1, 3, 6, 1, 2, 1, 2}, true}};
    // The payload length 0x18 is 24 bytes: two OIDs of 4 + 8. In 02020100 the first byte counts
    // the sub-identifiers left after folding, the second is the prefix 2 from 1.3.6.1.2, and the
    // third is the include flag. The end OID has that flag clear.
    EXPECT_EQ(Hex(Encode(p)), "01061000"
                              "00000001000000020000000300000018"
                              "02020100"
                              "0000000100000001"
                              "02020000"
                              "0000000100000002");
    // The same in little-endian, with a Counter64 whose high half goes first.
    Pdu r;
    r.type = Response;
    r.packetId = 3;
    r.vbs = {{{0}, Num(SNMP_SYNTAX_CNTR64, 0x0000000100000002ull)}};
    // The payload length 0x1c is 28 bytes: 4 for sysUpTime, 4 for error and index, 4 for the value
    // type, 8 for the name and 8 for the number. Storing the number as one 64-bit little-endian
    // integer would put the 2 before the 1.
    EXPECT_EQ(Hex(Encode(r)), "01120000"
                              "0000000000000000030000001c000000"
                              "00000000" // sysUpTime
                              "00000000" // error, index
                              "46000000"
                              "01000000"
                              "00000000"
                              "0100000002000000");
}

TEST(AgentxPdu, MalformedPdusAreRefusedWithAReason) {
    Pdu good;
    good.type = Register;
    good.flags = NetworkByteOrder;
    good.subtree = kSub;
    // The cases below patch this PDU by byte offset. In network order byte 16 is the high byte of
    // the payload length and byte 19 the low one.
    const std::string reg = Encode(good);
    Pdu bulk;
    bulk.type = GetNext;
    bulk.ranges = {{kSub, {}, false}};
    const std::string next = Encode(bulk);

    // The string comes in by value, so each case patches its own copy and the good PDU stays
    // intact.
    auto with = [](std::string s, size_t at, uint8_t byte) {
        s[at] = char(byte);
        return s;
    };
    // A GetNext whose first OID has 129 sub-identifiers.
    std::string longOid = next.substr(0, 16);
    {
        // The OID header: 129 sub-identifiers, no prefix, no include flag. The count is the one
        // thing wrong, because the payload really holds that many.
        std::string body{char(129), 0, 0, 0};
        for (int i = 0; i < 129; ++i) body += std::string("\x07\0\0\0", 4);
        body += std::string(4, '\0'); // the end OID: null
        uint32_t n = uint32_t(body.size());
        // The body is 4 + 516 + 4 = 524 bytes, or 0x020c, written low byte first as the header's
        // clear byte order flag demands. A wrong length here would be refused for another reason.
        longOid += std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + body;
    }
    Pdu ranged = good;
    ranged.rangeSubid = 9; // runs from 5 to 4
    ranged.subtree = {1, 3, 6, 1, 4, 1, 64999, 99, 5};
    ranged.upperBound = 4;
    Pdu beyond = ranged;
    // The subtree has nine sub-identifiers, so 10 points past its end. The upper bound of 20 is
    // high enough not to fail the check against the start.
    beyond.rangeSubid = 10;
    beyond.upperBound = 20;
    std::string shortPayload = next;
    // The header still announces the full payload. Dropping a whole word keeps the size a multiple
    // of four, so that check cannot be the one that fires.
    shortPayload.resize(next.size() - 4);

    struct Case {
        const char *what;
        std::string bytes;
        // A fragment that the decoder's message must contain, which proves that the PDU was
        // refused for the intended fault and not for some other one.
        const char *reason;
    } cases[] = {
        {"bad version", with(reg, 0, 2), "version 2"},
        {"truncated header", reg.substr(0, 19), "header"},
        {"payload beyond the data", shortPayload, "runs past"},
        {"payload not a multiple of four", with(reg, 19, uint8_t(reg[19] + 1)), "multiple of 4"},
        {"huge payload", with(reg, 16, 0x7f), "too large"},
        {"OID over 128 sub-identifiers", longOid, "128"},
        {"range upper bound below its start", Encode(ranged), "below"},
        {"range_subid beyond the subtree", Encode(beyond), "beyond"},
        {"unknown PDU type", with(reg, 1, 19), "unknown PDU type"},
        {"PDU type zero", with(reg, 1, 0), "unknown PDU type"},
        {"unknown value type", [&] {
             Pdu p;
             p.type = TestSet;
             p.vbs = {{kSub, Num(SNMP_SYNTAX_INT, 1)}};
             std::string s = Encode(p);
             // The payload begins at byte 20 with the binding's type, low byte first.
             s[20] = 9;
             return s;
         }(), "unknown type"},
        {"octet string past the payload", [&] {
             Pdu p;
             p.type = Open;
             p.descr = "abcd";
             std::string s = Encode(p);
             // The description ends the PDU as four length bytes and "abcd", so the low length
             // byte is eight from the end. It turns 4 into 40.
             s[s.size() - 8] = 40; // its length
             return s;
         }(), "past"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pdu p;
        std::string why;
        EXPECT_FALSE(DecodeString(c.bytes, p, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(AgentxPdu, FuzzSeedsWrittenByHandDecode) {
    // The seeds are made apart from the encoder (struct.pack): each one
    // decodes, and encodes back to the same bytes.
    std::string dir = testsupport::SourceDir() + "/tests/platform/corvagent/fuzz/agentx-seeds";
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream f(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        Pdu p;
        std::string why;
        ASSERT_TRUE(DecodeString(bytes, p, why)) << why;
        EXPECT_EQ(Encode(p), bytes);
        ++n;
    }
    // Without a lower limit, an empty seed directory would pass with nothing decoded.
    EXPECT_GE(n, 10u);
}
