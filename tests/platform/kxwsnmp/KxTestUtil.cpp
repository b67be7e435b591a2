/*
 * Helpers for driving an SNMP session from a test. Peer opens a session whose notifications go to
 * a Notes queue, and sends requests through it; the test waits on the queue and then calls
 * Receive, which turns the message into plain strings and numbers and frees the library's objects.
 * Notes guards its queue with a mutex, so notifications may arrive on another thread.
 */
#include "KxTestUtil.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>

namespace kxtest {

// Static so that it can serve as a plain callback; ctx must point to a Notes that is still alive
// whenever it is called.
void Notes::Post(void *ctx, smiUINT32 msg, smiUINT32 w, smiUINT32 l) {
    auto *self = static_cast<Notes *>(ctx);
    std::lock_guard<std::mutex> lk(self->mu_);
    self->q_.push_back({msg, w, l});
    self->cv_.notify_all();
}

std::optional<Note> Notes::wait(int timeoutMs) {
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate is tested before sleeping, so a note that came earlier is returned at once,
    // and a wake-up without a note does not end the wait.
    if (!cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !q_.empty(); })) return std::nullopt;
    Note n = q_.front();
    q_.pop_front();
    return n;
}

size_t Notes::pending() {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
}

std::string OidText(const smiOID &oid) {
    std::string s;
    for (smiUINT32 i = 0; i < oid.len; ++i) {
        if (i) s += '.';
        s += std::to_string(oid.ptr[i]);
    }
    return s;
}

std::string ValueText(const smiVALUE &v) {
    switch (v.syntax) {
    case SNMP_SYNTAX_INT: return "INTEGER: " + std::to_string(v.value.sNumber);
    case SNMP_SYNTAX_OCTETS: {
        std::string text(reinterpret_cast<const char *>(v.value.string.ptr), v.value.string.len);
        // One byte outside printable ASCII, tab and line breaks turns the whole value into hex:
        // bytes 00 1F give "Hex-STRING: 00 1F". An empty value counts as printable.
        bool printable = true;
        for (unsigned char c : text)
            if ((c < 0x20 || c > 0x7e) && c != '\n' && c != '\r' && c != '\t') printable = false;
        if (printable) return "STRING: \"" + text + "\"";
        std::string hex = "Hex-STRING:";
        char b[4];
        for (unsigned char c : text) {
            std::snprintf(b, sizeof b, " %02X", c);
            hex += b;
        }
        return hex;
    }
    case SNMP_SYNTAX_OID: return "OID: ." + OidText(v.value.oid);
    case SNMP_SYNTAX_IPADDR: {
        std::string s = "IpAddress: ";
        for (smiUINT32 i = 0; i < v.value.string.len; ++i) s += (i ? "." : "") + std::to_string(v.value.string.ptr[i]);
        return s;
    }
    case SNMP_SYNTAX_CNTR32: return "Counter32: " + std::to_string(v.value.uNumber);
    case SNMP_SYNTAX_GAUGE32: return "Gauge32: " + std::to_string(v.value.uNumber);
    case SNMP_SYNTAX_TIMETICKS: return "Timeticks: (" + std::to_string(v.value.uNumber) + ")";
    case SNMP_SYNTAX_CNTR64:
        // The high half is widened before the shift, or its bits would be lost: hipart 1 and
        // lopart 2 give 4294967298.
        return "Counter64: " +
               std::to_string((static_cast<uint64_t>(v.value.hNumber.hipart) << 32) | v.value.hNumber.lopart);
    case SNMP_SYNTAX_NULL: return "NULL";
    default: return "syntax " + std::to_string(v.syntax);
    }
}

std::optional<Received> Receive(HSNMP_SESSION session) {
    HSNMP_ENTITY src = 0, dst = 0;
    HSNMP_CONTEXT ctx = 0;
    HSNMP_PDU pdu = 0;
    if (!SnmpRecvMsg(session, &src, &dst, &ctx, &pdu)) return std::nullopt;
    Received r;
    char buf[41] = "";
    SnmpEntityToStr(src, 40, buf);
    r.source = buf;
    r.version = KxSnmpGetEntityVersion(src);
    char user[64] = "";
    KxSnmpGetEntityUser(src, sizeof user, user, &r.level);
    r.user = user;
    HSNMP_VBL vbl = 0;
    smiINT type = 0, status = 0, index = 0;
    smiINT32 id = 0;
    SnmpGetPduData(pdu, &type, &id, &status, &index, &vbl);
    r.type = type;
    r.requestId = id;
    r.errorStatus = status;
    smiUINT32 count = SnmpCountVbl(vbl);
    // Variable bindings are numbered from 1. One that cannot be read is skipped, so vbs may be
    // shorter than count.
    for (smiUINT32 i = 1; i <= count; ++i) {
        smiOID name{};
        smiVALUE value{};
        if (!SnmpGetVb(vbl, i, &name, &value)) continue;
        r.vbs.push_back({OidText(name), value.syntax, ValueText(value)});
        // The texts were made just above, so the descriptors can go; only syntaxes whose value
        // holds a pointer need a second free.
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &name);
        if (value.syntax == SNMP_SYNTAX_OID)
            SnmpFreeDescriptor(SNMP_SYNTAX_OID, &value.value.oid);
        else if (value.syntax == SNMP_SYNTAX_OCTETS || value.syntax == SNMP_SYNTAX_IPADDR ||
                 value.syntax == SNMP_SYNTAX_OPAQUE || value.syntax == SNMP_SYNTAX_NSAPADDR)
            SnmpFreeDescriptor(value.syntax, &value.value.string);
    }
    SnmpFreeVbl(vbl);
    SnmpFreePdu(pdu);
    SnmpFreeEntity(src);
    SnmpFreeEntity(dst);
    SnmpFreeContext(ctx);
    return r;
}

// The session comes first because the entities and the context are made from it. On false,
// whatever was created before the failing step is still in the members.
bool Peer::open(Notes &notes, const std::string &agentText, const std::string &community, uint32_t retries,
                uint32_t timeoutMs) {
    KxSnmpSink sink = notes.sink();
    session = SnmpOpen(&sink, 0x0401);
    if (!session) return false;
    agent = SnmpStrToEntity(session, agentText.c_str());
    manager = SnmpStrToEntity(session, "127.0.0.1");
    // Points at the caller's string without copying, so comm must not outlive this call.
    smiOCTETS comm{static_cast<smiUINT32>(community.size()),
                   reinterpret_cast<smiBYTE *>(const_cast<char *>(community.data()))};
    context = SnmpStrToContext(session, &comm);
    if (!agent || !manager || !context) return false;
    SnmpSetRetry(agent, retries);
    SnmpSetTimeout(agent, timeoutMs);
    return true;
}

bool Peer::send(int pduType, const std::string &oidText, int32_t requestId) {
    smiOID oid{};
    if (!SnmpStrToOid(oidText.c_str(), &oid)) return false;
    HSNMP_VBL vbl = SnmpCreateVbl(session, &oid, nullptr);
    HSNMP_PDU pdu = SnmpCreatePdu(session, pduType, requestId, 0, 0, vbl);
    // The result is kept while the request's objects are freed, so a failed send releases them as
    // well.
    bool ok = SnmpSendMsg(session, manager, agent, context, pdu) != SNMPAPI_FAILURE;
    SnmpFreeVbl(vbl);
    SnmpFreePdu(pdu);
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
    return ok;
}

// The count includes ".", ".." and the descriptor opendir itself holds, so only the difference
// between two calls means anything.
int OpenFdCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

} // namespace kxtest
