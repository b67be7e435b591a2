// The codec's BER writer against net-snmp's snmp_build for the messages a
// walk sends and answers: a GetNext response with one binding and a GetBulk
// response with 20 bindings of mixed syntaxes. Both sides start from the
// codec's records, as the codec would (net-snmp's side builds its PDU from
// them first). One run encodes with one side only, after checking that the
// two encoders agree byte for byte; bench/snmpcodec/run.sh runs the two
// sides in alternating pairs through bench/lib/pairs.py.
//
//   snmpcodec_encode codec|net-snmp getnext|getbulk MESSAGES
#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace snmpcodec;

namespace {

bool NetSnmpBuild(netsnmp_session &sess, const Pdu &d, std::vector<uint8_t> &out) {
    netsnmp_pdu *pdu = snmp_pdu_create(d.type);
    pdu->version = sess.version;
    pdu->reqid = d.requestId;
    pdu->errstat = d.errorStatus;
    pdu->errindex = d.errorIndex;
    pdu->community = static_cast<u_char *>(malloc(sess.community_len));
    memcpy(pdu->community, sess.community, sess.community_len);
    pdu->community_len = sess.community_len;
    oid name[128], value[128];
    for (const VarBind &vb : d.vbs) {
        std::copy(vb.name.begin(), vb.name.end(), name);
        u_char type = static_cast<u_char>(vb.syntax);
        if (vb.syntax == kInteger) {
            long v = static_cast<int32_t>(vb.number);
            snmp_pdu_add_variable(pdu, name, vb.name.size(), type, &v, sizeof v);
        } else if (vb.syntax == kCounter32 || vb.syntax == kGauge32 || vb.syntax == kTimeTicks) {
            u_long v = vb.number;
            snmp_pdu_add_variable(pdu, name, vb.name.size(), type, &v, sizeof v);
        } else if (vb.syntax == kCounter64) {
            counter64 c{vb.counter64 >> 32, vb.counter64 & 0xffffffffu};
            snmp_pdu_add_variable(pdu, name, vb.name.size(), type, &c, sizeof c);
        } else if (vb.syntax == kObjectId) {
            std::copy(vb.oid.begin(), vb.oid.end(), value);
            snmp_pdu_add_variable(pdu, name, vb.name.size(), type, value, vb.oid.size() * sizeof(oid));
        } else {
            snmp_pdu_add_variable(pdu, name, vb.name.size(), type, vb.octets.data(), vb.octets.size());
        }
    }
    size_t len = 1500, offset = 0;
    u_char *buf = static_cast<u_char *>(malloc(len));
    bool ok = snmp_build(&buf, &len, &offset, &sess, pdu) == 0;
    if (ok) out.assign(buf + len - offset, buf + len);
    free(buf);
    snmp_free_pdu(pdu);
    return ok;
}

VarBind Row(uint32_t column, uint32_t index, uint32_t syntax) {
    VarBind vb;
    vb.name = {1, 3, 6, 1, 2, 1, 2, 2, 1, column, index};
    vb.syntax = syntax;
    vb.number = index * 1000003u;
    vb.counter64 = uint64_t(index) << 33;
    if (syntax == kOctets) vb.octets.assign(24, 'e');
    if (syntax == kObjectId) vb.oid = {1, 3, 6, 1, 4, 1, 8072, 3, 2, 10};
    return vb;
}

} // namespace

int main(int argc, char **argv) {
    const bool usage = argc != 4 || (strcmp(argv[1], "codec") != 0 && strcmp(argv[1], "net-snmp") != 0) ||
                       (strcmp(argv[2], "getnext") != 0 && strcmp(argv[2], "getbulk") != 0);
    if (usage) {
        fprintf(stderr, "usage: snmpcodec_encode codec|net-snmp getnext|getbulk MESSAGES\n");
        return 2;
    }
    const bool ours = strcmp(argv[1], "codec") == 0;
    const long messages = std::max(0L, atol(argv[3]));
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE, 1);
    std::string community = "public";
    netsnmp_session sess{};
    sess.version = SNMP_VERSION_2c;
    sess.community = reinterpret_cast<u_char *>(community.data());
    sess.community_len = community.size();

    Pdu one{kResponse, 12345, 0, 0, {Row(2, 7, kOctets)}};
    Pdu bulk{kResponse, 12346, 0, 0, {}};
    const uint32_t syntaxes[] = {kInteger, kOctets, kCounter32, kGauge32, kTimeTicks, kObjectId, kCounter64};
    for (uint32_t i = 0; i < 20; ++i) bulk.vbs.push_back(Row(i % 7 + 1, i + 1, syntaxes[i % 7]));
    const Pdu &p = strcmp(argv[2], "getnext") == 0 ? one : bulk;

    std::vector<uint8_t> a, b;
    if (!Encode(kVersion2c, community, p, a) || !NetSnmpBuild(sess, p, b) || a != b) {
        fprintf(stderr, "snmpcodec_encode: the two encoders disagree\n");
        return 1;
    }
    size_t bytes = 0;
    for (long i = 0; i < messages; ++i) {
        if (ours)
            Encode(kVersion2c, community, p, a);
        else
            NetSnmpBuild(sess, p, a);
        bytes += a.size();
    }
    // What was made is printed, so that no side's work can be left out.
    printf("%s %s: %ld messages, %zu bytes\n", argv[1], argv[2], messages, bytes);
    return 0;
}
