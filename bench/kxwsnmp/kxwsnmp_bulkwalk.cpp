// Walks an agent with GetBulk through libkxwsnmp, over SNMPv2c or SNMPv3
// (USM), the way a manager walks a subtree. Prints each object's name and
// value, one a line, as `snmpbulkwalk -On -Oq` does (numbers in decimal,
// strings as text or else in hex, names dotted); the count goes to stderr.
// Single-threaded (host-driven mode).
//
//   kxwsnmp_bulkwalk [-r MAX-REPETITIONS] HOST[:PORT] v2c COMMUNITY [OID]
//   kxwsnmp_bulkwalk [-r MAX-REPETITIONS] HOST[:PORT] v3 USER SHA-256 AES [OID]
// SNMPv3 passphrases come from KXW_AUTH_PASS and KXW_PRIV_PASS, never from
// the command line.
#include "kxwsnmp.h"
#include "PrintValue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Notifications counted by Post and not yet taken up by the main loop, which waits while this is
// zero.
int pending = 0;
smiUINT32 lastError = 0;

// Only notes that something arrived; main fetches the message itself with SnmpRecvMsg. A nonzero
// wParam is treated there as a failed request.
void Post(void *, smiUINT32, smiUINT32 wParam, smiUINT32) {
    ++pending;
    lastError = wParam;
}

// The position in the table is the protocol number handed to the library, so the order of the
// names matters: "SHA-256" gives 4. The match is case-sensitive, and an unknown name gives 0.
smiUINT32 AuthOf(const std::string &s) {
    const char *names[] = {"", "MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
    for (smiUINT32 i = 1; i < 7; ++i)
        if (s == names[i]) return i;
    return 0;
}

// Works as AuthOf does, by position: "AES" gives 2, an unknown name 0.
smiUINT32 PrivOf(const std::string &s) {
    const char *names[] = {"", "DES", "AES", "AES-192", "AES-256"};
    for (smiUINT32 i = 1; i < 5; ++i)
        if (s == names[i]) return i;
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    int maxRep = 20;
    int a = 1;
    if (argc > 2 && !std::strcmp(argv[1], "-r")) {
        maxRep = std::atoi(argv[2]);
        // The option is recognised only as the first argument; a is the index of the host from
        // here on.
        a = 3;
    }
    if (argc - a < 3) {
        std::fprintf(stderr, "usage: kxwsnmp_bulkwalk [-r N] HOST[:PORT] v2c COMMUNITY [OID]\n"
                             "       kxwsnmp_bulkwalk [-r N] HOST[:PORT] v3 USER AUTH PRIV [OID]\n");
        return 2;
    }
    const char *host = argv[a];
    std::string version = argv[a + 1];
    bool v3 = version == "v3";
    if (v3 && argc - a < 5) return 2;
    // v3 has five arguments before the OID (host, version, user, two protocols), v2c three.
    // Without -r the OID is thus argv[6] or argv[4].
    int oidArg = a + (v3 ? 5 : 3);
    const char *start = oidArg < argc ? argv[oidArg] : "1";

    KxSnmpSetHostDriven(1);
    if (!SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr)) return 1;
    KxSnmpSink sink{&Post, nullptr};
    HSNMP_SESSION s = SnmpOpen(&sink, 0x0401);
    HSNMP_ENTITY agent = SnmpStrToEntity(s, host);
    if (!s || !agent) {
        char why[256];
        KxSnmpLastErrorText(s, sizeof why, why);
        std::fprintf(stderr, "kxwsnmp_bulkwalk: %s\n", why);
        return 1;
    }
    std::string contextText;
    if (v3) {
        const char *ap = std::getenv("KXW_AUTH_PASS");
        const char *pp = std::getenv("KXW_PRIV_PASS");
        // An unset passphrase variable is passed as an empty string, not as a null pointer. For v3
        // contextText stays empty, since the user takes the place of the community.
        KxSnmpUsm usm{argv[a + 2],  KXSNMP_AUTH_PRIV,    AuthOf(argv[a + 3]),
                      ap ? ap : "", PrivOf(argv[a + 4]), pp ? pp : ""};
        if (!KxSnmpSetEntityVersion(agent, KXSNMP_VERSION_3) || !KxSnmpSetEntityUsm(agent, &usm)) {
            char why[256];
            KxSnmpLastErrorText(s, sizeof why, why);
            std::fprintf(stderr, "kxwsnmp_bulkwalk: %s\n", why);
            return 1;
        }
    } else {
        KxSnmpSetEntityVersion(agent, KXSNMP_VERSION_2C);
        contextText = argv[a + 2];
    }
    // Borrows contextText's buffer, so the string must not change before SnmpStrToContext has used
    // it.
    smiOCTETS comm{static_cast<smiUINT32>(contextText.size()),
                   reinterpret_cast<smiBYTE *>(const_cast<char *>(contextText.data()))};
    HSNMP_CONTEXT ctx = SnmpStrToContext(s, &comm);
    SnmpSetRetry(agent, 2);
    SnmpSetTimeout(agent, 1000);

    smiOID root{}, current{};
    // root stays fixed as the bound of the subtree while current moves along it. They are separate
    // copies, each freed on its own at the end.
    if (!SnmpStrToOid(start, &root) || !SnmpOidCopy(&root, &current)) {
        std::fprintf(stderr, "kxwsnmp_bulkwalk: %s is no OID\n", start);
        return 1;
    }
    long count = 0;
    int rc = 0;
    char text[1500];
    std::string line;
    bool done = false;
    for (int32_t id = 1; !done; ++id) {
        HSNMP_VBL vbl = SnmpCreateVbl(s, &current, nullptr);
        // For GetBulk the two numbers after the id are non-repeaters and max-repetitions, where
        // other requests have error status and error index.
        HSNMP_PDU pdu = SnmpCreatePdu(s, SNMP_PDU_GETBULK, id, 0, maxRep, vbl);
        SnmpSendMsg(s, 0, agent, ctx, pdu);
        SnmpFreeVbl(vbl);
        SnmpFreePdu(pdu);
        while (pending == 0) KxSnmpHostWait(-1);
        // Takes off one notification instead of resetting the count, so that a further one already
        // counted is still seen in the next round.
        --pending;
        if (lastError) {
            char why[256];
            KxSnmpLastErrorText(s, sizeof why, why);
            std::fprintf(stderr, "kxwsnmp_bulkwalk: %s\n", why);
            rc = 1;
            break;
        }
        HSNMP_ENTITY src = 0, dst = 0;
        HSNMP_CONTEXT rctx = 0;
        HSNMP_PDU rpdu = 0;
        // current has not moved, so the next round asks for the same place again under a new id.
        if (!SnmpRecvMsg(s, &src, &dst, &rctx, &rpdu)) continue;
        smiINT status = 0;
        HSNMP_VBL rvbl = 0;
        SnmpGetPduData(rpdu, nullptr, nullptr, &status, nullptr, &rvbl);
        // A reply with an error status counts as having no bindings and so ends the walk, as an
        // empty reply does.
        smiUINT32 n = status ? 0 : SnmpCountVbl(rvbl);
        if (n == 0) done = true;
        for (smiUINT32 i = 1; i <= n && !done; ++i) {
            smiOID name{};
            smiVALUE value{};
            if (!SnmpGetVb(rvbl, i, &name, &value)) {
                done = true;
                break;
            }
            smiINT cmp = 0;
            // Compares only the first root.len arcs, so names below root are equal to it. With
            // root 1.3.6.1.2.1.1, the name 1.3.6.1.2.1.2.1.0 differs in the seventh arc and ends
            // the walk.
            SnmpOidCompare(&root, &name, root.len, &cmp);
            // The SNMPv2 exceptions (noSuchObject, noSuchInstance, endOfMibView) have the highest
            // syntax codes, so one comparison covers the three.
            if (cmp != 0 || value.syntax >= SNMP_SYNTAX_NOSUCHOBJECT) {
                done = true;
            } else {
                ++count;
                // ".NAME VALUE\n", written as one piece, as the tool's -On -Oq
                // prints it.
                text[0] = '.';
                // The returned length includes the final NUL, which makes up for the dot put in
                // front: "1.3" returns 4, and ".1.3" is 4 characters.
                if (smiUINT32 len = SnmpOidToStr(&name, sizeof text - 1, text + 1)) {
                    line.assign(text, len);
                    AppendValue(value, line);
                    std::fwrite(line.data(), 1, line.size(), stdout);
                }
                // The last name of the reply is where the next request goes on. The old copy is
                // released first, because SnmpOidCopy allocates a new one.
                if (i == n) {
                    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &current);
                    SnmpOidCopy(&name, &current);
                }
            }
            // Reached for the binding that ended the walk too, as its name and value were
            // allocated all the same. Numeric values hold no memory of their own and need no
            // release.
            SnmpFreeDescriptor(SNMP_SYNTAX_OID, &name);
            if (value.syntax == SNMP_SYNTAX_OID)
                SnmpFreeDescriptor(SNMP_SYNTAX_OID, &value.value.oid);
            else if (value.syntax == SNMP_SYNTAX_OCTETS || value.syntax == SNMP_SYNTAX_IPADDR ||
                     value.syntax == SNMP_SYNTAX_OPAQUE || value.syntax == SNMP_SYNTAX_NSAPADDR ||
                     value.syntax == SNMP_SYNTAX_BITS)
                SnmpFreeDescriptor(value.syntax, &value.value.string);
        }
        // What SnmpRecvMsg and SnmpGetPduData handed out is released in each round, or a long walk
        // would pile up handles.
        SnmpFreeVbl(rvbl);
        SnmpFreePdu(rpdu);
        SnmpFreeEntity(src);
        SnmpFreeEntity(dst);
        SnmpFreeContext(rctx);
    }
    std::fprintf(stderr, "objects: %ld\n", count);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &root);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &current);
    SnmpClose(s);
    SnmpCleanup();
    return rc;
}
