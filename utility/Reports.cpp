/*
 * Turns option values and framework records into finished report text without printing anything or
 * calling the agent. The functions return strings that the caller writes out, and they share small
 * helpers: SyntaxLabel for syntax codes, HexWord for handles, CtimeText for times and Field for
 * fixed-size character arrays. Line feeds are part of the texts, mostly at the front of a line, so
 * the pieces fit together only in the order they are appended.
 */
#include "Reports.h"

#include <cstdio>
#include <ctime>

#include "kxsmi.h"

namespace quorra {

const char *SyntaxLabel(uint32_t syntax) {
    switch (syntax) {
    case SNMP_SYNTAX_INT: return "int, int32";
    case SNMP_SYNTAX_OCTETS: return "octets";
    case SNMP_SYNTAX_NULL: return "null";
    case SNMP_SYNTAX_OID: return "oid";
    case SNMP_SYNTAX_IPADDR: return "ipaddr";
    case SNMP_SYNTAX_CNTR32: return "cntr32";
    case SNMP_SYNTAX_GAUGE32: return "gauge32";
    case SNMP_SYNTAX_TIMETICKS: return "timeticks";
    case SNMP_SYNTAX_OPAQUE: return "opaque";
    case SNMP_SYNTAX_NSAPADDR: return "nsapaddr";
    default: return "bad syntax";
    }
}

std::string HexWord(uint32_t word) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", word);
    return buf;
}

std::string CtimeText(uint32_t seconds) {
    // The records carry the time as a signed 32-bit count; times before 1970
    // are not shown, as the platform's C library could not convert them.
    const int32_t signedSeconds = static_cast<int32_t>(seconds);
    // A word of 0x80000000 or more turns negative in the cast and ends here.
    if (signedSeconds < 0) return "(null)";
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The names come from the fixed tables above, so the text does not depend on the locale. In a
    // UTC zone a count of 0 has tm_wday 4 and tm_mon 0 and gives "Thu Jan 01 00:00:00 1970" with a
    // line feed.
    const time_t t = signedSeconds;
    struct tm tm {};
    if (!localtime_r(&t, &tm)) return "(null)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d\n", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
    return buf;
}

std::string BannerText(const std::string &versionText) {
    return "\nQUORRA Utility, Version " + versionText + "\n" + "Made by KESTRIX for the Corvane SNMP Agent framework." +
           "\n";
}

std::string ParametersText(const RunOptions &options) {
    std::string out = "\nParameters:\n";
    if (!options.setOids.empty()) {
        // The -s list drives the loop, so a value without a matching -s is not listed. With -s1.3
        // -mi2 the line reads "1: 1.3 *** (int, int32) 2 "; with no -m at all it stops after the
        // asterisks.
        for (size_t i = 0; i < options.setOids.size(); ++i) {
            out += "\n" + std::to_string(i + 1) + ": " + options.setOids[i] + " *** ";
            // The syntax and value lists may be shorter than the OID list, so each is checked
            // before it is indexed.
            if (i < options.setSyntaxes.size()) out += std::string("(") + SyntaxLabel(options.setSyntaxes[i]) + ")";
            if (i < options.setValueTexts.size()) out += " " + options.setValueTexts[i] + " ";
        }
        out += "\n";
    }
    out += std::string("\nPrint parameters: ") + (options.printParameters ? "TRUE" : "FALSE");
    out += std::string("\nPrint Corvane Agent version: ") + (options.printVersion ? "TRUE" : "FALSE");
    out += "\n";
    return out;
}

// Copies a fixed-size text field of a record up to its zero or its end, so
// that a field the framework left unterminated is never read past.
template <size_t N>
static std::string Field(const char (&field)[N]) {
    // The bound is tested before the character, so an array of 8 without a zero yields all 8
    // characters and no ninth is touched.
    size_t len = 0;
    while (len < N && field[len] != '\0') ++len;
    return std::string(field, len);
}

std::string VersionBlockText(uint32_t infoResult, const CvaVersionInfo &info) {
    std::string out = "\n\nCorvane SNMP Agent version information:\n";
    // Only a result of exactly 1 lets the record be shown; for any other value none of its fields
    // is read.
    if (infoResult == 1) {
        out += "\n  Corvane SNMP Agent version: " + std::to_string(info.major) + "." + std::to_string(info.minor) +
               " (Build " + std::to_string(info.build) + ")";
        out += "\n  Corvane SNMP Agent spec: " + Field(info.frameworkText);
        out += "\n  Vendor name: " + Field(info.vendorName);
        out += "\n  Vendor OID: " + Field(info.vendorOid);
        out += "\n  Vendor IANA enterprise number: " + std::to_string(info.ianaNumber);
        out += "\n  Vendor WEB: " + Field(info.vendorWeb);
        out += "\n  Vendor E-Mail: " + Field(info.vendorMail);
    } else {
        out += "\nFailed.\n";
    }
    out += "\n";
    return out;
}

std::string ClientText(uint32_t index, const CvaClientInfo &info) {
    std::string out = "\n  Client " + std::to_string(index) + ":";
    out += "\n    Name: " + Field(info.name);
    out += "\n    File name: " + Field(info.fileName);
    out += "\n    Handle: 0x" + HexWord(info.handle);
    out += "\n    Id: 0x" + HexWord(info.id);
    out += "\n    Flags: 0x" + HexWord(info.flags);
    out += "\n    Registration time: " + CtimeText(info.registrationTime);
    // No line feed in front here, because the converted time before it already ends in one.
    // Handles are shown in hexadecimal and ids in decimal.
    out += "    Process: 0x" + HexWord(info.processHandle) + " (handle), " + std::to_string(info.processId) + " (id)";
    out += "\n    Thread: 0x" + HexWord(info.threadHandle) + " (handle), " + std::to_string(info.threadId) + " (id)";
    out += "\n";
    return out;
}

} // namespace quorra
