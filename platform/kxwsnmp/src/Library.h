// The library's shared state: every record behind a handle, the sessions'
// queues and sockets, and the outstanding requests. One mutex guards it all;
// the API functions (kxwsnmp.cpp) and the I/O thread (IoThread.cpp) both work
// under it.
#pragma once

#include "Types.h"
#include "kxwsnmp.h"

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kxw {

using Clock = std::chrono::steady_clock;

// Messages a session keeps for the caller; beyond this the newest are
// dropped so that an application that never reads cannot exhaust memory.
constexpr size_t kMaxQueued = 4096;
constexpr size_t kMaxDatagram = 65535;

struct Message {
    Message() = default;
    Message(Address s, Address d, std::string c, PduData p)
        : src(s), dst(d), community(std::move(c)), pdu(std::move(p)) {}
    Address src;
    Address dst;
    std::string community; // the contextName of an SNMPv3 message
    PduData pdu;
    // Of a message from the trap port: KXSNMP_VERSION_*, and the SNMPv3
    // user and level.
    uint32_t version = 0;
    std::string user;
    uint32_t level = 0;
};

struct TrapFilter {
    std::optional<sockaddr_storage> source; // its host; any port
    std::optional<std::string> community;
    std::vector<uint32_t> notification;
};

struct Session {
    HSNMP_SESSION handle = 0;
    KxSnmpSink sink{};
    uint32_t msg = 0;
    int fd = -1;  // IPv4
    int fd6 = -1; // IPv6, opened with the first request to an IPv6 agent
    Address local;
    std::deque<Message> queue;
    uint32_t lastError = 0;
    std::string lastErrorText;
    bool registered = false;
    TrapFilter filter;
};

struct Entity {
    HSNMP_SESSION owner = 0;
    Address addr;
    uint32_t retries = kDefaultRetries;
    uint32_t timeoutMs = kDefaultTimeoutMs;
    uint32_t version = 0; // KXSNMP_VERSION_*, 0: the translate mode's at send time
    std::shared_ptr<snmpcodec::Usm> usm;
    // The user and level of the SNMPv3 message it came from.
    std::string receivedUser;
    uint32_t receivedLevel = 0;
};

struct Context {
    HSNMP_SESSION owner = 0;
    std::string community;
};

// A binding list that a PDU and the lists taken from it (SnmpGetPduData,
// SnmpCreatePdu) share until one of them is changed, which then gets a copy
// of its own: a walk reads every answer's list once and never changes it.
// Used under the library's mutex only.
class SharedVbs {
public:
    SharedVbs() = default;
    explicit SharedVbs(VarBindList &&vbs) : list_(std::make_shared<VarBindList>(std::move(vbs))) {}
    const VarBindList &get() const {
        static const VarBindList empty;
        return list_ ? *list_ : empty;
    }
    VarBindList &edit() {
        if (!list_)
            list_ = std::make_shared<VarBindList>();
        else if (list_.use_count() > 1)
            list_ = std::make_shared<VarBindList>(*list_);
        return *list_;
    }

private:
    std::shared_ptr<VarBindList> list_;
};

struct Vbl {
    HSNMP_SESSION owner = 0;
    SharedVbs vbs;
};

// A PDU's fields as PduData has them, its bindings shared.
struct PduRecord {
    PduRecord() = default;
    explicit PduRecord(PduData &&p)
        : type(p.type), requestId(p.requestId), errorStatus(p.errorStatus), errorIndex(p.errorIndex),
          vbs(std::move(p.vbs)) {}
    PduData copy() const { return PduData{type, requestId, errorStatus, errorIndex, vbs.get()}; }

    int type = 0;
    int32_t requestId = 0;
    int errorStatus = 0; // non-repeaters in a GetBulk
    int errorIndex = 0;  // max-repetitions in a GetBulk
    SharedVbs vbs;
};

struct Pdu {
    HSNMP_SESSION owner = 0;
    PduRecord data;
};

struct Request {
    HSNMP_SESSION session = 0;
    int fd = -1;
    Address dst;
    Address src;
    long version = snmpcodec::kVersion1;
    std::string community;
    PduData pdu;
    uint32_t retransmitsLeft = 0;
    uint32_t timeoutMs = 0;
    bool reportTimeout = true;
    uint32_t failCode = 0; // the first send failed: report this and drop it
    std::vector<uint8_t> packet;
    Clock::time_point deadline;
    // SNMPv3: the user, and the message id of the packet in flight (answers
    // and reports are matched by it). The packet is built on the I/O thread
    // once the agent's engine is known.
    std::shared_ptr<snmpcodec::Usm> usm;
    std::shared_ptr<snmpcodec::UsmPeer> peer; // found at the first packet
    int32_t msgId = 0;
    bool resynced = false;  // resent once after a time-window report
    bool badAnswer = false; // an answer came that our keys did not open
};

struct Post {
    HSNMP_SESSION session;
    KxSnmpSink sink;
    uint32_t msg;
    uint32_t wParam;
    uint32_t lParam;
};

struct Incoming {
    int fd;
    sockaddr_storage from;
    snmpcodec::Message msg;
    std::vector<uint8_t> raw; // SNMPv3 messages are decoded against their request's user
};

struct IoRound;

struct Library {
    std::mutex mu;
    std::condition_variable cv;
    int startups = 0;
    std::thread io;
    int wakeFd = -1;
    int timerFd = -1; // fires at the earliest retransmission deadline
    Clock::time_point armed = Clock::time_point::max();
    bool stopping = false;
    bool cleaningUp = false; // SnmpCleanup is joining the I/O thread
    uint64_t generation = 0; // passes of the I/O thread, see WaitIoPass
    int passWaiters = 0;
    // Sessions a sink closed while its batch of notifications is delivered;
    // touched only on the I/O thread.
    std::set<uint32_t> closedInDelivery;
    uint32_t nextHandle = 1;
    bool handlesWrapped = false;
    uint32_t translateMode = SNMPAPI_UNTRANSLATED_V1;
    uint32_t retransmitMode = SNMPAPI_ON;

    std::map<uint32_t, Session> sessions;
    std::map<uint32_t, Entity> entities;
    std::map<uint32_t, Context> contexts;
    std::map<uint32_t, Vbl> vbls;
    std::map<uint32_t, Pdu> pdus;

    std::list<Request> requests;
    std::vector<int> closeFds; // closed by the I/O thread, which may poll them
    int trapFd = -1;           // IPv4
    int trapFd6 = -1;          // IPv6, when the host has it
    Address trapLocal;
    // SNMPv3 peers by address and user: engine ID, time, localized keys.
    // Touched on the I/O thread only.
    std::map<std::string, std::shared_ptr<snmpcodec::UsmPeer>> usmPeers;
    // The peer found last, for the user record and address it was found for.
    std::shared_ptr<snmpcodec::UsmPeer> lastPeer;
    std::shared_ptr<snmpcodec::Usm> lastPeerUsm;
    sockaddr_storage lastPeerDst{};
    // SNMPv3 notification users (KxSnmpSetTrapUsers), handed to net-snmp by
    // the I/O thread when trapUsersGen moves; the counts of what came.
    std::vector<snmpcodec::Usm> trapUsers;
    uint64_t trapUsersGen = 0;
    uint64_t trapUsersApplied = 0; // I/O thread only
    KxSnmpTrapStats trapStats{};

    // Host-driven mode: no I/O thread; the host polls epollFd and calls
    // KxSnmpHostDispatch, which runs one round of the same work.
    bool hostWanted = false; // asked for; applies from SnmpStartup on
    bool hostDriven = false;
    bool dispatching = false; // a round (or the hand-over from the thread) is running
    int epollFd = -1;
    std::set<int> epollFds;  // what epollFd watches
    IoRound *host = nullptr; // the round state kept between host calls
};

// Never destroyed: the I/O thread may outlive static destruction when a
// program exits without SnmpCleanup.
Library &Lib();

// True on the library's I/O thread (the thread that calls the sinks).
bool OnIoThread();
void MarkIoThread();
// Host-driven mode: the thread inside KxSnmpHostDispatch counts as the I/O
// thread while it runs.
void SetIoThread(bool on);

// A handle not in use by any record.
uint32_t NewHandle(Library &lib);
// Wakes the I/O thread so that it looks at the table again.
void Wake(Library &lib);
// Brings the I/O thread's timer forward when a deadline comes before it; a
// timer already due earlier needs no change, and nobody is woken.
void ArmTimer(Library &lib, Clock::time_point when);
// Waits until the I/O thread has finished a whole pass after this point:
// fds queued for closing are closed and no notification gathered before is
// still being delivered. Returns at once on the I/O thread itself.
void WaitIoPass(Library &lib, std::unique_lock<std::mutex> &lk);

Session *FindSession(Library &lib, HSNMP_SESSION h);
// Records code as the session's and the task's last error; returns 0.
uint32_t FailSession(Library &lib, HSNMP_SESSION h, uint32_t code, std::string text = {});

Address LocalAddress(int fd);
// A UDP socket bound to port on every local address of the family (IPv6:
// IPv6 only); -1 with *err set when that fails. A trap socket is
// non-blocking. A session's request socket is left blocking (every call but the single
// wait passes MSG_DONTWAIT) with a receive time-out of kSingleWaitMs: a
// round that waits for one request's answer blocks in the receive itself,
// which saves the poll before it.
constexpr int kSingleWaitMs = 2;
enum class UdpUse { Traps, Requests };
int OpenUdp(uint16_t port, int *err, int family = AF_INET, UdpUse use = UdpUse::Traps);
// Sends a request's packet; false on an error no retransmission can help.
bool SendPacket(const Request &r);

// Everything of one session goes when it closes: its records, its queued
// messages, its outstanding requests and (through the I/O thread) its socket.
void DropSession(Library &lib, HSNMP_SESSION h);
// Opens the trap port if it is not open; 0 or the SNMPAPI error code with
// *why telling which port, which family and what to do.
uint32_t OpenTrapPort(Library &lib, std::string *why);
// Closes the trap port once no session listens any more.
void ReleaseTrapPortIfUnused(Library &lib);

// The I/O thread's body, from SnmpStartup to SnmpCleanup or the switch to
// host-driven mode.
void IoLoop(Library &lib);
// Builds and sends a new SNMPv3 request's first packet (the discovery probe
// while the agent's engine is unknown) and sets its deadline; 0, or the
// error to report. Only where net-snmp's USM state may be touched: on the
// I/O thread, or host-driven between rounds.
uint32_t SendNewV3(Library &lib, Request &r);
// Closes the fds queued for closing (leaving the host's epoll set first).
void CloseQueuedFds(Library &lib);
// Sets up host-driven mode (epoll fd and round state); false when the fd
// cannot be made. The I/O thread must be gone.
bool StartHostMode(Library &lib);
void StopHostMode(Library &lib);
// One non-blocking round on the caller's thread; lk is held on entry and
// on return, released while reading and while the sinks are called.
// timeoutMs: how long to wait for something to do (0 none, -1 until woken).
void HostRound(Library &lib, std::unique_lock<std::mutex> &lk, int timeoutMs = 0);

template <class T>
T *Find(std::map<uint32_t, T> &m, uint32_t h) {
    auto it = m.find(h);
    return it == m.end() ? nullptr : &it->second;
}

// Every call but the OID helpers and SnmpStartup: the library locked for the
// call, and failure before SnmpStartup.
#define KX_ENTER(lib, lk)                                                                                              \
    Library &lib = Lib();                                                                                              \
    std::unique_lock<std::mutex> lk(lib.mu);                                                                           \
    if (lib.startups == 0) return Fail(SNMPAPI_NOT_INITIALIZED)

template <class T>
uint32_t Add(Library &lib, std::map<uint32_t, T> &m, T obj) {
    uint32_t h = NewHandle(lib);
    m.emplace(h, std::move(obj));
    return h;
}

template <class T>
SNMPAPI_STATUS Erase(std::map<uint32_t, T> &m, uint32_t h, uint32_t invalid) {
    return m.erase(h) ? SNMPAPI_SUCCESS : Fail(invalid);
}

} // namespace kxw
