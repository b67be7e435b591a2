// corvagentd's event loop: the SNMP socket, the control socket with its
// clients, and the state journal, all on one thread around poll().
#pragma once

#include "journal.h"
#include "modules.h"
#include "notify.h"
#include "protocol.h"
#include "refusals.h"
#include "snmp.h"
#include "store.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <array>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cva {

struct ServerConfig {
    std::vector<std::string> listen; // address:port, each served
    std::string control;             // Unix socket path
    std::string state;               // journal path
    SnmpAccess access;
    // SNMPv3 users; none: SNMPv3 is not served and no engine file is made.
    std::vector<V3UserSetting> v3Users;
    std::vector<std::string> modules;
    // Connections of one peer user at once; the longest idle of that user
    // makes room for a new one.
    size_t maxClientsPerUser = 256;
    // Seconds a registered client may stay idle; 0: no limit.
    unsigned idleTimeout = 0;
    // Seconds a new connection has to register.
    unsigned helloTimeout = 5;
    // Where notifications go; informs are sent notifyRetries more times,
    // notifyTimeoutMs apart, before they are given up.
    std::vector<NotifySetting> notify;
    unsigned notifyRetries = 3;
    unsigned notifyTimeoutMs = 1000;
    // Seconds a row made over SNMP may stay notReady or notInService.
    unsigned unfinishedRowTimeout = 300;
};

void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void SetLogToSyslog(bool on);

// A part of the agent with sockets of its own (the AgentX sessions) on the
// server's loop: it names what to watch each turn and is told what is
// ready; what it sends waits for turnDone, so that no answer leaves before
// the turn's changes are stored (refused: they were taken back).
class LoopPart {
public:
    virtual ~LoopPart() = default;
    // Appends its descriptors; may lower timeoutMs for a timer of its own.
    virtual void watch(std::vector<pollfd> &fds, uint64_t nowMs, int &timeoutMs) = 0;
    // Its own entries of the turn's poll, in the order watch gave them.
    virtual void ready(const pollfd *fds, size_t n, uint64_t nowMs) = 0;
    virtual void turnDone(bool changesRefused) = 0;
};

class Server {
public:
    Server();
    ~Server();
    // Loads the modules and the state and opens both sockets.
    bool start(const ServerConfig &config, const SystemInfo &system, std::string &error);
    // Serves until stop is set; the exit code.
    int run(volatile sig_atomic_t &stop);

    struct Client;

    // For tests and fuzzing: the store without sockets or state file, and
    // bytes from one pretend client, answered with the bytes it would get.
    void initStore(const SystemInfo &system);
    Store &store() { return store_; }
    std::string feed(const std::string &bytes);
    void addPart(std::unique_ptr<LoopPart> part) { parts_.push_back(std::move(part)); }
    // Sees each SNMP request let in before the store answers it; true when
    // it took it (and answers it itself, from the socket fd, later).
    using SnmpTap = std::function<bool(int fd, const sockaddr_storage &from, socklen_t fromLen, SnmpRequest &req)>;
    void setSnmpTap(SnmpTap tap) { snmpTap_ = std::move(tap); }
    const SnmpAccess &snmpAccess() const { return config_.access; }
    // Another way out for the agent's notifications (to an AgentX master):
    // true when it took the notification.
    using NotifySink = std::function<bool(const Oid &trapOid, const std::vector<Binding> &vbs)>;
    void addNotifySink(NotifySink sink) { sinks_.push_back(std::move(sink)); }
    // Sends a notification to the targets and the sinks; how many took it.
    size_t notify(const Oid &trapOid, const std::vector<Binding> &vbs, bool toSinks = true);

private:
    void consume(Client &c, const char *data, size_t n);
    void acceptClients();
    void readClient(Client &c);
    void handleFrame(Client &c, const std::string &payload);
    // Control requests: a table of one handler per operation, each entry
    // decoding its request record, calling on() and sending its reply.
    using Handler = void (Server::*)(Client &, Reader &);
    template <class... Req>
    static constexpr std::array<Handler, OpLast + 1> handlers(std::tuple<Req...> *);
    template <class Req>
    void serve(Client &c, Reader &r);
    bool on(Client &c, const HelloReq &req, HelloReply &reply, Failure &f);
    bool on(Client &c, const EnumModulesReq &req, ModuleReply &reply, Failure &f);
    bool on(Client &c, const EnumClientsReq &req, ClientReply &reply, Failure &f);
    bool on(Client &c, const FindEntryReq &req, HandleReply &reply, Failure &f);
    bool on(Client &c, const FindInstanceReq &req, HandleReply &reply, Failure &f);
    bool on(Client &c, const AddInstanceReq &req, AddInstanceReply &reply, Failure &f);
    bool on(Client &c, const SetStateReq &req, NoReply &reply, Failure &f);
    bool on(Client &c, const RemoveInstanceReq &req, NoReply &reply, Failure &f);
    bool on(Client &c, const EnumInstancesReq &req, InstanceReply &reply, Failure &f);
    bool on(Client &c, const GetDataHandleReq &req, HandleReply &reply, Failure &f);
    bool on(Client &c, const GetDataReq &req, DataReply &reply, Failure &f);
    bool on(Client &c, const SetDataReq &req, NoReply &reply, Failure &f);
    bool on(Client &c, const GetRowsReq &req, RowsReply &reply, Failure &f);
    bool on(Client &c, const SendNotificationReq &req, CountReply &reply, Failure &f);
    bool dataHandle(Client &c, const Oid &o, uint32_t &handle, Failure &f);
    void readSnmp(int fd);
    // Connection limits: closes the connections idle past their time-out;
    // the milliseconds until the next one would be due (at most limitMs).
    int expireIdle(uint64_t now, int limitMs);
    // Makes room for one more connection of uid; false when none can go.
    bool makeRoom(uid_t uid);
    // Takes one waiting connection with the reserve descriptor and tells it
    // why it is refused; false when even that is impossible.
    bool refuseOne(const char *why);
    void dismiss(Client &c, int code, const std::string &text);
    // Stores the loop turn's changes before any answer of the turn leaves;
    // when they cannot be stored, refuseTurn takes them back.
    void commit();
    void refuseTurn(const std::string &error);
    void compactIfDue();
    void flushClients();
    void dropClient(size_t i);

    ServerConfig config_;
    Store store_;
    Journal journal_;
    std::vector<std::string> orphans_;
    std::vector<std::string> modules_;
    std::vector<int> udp_; // one socket per listen address
    int listenFd_ = -1;
    ino_t socketInode_ = 0;
    int reserveFd_ = -1;             // a descriptor given up to refuse a connection when none is free
    uint64_t listenPausedUntil_ = 0; // while nothing can be accepted
    size_t maxClients_ = 1024;
    uint64_t lastLimitLogMs_ = 0;
    unsigned long limitSuppressed_ = 0;
    void logLimit(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    std::vector<std::unique_ptr<Client>> clients_;
    uint32_t nextClient_ = 1;
    struct Datagram;
    std::vector<Datagram> *replies_ = nullptr;
    uint64_t startMs_ = 0;
    std::unique_ptr<Client> testClient_;
    RefusalLog refusals_;
    // The turn's control requests from its first change on: each one's
    // answer may rest on changes that are not stored yet.
    struct Served {
        Client *client;
        uint8_t op;
        size_t from, to; // its answer in client->out
        bool changed;
        std::string request;
    };
    std::vector<Served> served_;
    std::vector<std::unique_ptr<LoopPart>> parts_;
    SnmpTap snmpTap_;
    bool turnRefused_ = false;
    bool storageFailing_ = false;
    unsigned long refused_ = 0; // changes refused since storage failed
    uint64_t lastStorageLogMs_ = 0;
    uint64_t compactAfterMs_ = 0, compactBackoffMs_ = 0;
    Notifier notifier_;
    std::vector<NotifySink> sinks_;
    uint64_t lastAuthTrapMs_ = 0;
    // An authenticationFailure for a refused request, when enabled; at most
    // one a second, so that a flood of bad requests is no flood of traps.
    void authenticationFailure();
};

} // namespace cva
