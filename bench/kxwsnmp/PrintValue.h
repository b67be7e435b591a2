// How the benchmark walkers print a value: as the net-snmp tools print it
// with -Oq, numbers in decimal, strings as text or else in hex, names
// dotted, so that both sides of a benchmark format what they print.
#pragma once

#include "kxwsnmp.h"

#include <cctype>
#include <charconv>
#include <string>

// Appends " VALUE\n" to the line.
inline void AppendValue(const smiVALUE &v, std::string &line) {
    char buf[1500];
    line += ' ';
    switch (v.syntax) {
    case SNMP_SYNTAX_INT: line.append(buf, std::to_chars(buf, buf + 16, v.value.sNumber).ptr); break;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: line.append(buf, std::to_chars(buf, buf + 16, v.value.uNumber).ptr); break;
    case SNMP_SYNTAX_CNTR64: {
        const unsigned long long n =
            (static_cast<unsigned long long>(v.value.hNumber.hipart) << 32) | v.value.hNumber.lopart;
        line.append(buf, std::to_chars(buf, buf + 24, n).ptr);
        break;
    }
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_BITS:
    case SNMP_SYNTAX_NSAPADDR: {
        // As text when every byte prints, else in hex, as the tool decides.
        const smiBYTE *p = v.value.string.ptr;
        const smiUINT32 n = v.value.string.len;
        bool text = true;
        for (smiUINT32 i = 0; i < n && text; ++i) text = std::isprint(p[i]) || std::isspace(p[i]);
        if (text) {
            line.append(reinterpret_cast<const char *>(p), n);
            break;
        }
        static const char digits[] = "0123456789ABCDEF";
        for (smiUINT32 i = 0; i < n; ++i) {
            if (i) line += ' ';
            line += digits[p[i] >> 4];
            line += digits[p[i] & 15];
        }
        break;
    }
    case SNMP_SYNTAX_IPADDR:
        for (smiUINT32 i = 0; i < v.value.string.len; ++i) {
            if (i) line += '.';
            line.append(buf, std::to_chars(buf, buf + 4, unsigned(v.value.string.ptr[i])).ptr);
        }
        break;
    case SNMP_SYNTAX_OID:
        if (smiUINT32 len = SnmpOidToStr(&v.value.oid, sizeof buf, buf)) line.append(buf, len - 1);
        break;
    default: break;
    }
    line += '\n';
}
