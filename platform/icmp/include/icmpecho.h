// libicmpecho: ICMP echo requests on Linux ICMP sockets, in the shape of the
// classic IcmpCreateFile / IcmpSendEcho / IcmpCloseHandle service.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void *ICMP_HANDLE;
#define ICMP_INVALID_HANDLE ((ICMP_HANDLE)0)

#define IP_FLAG_DF 0x2

typedef struct IP_OPTION_INFORMATION {
    uint8_t Ttl;
    uint8_t Tos;
    uint8_t Flags; // IP_FLAG_DF: don't fragment
    uint8_t OptionsSize;
    uint8_t *OptionsData;
} IP_OPTION_INFORMATION;

typedef struct ICMP_ECHO_REPLY {
    uint32_t Address;       // replying host, network byte order
    uint32_t Status;        // IP_SUCCESS or an error code
    uint32_t RoundTripTime; // milliseconds
    uint16_t DataSize;      // bytes of echoed data
    uint16_t Reserved;
    void *Data;                    // the echoed data (inside the reply buffer)
    IP_OPTION_INFORMATION Options; // Options.Ttl is the reply's TTL
} ICMP_ECHO_REPLY;

enum {
    IP_SUCCESS = 0,
    IP_BUF_TOO_SMALL = 11001,
    IP_DEST_NET_UNREACHABLE = 11002,
    IP_DEST_HOST_UNREACHABLE = 11003,
    IP_DEST_PROT_UNREACHABLE = 11004,
    IP_DEST_PORT_UNREACHABLE = 11005,
    IP_NO_RESOURCES = 11006,
    IP_BAD_OPTION = 11007,
    IP_HW_ERROR = 11008,
    IP_PACKET_TOO_BIG = 11009,
    IP_REQ_TIMED_OUT = 11010,
    IP_BAD_REQ = 11011,
    IP_BAD_ROUTE = 11012,
    IP_TTL_EXPIRED_TRANSIT = 11013,
    IP_TTL_EXPIRED_REASSEM = 11014,
    IP_PARAM_PROBLEM = 11015,
    IP_SOURCE_QUENCH = 11016,
    IP_OPTION_TOO_BIG = 11017,
    IP_BAD_DESTINATION = 11018,
    IP_GENERAL_FAILURE = 11050,
    IP_PENDING = 11255, // an asynchronous echo still waits for its answer
};

// Failures that are not IP_* statuses, as Windows-style system error numbers.
enum {
    ICMP_ERROR_INVALID_HANDLE = 6,
    ICMP_ERROR_INVALID_PARAMETER = 87,
    ICMP_ERROR_BUSY = 170, // the handle already has an echo in flight
};

// No exception leaves these functions: running out of memory fails with
// IP_NO_RESOURCES, any other internal fault with IP_GENERAL_FAILURE.

// ICMP_INVALID_HANDLE when no ICMP socket may be opened (errno tells why).
ICMP_HANDLE IcmpCreateFile(void);
int IcmpCloseHandle(ICMP_HANDLE handle);
// Sends one echo request to destination (network byte order) and waits up
// to timeoutMs for its reply. Returns the number of replies in replyBuffer
// (0 or 1); on 0, IcmpLastError() gives the IP_* code. Only a reply from
// destination with this request's identifier and sequence counts; an ICMP
// error quoting this request (unreachable, fragmentation needed, TTL expired)
// ends the wait with its code, and the record then names the reporting host.
// replySize must hold the record, requestSize bytes and 8 more.
uint32_t IcmpSendEcho(ICMP_HANDLE handle, uint32_t destination, const void *requestData, uint16_t requestSize,
                      const IP_OPTION_INFORMATION *options, void *replyBuffer, uint32_t replySize, uint32_t timeoutMs);
uint32_t IcmpLastError(void); // kept per thread, like errno

// Asynchronous echo, for a host with an event loop of its own and no
// thread to spare. While an asynchronous echo is in flight on a handle, any
// other echo on it fails with ICMP_ERROR_BUSY, and so does an asynchronous
// one while a blocking one waits (blocking echoes from several threads take
// turns, as before).
//
// IcmpSendEchoAsync sends the request and returns at once: 1 when it is on
// its way, 0 when it failed at once (the codes of IcmpSendEcho; nothing is
// then in flight). The host watches IcmpEchoFd(handle) for readability and
// calls IcmpEchoDispatch when it is readable. Each call does one
// non-blocking round: it reads what arrived and checks the time-out.
uint32_t IcmpSendEchoAsync(ICMP_HANDLE handle, uint32_t destination, const void *requestData, uint16_t requestSize,
                           const IP_OPTION_INFORMATION *options, uint32_t timeoutMs);
// A descriptor that polls readable when the echo in flight has an answer or
// has run out of time; it stays the same for the handle's life and is closed
// by IcmpCloseHandle. -1 for a handle that is not open.
int IcmpEchoFd(ICMP_HANDLE handle);
// Returns 1 when the echo ended with a reply, stored in replyBuffer as
// IcmpSendEcho stores it. Returns 0 with IcmpLastError() == IP_PENDING while
// it is still waiting (nothing is written). Any other 0 has ended the echo:
// the code IcmpSendEcho would have given, ICMP_ERROR_INVALID_PARAMETER when
// nothing was in flight or no buffer was given, IP_BUF_TOO_SMALL for a
// buffer smaller than IcmpSendEcho asks for.
uint32_t IcmpEchoDispatch(ICMP_HANDLE handle, void *replyBuffer, uint32_t replySize);
// Abandons the echo in flight, if any; 0 for a handle that is not open.
int IcmpCancelEcho(ICMP_HANDLE handle);

// SOCK_DGRAM or SOCK_RAW: which kind of ICMP socket the handle uses; -1 for
// a handle that is not open.
int IcmpSocketType(ICMP_HANDLE handle);

#ifdef __cplusplus
}
#endif
