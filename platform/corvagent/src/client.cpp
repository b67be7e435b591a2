// libcorvagent: the framework's client side. Each operation is one request
// and one reply over the agent's control socket, except reading the leafs of
// a listed instance: the first leaf read fetches that row and the rows after
// it in one exchange, and the following reads are served from that
// snapshot (see RowCache).
#include "corvagent.h"

#include "kxversion.h"
#include "paths.h"
#include "protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <map>
#include <unordered_map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

using namespace cva;

namespace {

// Leaf values of whole rows from one GetRows exchange. A value is handed
// out once, and only while the snapshot is young: a client that reads the
// same leaf again, or later, asks the agent. Any change made through this
// library drops every snapshot.
struct RowCache {
    // One object value of a fetched row, with the agent's handle for it, so that both the handle
    // and the value can be answered locally.
    struct Leaf {
        uint32_t handle = 0;
        Value value;
        bool unread = true;
    };
    std::map<Oid, Leaf> byOid;
    // Points into byOid, whose iterators stay valid while entries are added. The two maps must be
    // emptied together, or a handle would lead to a freed entry.
    std::unordered_map<uint32_t, std::map<Oid, Leaf>::iterator> byHandle;
    uint64_t takenMs = 0;
    void clear() {
        byOid.clear();
        byHandle.clear();
        takenMs = 0;
    }
};

struct Connection {
    // Becomes -1 once the connection is lost. The entry stays in g_connections, so the handle
    // remains known and calls report the loss until CvaDisconnect removes it.
    int fd = -1;
    uint32_t clientHandle = 0; // 0 until the agent accepted the registration
    std::string path;
    // The instance that CvaEnumEntryInstances gave last: reading one of its
    // leafs fetches it and the rows after it.
    uint32_t listedTable = 0;
    // Valid only together with listedTable; a listedTable of 0 means there is no row to fetch
    // ahead, or that it was fetched already.
    Oid listedEntry, listedIndex;
    RowCache rows;
};

// Guards the three variables below and the connections themselves. It is held through a whole
// exchange, so requests and replies of different threads cannot mix on one socket; the price is
// that a slow agent holds up calls on the other connections too.
std::mutex g_mu;
bool g_initialized = false;
std::map<uint32_t, Connection> g_connections;
// Skips 0, which the exported functions return for failure.
uint32_t g_nextConnection = 1;

// The last failure of this thread; a success leaves it as it was.
thread_local int t_error = CVA_OK;
// Empty when the generic text for t_error says enough.
thread_local std::string t_detail;

constexpr int kTimeoutSeconds = 30;
constexpr uint32_t kRowsAtOnce = 256;
// Changes made by other programs do not reach this library, so this bounds how old a value read
// from a snapshot can be.
constexpr uint64_t kSnapshotMs = 1000; // how long fetched rows stand for the agent's values

uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Records the failure and hands back the failure value, so that a caller can write it as a single
// return statement. With no detail given, an earlier detail is wiped rather than left beside the
// new code.
template <class R>
R Fail(int code, std::string detail = {}, R result = R(0)) {
    t_error = code;
    t_detail = std::move(detail);
    return result;
}

// No exception may leave the library through its C interface: every
// exported function runs its body through this guard.
template <class R, class F>
R Guard(F &&body, R failed = R(0)) noexcept {
    int code;
    try {
        return body();
    } catch (const std::bad_alloc &) {
        code = CVA_ERR_OUT_OF_MEMORY;
    } catch (...) {
        code = CVA_ERR_INTERNAL;
    }
    t_error = code;
    t_detail.clear(); // the generic text, which needs no memory
    return failed;
}

// Returns string literals, which callers may keep for as long as the library is loaded, or null
// for a code it does not know. Callers have to handle the null.
const char *GenericText(int code) {
    switch (code) {
    case CVA_OK: return "No error";
    case CVA_ERR_NOT_INITIALIZED: return "The agent framework is not initialized (CvaInitialize was not called)";
    case CVA_ERR_NO_AGENT: return "No agent is running";
    case CVA_ERR_CONNECTION_LOST: return "The connection to the agent was lost";
    case CVA_ERR_BAD_HANDLE: return "Invalid handle";
    case CVA_ERR_BAD_ARGUMENT: return "Invalid argument";
    case CVA_ERR_NO_SUCH_TABLE_ENTRY: return "No such table entry";
    case CVA_ERR_NO_SUCH_INSTANCE: return "No such table entry instance";
    case CVA_ERR_INSTANCE_EXISTS: return "Instance already exists";
    case CVA_ERR_NO_SUCH_OBJECT: return "No such object";
    case CVA_ERR_WRONG_TYPE: return "Wrong value type";
    case CVA_ERR_NOT_WRITABLE: return "The object is not writable";
    case CVA_ERR_BUFFER_TOO_SMALL: return "The buffer is too small";
    case CVA_ERR_PROTOCOL: return "Malformed message between the client and the agent";
    case CVA_ERR_OUT_OF_MEMORY: return "Out of memory";
    case CVA_ERR_AGENT_REFUSED: return "The agent refused the connection";
    case CVA_ERR_STORAGE: return "The agent could not store the change";
    case CVA_ERR_VERSION_MISMATCH:
        return "Version mismatch: the client library and the agent speak different versions of the control protocol";
    case CVA_ERR_INTERNAL: return "Internal error in the agent framework's client library";
    default: return nullptr;
    }
}

// The environment variable wins, then the default path for this user, then the system path if only
// that one exists. The check is for existence alone: a leftover socket file at the user's path is
// still chosen over a running system agent.
std::string SocketPath() {
    const char *env = getenv(CORVAGENT_SOCKET_ENV);
    if (env && *env) return env;
    std::string def = DefaultSocketPath();
    struct stat st;
    if (def != CORVAGENT_DEFAULT_SOCKET && stat(def.c_str(), &st) != 0 && stat(CORVAGENT_DEFAULT_SOCKET, &st) == 0)
        return CORVAGENT_DEFAULT_SOCKET; // a system agent, when the user has none of their own
    return def;
}

// How an exchange broke down.
enum class Broken { None, Closed, TimedOut, Failed, NotProtocol };

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a closed peer into EPIPE
// instead of a SIGPIPE that would end the client program. The socket is blocking, so EAGAIN means
// that the send timeout set in CvaConnect ran out.
Broken SendAll(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Broken::TimedOut;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) return Broken::Closed;
        if (n <= 0) return Broken::Failed;
        off += size_t(n);
    }
    return Broken::None;
}

// Reads exactly n bytes or reports why not. An end of stream counts as Closed even in the middle
// of a message. The timeout applies to each recv() call, so a reply arriving in pieces may take
// longer in total.
Broken RecvAll(int fd, char *p, size_t n) {
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Broken::TimedOut;
        if (r == 0 || (r < 0 && errno == ECONNRESET)) return Broken::Closed;
        if (r < 0) return Broken::Failed;
        p += r;
        n -= size_t(r);
    }
    return Broken::None;
}

// May be called repeatedly; the later calls find fd at -1 and do nothing to the socket. The rows
// go too, so that a lost connection does not keep answering from its snapshot.
void Close(Connection &c) {
    if (c.fd >= 0) close(c.fd);
    c.fd = -1;
    c.rows.clear();
}

// The failure of a connection in its own words: while registering, the peer
// has not shown yet that it is an agent at all.
bool Broke(Connection &c, Broken how) {
    // Saved first, because close() inside Close() can overwrite errno before the default case
    // below turns it into text.
    const int e = errno;
    Close(c);
    const bool registering = c.clientHandle == 0;
    const std::string who = (registering ? "The program at " : "The agent at ") + c.path;
    switch (how) {
    case Broken::Closed:
        if (registering)
            return Fail<bool>(CVA_ERR_CONNECTION_LOST,
                              who + " closed the connection without answering the registration; it is not a "
                                    "corvagentd ready to serve");
        return Fail<bool>(CVA_ERR_CONNECTION_LOST, "The connection to the agent at " + c.path + " was lost");
    case Broken::TimedOut:
        return Fail<bool>(CVA_ERR_CONNECTION_LOST,
                          who + " did not answer within " + std::to_string(kTimeoutSeconds) + " seconds");
    case Broken::NotProtocol:
        if (registering)
            return Fail<bool>(CVA_ERR_PROTOCOL,
                              who + " does not answer in the agent's control protocol; it is not a corvagentd");
        return Fail<bool>(CVA_ERR_PROTOCOL, who + " sent something that is not a control protocol message");
    default:
        return Fail<bool>(CVA_ERR_CONNECTION_LOST,
                          "The connection to the agent at " + c.path + " was lost: " + strerror(e));
    }
}

// Sends one request frame and reads the reply's payload. Either the stream
// stays in step or the connection is closed: a reply left unread would be
// taken for the answer to the next request. sendBroken tells the caller
// that the request did not go out whole: what was read is then the agent's
// last word (a notice why it closed the connection).
bool Exchange(Connection &c, const std::string &request, std::string &payload, bool &sendBroken) {
    // An earlier failure closed this connection; there is no automatic reconnect.
    if (c.fd < 0) return Broke(c, Broken::Closed); // lost before
    try {
        Broken sent = SendAll(c.fd, request);
        sendBroken = sent != Broken::None;
        // A closed peer may have left its reason in our receive queue.
        if (sent != Broken::None && sent != Broken::Closed) return Broke(c, sent);
        char h[4];
        if (Broken b = RecvAll(c.fd, h, 4); b != Broken::None) return Broke(c, b);
        uint32_t len = Reader(h, 4).u32();
        // A payload holds at least the operation byte and the four-byte status, hence 5. The upper
        // limit is checked before the resize, so that a garbled length cannot ask for gigabytes of
        // memory.
        if (len < 5 || len > kMaxFrame) return Broke(c, Broken::NotProtocol);
        payload.resize(len);
        if (Broken b = RecvAll(c.fd, payload.data(), len); b != Broken::None) return Broke(c, b);
        return true;
    } catch (...) {
        // For instance when the resize above ran out of memory: the payload is still unread in the
        // socket, and the next request would take it for its own reply.
        Close(c);
        throw;
    }
}

// One operation: sends req and decodes its reply. status receives the
// agent's status whenever a reply to this request arrived.
template <class Req>
bool Call(Connection &c, const Req &req, typename Req::Reply &reply, uint32_t *status = nullptr) {
    std::string payload;
    bool sendBroken = false;
    if (!Exchange(c, RequestFrame(req), payload, sendBroken)) return false;
    Reader r(payload);
    // Each reply starts with the operation, marked by kReplyBit, and the status; what follows is
    // either the fields of the reply or an error text.
    uint8_t rop = r.u8();
    uint32_t st = r.u32();
    // The reply bit without an operation marks a message that answers no request.
    if (rop == kReplyBit && st != CVA_OK) {
        // The agent's notice before it closes the connection on its own
        // (a limit, a time-out, a malformed message): its text says why.
        std::string text = r.str(kMaxText);
        // The agent is closing its end; without this the next call would fail on the dead socket
        // instead of being told at once that the connection is lost.
        Close(c);
        if (!r.ok() || text.empty()) text = GenericText(int(st)) ? GenericText(int(st)) : "";
        return Fail<bool>(int(st), text);
    }
    // A matching reply is refused as well when the request did not go out whole, since the agent
    // cannot have answered it properly.
    if (rop != (Req::kOp | kReplyBit) || sendBroken) {
        // A reply to something else: the stream can no longer be trusted.
        return Broke(c, sendBroken ? Broken::Closed : Broken::NotProtocol);
    }
    // Set only for a reply that matches the request. CvaConnect uses this to tell an agent's own
    // refusal from a failure found on this side.
    if (status) *status = st;
    if (st != CVA_OK) {
        std::string text = r.str(kMaxText);
        // For a code unknown to this library the text stays empty, and CvaGetErrorText then makes
        // one up from the number.
        if (!r.ok() || text.empty()) text = GenericText(int(st)) ? GenericText(int(st)) : "";
        return Fail<bool>(int(st), text);
    }
    if (!DecodeFields(r, reply)) {
        // After registration the connection is kept: the frame was read whole, so the stream is
        // still in step. During registration, a reply that cannot be decoded shows that the peer
        // is no usable agent.
        if (c.clientHandle == 0) return Broke(c, Broken::NotProtocol);
        return Fail<bool>(CVA_ERR_PROTOCOL, "The agent sent a malformed reply");
    }
    return true;
}

// Looks the connection up; fails with the right code when it cannot be used.
Connection *Find(CVA_HANDLE agent) {
    if (!g_initialized) return Fail<Connection *>(CVA_ERR_NOT_INITIALIZED);
    auto it = g_connections.find(agent);
    if (it == g_connections.end()) return Fail<Connection *>(CVA_ERR_BAD_HANDLE, "Invalid agent connection handle");
    return &it->second;
}

// A change through any connection: no snapshot may stand for the agent's
// values any more.
void ForgetRows() {
    for (auto &[h, c] : g_connections) c.rows.clear();
}

// One operation on an established agent connection. self, when given,
// receives the agent's handle for this connection.
template <class Req>
bool Request(CVA_HANDLE agent, const Req &req, typename Req::Reply &reply, uint32_t *self = nullptr) {
    std::lock_guard lock(g_mu);
    Connection *c = Find(agent);
    if (!c) return false;
    if (self) *self = c->clientHandle;
    constexpr bool changes =
        Req::kOp == OpAddInstance || Req::kOp == OpSetState || Req::kOp == OpRemoveInstance || Req::kOp == OpSetData;
    // Done before the request goes out and whatever its outcome: a change that timed out may still
    // have been made. The lock is held until the reply is in, so no new snapshot can be taken in
    // between.
    if (changes) ForgetRows();
    return Call(*c, req, reply);
}

// Null when there is no snapshot, it is too old, or it lacks this OID. With a snapshot taken at
// 5000 ms, a lookup at 6000 still hits and one at 6001 misses. The pointer holds until the rows
// are cleared. The unread mark is left for CvaGetData to check.
const RowCache::Leaf *CachedLeaf(Connection &c, const Oid &o) {
    if (c.rows.byOid.empty() || NowMs() - c.rows.takenMs > kSnapshotMs) return nullptr;
    auto it = c.rows.byOid.find(o);
    return it == c.rows.byOid.end() ? nullptr : &it->second;
}

// A leaf of the instance listed last: fetches that row and the ones after
// it in one exchange. Once per listed instance; a failure here is not the
// caller's (the plain request that follows reports its own).
void FetchRows(Connection &c, const Oid &o) {
    const size_t n = c.listedEntry.size();
    // A leaf's OID is the entry's OID, one column number, then the index. For the entry
    // 1.3.6.1.2.1.2.2.1 (n is 9) and the index 7, the leaf 1.3.6.1.2.1.2.2.1.2.7 has the least
    // length of 11; position 9 is the column, which may be anything, and the rest from position 10
    // must equal the index.
    if (!c.listedTable || o.size() < n + 2 || !std::equal(c.listedEntry.begin(), c.listedEntry.end(), o.begin()) ||
        !std::equal(o.begin() + long(n) + 1, o.end(), c.listedIndex.begin(), c.listedIndex.end()))
        return;
    GetRowsReq req{c.listedTable, c.listedIndex, kRowsAtOnce};
    // Cleared before the exchange, so that a failed fetch is not repeated for each further leaf of
    // the same row. The next CvaEnumEntryInstances sets it again.
    c.listedTable = 0;
    // Call() overwrites the thread's error on failure. Both parts are put back, so a failed fetch
    // ahead leaves no trace in what CvaGetLastError reports.
    const int error = t_error;
    std::string detail = t_detail;
    RowsReply reply;
    c.rows.clear();
    if (!Call(c, req, reply)) {
        t_error = error;
        t_detail.swap(detail);
        return;
    }
    for (auto &leaf : reply.leafs) {
        auto [it, fresh] = c.rows.byOid.try_emplace(std::move(leaf.oid));
        // An OID that comes twice keeps its first value and handle, so both maps agree on the
        // entry.
        if (!fresh) continue;
        it->second.handle = leaf.handle;
        it->second.value = std::move(leaf.value);
        c.rows.byHandle.emplace(leaf.handle, it);
    }
    // The age counts from the arrival of the reply, not from the sending of the request.
    c.rows.takenMs = NowMs();
}

// The checks that ToOid() needs before it reads through the pointer. An empty OID is refused as
// well.
bool GoodOid(const smiOID *o) { return o && o->len > 0 && o->len <= kMaxOidLen && o->ptr; }

Oid ToOid(const smiOID *o) { return Oid(o->ptr, o->ptr + o->len); }

// Cuts the text to fit and always ends it with a zero byte: with a cap of 4, "agent" becomes
// "age". The cap must be at least 1, because cap - 1 would wrap around for 0.
void CopyText(char *dst, size_t cap, std::string_view s) {
    size_t n = std::min(cap - 1, s.size());
    memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

// Copies into malloc() memory, because CvaFreeDescriptor releases it with free(). Null comes back
// both for n of 0 and for a failed allocation, so callers must look at the count to tell the two
// apart.
template <class T>
void *Dup(const T *p, size_t n) {
    if (n == 0) return nullptr;
    void *m = malloc(n * sizeof(T));
    if (m) memcpy(m, p, n * sizeof(T));
    return m;
}

} // namespace

// The record sizes callers must set, in the words of the error texts.
template <class T>
static std::string SizeRule(const char *record) {
    return std::string("The ") + record + " record must be given with its size set to " + std::to_string(sizeof(T));
}

extern "C" {

// Calls are not counted: repeating it changes nothing, and a single CvaCleanup undoes them all.
smiUINT32 CvaInitialize(void) {
    return Guard<smiUINT32>([] {
        std::lock_guard lock(g_mu);
        g_initialized = true;
        return 1;
    });
}

// Makes the handles given out so far invalid. g_nextConnection is not reset, so after another
// CvaInitialize an old handle does not simply match a new connection.
smiUINT32 CvaCleanup(void) {
    return Guard<smiUINT32>([]() -> smiUINT32 {
        std::lock_guard lock(g_mu);
        if (!g_initialized) return Fail<smiUINT32>(CVA_ERR_NOT_INITIALIZED);
        for (auto &[h, c] : g_connections) Close(c);
        g_connections.clear();
        g_initialized = false;
        return 1;
    });
}

// The three unnamed numbers are accepted and ignored. The connection enters the table only after
// the agent has accepted the registration, so a failed attempt leaves no entry behind.
CVA_HANDLE CvaConnect(const char *clientName, smiUINT32, smiUINT32, smiUINT32) {
    return Guard<CVA_HANDLE>([&]() -> CVA_HANDLE {
        std::lock_guard lock(g_mu);
        if (!g_initialized) return Fail<CVA_HANDLE>(CVA_ERR_NOT_INITIALIZED);
        if (!clientName || strlen(clientName) > kMaxName)
            return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "The client name must be given and at most " +
                                                              std::to_string(kMaxName) + " characters long");
        Connection c;
        c.path = SocketPath();
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        // Equal length is too long as well, since strcpy below also writes the terminating zero.
        if (c.path.size() >= sizeof un.sun_path)
            return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "The agent's socket path is too long: " + c.path);
        strcpy(un.sun_path, c.path.c_str());
        c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c.fd < 0)
            return Fail<CVA_HANDLE>(CVA_ERR_OUT_OF_MEMORY, std::string("Cannot create a socket: ") + strerror(errno));
        // Closes the socket on every way out until the connection is kept.
        struct Owner {
            Connection &c;
            ~Owner() { Close(c); }
        } owner{c};
        if (connect(c.fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
            // Saved because the stat() below may change errno.
            int e = errno;
            if (e == EACCES || e == EPERM)
                return Fail<CVA_HANDLE>(CVA_ERR_AGENT_REFUSED,
                                        "Permission denied for the agent's control socket " + c.path);
            struct stat st;
            // The path exists but nobody accepts connections there: either it is some other kind
            // of file, or a socket file whose agent no longer listens.
            if (e == ECONNREFUSED && stat(c.path.c_str(), &st) == 0) {
                if (!S_ISSOCK(st.st_mode))
                    return Fail<CVA_HANDLE>(CVA_ERR_NO_AGENT,
                                            "No agent is running at " + c.path + ": it is not a socket");
                return Fail<CVA_HANDLE>(CVA_ERR_NO_AGENT, "No agent is running at " + c.path +
                                                              ": the socket is left over from one that stopped");
            }
            if (e == EAGAIN)
                return Fail<CVA_HANDLE>(CVA_ERR_AGENT_REFUSED,
                                        "The agent at " + c.path + " takes no more connections at the moment");
            if (e != ENOENT && e != ENOTDIR)
                return Fail<CVA_HANDLE>(CVA_ERR_NO_AGENT,
                                        "Cannot connect to the agent at " + c.path + ": " + strerror(e));
            return Fail<CVA_HANDLE>(CVA_ERR_NO_AGENT, "No agent is running at " + c.path);
        }
        // When these run out, send() and recv() fail with EAGAIN, which SendAll and RecvAll report
        // as TimedOut.
        timeval tv{kTimeoutSeconds, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        HelloReq hello;
        hello.name = clientName;
        hello.tid = uint32_t(syscall(SYS_gettid));
        HelloReply reply;
        // Stays CVA_OK unless the agent itself answered the hello. A garbled reply that Call()
        // rejects as CVA_ERR_PROTOCOL therefore does not pass for a version mismatch below.
        uint32_t status = CVA_OK;
        if (!Call(c, hello, reply, &status)) {
            // An agent of the first release refuses the versioned hello as
            // malformed; later agents answer CVA_ERR_VERSION_MISMATCH.
            if (status == CVA_ERR_PROTOCOL)
                return Fail<CVA_HANDLE>(CVA_ERR_VERSION_MISMATCH,
                                        "Version mismatch: the agent at " + c.path +
                                            " does not speak control protocol version " +
                                            std::to_string(kProtocolVersion) +
                                            " of this client library; use the libcorvagent that came with the "
                                            "running corvagentd");
            // Call() has already recorded the reason.
            return 0;
        }
        c.clientHandle = reply.client;
        while (g_nextConnection == 0 || g_connections.count(g_nextConnection)) ++g_nextConnection;
        CVA_HANDLE h = g_nextConnection;
        // This may throw for lack of memory, and so comes before the socket changes hands: until
        // then owner still closes it. The steps from here to the end cannot throw, so the socket
        // has exactly one owner at each point.
        Connection &kept = g_connections[h];
        kept.fd = c.fd;
        kept.clientHandle = c.clientHandle;
        kept.path.swap(c.path);
        c.fd = -1; // the table owns it now
        ++g_nextConnection;
        return h;
    });
}

// Also works on a connection already lost, and is then needed to remove its entry from the table.
smiUINT32 CvaDisconnect(CVA_HANDLE agent) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        std::lock_guard lock(g_mu);
        if (!Find(agent)) return 0;
        auto it = g_connections.find(agent);
        Close(it->second);
        g_connections.erase(it);
        return 1;
    });
}

// Needs neither CvaInitialize nor an agent, as it reports on the library itself.
smiUINT32 CvaGetVersionInfo(CvaVersionInfo *info) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        if (!info || info->size != sizeof(CvaVersionInfo))
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, SizeRule<CvaVersionInfo>("version"));
        // The first four bytes hold the size the caller set and stay as they are; the rest is
        // zeroed, so that unused text space holds no leftovers.
        memset(reinterpret_cast<char *>(info) + 4, 0, sizeof *info - 4);
        info->major = KX_VERSION_MAJOR;
        info->minor = KX_VERSION_MINOR;
        info->build = KX_BUILD_NUMBER;
        CopyText(info->frameworkText, sizeof info->frameworkText,
                 "Corvane SNMP Agent framework 1.0, SNMP v1/v2c (RFC 1157, RFC 3416)");
        info->ianaNumber = 64999;
        CopyText(info->vendorName, sizeof info->vendorName, "KESTRIX");
        CopyText(info->vendorOid, sizeof info->vendorOid, "1.3.6.1.4.1.64999");
        CopyText(info->vendorWeb, sizeof info->vendorWeb, "https://www.kestrix.example/corvane");
        CopyText(info->vendorMail, sizeof info->vendorMail, "corvane-support@kestrix.example");
        return 1;
    });
}

// Meaningful only right after a failed call on the same thread, since a success does not reset it.
smiINT32 CvaGetLastError(void) { return t_error; }

// Prefers the detailed text, but only when the code asked for is this thread's last error; for
// other codes the detail would describe the wrong failure. If an exception stops the work, the
// guard returns a literal that needs no memory.
const char *CvaGetErrorText(smiINT32 code, char *buffer, smiUINT32 size) {
    return Guard<const char *>(
        [&]() -> const char * {
            // The caller's buffer takes the text without any allocation;
            // without one, a detail or an unknown code's text goes into a
            // holder that lasts until the next call on this thread.
            static thread_local std::string holder;
            const char *generic = GenericText(code);
            std::string unknown;
            std::string_view text = (code == t_error && !t_detail.empty()) ? std::string_view(t_detail)
                                    : generic                              ? std::string_view(generic)
                                              : (unknown = "Unknown error " + std::to_string(code));
            if (buffer && size > 0) {
                // A text too long for the buffer is cut, not reported as an error.
                CopyText(buffer, size, text);
                return buffer;
            }
            // Comparing the addresses tells whether the literal was chosen; it outlives the call
            // and needs no copy.
            if (text.data() == generic) return generic;
            // The other sources do not last: t_detail changes with the next failure and unknown
            // ends with this call.
            holder = text;
            return holder.c_str();
        },
        GenericText(CVA_ERR_OUT_OF_MEMORY));
}

// Unlike the text fields of the info records, a module name that does not fit is refused rather
// than cut. A name of 6 characters needs a buffer of 7 for the terminating zero.
smiUINT32 CvaEnumModules(CVA_HANDLE agent, smiUINT32 index, char *name, smiUINT32 nameSize, smiINT32 *moduleHandle) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        if (!name || nameSize == 0) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No buffer for the module name");
        ModuleReply reply;
        if (!Request(agent, EnumModulesReq{index}, reply)) return 0;
        if (reply.name.size() >= nameSize)
            return Fail<smiUINT32>(CVA_ERR_BUFFER_TOO_SMALL,
                                   "The buffer is too small for the module name " + reply.name);
        CopyText(name, nameSize, reply.name);
        if (moduleHandle) *moduleHandle = smiINT32(reply.handle);
        return 1;
    });
}

smiUINT32 CvaEnumClients(CVA_HANDLE agent, smiUINT32 index, CvaClientInfo *info) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        if (!info || info->size != sizeof(CvaClientInfo))
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, SizeRule<CvaClientInfo>("client"));
        ClientReply reply;
        // The agent's handle for this connection, which differs from the CVA_HANDLE numbers this
        // library gives out; only the former can be compared with reply.handle.
        uint32_t self = 0;
        if (!Request(agent, EnumClientsReq{index}, reply, &self)) return 0;
        memset(reinterpret_cast<char *>(info) + 4, 0, sizeof *info - 4);
        info->handle = reply.handle;
        info->id = reply.handle;
        info->processId = reply.pid;
        info->threadId = reply.tid;
        info->registrationTime = reply.regTime;
        info->flags = reply.handle == self ? 1u : 0u; // 1: the caller's own connection
        CopyText(info->name, sizeof info->name, reply.name);
        CopyText(info->fileName, sizeof info->fileName, reply.exe);
        return 1;
    });
}

smiUINT32 CvaEnumEntryInstances(CVA_HANDLE agent, smiUINT32 index, CVA_HANDLE entry, CvaEntryInstanceInfo *info) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        if (!info || info->size != sizeof(CvaEntryInstanceInfo))
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, SizeRule<CvaEntryInstanceInfo>("instance"));
        InstanceReply reply;
        {
            // Locks here instead of going through Request(), because the row must be noted under
            // the same lock as the exchange. The noted row is what lets the first leaf read
            // afterwards fetch whole rows.
            std::lock_guard lock(g_mu);
            Connection *c = Find(agent);
            if (!c || !Call(*c, EnumInstancesReq{index, entry}, reply)) return 0;
            c->listedTable = entry;
            c->listedEntry = reply.entry;
            c->listedIndex = reply.index;
        }
        // Reached only after success, so a failed call leaves the caller's record as it was.
        memset(reinterpret_cast<char *>(info) + 4, 0, sizeof *info - 4);
        info->instanceHandle = reply.handle;
        info->clientHandle = reply.client;
        info->creationTime = reply.ctime;
        info->state = reply.state;
        info->leafCount = reply.leafCount;
        info->entryOidLen = uint32_t(reply.entry.size());
        std::copy(reply.entry.begin(), reply.entry.end(), info->entryOid);
        info->indexOidLen = uint32_t(reply.index.size());
        std::copy(reply.index.begin(), reply.index.end(), info->indexOid);
        return 1;
    });
}

CVA_HANDLE CvaFindTableEntry(CVA_HANDLE agent, const smiOID *entryOid) {
    return Guard<CVA_HANDLE>([&]() -> CVA_HANDLE {
        if (!GoodOid(entryOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid table entry OID");
        HandleReply reply;
        return Request(agent, FindEntryReq{ToOid(entryOid)}, reply) ? reply.handle : 0;
    });
}

CVA_HANDLE CvaFindEntryInstance(CVA_HANDLE agent, CVA_HANDLE entry, const smiOID *instanceOid) {
    return Guard<CVA_HANDLE>([&]() -> CVA_HANDLE {
        if (!GoodOid(instanceOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid instance OID");
        HandleReply reply;
        return Request(agent, FindInstanceReq{entry, ToOid(instanceOid)}, reply) ? reply.handle : 0;
    });
}

// Gives back two handles: the table's as the result and the new instance's through the pointer,
// which is written only on success.
CVA_HANDLE CvaAddEntryInstance(CVA_HANDLE agent, smiUINT32, smiUINT32, const smiOID *entryOid,
                               const smiOID *instanceOid, CVA_HANDLE *instance) {
    return Guard<CVA_HANDLE>([&]() -> CVA_HANDLE {
        if (!GoodOid(entryOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid table entry OID");
        if (!GoodOid(instanceOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid instance OID");
        if (!instance) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "No place for the instance handle");
        AddInstanceReply reply;
        if (!Request(agent, AddInstanceReq{ToOid(entryOid), ToOid(instanceOid)}, reply)) return 0;
        *instance = reply.instance;
        return reply.table;
    });
}

smiUINT32 CvaSetEntryInstanceState(CVA_HANDLE agent, smiUINT32, CVA_HANDLE entry, CVA_HANDLE instance,
                                   smiUINT32 state) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        NoReply reply;
        return Request(agent, SetStateReq{entry, instance, state}, reply) ? 1 : 0;
    });
}

smiUINT32 CvaRemoveEntryInstance(CVA_HANDLE agent, smiUINT32, CVA_HANDLE entry, CVA_HANDLE instance) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        NoReply reply;
        return Request(agent, RemoveInstanceReq{entry, instance}, reply) ? 1 : 0;
    });
}

// Tries the snapshot, then a fetch of the listed row and those after it, then a plain request for
// this one object. While walking a table, most handles therefore cost no exchange: with 256 rows
// fetched, the leafs of the next rows are found at once while the snapshot is young.
CVA_HANDLE CvaGetDataHandle(CVA_HANDLE agent, smiUINT32, const smiOID *oid) {
    return Guard<CVA_HANDLE>([&]() -> CVA_HANDLE {
        if (!GoodOid(oid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid object OID");
        std::lock_guard lock(g_mu);
        Connection *c = Find(agent);
        if (!c) return 0;
        Oid o = ToOid(oid);
        const RowCache::Leaf *leaf = CachedLeaf(*c, o);
        if (!leaf) {
            FetchRows(*c, o);
            // The fetch may have been skipped, may have failed, or may not contain this OID; the
            // plain request covers all three.
            leaf = CachedLeaf(*c, o);
        }
        if (leaf) return leaf->handle;
        HandleReply reply;
        return Call(*c, GetDataHandleReq{std::move(o)}, reply) ? reply.handle : 0;
    });
}

// On success the caller owns the memory of the OID and of a string or OID value, and releases each
// with CvaFreeDescriptor. On failure neither output is written.
smiUINT32 CvaGetData(CVA_HANDLE agent, CVA_HANDLE data, smiOID *oid, smiVALUE *value) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        if (!oid || !value) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No place for the OID or the value");
        DataReply reply;
        {
            std::lock_guard lock(g_mu);
            Connection *c = Find(agent);
            if (!c) return 0;
            auto hit = c->rows.byHandle.find(data);
            // The unread mark makes a repeated read go to the agent, so a client polling one
            // object sees changes even within the lifetime of the snapshot.
            if (hit != c->rows.byHandle.end() && hit->second->second.unread &&
                NowMs() - c->rows.takenMs <= kSnapshotMs) {
                hit->second->second.unread = false;
                // Copied, because the snapshot may be dropped by another thread as soon as the
                // lock is released at the end of this block.
                reply.oid = hit->second->first;
                reply.value = hit->second->second.value;
            } else if (!Call(*c, GetDataReq{data}, reply)) {
                return 0;
            }
        }
        const Oid &o = reply.oid;
        const Value &v = reply.value;
        smiOID outOid{uint32_t(o.size()), static_cast<smiUINT32 *>(Dup(o.data(), o.size()))};
        smiVALUE out{};
        out.syntax = v.syntax;
        bool okAlloc = outOid.ptr != nullptr;
        switch (KindOf(v.syntax)) {
        case ValueKind::Number32: out.value.uNumber = uint32_t(v.num); break;
        case ValueKind::Number64:
            // Splits the number into halves: 4294967298, which is 2^32 + 2, gives hipart 1 and
            // lopart 2. FromSmi joins them the same way.
            out.value.hNumber.hipart = uint32_t(v.num >> 32);
            out.value.hNumber.lopart = uint32_t(v.num);
            break;
        case ValueKind::Bytes:
            out.value.string.len = uint32_t(v.bytes.size());
            out.value.string.ptr = static_cast<smiBYTE *>(Dup(v.bytes.data(), v.bytes.size()));
            // Dup() returns null for an empty string too, which is no failure.
            okAlloc = okAlloc && (v.bytes.empty() || out.value.string.ptr);
            break;
        case ValueKind::ObjectId: {
            Oid subs = v.objectId();
            out.value.oid.len = uint32_t(subs.size());
            out.value.oid.ptr = static_cast<smiUINT32 *>(Dup(subs.data(), subs.size()));
            okAlloc = okAlloc && (subs.empty() || out.value.oid.ptr);
            break;
        }
        default: break;
        }
        // One of the copies may have succeeded while the other failed, so both are released. The
        // failed one is null, which free() accepts, and for a number CvaFreeDescriptor has nothing
        // to do.
        if (!okAlloc) {
            free(outOid.ptr);
            CvaFreeDescriptor(out.syntax, &out.value);
            return Fail<smiUINT32>(CVA_ERR_OUT_OF_MEMORY);
        }
        *oid = outOid;
        *value = out;
        return 1;
    });
}

// A caller's value as the protocol carries it; false (with the library's
// error set) when it cannot be one.
static bool FromSmi(const smiVALUE *value, Value &v) {
    if (!value) return Fail<bool>(CVA_ERR_BAD_ARGUMENT, "No value given");
    v.syntax = value->syntax;
    switch (KindOf(value->syntax)) {
    case ValueKind::Number32: v.num = value->value.uNumber; break;
    case ValueKind::Number64: v.num = uint64_t(value->value.hNumber.hipart) << 32 | value->value.hNumber.lopart; break;
    case ValueKind::Bytes:
        if (value->value.string.len > kMaxBytes)
            return Fail<bool>(CVA_ERR_BAD_ARGUMENT,
                              "Octet string value too long: " + std::to_string(value->value.string.len) +
                                  " bytes, at most " + std::to_string(kMaxBytes));
        // A length of 0 with a null pointer is allowed and means an empty string; the same holds
        // for an OBJECT IDENTIFIER below.
        if (value->value.string.len && !value->value.string.ptr)
            return Fail<bool>(CVA_ERR_BAD_ARGUMENT, "Invalid octet string value: no bytes for its length " +
                                                        std::to_string(value->value.string.len));
        v.bytes.assign(reinterpret_cast<const char *>(value->value.string.ptr), value->value.string.len);
        break;
    case ValueKind::ObjectId:
        if (value->value.oid.len > kMaxOidLen)
            return Fail<bool>(CVA_ERR_BAD_ARGUMENT,
                              "OBJECT IDENTIFIER value too long: " + std::to_string(value->value.oid.len) +
                                  " sub-identifiers, at most " + std::to_string(kMaxOidLen));
        if (value->value.oid.len && !value->value.oid.ptr)
            return Fail<bool>(CVA_ERR_BAD_ARGUMENT,
                              "Invalid OBJECT IDENTIFIER value: no sub-identifiers for its length " +
                                  std::to_string(value->value.oid.len));
        v.setObjectId(Oid(value->value.oid.ptr, value->value.oid.ptr + value->value.oid.len));
        break;
    // The syntax alone says it all; the record's value part is not read.
    case ValueKind::Empty: break;
    case ValueKind::Invalid:
        return Fail<bool>(CVA_ERR_WRONG_TYPE, "Wrong value type: unknown syntax " + std::to_string(value->syntax));
    }
    return true;
}

// Goes through Request(), which drops the snapshots first, so a read after this call asks the
// agent for the value again.
smiUINT32 CvaSetData(CVA_HANDLE agent, smiUINT32, CVA_HANDLE data, const smiVALUE *value) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        SetDataReq req;
        req.data = data;
        if (!FromSmi(value, req.value)) return 0;
        NoReply reply;
        return Request(agent, req, reply) ? 1 : 0;
    });
}

// oids and values are parallel arrays of count elements, and may both be null when count is 0. All
// bindings are checked and copied before the request is sent, so a bad one means that nothing goes
// out at all.
smiUINT32 CvaSendNotification(CVA_HANDLE agent, const smiOID *notification, smiUINT32 count, const smiOID *oids,
                              const smiVALUE *values) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        SendNotificationReq req;
        if (!notification || !notification->len || !notification->ptr || notification->len > kMaxOidLen)
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "Invalid notification OID");
        if (count && (!oids || !values))
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No bindings given for their count");
        // Checked before the loop, so that a wild count is refused without reading the arrays.
        if (count > kMaxLeafsAtOnce)
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT,
                                   "Too many bindings: at most " + std::to_string(kMaxLeafsAtOnce));
        req.notification.assign(notification->ptr, notification->ptr + notification->len);
        for (smiUINT32 i = 0; i < count; ++i) {
            NotifyBinding b;
            // Bindings are numbered from 1 in the error text: a bad oids[0] is reported as binding
            // 1.
            if (!oids[i].len || !oids[i].ptr || oids[i].len > kMaxOidLen)
                return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "Invalid OID of binding " + std::to_string(i + 1));
            b.oid.assign(oids[i].ptr, oids[i].ptr + oids[i].len);
            if (!FromSmi(&values[i], b.value)) return 0;
            req.bindings.push_back(std::move(b));
        }
        // The count in the reply is not passed on; the result says only whether the agent took the
        // request.
        CountReply reply;
        return Request(agent, req, reply) ? 1 : 0;
    });
}

// Releases what a descriptor points to, not the descriptor itself. The memory must come from
// malloc(), as in the records CvaGetData fills. For the OID of CvaGetData, the syntax to pass is
// the one for object identifiers, not that of the value.
smiUINT32 CvaFreeDescriptor(smiUINT32 syntax, void *descriptor) {
    return Guard<smiUINT32>([&]() -> smiUINT32 {
        if (!descriptor) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No descriptor given");
        switch (KindOf(syntax)) {
        case ValueKind::Bytes: {
            auto *s = static_cast<smiOCTETS *>(descriptor);
            free(s->ptr);
            // Clearing the pointer and the length makes a second call on the same descriptor
            // harmless, as free() ignores null.
            s->ptr = nullptr;
            s->len = 0;
            break;
        }
        case ValueKind::ObjectId: {
            auto *o = static_cast<smiOID *>(descriptor);
            free(o->ptr);
            o->ptr = nullptr;
            o->len = 0;
            break;
        }
        // Numbers and empty values own no memory, so a caller can pass each value it got without
        // looking at its syntax first.
        default: break;
        }
        return 1;
    });
}

} // extern "C"
