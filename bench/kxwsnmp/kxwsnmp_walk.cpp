// Walks an agent with one GetNext at a time through libkxwsnmp, the way the
// window does. Prints each object's name and value (PrintValue.h), then
// "objects: N". Single-threaded: it drives the library in host mode, polling
// its fd.
//
//   kxwsnmp_walk HOST[:PORT] COMMUNITY [START-OID]
#include "kxwsnmp.h"
#include "PrintValue.h"

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Called from KxSnmpHostDispatch on this program's only thread.
int pending = 0;
smiUINT32 lastError = 0;

// Leaves the message in the session for main to fetch; wParam overwrites the previous one, so main
// sees the latest error only.
void Post(void *, smiUINT32, smiUINT32 wParam, smiUINT32) {
    ++pending;
    lastError = wParam;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4 || !std::strcmp(argv[1], "--help")) {
        std::printf("usage: kxwsnmp_walk HOST[:PORT] COMMUNITY [START-OID]\n");
        return argc < 3 ? 2 : 0;
    }
    const char *start = argc == 4 ? argv[3] : "1";
    KxSnmpSetHostDriven(1);
    if (!SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr)) return 1;
    // The descriptor is used here just as proof that host-driven mode is on; the waiting below
    // goes through KxSnmpHostWait.
    if (KxSnmpHostFd() < 0) {
        std::fprintf(stderr, "kxwsnmp_walk: no host-driven mode\n");
        return 1;
    }
    // In this mode the entity and context strings are taken literally, as an address and a
    // community, and the requests go out as SNMPv1.
    SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1);
    // Lets the library itself resend, by the retry count and timeout set below.
    SnmpSetRetransmitMode(SNMPAPI_ON);
    KxSnmpSink sink{&Post, nullptr};
    HSNMP_SESSION s = SnmpOpen(&sink, 0x0401);
    HSNMP_ENTITY agent = SnmpStrToEntity(s, argv[1]);
    // Points straight into argv, with the length leaving out the final NUL.
    smiOCTETS comm{static_cast<smiUINT32>(std::strlen(argv[2])), reinterpret_cast<smiBYTE *>(argv[2])};
    HSNMP_CONTEXT ctx = SnmpStrToContext(s, &comm);
    if (!s || !agent || !ctx) {
        std::fprintf(stderr, "kxwsnmp_walk: cannot open a session to %s\n", argv[1]);
        return 1;
    }
    SnmpSetRetry(agent, 2);
    SnmpSetTimeout(agent, 1000);

    smiOID root{}, current{};
    // current starts as a copy of root, so the first request asks for the object following root.
    // root itself must stay unchanged for the subtree test.
    if (!SnmpStrToOid(start, &root) || !SnmpOidCopy(&root, &current)) {
        std::fprintf(stderr, "kxwsnmp_walk: %s is no OID\n", start);
        return 1;
    }
    long count = 0;
    int rc = 0;
    char text[1500];
    std::string line;
    // The loop has no condition of its own: it is left by a break, on a reported error or once
    // done is set.
    for (int32_t id = 1;; ++id) {
        HSNMP_VBL vbl = SnmpCreateVbl(s, &current, nullptr);
        HSNMP_PDU pdu = SnmpCreatePdu(s, SNMP_PDU_GETNEXT, id, 0, 0, vbl);
        SnmpSendMsg(s, 0, agent, ctx, pdu);
        SnmpFreeVbl(vbl);
        SnmpFreePdu(pdu);
        while (pending == 0) KxSnmpHostWait(-1);
        --pending;
        if (lastError) {
            std::fprintf(stderr, "kxwsnmp_walk: error %u\n", lastError);
            rc = 1;
            break;
        }
        HSNMP_ENTITY src = 0, dst = 0;
        HSNMP_CONTEXT rctx = 0;
        HSNMP_PDU rpdu = 0;
        // Without a message current stays where it was, so the same GetNext is sent again with the
        // next id.
        if (!SnmpRecvMsg(s, &src, &dst, &rctx, &rpdu)) continue;
        smiINT status = 0;
        HSNMP_VBL rvbl = 0;
        SnmpGetPduData(rpdu, nullptr, nullptr, &status, nullptr, &rvbl);
        // SNMPv1 has no end-of-view value; an agent answers a GetNext past its last object with
        // noSuchName. That is the normal end, so rc stays 0.
        bool done = status == SNMP_ERROR_NOSUCHNAME;
        smiOID name{};
        smiVALUE value{};
        if (!done && SnmpGetVb(rvbl, 1, &name, &value)) {
            smiINT cmp = 0;
            // Looks at the first root.len arcs only: any name under root gives 0, and the first
            // one outside ends the walk.
            SnmpOidCompare(&root, &name, root.len, &cmp);
            if (cmp != 0 || value.syntax == SNMP_SYNTAX_ENDOFMIBVIEW) {
                done = true;
            } else {
                ++count;
                text[0] = '.';
                // The length counts the final NUL, which equals the leading dot in size, so len
                // characters from text are the dot and the whole name.
                if (smiUINT32 len = SnmpOidToStr(&name, sizeof text - 1, text + 1)) {
                    line.assign(text, len);
                    AppendValue(value, line);
                    std::fwrite(line.data(), 1, line.size(), stdout);
                }
                // The next request continues from this name. It has to be copied before name is
                // freed below, and the old current released before it is overwritten.
                SnmpFreeDescriptor(SNMP_SYNTAX_OID, &current);
                SnmpOidCopy(&name, &current);
            }
            SnmpFreeDescriptor(SNMP_SYNTAX_OID, &name);
            if (value.syntax == SNMP_SYNTAX_OID)
                SnmpFreeDescriptor(SNMP_SYNTAX_OID, &value.value.oid);
            else if (value.syntax == SNMP_SYNTAX_OCTETS || value.syntax == SNMP_SYNTAX_IPADDR ||
                     value.syntax == SNMP_SYNTAX_OPAQUE || value.syntax == SNMP_SYNTAX_NSAPADDR)
                SnmpFreeDescriptor(value.syntax, &value.value.string);
        } else {
            // With noSuchName or no readable binding there is no name to go on from, so the walk
            // ends here.
            done = true;
        }
        SnmpFreeVbl(rvbl);
        SnmpFreePdu(rpdu);
        SnmpFreeEntity(src);
        SnmpFreeEntity(dst);
        SnmpFreeContext(rctx);
        // Tested only after the releases above, so that the final reply is freed like the others.
        if (done) break;
    }
    std::printf("objects: %ld\n", count);
    // An error break arrives here as well, so the OIDs and the session are released on both ways
    // out of the loop.
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &root);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &current);
    SnmpClose(s);
    SnmpCleanup();
    return rc;
}
