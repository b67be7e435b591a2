// libkxwsnmp: a WinSNMP-style SNMP manager API on top of net-snmp.
//
// Every function returns 0 (SNMPAPI_FAILURE) on failure; the reason is then
// available from SnmpGetLastError(session) or SnmpGetLastError(0).
// Handles are small non-zero numbers; a zero, stale or foreign handle is an
// error (SNMPAPI_*_INVALID), never a crash.
//
// Threads: every function may be called from any thread. The library runs
// one I/O thread of its own (from the first SnmpStartup to the last
// SnmpCleanup) that reads the sockets, retransmits, times requests out,
// decodes what arrives and calls the sinks. SNMPv1 and SNMPv2c requests are
// encoded by the library itself and sent from the calling thread; SNMPv3
// requests are built on the I/O thread, which owns net-snmp's message
// processing and USM state. Of net-snmp the library uses the message parser
// and, for SNMPv3 only, its USM (key localisation, authentication,
// encryption, engine-ID discovery, time windows, and for SNMPv3 informs an
// engine of its own, see KxSnmpSetTrapUsers), always on the I/O thread,
// and a silent log handler that SnmpStartup installs when no handler is
// installed yet (so nothing reaches stderr). It never calls init_snmp, reads
// no net-snmp configuration, loads no MIB and writes no persistent file, so
// another library may use net-snmp's MIB parser in the same process,
// initialised before or after it.
//
// Versions: see KXSNMP_VERSION_1 for how an entity's SNMP version is
// chosen; a new installation speaks SNMPv1 as before.
//
// Host-driven mode: a single-threaded host may do the I/O thread's work on
// its own thread instead. After KxSnmpSetHostDriven(1) (before SnmpStartup,
// or after it, when the I/O thread hands over and ends) the library runs no
// I/O thread: the host watches KxSnmpHostFd() for readability in its own
// loop and calls KxSnmpHostDispatch() when it is readable. Each call does one
// non-blocking round of what the I/O thread does (reading, decoding,
// matching, retransmissions and time-outs, sinks), and the sinks are called
// from inside it, on the host's thread. The mode lasts until the last
// SnmpCleanup.
//
// The OID helpers (SnmpStrToOid, SnmpOidToStr, SnmpOidCopy, SnmpOidCompare,
// SnmpFreeDescriptor) need no SnmpStartup. Library storage is malloc'ed, so
// SnmpFreeDescriptor also releases OID storage another library filled with
// malloc.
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
// thread (in host-driven mode from inside KxSnmpHostDispatch), never while the caller is inside a library call on
// another thread holding library state; it must only hand the event over (for example post it to a GUI event loop) and
// must not block. Once SnmpClose(session) has returned, its sink is not called again. A session keeps at most 4096
// waiting messages; what arrives beyond that is dropped without a call.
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

// Error status of a response; 6 and above come from SNMPv2c and SNMPv3
// agents only.
enum {
    SNMP_ERROR_NOERROR = 0,
    SNMP_ERROR_TOOBIG = 1,
    SNMP_ERROR_NOSUCHNAME = 2,
    SNMP_ERROR_BADVALUE = 3,
    SNMP_ERROR_READONLY = 4,
    SNMP_ERROR_GENERR = 5,
    SNMP_ERROR_NOACCESS = 6,
    SNMP_ERROR_WRONGTYPE = 7,
    SNMP_ERROR_WRONGLENGTH = 8,
    SNMP_ERROR_WRONGENCODING = 9,
    SNMP_ERROR_WRONGVALUE = 10,
    SNMP_ERROR_NOCREATION = 11,
    SNMP_ERROR_INCONSISTENTVALUE = 12,
    SNMP_ERROR_RESOURCEUNAVAILABLE = 13,
    SNMP_ERROR_COMMITFAILED = 14,
    SNMP_ERROR_UNDOFAILED = 15,
    SNMP_ERROR_AUTHORIZATIONERROR = 16,
    SNMP_ERROR_NOTWRITABLE = 17,
    SNMP_ERROR_INCONSISTENTNAME = 18,
};

// SNMPv2c and SNMPv3 bindings may carry, in place of a value, one of the
// exception syntaxes of kxsmi.h (SNMP_SYNTAX_NOSUCHOBJECT,
// SNMP_SYNTAX_NOSUCHINSTANCE, SNMP_SYNTAX_ENDOFMIBVIEW); SnmpGetVb hands them
// out as that syntax with no value. An SNMPv1 agent answers the same cases
// with the error status SNMP_ERROR_NOSUCHNAME instead.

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
    // An SNMPv3 agent refused a request with a USM report (RFC 3414). These
    // reach the sink in place of SNMPAPI_TL_TIMEOUT, in wParam with the
    // request id in lParam, once the library has done what the protocol
    // allows to recover (engine-ID discovery and one resend after a time
    // synchronisation); a report is never turned into a time-out.
    KXSNMP_ERR_USM_UNKNOWN_USER = 200,       // usmStatsUnknownUserNames
    KXSNMP_ERR_USM_WRONG_DIGEST = 201,       // usmStatsWrongDigests: wrong authentication passphrase or protocol
    KXSNMP_ERR_USM_NOT_IN_TIME_WINDOW = 202, // usmStatsNotInTimeWindows, still after resynchronising
    KXSNMP_ERR_USM_UNSUPPORTED_LEVEL = 203,  // usmStatsUnsupportedSecLevels
    KXSNMP_ERR_USM_DECRYPTION_ERROR = 204,   // usmStatsDecryptionErrors: wrong privacy passphrase or protocol
    KXSNMP_ERR_USM_UNKNOWN_ENGINE_ID = 205,  // usmStatsUnknownEngineIDs, still after discovery
    // An answer came but could not be authenticated or decrypted with the
    // entity's keys (for instance a wrong privacy protocol at our side).
    KXSNMP_ERR_USM_BAD_ANSWER = 206,
    // The entity's SNMPv3 settings cannot be used: no user, a security level
    // that needs a protocol or passphrase not given, a passphrase shorter than
    // 8 characters, or a protocol net-snmp was built without. Returned at
    // once by KxSnmpSetEntityUsm or SnmpSendMsg.
    KXSNMP_ERR_USM_SETTINGS = 207,
};

// The SNMP version of an entity (KxSnmpSetEntityVersion). An entity made
// while the translate mode SNMPAPI_UNTRANSLATED_V2 is in force speaks
// SNMPv2c. Any other entity speaks the version of the translate mode in
// force when a request is sent to it (SNMPv1 under the default
// SNMPAPI_UNTRANSLATED_V1, SNMPv2c under SNMPAPI_UNTRANSLATED_V2) until
// KxSnmpSetEntityVersion gives it one of its own. SNMPv3 is chosen only
// through KxSnmpSetEntityVersion, with the user from KxSnmpSetEntityUsm.
enum {
    KXSNMP_VERSION_1 = 1,
    KXSNMP_VERSION_2C = 2,
    KXSNMP_VERSION_3 = 3,
};

// USM security levels (the values of RFC 3411's securityLevel).
enum {
    KXSNMP_NOAUTH_NOPRIV = 1,
    KXSNMP_AUTH_NOPRIV = 2,
    KXSNMP_AUTH_PRIV = 3,
};
// Authentication protocols (usmHMAC*AuthProtocol).
enum {
    KXSNMP_AUTH_NONE = 0,
    KXSNMP_AUTH_MD5 = 1,
    KXSNMP_AUTH_SHA = 2, // SHA-1
    KXSNMP_AUTH_SHA224 = 3,
    KXSNMP_AUTH_SHA256 = 4,
    KXSNMP_AUTH_SHA384 = 5,
    KXSNMP_AUTH_SHA512 = 6,
};
// Privacy protocols: DES (CBC-DES), AES-128 (CFB, RFC 3826) and the longer
// AES keys where net-snmp is built with them (KxSnmpHasProtocol tells).
enum {
    KXSNMP_PRIV_NONE = 0,
    KXSNMP_PRIV_DES = 1,
    KXSNMP_PRIV_AES128 = 2,
    KXSNMP_PRIV_AES192 = 3,
    KXSNMP_PRIV_AES256 = 4,
};

// An SNMPv3 user as the entity speaks it. The library copies the record; the
// passphrases are turned into keys localized to the agent's engine ID by
// net-snmp once the engine ID is discovered, are never logged, and are wiped
// from the library's memory when the entity is freed. The protocol and
// passphrase fields not needed by the level are ignored.
typedef struct KxSnmpUsm {
    const char *user;       // securityName, 1..32 bytes
    smiUINT32 level;        // KXSNMP_NOAUTH_NOPRIV .. KXSNMP_AUTH_PRIV
    smiUINT32 authProtocol; // KXSNMP_AUTH_*
    const char *authPassphrase;
    smiUINT32 privProtocol; // KXSNMP_PRIV_*
    const char *privPassphrase;
} KxSnmpUsm;

// Environment variable naming the UDP port SnmpRegister listens on for traps
// (default 162).
#define KXWSNMP_TRAP_PORT_ENV "KXWSNMP_TRAP_PORT"

// *nLevel is 2 (SNMPv1 and SNMPv2c, the highest WinSNMP level); SNMPv3 is
// offered beside the levels, through KxSnmpSetEntityVersion.
SNMPAPI_STATUS SnmpStartup(smiUINT32 *nMajorVersion, smiUINT32 *nMinorVersion, smiUINT32 *nLevel,
                           smiUINT32 *nTranslateMode, smiUINT32 *nRetransmitMode);
SNMPAPI_STATUS SnmpCleanup(void);
SNMPAPI_STATUS SnmpSetTranslateMode(smiUINT32 nTranslateMode);
// on 1 turns host-driven mode on (see the top of this file); 0 turns it off
// before SnmpStartup only (SNMPAPI_OPERATION_INVALID once it runs). Fails
// with SNMPAPI_OPERATION_INVALID from inside a sink.
SNMPAPI_STATUS KxSnmpSetHostDriven(smiUINT32 on);
// The fd to poll for readability in host-driven mode (an epoll fd over the
// library's sockets, wake-up and timer); -1 otherwise. It stays the same
// until the last SnmpCleanup, which closes it.
int KxSnmpHostFd(void);
// One non-blocking round; SNMPAPI_OPERATION_INVALID when not host-driven. A
// call while another thread's round runs, or from inside a sink, does
// nothing.
SNMPAPI_STATUS KxSnmpHostDispatch(void);
// The same round for a program with no loop of its own: first waits up to
// timeoutMs (negative: until there is something to do) for an answer, trap,
// retransmission or time-out. Saves the separate poll of KxSnmpHostFd().
// A close or clean-up on another thread ends the wait. While exactly one
// request is outstanding the wait is for its answer alone and may end
// after 2 ms with nothing done (a trap meanwhile waits for the next round):
// call it in a loop until the answer came.
SNMPAPI_STATUS KxSnmpHostWait(smiINT32 timeoutMs);
SNMPAPI_STATUS SnmpSetRetransmitMode(smiUINT32 nRetransmitMode);
SNMPAPI_STATUS SnmpGetLastError(HSNMP_SESSION session);
// The text of the last failure of the session (0: of the calling program's
// last failure) with what a user needs to act on it, for instance which
// trap port could not be bound on which address family and why, or which
// host name did not resolve. Written like SnmpEntityToStr (length with the
// terminating zero; SNMPAPI_OUTPUT_TRUNCATED when cut short). A failure
// with no text of its own gets a fixed text naming its code. Never contains
// a passphrase.
SNMPAPI_STATUS KxSnmpLastErrorText(HSNMP_SESSION session, smiUINT32 size, char *string);

HSNMP_SESSION SnmpOpen(const KxSnmpSink *sink, smiUINT32 wMsg);
SNMPAPI_STATUS SnmpClose(HSNMP_SESSION session);
// Turns trap reception of the session on (state SNMPAPI_ON) or off.
// srcEntity, dstEntity, context and notification may be 0/NULL: any agent,
// any trap. Otherwise only traps from srcEntity's address, with context's
// community, or whose snmpTrapOID.0 lies under notification arrive (a new
// call replaces the session's filter). The first registration opens the
// UDP trap port (162, or KXWSNMP_TRAP_PORT) on every local IPv4 and IPv6
// address; the last one turned off (or its session closed) closes it again.
// A host with no IPv6 is served on IPv4 alone.
// Failures: SNMPAPI_TL_IN_USE when the port is taken, SNMPAPI_TL_RESOURCE_ERROR
// when it cannot be opened otherwise (for instance 162 without privileges),
// SNMPAPI_TL_INVALID_PARAM when KXWSNMP_TRAP_PORT is no port number. The
// registration then has no effect, and KxSnmpLastErrorText(session) names
// the port, the address family and the reason (with the usual remedies:
// another port, net.ipv4.ip_unprivileged_port_start, cap_net_bind_service).
//
// SNMPv2c traps arrive as PDU type SNMP_PDU_TRAP with their own bindings.
// SNMPv1 traps arrive as PDU type SNMP_PDU_V1TRAP with the bindings of the
// same notification in SNMPv2 form: sysUpTime.0 (the time stamp),
// snmpTrapOID.0 (snmpTraps.<generic+1>, or <enterprise>.0.<specific>), the
// trap's own bindings, snmpTrapAddress.0 (the agent-addr field) and
// snmpTrapEnterprise.0. The trap's community is available through the
// context handle only, never as a binding. An SNMPv2c inform arrives as PDU
// type SNMP_PDU_INFORM with its bindings and is acknowledged by the library
// (a response with the same id and bindings goes back to its sender) as
// soon as it is read, whether or not a session's filter takes it. Requests
// sent to the trap port are ignored.
//
// SNMPv3 traps and informs arrive only from the users given to
// KxSnmpSetTrapUsers, authenticated (and decrypted) as the user's security
// level requires: as SNMP_PDU_TRAP or SNMP_PDU_INFORM with their bindings,
// the contextName (usually empty) as the context's text, and a source entity
// whose KxSnmpGetEntityVersion is KXSNMP_VERSION_3 and whose user
// KxSnmpGetEntityUser tells. Every received trap's source entity has the
// version the message came in (KXSNMP_VERSION_1, _2C or _3).
SNMPAPI_STATUS SnmpRegister(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity,
                            HSNMP_CONTEXT context, const smiOID *notification, smiUINT32 state);

// Entity text: a dotted IPv4 address or a host name, optionally ":port"; a
// bare IPv6 address ("::1", "fe80::1%eth0"); or "[IPv6 address]:port"
// (default port 161). A name is resolved at once, to IPv4 first and to IPv6
// when it has no IPv4 address. Both failures are immediate, never a wait:
// SNMPAPI_ENTITY_INVALID for text that is none of these, and
// SNMPAPI_ENTITY_UNKNOWN for a name that does not resolve, each with its
// text from KxSnmpLastErrorText. A new entity has 3 retries and a time-out
// of 1000 ms, and its version as told at KXSNMP_VERSION_1 above.
// SnmpEntityToStr writes the dotted IPv4 address or the IPv6 address, with
// ":port" ("[addr]:port" for IPv6) when the entity was made from text naming
// a port other than 161 (a received message's source is shown without its
// port); it returns the length written with the terminating zero, or fails
// with SNMPAPI_OUTPUT_TRUNCATED after writing what fits.
HSNMP_ENTITY SnmpStrToEntity(HSNMP_SESSION session, const char *string);
SNMPAPI_STATUS SnmpFreeEntity(HSNMP_ENTITY entity);
SNMPAPI_STATUS SnmpEntityToStr(HSNMP_ENTITY entity, smiUINT32 size, char *string);
// The UDP port of the entity's address (1..65535): for a received message's
// source, the port it was sent from, which SnmpEntityToStr leaves out. 0 on
// failure (SNMPAPI_ENTITY_INVALID).
SNMPAPI_STATUS KxSnmpGetEntityPort(HSNMP_ENTITY entity);
// Context = community string.
HSNMP_CONTEXT SnmpStrToContext(HSNMP_SESSION session, const smiOCTETS *string);
SNMPAPI_STATUS SnmpFreeContext(HSNMP_CONTEXT context);
// Retries and time-out are per destination entity: a request is sent
// 1 + retries times, each time waiting the time-out, then (retransmit mode
// on) the sink gets SNMPAPI_TL_TIMEOUT once. With retransmit mode off a
// request is sent once and no time-out is reported.
SNMPAPI_STATUS SnmpSetRetry(HSNMP_ENTITY entity, smiUINT32 nPolicyRetry);
// Time-out in milliseconds.
SNMPAPI_STATUS SnmpSetTimeout(HSNMP_ENTITY entity, smiTIMETICKS nPolicyTimeout);
// Gives the entity a version of its own (KXSNMP_VERSION_*), whatever the
// translate mode; SNMPAPI_MODE_INVALID for another value. An SNMPv3 entity
// also needs KxSnmpSetEntityUsm before a request is sent to it
// (KXSNMP_ERR_USM_SETTINGS otherwise).
SNMPAPI_STATUS KxSnmpSetEntityVersion(HSNMP_ENTITY entity, smiUINT32 version);
// The entity's version now (KXSNMP_VERSION_*), 0 on failure.
SNMPAPI_STATUS KxSnmpGetEntityVersion(HSNMP_ENTITY entity);
// Sets the SNMPv3 user of the entity (see KxSnmpUsm). Fails at once with
// KXSNMP_ERR_USM_SETTINGS for settings that cannot work (see that code);
// nothing is sent here: the agent's engine ID and time are discovered with
// the first request, inside the library, and kept for the entity's address.
SNMPAPI_STATUS KxSnmpSetEntityUsm(HSNMP_ENTITY entity, const KxSnmpUsm *usm);
// The SNMPv3 users whose notifications the trap port takes, in place of the
// ones given before (count 0: none, which is where the library starts; every
// SNMPv3 notification is then refused). Each record as for
// KxSnmpSetEntityUsm; a user name given twice or settings that cannot work
// fail with KXSNMP_ERR_USM_SETTINGS (KxSnmpLastErrorText(0) says which user
// and why, never a passphrase) and change nothing. The passphrases are
// turned into keys by net-snmp and wiped from the library's memory; the
// users last until replaced or the last SnmpCleanup.
//  - A TRAP is sent by its own engine: the user's keys are localized to the
//    msgAuthoritativeEngineID of each message as it arrives (the sender's
//    engine ID; nothing to configure per sender), and net-snmp checks the
//    digest, the sender's time window and the privacy.
//  - An INFORM is sent to the library's own SNMPv3 engine, which is made
//    for the run (a new random engine ID in RFC 3411 form, boots 1) when
//    users are first given. The sender discovers it and its time through
//    the usual USM reports, and the inform is acknowledged under the same
//    user and level.
// A message from another user, with a wrong digest, one that does not
// decrypt, one outside the time window, or one below the security level the
// user is configured for (a noAuthNoPriv trap from an authPriv user, say) is
// dropped, never delivered, and counted (KxSnmpGetTrapStats).
SNMPAPI_STATUS KxSnmpSetTrapUsers(const KxSnmpUsm *users, smiUINT32 count);
// SNMPv3 notifications at the trap port since the last SnmpCleanup: taken,
// and refused by reason. The reports that take an inform's sender through
// discovery and time synchronisation are not refusals.
typedef struct KxSnmpTrapStats {
    smiUINT32 accepted;
    smiUINT32 unknownUser;      // a user not given to KxSnmpSetTrapUsers
    smiUINT32 wrongDigest;      // wrong authentication passphrase or protocol
    smiUINT32 decryptionError;  // wrong privacy passphrase or protocol
    smiUINT32 unsupportedLevel; // below the user's security level
    smiUINT32 notInTimeWindow;
    smiUINT32 other; // malformed, an inform to another engine
    // The last refusal in one line ("SNMPv3 trap from 127.0.0.1:40000
    // refused: wrong digest (user bob)"), empty when none; no passphrase.
    char lastRefusal[256];
} KxSnmpTrapStats;
SNMPAPI_STATUS KxSnmpGetTrapStats(KxSnmpTrapStats *stats);
// The user and security level (KXSNMP_NOAUTH_NOPRIV ..) of the SNMPv3
// message an entity came from (SnmpRecvMsg's source): written like
// SnmpEntityToStr. For an entity of no SNMPv3 message: an empty text and
// level 0. level may be NULL.
SNMPAPI_STATUS KxSnmpGetEntityUser(HSNMP_ENTITY entity, smiUINT32 size, char *string, smiUINT32 *level);
// 1 when this build of net-snmp offers the protocol (KXSNMP_AUTH_* when
// privacy is 0, else KXSNMP_PRIV_*), 0 otherwise. Needs no SnmpStartup.
SNMPAPI_STATUS KxSnmpHasProtocol(smiUINT32 privacy, smiUINT32 protocol);

HSNMP_VBL SnmpCreateVbl(HSNMP_SESSION session, const smiOID *name, const smiVALUE *value);
SNMPAPI_STATUS SnmpFreeVbl(HSNMP_VBL vbl);
SNMPAPI_STATUS SnmpCountVbl(HSNMP_VBL vbl);
// Appends a binding (index 0) or replaces binding index (from 1); returns
// the binding's index. value NULL gives a NULL value.
SNMPAPI_STATUS SnmpSetVb(HSNMP_VBL vbl, smiUINT32 index, const smiOID *name, const smiVALUE *value);
// index counts from 1; name and value receive library-allocated storage that
// the caller releases with SnmpFreeDescriptor.
SNMPAPI_STATUS SnmpGetVb(HSNMP_VBL vbl, smiUINT32 index, smiOID *name, smiVALUE *value);
// As SnmpGetVb, but name and value point into the list's own storage:
// nothing is allocated and nothing is to be freed. They stay valid until the
// list is changed or freed. A program that reads every binding of every
// answer (a walk) saves a copy and a free of each.
SNMPAPI_STATUS KxSnmpViewVb(HSNMP_VBL vbl, smiUINT32 index, smiOID *name, smiVALUE *value);

HSNMP_PDU SnmpCreatePdu(HSNMP_SESSION session, smiINT PDU_type, smiINT32 request_id, smiINT error_status,
                        smiINT error_index, HSNMP_VBL varbindlist);
SNMPAPI_STATUS SnmpFreePdu(HSNMP_PDU pdu);
// Any out pointer may be NULL. The list handed out is a new handle the caller
// frees with SnmpFreeVbl.
SNMPAPI_STATUS SnmpGetPduData(HSNMP_PDU pdu, smiINT *PDU_type, smiINT32 *request_id, smiINT *error_status,
                              smiINT *error_index, HSNMP_VBL *varbindlist);
// Changes the fields given (NULL leaves a field as it is); the list is
// copied from the handle.
SNMPAPI_STATUS SnmpSetPduData(HSNMP_PDU pdu, const smiINT *PDU_type, const smiINT32 *request_id,
                              const smiINT *non_repeaters, const smiINT *max_repetitions, const HSNMP_VBL *varbindlist);

// Sends a GET, GETNEXT or SET (and GETBULK to an SNMPv2c or SNMPv3 entity)
// to dstEntity in the entity's version (see KXSNMP_VERSION_1), with
// context's text as the community (SNMPv1, SNMPv2c) or the contextName
// (SNMPv3, usually empty). A GETBULK is made as in WinSNMP: SnmpCreatePdu
// (or SnmpSetPduData) with SNMP_PDU_GETBULK, non-repeaters in the
// error_status slot and max-repetitions in the error_index slot; sent to an
// SNMPv1 entity it fails with SNMPAPI_PDU_INVALID. srcEntity may be 0. An
// answer is accepted only from
// the address and port the request went to, with the request's id; late or
// duplicate answers are dropped. Fails at once for bad handles, a PDU type
// that cannot be sent (SNMPAPI_PDU_INVALID) or a name that cannot be encoded
// (SNMPAPI_OID_INVALID); a failing transmission is reported to the sink
// (SNMPAPI_TL_UNDELIVERABLE).
SNMPAPI_STATUS SnmpSendMsg(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity, HSNMP_CONTEXT context,
                           HSNMP_PDU pdu);
// Takes the oldest waiting message of the session (SNMPAPI_NOOP when none
// waits). The handles handed out are new; the caller frees them
// (SnmpFreeEntity, SnmpFreeContext, SnmpFreePdu), or SnmpClose does.
SNMPAPI_STATUS SnmpRecvMsg(HSNMP_SESSION session, HSNMP_ENTITY *srcEntity, HSNMP_ENTITY *dstEntity,
                           HSNMP_CONTEXT *context, HSNMP_PDU *pdu);

// OID helpers. SnmpStrToOid allocates the sub-identifiers (release with
// SnmpFreeDescriptor(SNMP_SYNTAX_OID, ...)); it returns the count, 0 when the
// text is not a dotted OID.
SNMPAPI_STATUS SnmpStrToOid(const char *string, smiOID *dstOID);
// Returns the length written (terminating zero included), 0 when the text
// would not fit in size bytes (SNMPAPI_OUTPUT_TRUNCATED; string is then
// empty).
SNMPAPI_STATUS SnmpOidToStr(const smiOID *srcOID, smiUINT32 size, char *string);
SNMPAPI_STATUS SnmpOidCopy(const smiOID *srcOID, smiOID *dstOID);
// maxlen 0 compares whole OIDs; result < 0, 0, > 0 (-1, 0, 1).
SNMPAPI_STATUS SnmpOidCompare(const smiOID *xOID, const smiOID *yOID, smiUINT32 maxlen, smiINT *result);
// Releases storage the library allocated: descriptor points at the
// length-and-pointer part (smiOID or smiOCTETS) of an OID or value of that
// syntax (OID 6; octets 4, 0x40, 0x44, 0x45). Length and pointer are zeroed.
SNMPAPI_STATUS SnmpFreeDescriptor(smiUINT32 syntax, void *descriptor);

#ifdef __cplusplus
}
#endif
