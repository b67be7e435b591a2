// libkxwsnmp: a WinSNMP-style SNMP manager API on top of net-snmp.
//
// Every function returns 0 (SNMPAPI_FAILURE) on failure; the reason is then
// available from SnmpGetLastError(session) or SnmpGetLastError(0).
// Handles are small non-zero numbers; a zero, stale or foreign handle is an
// error (SNMPAPI_*_INVALID), never a crash.
#pragma once

#include "kxsmi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef smiUINT32 SNMPAPI_STATUS;
typedef smiUINT32 HSNMP_SESSION;
typedef smiUINT32 HSNMP_ENTITY;
typedef smiUINT32 HSNMP_CONTEXT;
typedef smiUINT32 HSNMP_PDU;
typedef smiUINT32 HSNMP_VBL;

#define SNMPAPI_FAILURE 0u
#define SNMPAPI_SUCCESS 1u

// Where a session's notifications go. The library copies this record in
// SnmpOpen and calls post(ctx, msg, wParam, lParam) once for every response,
// trap or request error of the session: wParam is 0 when a message waits in
// the session's queue (fetch it with SnmpRecvMsg), otherwise the error code
// (SNMPAPI_TL_TIMEOUT after the last retransmission); lParam is the request
// id the error belongs to, or 0. post() is called from the library's own I/O
// thread, never while the caller is inside a library call on another thread
// holding library state; it must only hand the event over (for example post
// it to a GUI event loop) and must not block.
typedef struct KxSnmpSink {
    void (*post)(void *ctx, smiUINT32 msg, smiUINT32 wParam, smiUINT32 lParam);
    void *ctx;
} KxSnmpSink;

// SnmpStartup level, translate and retransmit modes.
enum {
    SNMPAPI_TRANSLATED = 0,
    SNMPAPI_UNTRANSLATED_V1 = 1,
    SNMPAPI_UNTRANSLATED_V2 = 2,
};
enum { SNMPAPI_OFF = 0, SNMPAPI_ON = 1 };

// PDU types.
enum {
    SNMP_PDU_GET = 0xA0,
    SNMP_PDU_GETNEXT = 0xA1,
    SNMP_PDU_RESPONSE = 0xA2,
    SNMP_PDU_SET = 0xA3,
    SNMP_PDU_V1TRAP = 0xA4,
    SNMP_PDU_GETBULK = 0xA5,
    SNMP_PDU_INFORM = 0xA6,
    SNMP_PDU_TRAP = 0xA7,
};

// Error status of a response.
enum {
    SNMP_ERROR_NOERROR = 0,
    SNMP_ERROR_TOOBIG = 1,
    SNMP_ERROR_NOSUCHNAME = 2,
    SNMP_ERROR_BADVALUE = 3,
    SNMP_ERROR_READONLY = 4,
    SNMP_ERROR_GENERR = 5,
};

// Error codes returned by SnmpGetLastError.
enum {
    SNMPAPI_ALLOC_ERROR = 2,
    SNMPAPI_CONTEXT_INVALID = 3,
    SNMPAPI_CONTEXT_UNKNOWN = 4,
    SNMPAPI_ENTITY_INVALID = 5,
    SNMPAPI_ENTITY_UNKNOWN = 6,
    SNMPAPI_INDEX_INVALID = 7,
    SNMPAPI_NOOP = 8,
    SNMPAPI_OID_INVALID = 9,
    SNMPAPI_OPERATION_INVALID = 10,
    SNMPAPI_OUTPUT_TRUNCATED = 11,
    SNMPAPI_PDU_INVALID = 12,
    SNMPAPI_SESSION_INVALID = 13,
    SNMPAPI_SYNTAX_INVALID = 14,
    SNMPAPI_VBL_INVALID = 15,
    SNMPAPI_MODE_INVALID = 16,
    SNMPAPI_SIZE_INVALID = 17,
    SNMPAPI_NOT_INITIALIZED = 18,
    SNMPAPI_MESSAGE_INVALID = 19,
    SNMPAPI_HWND_INVALID = 20,
    SNMPAPI_OTHER_ERROR = 99,
    SNMPAPI_TL_NOT_INITIALIZED = 100,
    SNMPAPI_TL_NOT_SUPPORTED = 101,
    SNMPAPI_TL_NOT_AVAILABLE = 102,
    SNMPAPI_TL_RESOURCE_ERROR = 103,
    SNMPAPI_TL_UNDELIVERABLE = 104,
    SNMPAPI_TL_SRC_INVALID = 105,
    SNMPAPI_TL_INVALID_PARAM = 106,
    SNMPAPI_TL_IN_USE = 107,
    SNMPAPI_TL_TIMEOUT = 108,
    SNMPAPI_TL_PDU_TOO_BIG = 109,
    SNMPAPI_TL_OTHER = 199,
};

// Environment variable naming the UDP port SnmpRegister listens on for traps
// (default 162).
#define KXWSNMP_TRAP_PORT_ENV "KXWSNMP_TRAP_PORT"

SNMPAPI_STATUS SnmpStartup(smiUINT32 *nMajorVersion, smiUINT32 *nMinorVersion,
                           smiUINT32 *nLevel, smiUINT32 *nTranslateMode,
                           smiUINT32 *nRetransmitMode);
SNMPAPI_STATUS SnmpCleanup(void);
SNMPAPI_STATUS SnmpSetTranslateMode(smiUINT32 nTranslateMode);
SNMPAPI_STATUS SnmpSetRetransmitMode(smiUINT32 nRetransmitMode);
SNMPAPI_STATUS SnmpGetLastError(HSNMP_SESSION session);

HSNMP_SESSION SnmpOpen(const KxSnmpSink *sink, smiUINT32 wMsg);
SNMPAPI_STATUS SnmpClose(HSNMP_SESSION session);
// Turns trap reception of the session on (state SNMPAPI_ON) or off.
// srcEntity, dstEntity, context and notification may be 0/NULL: any agent,
// any trap.
SNMPAPI_STATUS SnmpRegister(HSNMP_SESSION session, HSNMP_ENTITY srcEntity,
                            HSNMP_ENTITY dstEntity, HSNMP_CONTEXT context,
                            const smiOID *notification, smiUINT32 state);

// Entity text: dotted IPv4 address or host name, optionally ":port"
// (default 161).
HSNMP_ENTITY SnmpStrToEntity(HSNMP_SESSION session, const char *string);
SNMPAPI_STATUS SnmpFreeEntity(HSNMP_ENTITY entity);
SNMPAPI_STATUS SnmpEntityToStr(HSNMP_ENTITY entity, smiUINT32 size, char *string);
// Context = community string.
HSNMP_CONTEXT SnmpStrToContext(HSNMP_SESSION session, const smiOCTETS *string);
SNMPAPI_STATUS SnmpFreeContext(HSNMP_CONTEXT context);
SNMPAPI_STATUS SnmpSetRetry(HSNMP_ENTITY entity, smiUINT32 nPolicyRetry);
// Time-out in milliseconds.
SNMPAPI_STATUS SnmpSetTimeout(HSNMP_ENTITY entity, smiTIMETICKS nPolicyTimeout);

HSNMP_VBL SnmpCreateVbl(HSNMP_SESSION session, const smiOID *name, const smiVALUE *value);
SNMPAPI_STATUS SnmpFreeVbl(HSNMP_VBL vbl);
SNMPAPI_STATUS SnmpCountVbl(HSNMP_VBL vbl);
// index counts from 1; name and value receive library-allocated storage that
// the caller releases with SnmpFreeDescriptor.
SNMPAPI_STATUS SnmpGetVb(HSNMP_VBL vbl, smiUINT32 index, smiOID *name, smiVALUE *value);

HSNMP_PDU SnmpCreatePdu(HSNMP_SESSION session, smiINT PDU_type, smiINT32 request_id,
                        smiINT error_status, smiINT error_index, HSNMP_VBL varbindlist);
SNMPAPI_STATUS SnmpFreePdu(HSNMP_PDU pdu);
// Any out pointer may be NULL. The list handed out is a new handle the caller
// frees with SnmpFreeVbl.
SNMPAPI_STATUS SnmpGetPduData(HSNMP_PDU pdu, smiINT *PDU_type, smiINT32 *request_id,
                              smiINT *error_status, smiINT *error_index,
                              HSNMP_VBL *varbindlist);

SNMPAPI_STATUS SnmpSendMsg(HSNMP_SESSION session, HSNMP_ENTITY srcEntity,
                           HSNMP_ENTITY dstEntity, HSNMP_CONTEXT context, HSNMP_PDU pdu);
// Takes the oldest waiting message of the session. The handles handed out
// are new; the caller frees them (SnmpFreeEntity, SnmpFreeContext,
// SnmpFreePdu).
SNMPAPI_STATUS SnmpRecvMsg(HSNMP_SESSION session, HSNMP_ENTITY *srcEntity,
                           HSNMP_ENTITY *dstEntity, HSNMP_CONTEXT *context, HSNMP_PDU *pdu);

// OID helpers. SnmpStrToOid allocates the sub-identifiers (release with
// SnmpFreeDescriptor(SNMP_SYNTAX_OID, ...)); it returns the count, 0 when the
// text is not a dotted OID.
SNMPAPI_STATUS SnmpStrToOid(const char *string, smiOID *dstOID);
// Returns the length written, 0 when the text would not fit in size bytes
// (terminating zero included).
SNMPAPI_STATUS SnmpOidToStr(const smiOID *srcOID, smiUINT32 size, char *string);
SNMPAPI_STATUS SnmpOidCopy(const smiOID *srcOID, smiOID *dstOID);
// maxlen 0 compares whole OIDs; result < 0, 0, > 0 (-1, 0, 1).
SNMPAPI_STATUS SnmpOidCompare(const smiOID *xOID, const smiOID *yOID, smiUINT32 maxlen,
                              smiINT *result);
// Releases storage the library allocated: descriptor points at the
// length-and-pointer part (smiOID or smiOCTETS) of an OID or value of that
// syntax (OID 6; octets 4, 0x40, 0x44, 0x45). Length and pointer are zeroed.
SNMPAPI_STATUS SnmpFreeDescriptor(smiUINT32 syntax, void *descriptor);

#ifdef __cplusplus
}
#endif
