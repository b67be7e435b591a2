// The codec's BER writer against net-snmp's snmp_build for the messages a
// walk sends and answers: a GetNext response with one binding and a GetBulk
// response with 20 bindings of mixed syntaxes. Both sides start from the
// codec's records, as the codec would (net-snmp's side builds its PDU from
// them first). Alternating rounds; prints the median CPU time per message
// of each side and the median of the per-round ratios.
//
//   snmpcodec_encode [ROUNDS] [MESSAGES_PER_ROUND]
#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace snmpcodec;

namespace {

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::max(9, atoi(argv[1])) : 11;
    int messages = argc > 2 ? std::max(1, atoi(argv[2])) : 20000;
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

    std::vector<uint8_t> a, b;
    for (const Pdu *p : {&one, &bulk}) {
        if (!Encode(kVersion2c, community, *p, a) || !NetSnmpBuild(sess, *p, b) || a != b) {
            fprintf(stderr, "snmpcodec_encode: the two encoders disagree\n");
            return 1;
        }
    }
    for (const Pdu *p : {&one, &bulk}) {
        std::vector<double> ours, theirs, ratio;
        for (int r = 0; r < rounds; ++r) {
            double t0 = CpuSeconds();
            for (int i = 0; i < messages; ++i) Encode(kVersion2c, community, *p, a);
            double t1 = CpuSeconds();
            for (int i = 0; i < messages; ++i) NetSnmpBuild(sess, *p, b);
            double t2 = CpuSeconds();
            ours.push_back((t1 - t0) / messages * 1e9);
            theirs.push_back((t2 - t1) / messages * 1e9);
            ratio.push_back((t1 - t0) / (t2 - t1));
        }
        auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
        printf("%s (%zu bindings, %d rounds of %d): snmpcodec %.0f ns, snmp_build %.0f ns per message;"
               " ratio median %.3f (min %.3f, max %.3f)\n",
               p == &one ? "GetNext response" : "GetBulk response", p->vbs.size(), rounds, messages, Median(ours),
               Median(theirs), Median(ratio), *lo, *hi);
    }
    return 0;
}
