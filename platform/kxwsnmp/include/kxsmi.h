// Basic SMI records shared by every library of the tool set: object
// identifiers, octet strings and typed values, laid out the way the
// WinSNMP-style API hands them across.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t smiUINT32;
typedef int32_t smiINT32;
typedef int32_t smiINT;
typedef uint8_t smiBYTE;
typedef smiUINT32 smiTIMETICKS;

typedef struct smiOID {
    smiUINT32 len;  // number of sub-identifiers
    smiUINT32 *ptr; // that many sub-identifiers
} smiOID;

typedef struct smiOCTETS {
    smiUINT32 len;
    smiBYTE *ptr;
} smiOCTETS;

typedef struct smiCNTR64 {
    smiUINT32 hipart;
    smiUINT32 lopart;
} smiCNTR64;

typedef struct smiVALUE {
    smiUINT32 syntax;
    union {
        smiINT32 sNumber;
        smiUINT32 uNumber;
        smiCNTR64 hNumber;
        smiOCTETS string;
        smiOID oid;
        smiBYTE empty;
    } value;
} smiVALUE;

// Syntax codes.
enum {
    SNMP_SYNTAX_INT = 0x02,
    SNMP_SYNTAX_INT32 = 0x02,
    SNMP_SYNTAX_BITS = 0x03,
    SNMP_SYNTAX_OCTETS = 0x04,
    SNMP_SYNTAX_NULL = 0x05,
    SNMP_SYNTAX_OID = 0x06,
    SNMP_SYNTAX_IPADDR = 0x40,
    SNMP_SYNTAX_CNTR32 = 0x41,
    SNMP_SYNTAX_GAUGE32 = 0x42,
    SNMP_SYNTAX_TIMETICKS = 0x43,
    SNMP_SYNTAX_OPAQUE = 0x44,
    SNMP_SYNTAX_NSAPADDR = 0x45,
    SNMP_SYNTAX_CNTR64 = 0x46,
    SNMP_SYNTAX_UINT32 = 0x47,
    SNMP_SYNTAX_NOSUCHOBJECT = 0x80,
    SNMP_SYNTAX_NOSUCHINSTANCE = 0x81,
    SNMP_SYNTAX_ENDOFMIBVIEW = 0x82,
};

// The most sub-identifiers an OID may carry on the wire.
#define MAXOBJIDSIZE 128

#ifdef __cplusplus
}
#endif
