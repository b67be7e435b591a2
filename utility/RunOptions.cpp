/*
 * Translates the argument vector into a RunOptions record and holds the usage text.
 * ParseCommandLine looks at one argument at a time, with the parameter glued to its switch letter,
 * and stores OIDs and values as plain text; conversion is left to the steps that use them. For -m
 * it asks SyntaxOfTypeLetter for the code to store beside the value text. It adds to what the
 * record already holds, so a caller wanting a fresh start calls ResetOptions first.
 */
#include "RunOptions.h"

#include "kxsmi.h"

namespace quorra {

// Assigning a new object brings back the member defaults and empties the lists and optionals in
// one go, including members added later.
void ResetOptions(RunOptions &options) { options = RunOptions{}; }

uint32_t SyntaxOfTypeLetter(char letter) {
    switch (letter) {
    case 'i':
    case 'u': // sent as INTEGER, not Gauge32
        return SNMP_SYNTAX_INT;
    // Bits travel as an octet string, so both letters record the same code.
    case 'o':
    case 'b': return SNMP_SYNTAX_OCTETS;
    case 'n': return SNMP_SYNTAX_NULL;
    case 'd': return SNMP_SYNTAX_OID;
    case 'a': return SNMP_SYNTAX_IPADDR;
    case 'c': return SNMP_SYNTAX_CNTR32;
    case 'g': return SNMP_SYNTAX_GAUGE32;
    case 't': return SNMP_SYNTAX_TIMETICKS;
    case 'q': return SNMP_SYNTAX_OPAQUE;
    case 'p': return SNMP_SYNTAX_NSAPADDR;
    default: return kNoSyntax;
    }
}

// Lower-casing in the C locale only, whatever the environment says.
static char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Order matters only where switches repeat or where -s and -m are paired by position. When the
// result is false, options may already hold the switches read before the one that was refused.
bool ParseCommandLine(int argc, const char *const *argv, RunOptions &options) {
    if (argc < 2) return false;
    for (int n = 1; n < argc; ++n) {
        const char *arg = argv[n];
        // Arguments that do not begin with a switch character, the empty one included, are passed
        // over without an error. So "-s 1.3" as two arguments records an empty OID and ignores the
        // "1.3".
        if (arg[0] != '-' && arg[0] != '/') continue;
        if (arg[1] == '\0') return false;
        // The letter is known to exist here, so this points at worst to the terminating zero: a
        // switch without a parameter gives an empty string.
        const char *param = arg + 2;
        // Only the switch letter is folded to lower case. "-S1.3" equals "-s1.3", but the type
        // letter of "-mI2" is taken as it is and records kNoSyntax.
        switch (LowerAscii(arg[1])) {
        case 'v': options.printVersion = true; break;
        case 'p': options.printParameters = true; break;
        case 'o': options.printModules = true; break;
        case 'c': options.printClients = true; break;
        case 'e':
            // Shares the OID with -t, and the later switch wins. The leaf flag is not taken back,
            // so "-t1.2 -e1.3" lists 1.3 with leafs.
            options.listEntries = true;
            options.listEntryOid = param;
            break;
        case 't':
            options.listLeafs = true;
            options.listEntries = true;
            options.listEntryOid = param;
            break;
        // A repeated -a, -r or -i replaces the earlier text, whereas -w, -s and -m append to their
        // lists.
        case 'a': options.addEntryOid = param; break;
        case 'r': options.removeEntryOid = param; break;
        case 'i': options.instanceOid = param; break;
        case 'w': options.moduleNames.emplace_back(param); break;
        case 's': options.setOids.emplace_back(param); break;
        case 'm':
            // Both lists grow together so that the i-th value stays the i-th -m.
            if (arg[2] == '\0') {
                options.setSyntaxes.push_back(kNoSyntax);
                options.setValueTexts.emplace_back();
            } else {
                options.setSyntaxes.push_back(SyntaxOfTypeLetter(arg[2]));
                // For "-mi2" the letter is 'i' and the text "2". "-mi" leaves an empty text, as
                // the pointer then stands on the terminating zero.
                options.setValueTexts.emplace_back(arg + 3);
            }
            break;
        default: return false;
        }
    }
    return true;
}

const std::string &UsageText() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const std::string text = "\nUsage: quorra "
                                    "\n"
                                    "\nOptions (No space between switch and parameter):"
                                    "\n"
                                    "\n   -v              Print Corvane Agent framework version."
                                    "\n   -p              Print parameters."
                                    "\n   -o              Print MIB modules handled by Corvane Agent."
                                    "\n   -c              Print clients connected to Corvane Agent."
                                    "\n   -e oid          Print table entries."
                                    "\n   -t oid          Print table entries with leafs."
                                    "\n   -a oid -i oid   Add table entry [a - table entry oid, i - instance oid]."
                                    "\n   -r oid -i oid   Remove table entry [r - table entry oid, i - instance oid]."
                                    "\n   -w module_id    Load module."
                                    "\n   -s oid          Object identifier."
                                    "\n   -m type value   Value (-s must be specified)."
                                    "\n                   Types: o octets, i integer, d oid, u unsigned integer"
                                    "\n                          g gauge, t timeticks, c counter, a IP address, "
                                    "\n                          p NSAP address, b bits, q opaque, n null."
                                    "\n"
                                    "\nExamples: "
                                    "\n"
                                    "\nquorra -i -c"
                                    "\nquorra -e1.3.6.1.4.1.64999.99.1"
                                    "\nquorra -t1.3.6.1.4.1.64999.99.1"
                                    "\nquorra -a1.3.6.1.4.1.64999.99.1 -i120"
                                    "\nquorra -r1.3.6.1.4.1.64999.99.1 -i120"
                                    "\nquorra -s1.3.6.1.4.1.64999.99.1.4 -mi2"
                                    "\nquorra -wKESTRIX-KXBEEP-MIB -sspeakerControl -mi2"
                                    "\nquorra -s1.3.6.1.4.1.64999.99.1.9.1.2.50 -mo\"Some octets\""
                                    "\nquorra -wKESTRIX-KXBEEP-MIB -sspeakerFreqDescr.50 -mo\"Some octets\""
                                    "\nquorra -wKESTRIX-KXBEEP-MIB -sspeakerFreqEntry.2.50 -mo\"Some octets\""
                                    "\n"
                                    "\nUse 'quorra > file' or 'quorra | more' when output is larger than screen."
                                    "\n";
    return text;
}

} // namespace quorra
