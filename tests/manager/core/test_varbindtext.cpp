// The two texts of a variable binding, byte for byte.
#include "VarBindText.h"
#include "nodelib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Owns the storage a value points into, so that cases stay one-liners.
struct Value {
    // The union inside may point into one of the two vectors below. A copy of the struct still
    // points into the original's storage, so a copied value has to go through V() before it is
    // used.
    smiVALUE v{};
    // The helpers fill at most one of bytes and ids. V() relies on that, as both pointers are
    // members of the same union.
    std::vector<smiBYTE> bytes;
    std::vector<smiUINT32> ids;
};

Value Int(smiINT32 n) {
    Value x;
    x.v.syntax = SNMP_SYNTAX_INT;
    x.v.value.sNumber = n;
    return x;
}
// Serves the syntaxes kept as an unsigned 32-bit number, so the caller names the syntax.
Value Uns(smiUINT32 syntax, smiUINT32 n) {
    Value x;
    x.v.syntax = syntax;
    x.v.value.uNumber = n;
    return x;
}
// The bytes are moved into the struct first and the pointer is taken afterwards, from their final
// place. No bytes give length 0 with a null pointer, which the formatters have to cope with.
Value Bytes(smiUINT32 syntax, std::vector<smiBYTE> b) {
    Value x;
    x.v.syntax = syntax;
    x.bytes = std::move(b);
    x.v.value.string = {static_cast<smiUINT32>(x.bytes.size()), x.bytes.empty() ? nullptr : x.bytes.data()};
    return x;
}
// A string literal passed here ends at its first zero byte; values with a zero in them go through
// Bytes instead.
Value Str(const std::string &s) { return Bytes(SNMP_SYNTAX_OCTETS, {s.begin(), s.end()}); }
Value Oid(std::vector<smiUINT32> ids) {
    Value x;
    x.v.syntax = SNMP_SYNTAX_OID;
    x.ids = std::move(ids);
    x.v.value.oid = {static_cast<smiUINT32>(x.ids.size()), x.ids.empty() ? nullptr : x.ids.data()};
    return x;
}
// The number is hi * 2^32 + lo, so C64(1, 10) is 4294967306.
Value C64(smiUINT32 hi, smiUINT32 lo) {
    Value x;
    x.v.syntax = SNMP_SYNTAX_CNTR64;
    x.v.value.hNumber = {hi, lo};
    return x;
}
// Leaves the value zeroed, for syntaxes that carry none or that the formatters do not know.
Value Bare(smiUINT32 syntax) {
    Value x;
    x.v.syntax = syntax;
    return x;
}

// Fixes the pointers after a copy into a table.
const smiVALUE &V(Value &x) {
    // Only the pointers are renewed, as a copy keeps the right lengths. Empty storage keeps its
    // null pointer. The result refers into x and lives no longer than x does.
    if (!x.bytes.empty()) x.v.value.string.ptr = x.bytes.data();
    if (!x.ids.empty()) x.v.value.oid.ptr = x.ids.data();
    return x.v;
}

std::vector<smiUINT32> kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
// The result points into the caller's vector, which must outlive it and not grow meanwhile; the
// non-const reference keeps temporaries out.
smiOID OidOf(std::vector<smiUINT32> &ids) { return {static_cast<smiUINT32>(ids.size()), ids.data()}; }

// The two texts differ in small ways that are both deliberate here: "(int, int32)" against
// "(int,int32)", "(uint32)" against "(gauge32)", upper against lower case hexadecimal, "1 days"
// against "1 day", and a 64-bit counter in decimal against two hexadecimal halves.
struct Case {
    Value value;
    const char *window;  // after the name and " **** "
    const char *utility; // option word 29 after the dotted OID and " **** "; nullptr: nothing written
};

std::vector<Case> Cases() {
    // One zero at the end is dropped and the rest still counts as text, while a zero in the middle
    // turns the whole value into hexadecimal.
    const std::vector<smiBYTE> abc0 = {'a', 'b', 'c', 0};
    // Time ticks are hundredths of a second: 123456789 is 1234567.89 seconds, which is 14 days and
    // 24967.89 seconds, or 06h:56m:07s.89th. The elements of a braced list are copied into the
    // vector, which leaves their pointers to be renewed by V().
    return {
        {Int(7), "(int, int32) 7", "(int,int32) 7"},
        {Int(-1), "(int, int32) -1", "(int,int32) -1"},
        {Int(INT32_MIN), "(int, int32) -2147483648", "(int,int32) -2147483648"},
        {Str("abc"), "(octets) abc", "(octets) abc"},
        {Bytes(SNMP_SYNTAX_OCTETS, abc0), "(octets) abc", "(octets) abc"},
        {Str("a\tb\nc\rd\x0b\x0c"), "(octets) a\tb\nc\rd\x0b\x0c", "(octets) a\tb\nc\rd\x0b\x0c"},
        {Str(""), "(octets)  (zero-length)", "(octets) (zero-length)"},
        {Bytes(SNMP_SYNTAX_OCTETS, {0x48, 0x00, 0x49}), "(octets) 48.00.49 (hex)", "(octets) 48.00.49 (hex)"},
        {Bytes(SNMP_SYNTAX_OCTETS, {0x01, 0x41}), "(octets) 01.41 (hex)", "(octets) 01.41 (hex)"},
        {Bytes(SNMP_SYNTAX_OCTETS, {'a', 0x7F}), "(octets) 61.7F (hex)", "(octets) 61.7f (hex)"},
        {Bytes(SNMP_SYNTAX_OCTETS, {'a', 0xE9}), "(octets) 61.E9 (hex)", "(octets) 61.e9 (hex)"},
        {Bytes(SNMP_SYNTAX_OCTETS, {'a', 0x1F}), "(octets) 61.1F (hex)", "(octets) 61.1f (hex)"},
        {Bytes(SNMP_SYNTAX_OCTETS, {0x00}), "(octets) ", "(octets) "},
        {Bare(SNMP_SYNTAX_NULL), "(null) NULL", "(null) NULL"},
        {Oid({0, 0}), "(oid) (null-oid) 0.0", "(oid) (null-oid) 0.0"},
        {Oid({0, 0, 0}), "(oid) 0.0.0", "(oid) 0.0.0"},
        {Oid({1, 3, 6, 1, 2, 1, 1, 3, 0}), "(oid) 1.3.6.1.2.1.1.3.0", "(oid) 1.3.6.1.2.1.1.3.0"},
        {Oid({}), "(oid) ", "(oid) "},
        {Bytes(SNMP_SYNTAX_IPADDR, {10, 0, 0, 1}), "(ipaddr) 10.0.0.1", "(ipaddr) 10.0.0.1"},
        {Bytes(SNMP_SYNTAX_IPADDR, {255, 255, 0, 1, 7}), "(ipaddr) 255.255.0.1.7", "(ipaddr) 255.255.0.1.7"},
        {Bytes(SNMP_SYNTAX_IPADDR, {}), "(ipaddr) ", "(ipaddr) "},
        {Uns(SNMP_SYNTAX_CNTR32, 4294967295u), "(cntr32) 4294967295", "(cntr32) 4294967295"},
        {Uns(SNMP_SYNTAX_GAUGE32, 4294967295u), "(uint32) 4294967295", "(gauge32) 4294967295"},
        {Uns(SNMP_SYNTAX_TIMETICKS, 0), "(timeticks) 0 days 00h:00m:00s.00th", "(timeticks) 0 days 00h:00m:00s.00th"},
        {Uns(SNMP_SYNTAX_TIMETICKS, 8640000), "(timeticks) 1 days 00h:00m:00s.00th",
         "(timeticks) 1 day 00h:00m:00s.00th"},
        {Uns(SNMP_SYNTAX_TIMETICKS, 17280000), "(timeticks) 2 days 00h:00m:00s.00th",
         "(timeticks) 2 days 00h:00m:00s.00th"},
        {Uns(SNMP_SYNTAX_TIMETICKS, 123456789), "(timeticks) 14 days 06h:56m:07s.89th",
         "(timeticks) 14 days 06h:56m:07s.89th"},
        {Uns(SNMP_SYNTAX_TIMETICKS, 2147483648u), "(timeticks) 248 days 13h:13m:56s.48th",
         "(timeticks) 248 days 13h:13m:56s.48th"},
        {Uns(SNMP_SYNTAX_TIMETICKS, 4294967295u), "(timeticks) 497 days 02h:27m:52s.95th",
         "(timeticks) 497 days 02h:27m:52s.95th"},
        {Bytes(SNMP_SYNTAX_OPAQUE, {0x0A, 0xFF}), "(opaque) 0A.FF (hex)", "(opaque) 0a.ff (hex)"},
        {Bytes(SNMP_SYNTAX_OPAQUE, {}), "(opaque)  (hex)", "(opaque)  (hex)"},
        {Bytes(SNMP_SYNTAX_NSAPADDR, {0x47, 0x00, 0xAB}), "(nsapaddr) 47.00.AB (hex)", "(nsapaddr) 47.00.ab (hex)"},
        {C64(0, 255), "(cntr64) 255", "(cntr64) 0.ff (hex)"},
        {C64(1, 10), "(cntr64) 4294967306", "(cntr64) 1.a (hex)"},
        {C64(1, 255), "(cntr64) 4294967551", "(cntr64) 1.ff (hex)"},
        {C64(0xFFFFFFFF, 0xFFFFFFFF), "(cntr64) 18446744073709551615", "(cntr64) ffffffff.ffffffff (hex)"},
        {Bare(SNMP_SYNTAX_NOSUCHOBJECT), "(nosuchobject) NOSUCHOBJECT", "(nosuchobject) NOSUCHOBJECT"},
        {Bare(SNMP_SYNTAX_NOSUCHINSTANCE), "(nosuchinstance) NOSUCHINSTANCE", "(nosuchinstance) NOSUCHINSTANCE"},
        {Bare(SNMP_SYNTAX_ENDOFMIBVIEW), "(endofmibview) ENDOFMIBVIEW", "(endofmibview) ENDOFMIBVIEW"},
        {Bytes(SNMP_SYNTAX_BITS, {0x80}), " ", nullptr},
        {Uns(SNMP_SYNTAX_UINT32, 5), " ", nullptr},
        {Bare(0x99), " ", nullptr},
    };
}

class VarBindText : public ::testing::Test {
protected:
    // With no module loaded the names stay dotted numbers; a test that wants names loads the
    // module itself.
    void SetUp() override { nodelib::UnloadAll(); }
    void TearDown() override { nodelib::UnloadAll(); }
};

} // namespace

TEST_F(VarBindText, EverySyntaxInBothVariants) {
    std::vector<smiUINT32> ids = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    smiOID name = OidOf(ids);
    // The loop variable is a non-const reference because V() writes the renewed pointers into the
    // case.
    for (auto &c : Cases()) {
        SCOPED_TRACE(c.window);
        EXPECT_EQ(varbind::FormatVarBindLine(name, V(c.value)), std::string("1.3.6.1.2.1.1.5.0 **** ") + c.window);
        std::string out;
        // 29 is 0x01 + 0x04 + 0x08 + 0x10: the dotted OID, the value, the separator and the label,
        // without the name from the modules.
        bool written = varbind::PrintVarBindText(name, V(c.value), 29, out);
        if (c.utility) {
            EXPECT_TRUE(written);
            EXPECT_EQ(out, std::string("1.3.6.1.2.1.1.5.0 **** ") + c.utility);
        } else {
            // A syntax it does not know must leave no half line behind, not even the OID, whereas
            // the window's text still has the name, the separator and a blank.
            EXPECT_FALSE(written);
            EXPECT_EQ(out, "");
        }
    }
}

TEST_F(VarBindText, NamesComeFromTheLongestKnownPrefix) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    // Sub-identifiers after the known prefix stay numbers, and the largest one must not come out
    // as -1. With no known prefix, as in 2.5, the whole OID stays dotted.
    struct Case {
        std::vector<smiUINT32> oid;
        const char *text;
    } cases[] = {
        {{1, 3, 6, 1, 2, 1, 1, 3, 0}, "sysUpTime.0"},
        {{1, 3, 6, 1, 2, 1, 1, 3}, "sysUpTime"},
        {{1, 3, 6, 1, 2, 1, 2, 2, 1, 2, 4294967295u}, "ifDescr.4294967295"},
        {{1, 3, 6, 1, 2, 1, 4, 21, 1, 1, 10, 0, 0, 1}, "ipRouteDest.10.0.0.1"},
        {{1, 3, 6, 1, 2, 1, 99, 7}, "mib-2.99.7"},
        {{1}, "iso"},
        {{2, 5}, "2.5"},
        {{0, 0}, "0.0"},
        {{}, ""},
    };
    for (auto &c : cases) {
        smiOID oid = OidOf(c.oid);
        EXPECT_EQ(varbind::MibRendering(oid), c.text);
    }
    // Unlinked storage does not crash.
    smiOID dangling{3, nullptr};
    // The length says 3 but there is nothing to read, so the result is empty, as for an OID of
    // length 0.
    EXPECT_EQ(varbind::MibRendering(dangling), "");

    smiOID name = OidOf(kSysUpTime0);
    Value ticks = Uns(SNMP_SYNTAX_TIMETICKS, 123456789);
    EXPECT_EQ(varbind::FormatVarBindLine(name, V(ticks)), "sysUpTime.0 **** (timeticks) 14 days 06h:56m:07s.89th");
    // In the window's line an OID as a value is named through the modules just like the name in
    // front of it.
    Value oid = Oid({1, 3, 6, 1, 2, 1, 2, 2, 1, 3, 2});
    EXPECT_EQ(varbind::FormatVarBindLine(name, V(oid)), "sysUpTime.0 **** (oid) ifType.2");
    // 0.0 keeps its own label even with modules loaded.
    Value nullOid = Oid({0, 0});
    EXPECT_EQ(varbind::FormatVarBindLine(name, V(nullOid)), "sysUpTime.0 **** (oid) (null-oid) 0.0");
}

TEST_F(VarBindText, UtilityPartsFollowTheOptionWord) {
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    std::vector<smiUINT32> ids = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    smiOID name = OidOf(ids);
    Value seven = Int(7);
    // Each bit adds one part, and the parts come in a fixed order. Nothing is put between them
    // unless 0x08 asks for it, so 0x03 runs the dotted OID and the name together.
    struct Case {
        uint32_t options;
        const char *text;
    } cases[] = {
        {0x01, "1.3.6.1.2.1.1.5.0"},
        {0x02, "sysName.0"},
        {0x04, "7"},
        {0x08, " **** "},
        {0x10, "(int,int32) "},
        {0x03, "1.3.6.1.2.1.1.5.0sysName.0"},
        {29, "1.3.6.1.2.1.1.5.0 **** (int,int32) 7"},
        {31, "1.3.6.1.2.1.1.5.0sysName.0 **** (int,int32) 7"},
    };
    for (const auto &c : cases) {
        std::string out;
        EXPECT_TRUE(varbind::PrintVarBindText(name, V(seven), c.options, out)) << c.options;
        EXPECT_EQ(out, c.text) << c.options;
    }
    // An unknown syntax: the label part is the blank alone unless a value is asked for.
    Value odd = Uns(SNMP_SYNTAX_UINT32, 1);
    std::string out;
    EXPECT_TRUE(varbind::PrintVarBindText(name, V(odd), 0x01 | 0x10, out));
    EXPECT_EQ(out, "1.3.6.1.2.1.1.5.0 ");
    // The string still holds the text of the call before, so this also shows that a failed call
    // empties it.
    EXPECT_FALSE(varbind::PrintVarBindText(name, V(odd), 0x01 | 0x04, out));
    EXPECT_EQ(out, "");
}

TEST_F(VarBindText, LongTextsGrowInsteadOfBeingCut) {
    // 1000 bytes in hexadecimal need 2999 characters plus " (hex)": past the
    // classic 2048-character line.
    Value big = Bytes(SNMP_SYNTAX_OCTETS, std::vector<smiBYTE>(1000, 0xAB));
    // 128 sub-identifiers, the most SNMP allows, each of 10 digits, make a name of 128 * 10 + 127
    // = 1407 characters, so the name is long as well as the value.
    std::vector<smiUINT32> ids(128, 4294967295u);
    smiOID name = OidOf(ids);
    std::string line = varbind::FormatVarBindLine(name, V(big));
    const std::string dotted = [&] {
        std::string s;
        for (size_t i = 0; i < ids.size(); ++i) s += (i ? ".4294967295" : "4294967295");
        return s;
    }();
    std::string hex;
    for (int i = 0; i < 1000; ++i) hex += i ? ".AB" : "AB";
    EXPECT_EQ(line, dotted + " **** (octets) " + hex + " (hex)");

    Value text = Str(std::string(5000, 'x'));
    std::string out;
    // 0x04 alone asks for the bare value, so the length of the text is exactly that of the string.
    ASSERT_TRUE(varbind::PrintVarBindText(name, V(text), 0x04, out));
    EXPECT_EQ(out, std::string(5000, 'x'));
}

TEST_F(VarBindText, PrintVarBindWritesToStandardOutputWithoutLineEnd) {
    std::vector<smiUINT32> ids = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    smiOID name = OidOf(ids);
    Value seven = Int(7);
    Value odd = Bare(0x47);
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char path[] = "/tmp/varbindXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Whatever is still buffered belongs to the real output and has to leave before descriptor 1
    // is turned to the file.
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    varbind::PrintVarBind(name, V(seven), 1);
    // The unknown syntax must print nothing, so it stands between two calls whose texts then have
    // to touch.
    varbind::PrintVarBind(name, V(odd), 29);
    varbind::PrintVarBind(name, V(seven), 29);
    // Flushed before descriptor 1 is turned back; otherwise the buffered text would go to the real
    // output and the file would stay empty.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text(200, '\0');
    // Writing moved the file position that both descriptors share, so the text is read from offset
    // 0 explicitly, and the string is cut to the bytes that came.
    text.resize(static_cast<size_t>(pread(fd, text.data(), text.size(), 0)));
    close(fd);
    unlink(path);
    // The first text ends in "5.0" and the third begins with "1.3" right behind it: no line end
    // was added, and the second call left no trace.
    EXPECT_EQ(text, "1.3.6.1.2.1.1.5.01.3.6.1.2.1.1.5.0 **** (int,int32) 7");
}
