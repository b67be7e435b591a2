#include "Types.h"
#include "kxwsnmp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <string>

namespace kxw {

namespace {
std::atomic<uint32_t> gTaskError{0};
}

uint32_t Fail(uint32_t code) {
    gTaskError.store(code, std::memory_order_relaxed);
    return SNMPAPI_FAILURE;
}

uint32_t TaskError() { return gTaskError.load(std::memory_order_relaxed); }

bool KnownSyntax(uint32_t s) {
    switch (s) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_BITS:
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_NULL:
    case SNMP_SYNTAX_OID:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR:
    case SNMP_SYNTAX_CNTR64:
    case SNMP_SYNTAX_UINT32:
    case SNMP_SYNTAX_NOSUCHOBJECT:
    case SNMP_SYNTAX_NOSUCHINSTANCE:
    case SNMP_SYNTAX_ENDOFMIBVIEW: return true;
    default: return false;
    }
}

bool OctetSyntax(uint32_t s) {
    return s == SNMP_SYNTAX_OCTETS || s == SNMP_SYNTAX_BITS || s == SNMP_SYNTAX_IPADDR || s == SNMP_SYNTAX_OPAQUE ||
           s == SNMP_SYNTAX_NSAPADDR;
}

std::string AddressText(const Address &a) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin.sin_addr, ip, sizeof ip);
    std::string text = ip;
    if (a.showPort) text += ":" + std::to_string(ntohs(a.sin.sin_port));
    return text;
}

uint32_t ParseAddress(const char *text, Address &out) {
    if (!text || !*text) return SNMPAPI_ENTITY_INVALID;
    std::string s = text;
    std::string host = s;
    unsigned port = 161;
    bool explicitPort = false;
    size_t colon = s.rfind(':');
    if (colon != std::string::npos) {
        host = s.substr(0, colon);
        std::string p = s.substr(colon + 1);
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos)
            return SNMPAPI_ENTITY_INVALID;
        port = static_cast<unsigned>(std::stoul(p));
        if (port == 0 || port > 65535) return SNMPAPI_ENTITY_INVALID;
        explicitPort = true;
    }
    if (host.empty() || host.find_first_of(" \t\r\n:") != std::string::npos) return SNMPAPI_ENTITY_INVALID;

    Address a;
    a.sin.sin_family = AF_INET;
    a.sin.sin_port = htons(static_cast<uint16_t>(port));
    a.showPort = explicitPort && port != 161;
    if (inet_pton(AF_INET, host.c_str(), &a.sin.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *res = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return SNMPAPI_ENTITY_UNKNOWN;
        a.sin.sin_addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    }
    out = a;
    return 0;
}

} // namespace kxw
