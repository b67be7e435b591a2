/*
 * Turns agent address text into socket addresses and back, compares such addresses, and keeps the
 * process-wide record of the last failure. Text is checked and split into host and port first,
 * then tried as a numeric address, and resolved as a name only if that does not apply. The parser
 * hands its error code and reason back to the caller and does not touch the failure record, so the
 * caller must store them there. The comparisons look at the address family first, so an
 * IPv4-mapped IPv6 address has to be unmapped before it can match its plain IPv4 form.
 */
#include "Types.h"
#include "kxwsnmp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace kxw {

namespace {
// Shared by all threads: the latest failure on any of them replaces the code. Relaxed order is
// enough because no other data is published through it; the text has its own mutex.
std::atomic<uint32_t> gTaskError{0};
std::mutex gTextMu;
std::string gTaskText;
} // namespace

// Clears the text so that an older failure's wording is not shown with this code. The constant
// result lets a caller fail with a single return statement.
uint32_t Fail(uint32_t code) {
    gTaskError.store(code, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(gTextMu);
    gTaskText.clear();
    return SNMPAPI_FAILURE;
}

uint32_t FailText(uint32_t code, std::string text) {
    gTaskError.store(code, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lk(gTextMu);
    gTaskText = std::move(text);
    return SNMPAPI_FAILURE;
}

uint32_t TaskError() { return gTaskError.load(std::memory_order_relaxed); }

std::string TaskErrorText() {
    std::lock_guard<std::mutex> lk(gTextMu);
    return gTaskText;
}

// Fallback wording for a code alone. A code without a case keeps its number, so 17 gives "Error
// 17".
std::string CodeText(uint32_t code) {
    switch (code) {
    case 0: return "No error";
    case SNMPAPI_TL_TIMEOUT: return "No answer from the agent (time-out)";
    case SNMPAPI_TL_UNDELIVERABLE: return "The request could not be sent";
    case SNMPAPI_ENTITY_INVALID: return "The agent address is neither an IPv4 nor an IPv6 address nor a host name";
    case SNMPAPI_ENTITY_UNKNOWN: return "The host name does not resolve";
    case KXSNMP_ERR_USM_UNKNOWN_USER: return "SNMPv3: the agent does not know this user";
    case KXSNMP_ERR_USM_WRONG_DIGEST: return "SNMPv3: wrong authentication passphrase or protocol";
    case KXSNMP_ERR_USM_NOT_IN_TIME_WINDOW: return "SNMPv3: not in the agent's time window";
    case KXSNMP_ERR_USM_UNSUPPORTED_LEVEL: return "SNMPv3: the user does not support this security level";
    case KXSNMP_ERR_USM_DECRYPTION_ERROR:
        return "SNMPv3: the agent could not decrypt (wrong privacy passphrase or protocol)";
    case KXSNMP_ERR_USM_UNKNOWN_ENGINE_ID: return "SNMPv3: the agent does not accept its own engine ID from us";
    case KXSNMP_ERR_USM_BAD_ANSWER: return "SNMPv3: the answer could not be authenticated or decrypted";
    case KXSNMP_ERR_USM_SETTINGS: return "SNMPv3: the user settings are incomplete or not supported";
    default: return "Error " + std::to_string(code);
    }
}

// The three exception syntaxes count as known too, although they carry no value.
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

// Syntaxes whose value is a length and a pointer to bytes. OID is left out because its pointer
// leads to sub-identifiers, not octets.
bool OctetSyntax(uint32_t s) {
    return s == SNMP_SYNTAX_OCTETS || s == SNMP_SYNTAX_BITS || s == SNMP_SYNTAX_IPADDR || s == SNMP_SYNTAX_OPAQUE ||
           s == SNMP_SYNTAX_NSAPADDR;
}

// Address and port must both match. A zero scope id matches any scope, since one side may not know
// its interface; scopes 2 and 3 each match 0 but not each other, so this is no equivalence to
// build a lookup key on.
bool SameAddress(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        auto &x = reinterpret_cast<const sockaddr_in &>(a);
        auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
    }
    if (a.ss_family == AF_INET6) {
        auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0 &&
               (x.sin6_scope_id == y.sin6_scope_id || !x.sin6_scope_id || !y.sin6_scope_id);
    }
    return false;
}

// Ignores the port and the IPv6 scope. Any family other than AF_INET is read as IPv6, so both
// arguments must hold one of these two.
bool SameHost(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(a).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in &>(b).sin_addr.s_addr;
    return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6 &>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

void Unmap(sockaddr_storage &a) {
    if (a.ss_family != AF_INET6) return;
    auto six = reinterpret_cast<const sockaddr_in6 &>(a);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return;
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    // The IPv4 address is the last 4 of the 16 bytes.
    std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, 4);
    a = {};
    std::memcpy(&a, &four, sizeof four);
}

std::string AddressText(const Address &a) {
    // Room for the longest address (45 characters), "%", an interface name (15) and the
    // terminating zero, which keeps the strcat calls below within bounds.
    char ip[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = "";
    uint16_t port = 0;
    if (a.family() == AF_INET6) {
        auto &six = reinterpret_cast<const sockaddr_in6 &>(a.ss);
        inet_ntop(AF_INET6, &six.sin6_addr, ip, INET6_ADDRSTRLEN);
        char ifname[IF_NAMESIZE] = "";
        // An index that no longer names an interface is left out, and the address is written
        // without a scope.
        if (six.sin6_scope_id && if_indextoname(six.sin6_scope_id, ifname)) {
            std::strcat(ip, "%");
            std::strcat(ip, ifname);
        }
        port = ntohs(six.sin6_port);
        if (!a.showPort) return ip;
        return "[" + std::string(ip) + "]:" + std::to_string(port);
    }
    auto &four = reinterpret_cast<const sockaddr_in &>(a.ss);
    inet_ntop(AF_INET, &four.sin_addr, ip, sizeof ip);
    port = ntohs(four.sin_port);
    std::string text = ip;
    if (a.showPort) text += ":" + std::to_string(port);
    return text;
}

namespace {

uint32_t Invalid(std::string *why, const std::string &text, const char *reason) {
    if (why) *why = "Bad agent address \"" + text + "\": " + reason;
    return SNMPAPI_ENTITY_INVALID;
}

} // namespace

// Returns 0 on success and an error code otherwise, the reverse of the API functions. out is
// written only on success, and why, which may be null, only on failure.
uint32_t ParseAddress(const char *text, Address &out, std::string *why) {
    if (!text || !*text) return Invalid(why, "", "empty");
    std::string s = text;
    if (s.size() > 1024) return Invalid(why, s.substr(0, 64) + "...", "too long");
    if (s.find_first_of(" \t\r\n") != std::string::npos) return Invalid(why, s, "contains white space");
    std::string host = s;
    std::string portText;
    bool bracketed = false;
    if (s[0] == '[') {
        // "[::1]:1161" has its bracket at index 4, giving host "::1" and port text "1161".
        size_t close = s.find(']');
        if (close == std::string::npos) return Invalid(why, s, "no closing ']'");
        host = s.substr(1, close - 1);
        std::string rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return Invalid(why, s, "text after ']' that is no \":port\"");
            portText = rest.substr(1);
            if (portText.empty()) return Invalid(why, s, "no port after ':'");
        }
        bracketed = true;
    } else if (std::count(s.begin(), s.end(), ':') == 1) {
        size_t colon = s.find(':');
        host = s.substr(0, colon);
        portText = s.substr(colon + 1);
        if (portText.empty()) return Invalid(why, s, "no port after ':'");
    }
    // More than one colon and no brackets: a bare IPv6 address, port 161.
    unsigned port = 161;
    if (!portText.empty()) {
        // At most five digits means stoul cannot overflow or throw. "70000" passes here and is
        // stopped by the range check.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return Invalid(why, s, "the port is not a number");
        port = static_cast<unsigned>(std::stoul(portText));
        if (port == 0 || port > 65535) return Invalid(why, s, "the port is not in 1..65535");
    }
    // Catches ":161" and "[]".
    if (host.empty()) return Invalid(why, s, "no host");
    bool v6 = bracketed || host.find(':') != std::string::npos;

    Address a;
    // An explicit ":161" is treated like no port and is not written back.
    a.showPort = !portText.empty() && port != 161;
    if (v6) {
        // getaddrinfo is used here because it also understands a scope such as "%eth0" and fills
        // in the scope id. AI_NUMERICHOST keeps it from asking a name server.
        addrinfo hints{};
        hints.ai_family = AF_INET6;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo *res = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
            return Invalid(why, s, "not a valid IPv6 address");
        std::memcpy(&a.ss, res->ai_addr, res->ai_addrlen);
        freeaddrinfo(res);
        // No service was given to the lookup, so the port must be set after the copy.
        reinterpret_cast<sockaddr_in6 &>(a.ss).sin6_port = htons(static_cast<uint16_t>(port));
        out = a;
        return 0;
    }
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &four.sin_addr) == 1) {
        std::memcpy(&a.ss, &four, sizeof four);
        out = a;
        return 0;
    }
    if (host.find_first_not_of("0123456789.") == std::string::npos) return Invalid(why, s, "not a valid IPv4 address");
    // A name: IPv4 first, as before; IPv6 only when it has no IPv4 address.
    for (int family : {AF_INET, AF_INET6}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo *res = nullptr;
        int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
        if (rc == 0 && res) {
            // Only the first address returned is used.
            std::memcpy(&a.ss, res->ai_addr, res->ai_addrlen);
            freeaddrinfo(res);
            if (family == AF_INET)
                reinterpret_cast<sockaddr_in &>(a.ss).sin_port = htons(static_cast<uint16_t>(port));
            else
                reinterpret_cast<sockaddr_in6 &>(a.ss).sin6_port = htons(static_cast<uint16_t>(port));
            out = a;
            return 0;
        }
        // Here the lookup itself failed, which says nothing about whether the name has an IPv4
        // address. Going on to IPv6 could pick the wrong family for a host that has both, so the
        // search ends; other errors let the next family be tried.
        if (rc == EAI_SYSTEM || rc == EAI_AGAIN || rc == EAI_MEMORY) {
            if (why) *why = "Cannot resolve host name \"" + host + "\": " + gai_strerror(rc);
            return SNMPAPI_ENTITY_UNKNOWN;
        }
    }
    if (why) *why = "Unknown host name \"" + host + "\": it does not resolve";
    return SNMPAPI_ENTITY_UNKNOWN;
}

} // namespace kxw
