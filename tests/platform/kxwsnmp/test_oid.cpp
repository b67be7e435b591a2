// The OID helpers need no SnmpStartup: a console program uses them alone.
#include "KxTestUtil.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kxtest::OidText;

namespace {

// Checks the OID helpers on their own: parsing text, formatting it back, comparing, copying and
// releasing. The larger tests run a table of cases, each under SCOPED_TRACE so a failure names its
// input, and follow with single calls for null, empty and oversized input. No session exists here,
// so error codes are read with SnmpGetLastError(0). Descriptors filled by SnmpStrToOid or
// SnmpOidCopy are given back through SnmpFreeDescriptor, while those pointing at local arrays or
// vectors must not be.
struct ParseCase {
    const char *text;
    std::vector<smiUINT32> subids; // empty: the text is rejected
};

TEST(KxOid, StrToOidParsesDottedTextAndRejectsTheRest) {
    std::string longest, tooLong;
    // Gives "1" and 127 times ".1", the 128 sub-identifiers an OID may have at most; tooLong has
    // 129 and must be refused.
    for (int i = 0; i < 128; ++i) longest += (i ? ".1" : "1");
    tooLong = longest + ".1";
    const ParseCase cases[] = {
        {"1.3.6.1.2.1.1.3", {1, 3, 6, 1, 2, 1, 1, 3}},
        {".1.3.6", {1, 3, 6}},
        {"0", {0}},
        {"1.4294967295", {1, 4294967295u}},
        {"1.4294967296", {}},
        {"", {}},
        {".", {}},
        {"1..3", {}},
        {"1.3.", {}},
        {"1.3.x", {}},
        {"-1.3", {}},
        {" 1.3", {}},
        {"1.3 ", {}},
        {"sysUpTime", {}},
        {tooLong.c_str(), {}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The odd length 7 is a marker: a rejected text must leave it as it is, and an accepted
        // one must replace it.
        smiOID oid{7, nullptr};
        smiUINT32 n = SnmpStrToOid(c.text, &oid);
        if (c.subids.empty()) {
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_OID_INVALID));
            EXPECT_EQ(oid.len, 7u) << "a rejected text leaves the record alone";
            continue;
        }
        // These two must stop the test on failure, since the vector below reads oid.len elements
        // from oid.ptr.
        ASSERT_EQ(n, c.subids.size());
        ASSERT_EQ(oid.len, c.subids.size());
        EXPECT_EQ(std::vector<smiUINT32>(oid.ptr, oid.ptr + oid.len), c.subids);
        EXPECT_EQ(SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid), SNMPAPI_SUCCESS);
        EXPECT_EQ(oid.len, 0u);
        EXPECT_EQ(oid.ptr, nullptr);
    }
    smiOID oid{};
    EXPECT_EQ(SnmpStrToOid(longest.c_str(), &oid), 128u);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
    EXPECT_EQ(SnmpStrToOid(nullptr, &oid), 0u);
    EXPECT_EQ(SnmpStrToOid("1.3", nullptr), 0u);
}

TEST(KxOid, OidToStrFailsWhenTheTextDoesNotFit) {
    smiUINT32 sub[] = {1, 3, 6, 1, 2, 1, 1, 3}; // "1.3.6.1.2.1.1.3": 15 characters
    smiOID oid{8, sub};
    // The result counts the terminating NUL: 15 characters give 16, so a size of 16 just fits and
    // 15 fails.
    struct {
        smiUINT32 size;
        smiUINT32 result;
    } cases[] = {{199, 16}, {16, 16}, {15, 0}, {1, 0}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        // The eight spare bytes keep buf[c.size] inside the vector, so a write past the stated
        // size shows up as a changed 'x'.
        std::vector<char> buf(c.size + 8, 'x');
        EXPECT_EQ(SnmpOidToStr(&oid, c.size, buf.data()), c.result);
        if (c.result) {
            EXPECT_STREQ(buf.data(), "1.3.6.1.2.1.1.3");
        } else {
            EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_OUTPUT_TRUNCATED));
            EXPECT_EQ(buf[0], '\0') << "no partial OID text is left behind";
            EXPECT_EQ(buf[c.size], 'x') << "nothing is written past size";
        }
    }
    // A long OID with large sub-identifiers, as a walk may meet.
    std::vector<smiUINT32> big(128, 4294967295u);
    smiOID longOid{128, big.data()};
    char buf[199];
    EXPECT_EQ(SnmpOidToStr(&longOid, sizeof buf, buf), 0u);
    std::vector<char> large(2000);
    // Each sub-identifier has 10 digits: 1280 digits, 127 dots and the NUL make 1408, which is 128
    // * 11.
    EXPECT_EQ(SnmpOidToStr(&longOid, large.size(), large.data()), 128u * 11u);

    smiOID empty{0, nullptr};
    EXPECT_EQ(SnmpOidToStr(&empty, sizeof buf, buf), 0u);
    EXPECT_EQ(SnmpOidToStr(nullptr, sizeof buf, buf), 0u);
}

TEST(KxOid, CompareOrdersLexicographicallyShorterPrefixFirst) {
    // A maxlen of 0 compares whole OIDs; any other value limits the comparison to that many
    // leading sub-identifiers. With 4, "1.3.6.1.9" and "1.3.6.1.2" are equal because the differing
    // fifth one is not looked at.
    struct Case {
        const char *x, *y;
        smiUINT32 maxlen;
        int result;
    } cases[] = {
        {"1.3.6.1", "1.3.6.1", 0, 0},
        {"1.3.6", "1.3.6.1", 0, -1},
        {"1.3.6.1", "1.3.6", 0, 1},
        {"1.3.6.1.2.1.2", "1.3.6.1.2.1.1.9.1.4.10", 0, 1},
        {"1.3.6.1.2.1.2", "1.3.6.1.2.1.2.1.0", 0, -1},
        {"1.3.6.1.2.1.1.3", "1.3.6.1.2.1.2", 0, -1},
        {"1.2", "1.10", 0, -1},           // numeric, not textual, order
        {"1.4294967295", "1.0", 0, 1},    // unsigned comparison
        {"1.3.6.1.9", "1.3.6.1.2", 4, 0}, // only the first 4 count
        {"1.3.6", "1.3.6.1", 4, -1},      // shorter than maxlen still orders first
        {"1.3.7", "1.3.6.1", 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.x) + " vs " + c.y);
        smiOID x{}, y{};
        ASSERT_TRUE(SnmpStrToOid(c.x, &x));
        ASSERT_TRUE(SnmpStrToOid(c.y, &y));
        // 99 is none of the expected results, so a call that succeeds without storing one is
        // noticed.
        smiINT result = 99;
        EXPECT_EQ(SnmpOidCompare(&x, &y, c.maxlen, &result), SNMPAPI_SUCCESS);
        EXPECT_EQ(result, c.result);
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &x);
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &y);
    }
    smiUINT32 s[] = {1};
    smiOID one{1, s};
    smiINT result = 0;
    // One more than the 128 sub-identifiers an OID can hold, hence a size error even though both
    // OIDs are short.
    EXPECT_EQ(SnmpOidCompare(&one, &one, 129, &result), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_SIZE_INVALID));
    // A length without storage must be refused, not followed through the null pointer.
    smiOID broken{3, nullptr};
    EXPECT_EQ(SnmpOidCompare(&one, &broken, 0, &result), 0u);
    EXPECT_EQ(SnmpOidCompare(&one, &one, 0, nullptr), 0u);
}

TEST(KxOid, CopyHasItsOwnStorage) {
    smiOID src{};
    ASSERT_TRUE(SnmpStrToOid("1.3.6.1.2.1.1.1.0", &src));
    smiOID dst{};
    ASSERT_EQ(SnmpOidCopy(&src, &dst), SNMPAPI_SUCCESS);
    EXPECT_NE(dst.ptr, src.ptr);
    // Changing and then releasing the source first means that shared storage could not still yield
    // the original text.
    src.ptr[0] = 42;
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &src);
    EXPECT_EQ(OidText(dst), "1.3.6.1.2.1.1.1.0");
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &dst);

    // The length 5 must be overwritten with 0, so copying an empty OID counts as a success that
    // clears the target.
    smiOID empty{0, nullptr}, out{5, nullptr};
    EXPECT_EQ(SnmpOidCopy(&empty, &out), SNMPAPI_SUCCESS);
    EXPECT_EQ(out.len, 0u);
    EXPECT_EQ(SnmpOidCopy(nullptr, &out), 0u);
}

TEST(KxOid, FreeDescriptorReleasesOidsAndOctetsOnly) {
    smiOID oid{};
    ASSERT_TRUE(SnmpStrToOid("1.3", &oid));
    EXPECT_EQ(SnmpFreeDescriptor(SNMP_SYNTAX_INT, &oid), 0u);
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(SNMPAPI_SYNTAX_INVALID));
    EXPECT_EQ(oid.len, 2u) << "a refused release leaves the storage alone";
    EXPECT_EQ(SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid), SNMPAPI_SUCCESS);
    // The first release set the length to 0 and the pointer to null, so the second finds nothing
    // to free.
    EXPECT_EQ(SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid), SNMPAPI_SUCCESS) << "released twice is harmless";
    EXPECT_EQ(SnmpFreeDescriptor(SNMP_SYNTAX_OID, nullptr), 0u);
}

} // namespace
