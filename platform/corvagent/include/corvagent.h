// libcorvagent: the client library of the Corvane SNMP Agent framework.
// Talks to the running agent corvagentd over its Unix control socket, found
// through the environment variable CORVAGENT_SOCKET or CORVAGENT_DEFAULT_SOCKET.
//
// Every operation returns 0 on failure (CvaGetVersionInfo: anything but 1);
// CvaGetLastError / CvaGetErrorText then tell why. Handles are opaque 32-bit
// numbers.
#pragma once

#include "kxsmi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CORVAGENT_SOCKET_ENV "CORVAGENT_SOCKET"
#define CORVAGENT_DEFAULT_SOCKET "/run/corvagent/control.sock"

typedef smiUINT32 CVA_HANDLE;

// Instance state word that enables a table-entry instance.
#define CVA_INSTANCE_ENABLED 8u

typedef struct CvaVersionInfo {
    uint32_t size; // 428, set by the caller
    int32_t major;
    int32_t minor;
    int32_t build;
    char frameworkText[84]; // what the framework implements, in words
    int32_t ianaNumber;
    char vendorName[80];
    char vendorOid[80];
    char vendorWeb[80];
    char vendorMail[84];
} CvaVersionInfo;

typedef struct CvaClientInfo {
    uint32_t size; // 424, set by the caller
    uint32_t handle;
    uint32_t id;
    uint32_t processHandle;
    uint32_t processId;
    uint32_t threadHandle;
    uint32_t threadId;
    uint32_t registrationTime; // seconds since 1970, 32-bit
    uint32_t flags;
    char name[127];
    char fileName[261];
} CvaClientInfo;

typedef struct CvaEntryInstanceInfo {
    uint32_t size; // 1056, set by the caller
    uint32_t instanceHandle;
    uint32_t clientHandle;
    uint32_t creationTime; // seconds since 1970, 32-bit
    uint32_t state;
    uint32_t leafCount;
    uint32_t entryOidLen;
    uint32_t entryOid[128];
    uint32_t indexOidLen;
    uint32_t indexOid[128];
} CvaEntryInstanceInfo;

// Error codes of CvaGetLastError (0 = no error).
enum {
    CVA_OK = 0,
    CVA_ERR_NOT_INITIALIZED = 1,
    CVA_ERR_NO_AGENT = 2, // no agent is running at the socket path
    CVA_ERR_CONNECTION_LOST = 3,
    CVA_ERR_BAD_HANDLE = 4,
    CVA_ERR_BAD_ARGUMENT = 5,
    CVA_ERR_NO_SUCH_TABLE_ENTRY = 6,
    CVA_ERR_NO_SUCH_INSTANCE = 7,
    CVA_ERR_INSTANCE_EXISTS = 8,
    CVA_ERR_NO_SUCH_OBJECT = 9,
    CVA_ERR_WRONG_TYPE = 10,
    CVA_ERR_NOT_WRITABLE = 11,
    CVA_ERR_BUFFER_TOO_SMALL = 12,
    CVA_ERR_PROTOCOL = 13,
    CVA_ERR_OUT_OF_MEMORY = 14,
    CVA_ERR_AGENT_REFUSED = 15,
    CVA_ERR_STORAGE = 16,
    CVA_ERR_VERSION_MISMATCH = 17, // the library and the agent speak different control protocols
    CVA_ERR_INTERNAL = 18,         // an unexpected failure inside the library
};

/* 10 */ smiUINT32 CvaInitialize(void);
/* 11 */ smiUINT32 CvaCleanup(void);
/* 20 */ CVA_HANDLE CvaConnect(const char *clientName, smiUINT32 reserved1, smiUINT32 reserved2, smiUINT32 reserved3);
/* 21 */ smiUINT32 CvaDisconnect(CVA_HANDLE agent);
/* 97 */ smiUINT32 CvaGetVersionInfo(CvaVersionInfo *info);
/* 99 */ smiINT32 CvaGetLastError(void);
/* 100 */ const char *CvaGetErrorText(smiINT32 code, char *buffer, smiUINT32 size);
/* 63 */ smiUINT32 CvaEnumModules(CVA_HANDLE agent, smiUINT32 index, char *name, smiUINT32 nameSize,
                                  smiINT32 *moduleHandle);
/* 60 */ smiUINT32 CvaEnumClients(CVA_HANDLE agent, smiUINT32 index, CvaClientInfo *info);
/* 62 */ smiUINT32 CvaEnumEntryInstances(CVA_HANDLE agent, smiUINT32 index, CVA_HANDLE entry,
                                         CvaEntryInstanceInfo *info);
/* 42 */ CVA_HANDLE CvaFindTableEntry(CVA_HANDLE agent, const smiOID *entryOid);
/* 43 */ CVA_HANDLE CvaFindEntryInstance(CVA_HANDLE agent, CVA_HANDLE entry, const smiOID *instanceOid);
/* 50 */ CVA_HANDLE CvaAddEntryInstance(CVA_HANDLE agent, smiUINT32 reserved1, smiUINT32 reserved2,
                                        const smiOID *entryOid, const smiOID *instanceOid, CVA_HANDLE *instance);
/* 52 */ smiUINT32 CvaSetEntryInstanceState(CVA_HANDLE agent, smiUINT32 reserved, CVA_HANDLE entry, CVA_HANDLE instance,
                                            smiUINT32 state);
/* 51 */ smiUINT32 CvaRemoveEntryInstance(CVA_HANDLE agent, smiUINT32 reserved, CVA_HANDLE entry, CVA_HANDLE instance);
/* 40 */ CVA_HANDLE CvaGetDataHandle(CVA_HANDLE agent, smiUINT32 reserved, const smiOID *oid);
/* 48 */ smiUINT32 CvaGetData(CVA_HANDLE agent, CVA_HANDLE data, smiOID *oid, smiVALUE *value);
/* 44 */ smiUINT32 CvaSetData(CVA_HANDLE agent, smiUINT32 reserved, CVA_HANDLE data, const smiVALUE *value);
/* 98 */ smiUINT32 CvaFreeDescriptor(smiUINT32 syntax, void *descriptor);

// Sends a notification that a module the agent has loaded defines (its
// NOTIFICATION-TYPE OID), with `count` bindings (oids[i] = values[i]),
// usually the objects its OBJECTS clause names. The agent puts sysUpTime.0
// and snmpTrapOID.0 in front and sends it to every target of its `notify`
// lines (traps go once; informs are sent again until acknowledged or their
// tries are used up). Returns 1 when at least one target took it, 0 when
// none did: CVA_ERR_NO_SUCH_OBJECT for an OID that is no notification of a
// loaded module, CVA_ERR_AGENT_REFUSED when the agent has no target, and
// the usual errors of a request.
smiUINT32 CvaSendNotification(CVA_HANDLE agent, const smiOID *notification, smiUINT32 count, const smiOID *oids,
                              const smiVALUE *values);

#ifdef __cplusplus
}
static_assert(sizeof(CvaVersionInfo) == 428, "CvaVersionInfo layout");
static_assert(sizeof(CvaClientInfo) == 424, "CvaClientInfo layout");
static_assert(sizeof(CvaEntryInstanceInfo) == 1056, "CvaEntryInstanceInfo layout");
#endif
