// quorra's command-line grammar, value conversion and report texts, checked
// without an agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileVersion.h"
#include "Reports.h"
#include "RunOptions.h"
#include "TestSupport.h"
#include "ValueText.h"

using namespace quorra;

namespace {

// Runs the parser on a plain argument list. The program name goes in before the pointers are
// taken, because an insert could move the strings they point to. The options are reset on each
// call, so a test can reuse one object without values left from the parse before.
bool Parse(std::vector<std::string> args, RunOptions &options) {
    args.insert(args.begin(), "quorra");
    std::vector<const char *> argv;
    for (const auto &a : args) argv.push_back(a.c_str());
    ResetOptions(options);
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

} // namespace

// A false return is the parser's call for the usage text. One bad switch is enough, even after a
// good one, as in -v -x; a switch character with no letter behind it counts as bad.
TEST(QuorraGrammar, UsageCases) {
    const std::vector<std::vector<std::string>> usage = {
        {}, {"-x"}, {"-v", "-x"}, {"-"}, {"/"}, {"-c", "/9"}, {"-?"},
    };
    for (const auto &args : usage) {
        RunOptions o;
        EXPECT_FALSE(Parse(args, o)) << (args.empty() ? "(none)" : args.back());
    }
    RunOptions o;
    EXPECT_TRUE(Parse({"v"}, o)); // no switch character: ignored
    EXPECT_FALSE(o.printVersion);
    EXPECT_TRUE(Parse({""}, o));
}

// Switches may start with - or / and come in either case. Text behind a plain flag is ignored, as
// in /Ojunk and -cc, while for the others it is the parameter.
TEST(QuorraGrammar, SwitchesAndParameters) {
    RunOptions o;
    ASSERT_TRUE(Parse({"-V", "/p", "/Ojunk", "-cc", "-e1.2", "-E1.3", "-a1.4", "-R1.5", "-i120", "-i7"}, o));
    EXPECT_TRUE(o.printVersion);
    EXPECT_TRUE(o.printParameters);
    EXPECT_TRUE(o.printModules);
    EXPECT_TRUE(o.printClients);
    EXPECT_TRUE(o.listEntries);
    EXPECT_FALSE(o.listLeafs);
    EXPECT_EQ(o.listEntryOid, "1.3"); // last occurrence wins
    EXPECT_EQ(o.addEntryOid, "1.4");
    EXPECT_EQ(o.removeEntryOid, "1.5");
    EXPECT_EQ(o.instanceOid, "7");

    // -t sets both flags; a later -e keeps listLeafs.
    ASSERT_TRUE(Parse({"-t9.9", "-e1.1"}, o));
    EXPECT_TRUE(o.listLeafs);
    // -t and -e write the same OID field, so 1.1 has replaced 9.9 here.
    EXPECT_EQ(o.listEntryOid, "1.1");

    // A parameter in the next argument is not taken.
    ASSERT_TRUE(Parse({"-a", "1.2.3"}, o));
    // The parse still succeeds, with an empty OID. The 1.4 of the first parse is gone because
    // Parse resets the options.
    EXPECT_EQ(o.addEntryOid, "");
}

TEST(QuorraGrammar, ListsKeepOrderAndPairByPosition) {
    RunOptions o;
    ASSERT_TRUE(Parse(
        {"-s1.2", "-wA", "-mi5", "-s1.3", "-WB", "-mo", "-mxval", "-m", "-mISHOUT", "-mdsome text", "-mq1.2.3.4"}, o));
    EXPECT_EQ(o.moduleNames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(o.setOids, (std::vector<std::string>{"1.2", "1.3"}));
    EXPECT_EQ(o.setSyntaxes, (std::vector<uint32_t>{2, 4, kNoSyntax, kNoSyntax, kNoSyntax, 6, 0x44}));
    EXPECT_EQ(o.setValueTexts, (std::vector<std::string>{"5", "", "val", "", "SHOUT", "some text", "1.2.3.4"}));
}

// letters and codes are matched by index. i and u share code 2, and o and b share 4, so the letter
// cannot be recovered from the code. Unlike switches, type letters must be lower case.
TEST(QuorraGrammar, TypeLetters) {
    const std::string letters = "iuobndacgtqp";
    const uint32_t codes[] = {2, 2, 4, 4, 5, 6, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45};
    for (size_t i = 0; i < letters.size(); ++i) EXPECT_EQ(SyntaxOfTypeLetter(letters[i]), codes[i]);
    for (char c : std::string("IOxz0 ")) EXPECT_EQ(SyntaxOfTypeLetter(c), kNoSyntax) << c;
}

// Pins the start, the end and a few places between, including the blank that closes the gauge
// line. The case tests also rely on the text starting with "\nUsage:", where they cut it from the
// banner.
TEST(QuorraGrammar, UsageTextFrame) {
    const std::string &u = UsageText();
    EXPECT_EQ(u.rfind("\nUsage: quorra \n\nOptions (No space between switch and parameter):\n", 0), 0u);
    EXPECT_NE(u.find("\n                          g gauge, t timeticks, c counter, a IP address, \n"),
              std::string::npos);
    EXPECT_NE(u.find("-mo\"Some octets\"\n\nUse"), std::string::npos);
    EXPECT_EQ(u.substr(u.size() - 2), ".\n");
}

TEST(QuorraValues, DecimalConversions) {
    struct Case {
        const char *text;
        int32_t asInt;
        uint32_t asUnsigned;
    };
    // The signed conversion keeps the low 32 bits of the whole decimal number: 2147483648 becomes
    // INT32_MIN, and the twenty nines give 1661992959, where clamping to a 64-bit long first would
    // give -1. The unsigned one stops at 4294967295 when the digits exceed 32 bits, but a small
    // negative number wraps, so -17 becomes 4294967279. Leading white space is skipped, reading
    // ends at the first character that is no digit, and a text without digits counts as 0.
    const Case cases[] = {
        {"2", 2, 2},
        {"  -17xyz", -17, 4294967279u},
        {"+8", 8, 8},
        {"", 0, 0},
        {"abc", 0, 0},
        {"2147483648", INT32_MIN, 2147483648u},
        {"4294967295", -1, 4294967295u},
        {"4294967296", 0, 4294967295u}, // atol wraps, strtoul saturates
        {"-4294967296", 0, 4294967295u},
        {"99999999999999999999", 1661992959, 4294967295u},
        {"\t\n12", 12, 12},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DecimalToInt32(c.text), c.asInt) << c.text;
        EXPECT_EQ(DecimalToUInt32(c.text), c.asUnsigned) << c.text;
    }
}

TEST(QuorraValues, DottedNumbers) {
    struct Case {
        const char *text;
        bool ok;
        std::vector<uint32_t> numbers;
    };
    // Each part must begin with a number, after optional white space and sign. What follows the
    // digits up to the next dot is skipped, so 1.3x.6 reads as 1, 3, 6. One dot at the end is
    // allowed, but an empty part elsewhere fails, as does an empty text. A negative part wraps: -1
    // becomes 4294967295.
    const Case cases[] = {
        {"1.3.6", true, {1, 3, 6}},
        {"1.3.6.", true, {1, 3, 6}},
        {" 1. -1.x", false, {}},
        {" 1. -1", true, {1, 4294967295u}},
        {"1.3x.6", true, {1, 3, 6}},
        {"1..3", false, {}},
        {"", false, {}},
        {".1", false, {}},
        {"abc", false, {}},
    };
    for (const auto &c : cases) {
        std::vector<uint32_t> n;
        EXPECT_EQ(ParseDottedNumbers(c.text, n), c.ok) << c.text;
        // After a failure the content of n is left open, so it is compared on success alone.
        if (c.ok) {
            EXPECT_EQ(n, c.numbers) << c.text;
        }
    }
}

// One TypedValue serves all the conversions, which also shows that a new value replaces the one
// before. Number texts do not fail: junk converts to 0. For null the text is ignored, and a syntax
// without a type letter is refused.
TEST(QuorraValues, ConvertNumbersAndNull) {
    TypedValue v;
    ASSERT_TRUE(ConvertValueText(2, "4294967295", v)); // -mu: all bits set, as INTEGER
    EXPECT_EQ(v.record().syntax, 2u);
    EXPECT_EQ(v.record().value.sNumber, -1);
    // Timeticks are unsigned, so -1 wraps to the largest 32-bit value.
    ASSERT_TRUE(ConvertValueText(0x43, "-1", v));
    EXPECT_EQ(v.record().syntax, 0x43u);
    EXPECT_EQ(v.record().value.uNumber, 4294967295u);
    ASSERT_TRUE(ConvertValueText(0x41, "junk", v));
    EXPECT_EQ(v.record().value.uNumber, 0u);
    ASSERT_TRUE(ConvertValueText(5, "ignored", v));
    EXPECT_EQ(v.record().syntax, 5u);
    EXPECT_FALSE(ConvertValueText(kNoSyntax, "5", v));
    EXPECT_FALSE(ConvertValueText(0x46, "5", v)); // Counter64 has no letter
}

TEST(QuorraValues, ConvertBytes) {
    struct Case {
        uint32_t syntax;
        const char *text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    // IP addresses need exactly four numbers, with one closing dot allowed, and each keeps its low
    // eight bits: 300 - 256 = 44. Opaque values are written as dotted numbers too, not as
    // characters. NSAP addresses are pairs of hex digits in either case, with at most a single dot
    // between pairs; a lone digit, a blank, or a dot at either end makes the text invalid. Octets
    // take the text as it is, even when empty.
    const Case cases[] = {
        {4, "Some octets", true, {'S', 'o', 'm', 'e', ' ', 'o', 'c', 't', 'e', 't', 's'}},
        {4, "", true, {}},
        {0x40, "10.0.0.1", true, {10, 0, 0, 1}},
        {0x40, "10.0.0.1.", true, {10, 0, 0, 1}},
        {0x40, "300.1.2.3", true, {44, 1, 2, 3}},
        {0x40, "10.0.0", false, {}},
        {0x40, "10.0.0.1.5", false, {}},
        {0x40, "10..0.1", false, {}},
        {0x44, "1.2.3.4", true, {1, 2, 3, 4}},
        {0x44, "abcd", false, {}},
        {0x45, "47.00.05", true, {0x47, 0x00, 0x05}},
        {0x45, "4700aBFf", true, {0x47, 0x00, 0xab, 0xff}},
        {0x45, "", false, {}},
        {0x45, "4", false, {}},
        {0x45, "47.", false, {}},
        {0x45, ".47", false, {}},
        {0x45, "47..00", false, {}},
        {0x45, "4g", false, {}},
        {0x45, "47 00", false, {}},
    };
    for (const auto &c : cases) {
        TypedValue v;
        EXPECT_EQ(ConvertValueText(c.syntax, c.text, v), c.ok) << c.syntax << " " << c.text;
        if (!c.ok) continue;
        const smiVALUE &r = v.record();
        EXPECT_EQ(r.syntax, c.syntax);
        // The length has to agree before the bytes are compared, or memcmp could read past the
        // value.
        ASSERT_EQ(r.value.string.len, c.bytes.size()) << c.text;
        if (!c.bytes.empty()) {
            EXPECT_EQ(std::memcmp(r.value.string.ptr, c.bytes.data(), c.bytes.size()), 0);
        }
    }
}

TEST(QuorraValues, ConvertOid) {
    TypedValue v;
    ASSERT_TRUE(ConvertValueText(6, "1.3.6", v));
    // Asserted, because the next line reads the third sub-identifier.
    ASSERT_EQ(v.record().value.oid.len, 3u);
    EXPECT_EQ(v.record().value.oid.ptr[2], 6u);
    EXPECT_FALSE(ConvertValueText(6, "", v));

    // 128 sub-identifiers still go; one more could not be sent to an agent.
    std::string longest = "1";
    // The first "1" and 127 times ".1" make 128 sub-identifiers, the most that is accepted.
    for (int i = 1; i < 128; ++i) longest += ".1";
    EXPECT_TRUE(ConvertValueText(6, longest, v));
    EXPECT_EQ(v.record().value.oid.len, 128u);
    EXPECT_FALSE(ConvertValueText(6, longest + ".1", v));
    std::string huge = longest;
    // 2128 sub-identifiers in all, to show that a text far over the limit is refused like one just
    // over it.
    for (int i = 0; i < 2000; ++i) huge += ".7";
    EXPECT_FALSE(ConvertValueText(6, huge, v));
}

TEST(QuorraReports, SyntaxLabels) {
    // Codes and labels are matched by index. The last four codes have no label of their own and
    // share "bad syntax"; 70 is the 0x46 that ConvertValueText refuses as well.
    const uint32_t codes[] = {2, 4, 5, 6, 64, 65, 66, 67, 68, 69, 0, 3, 70, 0x80};
    const char *labels[] = {"int, int32", "octets", "null",     "oid",        "ipaddr",     "cntr32",     "gauge32",
                            "timeticks",  "opaque", "nsapaddr", "bad syntax", "bad syntax", "bad syntax", "bad syntax"};
    for (size_t i = 0; i < std::size(codes); ++i) EXPECT_STREQ(SyntaxLabel(codes[i]), labels[i]);
}

TEST(QuorraReports, Parameters) {
    RunOptions o;
    o.printParameters = true;
    // Without set OIDs the numbered list is left out and the two flags follow the heading
    // directly.
    EXPECT_EQ(ParametersText(o), "\nParameters:\n\nPrint parameters: TRUE\nPrint Corvane Agent version: FALSE\n");
    o.printVersion = true;
    // Three OIDs meet two values. The third line therefore ends after the asterisks, while the
    // second has an entry with an unknown syntax and an empty text, which prints the label and two
    // blanks.
    o.setOids = {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0", "x"};
    o.setSyntaxes = {4, kNoSyntax};
    o.setValueTexts = {"foo", ""};
    EXPECT_EQ(ParametersText(o), "\nParameters:\n"
                                 "\n1: 1.3.6.1.2.1.1.5.0 *** (octets) foo "
                                 "\n2: 1.3.6.1.2.1.1.6.0 *** (bad syntax)  "
                                 "\n3: x *** \n"
                                 "\nPrint parameters: TRUE\nPrint Corvane Agent version: TRUE\n");
}

TEST(QuorraReports, VersionBlock) {
    CvaVersionInfo info{};
    info.size = sizeof info;
    info.major = 2;
    // A negative number shows that the version parts print as signed: "2.-1".
    info.minor = -1;
    info.build = 77;
    std::strcpy(info.frameworkText, "SNMP v1");
    info.ianaNumber = 64999;
    std::strcpy(info.vendorName, "KESTRIX");
    std::strcpy(info.vendorOid, "1.3.6.1.4.1.64999");
    std::memset(info.vendorWeb, 'w', sizeof info.vendorWeb); // unterminated: stops at the field's end
    std::strcpy(info.vendorMail, "m@x");
    EXPECT_EQ(VersionBlockText(1, info), "\n\nCorvane SNMP Agent version information:\n"
                                         "\n  Corvane SNMP Agent version: 2.-1 (Build 77)"
                                         "\n  Corvane SNMP Agent spec: SNMP v1"
                                         "\n  Vendor name: KESTRIX"
                                         "\n  Vendor OID: 1.3.6.1.4.1.64999"
                                         "\n  Vendor IANA enterprise number: 64999"
                                         "\n  Vendor WEB: " +
                                             std::string(80, 'w') +
                                             "\n  Vendor E-Mail: m@x"
                                             "\n");
    // Only result 1 counts as success. The filled-in info must not show through for 0 or 2.
    for (uint32_t result : {0u, 2u})
        EXPECT_EQ(VersionBlockText(result, info), "\n\nCorvane SNMP Agent version information:\n\nFailed.\n\n");
}

TEST(QuorraReports, TimesAndHandles) {
    // The expected times are in UTC, and tzset makes the C library take up the changed TZ. The
    // setting stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(HexWord(0x1aBu), "000001AB");
    EXPECT_EQ(HexWord(0xFFFFFFFFu), "FFFFFFFF");
    // The day is padded with a zero, where C's own ctime would use a blank; the {CTIME} shape of
    // the case tests expects the same two digits.
    EXPECT_EQ(CtimeText(0), "Thu Jan 01 00:00:00 1970\n");
    EXPECT_EQ(CtimeText(1700000000u), "Tue Nov 14 22:13:20 2023\n");
    EXPECT_EQ(CtimeText(0x7FFFFFFFu), "Tue Jan 19 03:14:07 2038\n");
    // From 0x80000000 on the time no longer fits a signed 32-bit number, and the text is "(null)"
    // without a line feed.
    EXPECT_EQ(CtimeText(0x80000000u), "(null)");
    EXPECT_EQ(CtimeText(0xFFFFFFFFu), "(null)");
}

TEST(QuorraReports, Client) {
    setenv("TZ", "UTC", 1);
    tzset();
    CvaClientInfo info{};
    info.size = sizeof info;
    info.handle = 0x10;
    info.id = 0xABCDEF01;
    info.processHandle = 3;
    info.processId = 4000000000u;
    info.threadHandle = 5;
    info.threadId = 6;
    // One day plus 3661 seconds, or 1 h 1 min 1 s, after the epoch: Jan 02 01:01:01.
    info.registrationTime = 86400 + 3661;
    info.flags = 0;
    std::strcpy(info.name, "QuorraUtility");
    std::strcpy(info.fileName, "/usr/bin/quorra");
    // Handles print as eight hex digits, but process and thread ids as unsigned decimals, hence
    // 4000000000. The line feed before "Process:" belongs to the time text.
    EXPECT_EQ(ClientText(2, info), "\n  Client 2:"
                                   "\n    Name: QuorraUtility"
                                   "\n    File name: /usr/bin/quorra"
                                   "\n    Handle: 0x00000010"
                                   "\n    Id: 0xABCDEF01"
                                   "\n    Flags: 0x00000000"
                                   "\n    Registration time: Fri Jan 02 01:01:01 1970\n"
                                   "    Process: 0x00000003 (handle), 4000000000 (id)"
                                   "\n    Thread: 0x00000005 (handle), 6 (id)"
                                   "\n");
    info.registrationTime = 0xFFFFFFF0u;
    // With "(null)" that line feed is missing, so the process entry continues on the same line.
    EXPECT_NE(ClientText(1, info).find("Registration time: (null)    Process:"), std::string::npos);
}

// A stamp longer than the banner may show, in this test program's own file.
__attribute__((section(".kxfileversion"), used, retain)) static const char kLongStamp[] =
    "FileVersion="
    "0123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789";

TEST(QuorraFileVersion, ReadsStampFromElfFile) {
    // On Linux this path is the running program itself, so the stamp read is kLongStamp above.
    const auto own = ReadFileVersion("/proc/self/exe");
    ASSERT_TRUE(own.has_value());
    // The stamp has 110 digits after "FileVersion=" and is cut to the limit. Starting with the
    // digits shows that the prefix was taken off.
    EXPECT_EQ(own->size(), kMaxVersionChars);
    EXPECT_EQ(own->substr(0, 12), "012345678901");

    // Programs that carry no stamp, and files that are no program at all.
    EXPECT_FALSE(ReadFileVersion("/bin/sh").has_value());
    testsupport::TempDir dir;
    // Holds the text of a stamp but is no ELF file, so the text alone must not be enough.
    testsupport::WriteFile(dir.file("text"), "FileVersion=1.2.3\n");
    // Just the four ELF magic bytes, with no header behind them. The literal is split because E is
    // a hex digit and would otherwise be read as part of the \x7f escape.
    testsupport::WriteFile(dir.file("short"), "\x7f"
                                              "ELF");
    for (const char *name : {"text", "short", "missing"})
        EXPECT_FALSE(ReadFileVersion(dir.file(name)).has_value()) << name;
}
