// libcorvagent: the framework's client side. Each operation is one request
// and one reply over the agent's control socket.
#include "corvagent.h"

#include "kxversion.h"
#include "paths.h"
#include "wire.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

using namespace cva;

namespace {

struct Connection {
    int fd = -1;
    uint32_t clientHandle = 0;
    std::string path;
};

std::mutex g_mu;
bool g_initialized = false;
std::map<uint32_t, Connection> g_connections;
uint32_t g_nextConnection = 1;

// The last failure of this thread; a success leaves it as it was.
thread_local int t_error = CVA_OK;
thread_local std::string t_detail;

constexpr int kTimeoutSeconds = 30;

template <class R>
R Fail(int code, std::string detail = {}, R result = R(0)) {
    t_error = code;
    t_detail = std::move(detail);
    return result;
}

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
    default: return nullptr;
    }
}

std::string SocketPath() {
    const char *env = getenv(CORVAGENT_SOCKET_ENV);
    if (env && *env) return env;
    std::string def = DefaultSocketPath();
    struct stat st;
    if (def != CORVAGENT_DEFAULT_SOCKET && stat(def.c_str(), &st) != 0 && stat(CORVAGENT_DEFAULT_SOCKET, &st) == 0)
        return CORVAGENT_DEFAULT_SOCKET; // a system agent, when the user has none of their own
    return def;
}

bool SendAll(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

bool RecvAll(int fd, char *p, size_t n) {
    while (n) {
        ssize_t r = recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// One request and its reply. On success `reply` holds the payload and
// `body` reads the result fields.
bool Call(Connection &c, Writer &req, std::string &reply, Reader &body) {
    const uint8_t op = uint8_t(req.data()[0]);
    auto lost = [&] {
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        return Fail<bool>(CVA_ERR_CONNECTION_LOST, "The connection to the agent at " + c.path + " was lost");
    };
    if (c.fd < 0) return lost();
    if (!SendAll(c.fd, req.frame())) return lost();
    char h[4];
    if (!RecvAll(c.fd, h, 4)) return lost();
    uint32_t len = Reader(h, 4).u32();
    if (len < 5 || len > kMaxFrame) return lost();
    reply.resize(len);
    if (!RecvAll(c.fd, reply.data(), len)) return lost();
    body = Reader(reply);
    uint8_t rop = body.u8();
    uint32_t status = body.u32();
    if (rop != (op | kReplyBit)) {
        // A reply to something else: the stream can no longer be trusted.
        close(c.fd);
        c.fd = -1;
        return Fail<bool>(CVA_ERR_PROTOCOL, "The agent sent an unexpected reply");
    }
    if (status != CVA_OK) {
        std::string text = body.str(kMaxFrame);
        if (!body.ok() || text.empty()) text = GenericText(int(status)) ? GenericText(int(status)) : "";
        return Fail<bool>(int(status), text);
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

// One operation on an agent connection: sends w and hands the reply's result
// fields to read, which gives the operation's result. A reply that read does
// not consume exactly is a protocol failure; when read returns 0 for a
// well-formed reply, it has recorded its own failure.
template <class F>
smiUINT32 Request(CVA_HANDLE agent, Writer &w, F &&read) {
    std::lock_guard lock(g_mu);
    Connection *c = Find(agent);
    if (!c) return 0;
    std::string reply;
    Reader r(nullptr, 0);
    if (!Call(*c, w, reply, r)) return 0;
    smiUINT32 result = read(r, *c);
    if (!r.done()) return Fail<smiUINT32>(CVA_ERR_PROTOCOL, "The agent sent a malformed reply");
    return result;
}

bool GoodOid(const smiOID *o) { return o && o->len > 0 && o->len <= kMaxOidLen && o->ptr; }

Oid ToOid(const smiOID *o) { return Oid(o->ptr, o->ptr + o->len); }

void CopyText(char *dst, size_t cap, const std::string &s) {
    size_t n = std::min(cap - 1, s.size());
    memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

template <class T>
void *Dup(const T *p, size_t n) {
    if (n == 0) return nullptr;
    void *m = malloc(n * sizeof(T));
    if (m) memcpy(m, p, n * sizeof(T));
    return m;
}

} // namespace

extern "C" {

smiUINT32 CvaInitialize(void) {
    std::lock_guard lock(g_mu);
    g_initialized = true;
    return 1;
}

smiUINT32 CvaCleanup(void) {
    std::lock_guard lock(g_mu);
    if (!g_initialized) return Fail<smiUINT32>(CVA_ERR_NOT_INITIALIZED);
    for (auto &[h, c] : g_connections)
        if (c.fd >= 0) close(c.fd);
    g_connections.clear();
    g_initialized = false;
    return 1;
}

CVA_HANDLE CvaConnect(const char *clientName, smiUINT32, smiUINT32, smiUINT32) {
    std::lock_guard lock(g_mu);
    if (!g_initialized) return Fail<CVA_HANDLE>(CVA_ERR_NOT_INITIALIZED);
    if (!clientName || strlen(clientName) > kMaxName)
        return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "The client name must be given and at most 126 characters long");
    Connection c;
    c.path = SocketPath();
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (c.path.size() >= sizeof un.sun_path)
        return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "The agent's socket path is too long: " + c.path);
    strcpy(un.sun_path, c.path.c_str());
    c.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0)
        return Fail<CVA_HANDLE>(CVA_ERR_OUT_OF_MEMORY, std::string("Cannot create a socket: ") + strerror(errno));
    if (connect(c.fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
        int e = errno;
        close(c.fd);
        if (e == EACCES || e == EPERM)
            return Fail<CVA_HANDLE>(CVA_ERR_AGENT_REFUSED,
                                    "Permission denied for the agent's control socket " + c.path);
        return Fail<CVA_HANDLE>(CVA_ERR_NO_AGENT, "No agent is running at " + c.path);
    }
    timeval tv{kTimeoutSeconds, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    Writer w;
    w.u8(OpHello);
    w.str(clientName);
    w.u32(uint32_t(syscall(SYS_gettid)));
    std::string reply;
    Reader r(nullptr, 0);
    if (!Call(c, w, reply, r)) {
        if (c.fd >= 0) close(c.fd);
        return 0;
    }
    c.clientHandle = r.u32();
    if (!r.done()) {
        close(c.fd);
        return Fail<CVA_HANDLE>(CVA_ERR_PROTOCOL, "The agent sent a malformed reply");
    }
    while (g_nextConnection == 0 || g_connections.count(g_nextConnection)) ++g_nextConnection;
    CVA_HANDLE h = g_nextConnection++;
    g_connections[h] = std::move(c);
    return h;
}

smiUINT32 CvaDisconnect(CVA_HANDLE agent) {
    std::lock_guard lock(g_mu);
    if (!Find(agent)) return 0;
    auto it = g_connections.find(agent);
    if (it->second.fd >= 0) close(it->second.fd);
    g_connections.erase(it);
    return 1;
}

smiUINT32 CvaGetVersionInfo(CvaVersionInfo *info) {
    if (!info || info->size != sizeof(CvaVersionInfo))
        return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "The version record must be given with its size set to 428");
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
}

smiINT32 CvaGetLastError(void) { return t_error; }

const char *CvaGetErrorText(smiINT32 code, char *buffer, smiUINT32 size) {
    static thread_local std::string holder;
    const char *generic = GenericText(code);
    holder = (code == t_error && !t_detail.empty()) ? t_detail
             : generic                              ? std::string(generic)
                                                    : "Unknown error " + std::to_string(code);
    if (!buffer || size == 0) return holder.c_str();
    CopyText(buffer, size, holder);
    return buffer;
}

smiUINT32 CvaEnumModules(CVA_HANDLE agent, smiUINT32 index, char *name, smiUINT32 nameSize, smiINT32 *moduleHandle) {
    if (!name || nameSize == 0) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No buffer for the module name");
    Writer w;
    w.u8(OpEnumModules);
    w.u32(index);
    return Request(agent, w, [&](Reader &r, Connection &) -> smiUINT32 {
        std::string n = r.str(kMaxName);
        uint32_t h = r.u32();
        if (!r.done()) return 0;
        if (n.size() >= nameSize)
            return Fail<smiUINT32>(CVA_ERR_BUFFER_TOO_SMALL, "The buffer is too small for the module name " + n);
        CopyText(name, nameSize, n);
        if (moduleHandle) *moduleHandle = smiINT32(h);
        return 1;
    });
}

smiUINT32 CvaEnumClients(CVA_HANDLE agent, smiUINT32 index, CvaClientInfo *info) {
    if (!info || info->size != sizeof(CvaClientInfo))
        return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "The client record must be given with its size set to 424");
    Writer w;
    w.u8(OpEnumClients);
    w.u32(index);
    return Request(agent, w, [&](Reader &r, Connection &c) -> smiUINT32 {
        uint32_t handle = r.u32(), pid = r.u32(), tid = r.u32(), reg = r.u32();
        std::string name = r.str(kMaxName), exe = r.str(4096);
        if (!r.done()) return 0;
        memset(reinterpret_cast<char *>(info) + 4, 0, sizeof *info - 4);
        info->handle = handle;
        info->id = handle;
        info->processId = pid;
        info->threadId = tid;
        info->registrationTime = reg;
        info->flags = handle == c.clientHandle ? 1u : 0u; // 1: the caller's own connection
        CopyText(info->name, sizeof info->name, name);
        CopyText(info->fileName, sizeof info->fileName, exe);
        return 1;
    });
}

smiUINT32 CvaEnumEntryInstances(CVA_HANDLE agent, smiUINT32 index, CVA_HANDLE entry, CvaEntryInstanceInfo *info) {
    if (!info || info->size != sizeof(CvaEntryInstanceInfo))
        return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "The instance record must be given with its size set to 1056");
    Writer w;
    w.u8(OpEnumInstances);
    w.u32(index);
    w.u32(entry);
    return Request(agent, w, [&](Reader &r, Connection &) -> smiUINT32 {
        uint32_t handle = r.u32(), client = r.u32(), ctime = r.u32(), state = r.u32(), leafs = r.u32();
        Oid eo = r.oid(), io = r.oid();
        if (!r.done()) return 0;
        memset(reinterpret_cast<char *>(info) + 4, 0, sizeof *info - 4);
        info->instanceHandle = handle;
        info->clientHandle = client;
        info->creationTime = ctime;
        info->state = state;
        info->leafCount = leafs;
        info->entryOidLen = uint32_t(eo.size());
        std::copy(eo.begin(), eo.end(), info->entryOid);
        info->indexOidLen = uint32_t(io.size());
        std::copy(io.begin(), io.end(), info->indexOid);
        return 1;
    });
}

// Reads a non-zero handle as the whole result of a reply.
static smiUINT32 HandleResult(Reader &r, Connection &) {
    uint32_t h = r.u32();
    if (!h) r.fail();
    return h;
}

CVA_HANDLE CvaFindTableEntry(CVA_HANDLE agent, const smiOID *entryOid) {
    if (!GoodOid(entryOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid table entry OID");
    Writer w;
    w.u8(OpFindEntry);
    w.oid(ToOid(entryOid));
    return Request(agent, w, HandleResult);
}

CVA_HANDLE CvaFindEntryInstance(CVA_HANDLE agent, CVA_HANDLE entry, const smiOID *instanceOid) {
    if (!GoodOid(instanceOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid instance OID");
    Writer w;
    w.u8(OpFindInstance);
    w.u32(entry);
    w.oid(ToOid(instanceOid));
    return Request(agent, w, HandleResult);
}

CVA_HANDLE CvaAddEntryInstance(CVA_HANDLE agent, smiUINT32, smiUINT32, const smiOID *entryOid,
                               const smiOID *instanceOid, CVA_HANDLE *instance) {
    if (!GoodOid(entryOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid table entry OID");
    if (!GoodOid(instanceOid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid instance OID");
    if (!instance) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "No place for the instance handle");
    Writer w;
    w.u8(OpAddInstance);
    w.oid(ToOid(entryOid));
    w.oid(ToOid(instanceOid));
    return Request(agent, w, [&](Reader &r, Connection &) -> smiUINT32 {
        uint32_t th = r.u32(), ih = r.u32();
        if (!th || !ih) r.fail();
        if (!r.done()) return 0;
        *instance = ih;
        return th;
    });
}

static smiUINT32 NoResult(Reader &, Connection &) { return 1; }

smiUINT32 CvaSetEntryInstanceState(CVA_HANDLE agent, smiUINT32, CVA_HANDLE entry, CVA_HANDLE instance,
                                   smiUINT32 state) {
    Writer w;
    w.u8(OpSetState);
    w.u32(entry);
    w.u32(instance);
    w.u32(state);
    return Request(agent, w, NoResult);
}

smiUINT32 CvaRemoveEntryInstance(CVA_HANDLE agent, smiUINT32, CVA_HANDLE entry, CVA_HANDLE instance) {
    Writer w;
    w.u8(OpRemoveInstance);
    w.u32(entry);
    w.u32(instance);
    return Request(agent, w, NoResult);
}

CVA_HANDLE CvaGetDataHandle(CVA_HANDLE agent, smiUINT32, const smiOID *oid) {
    if (!GoodOid(oid)) return Fail<CVA_HANDLE>(CVA_ERR_BAD_ARGUMENT, "Invalid object OID");
    Writer w;
    w.u8(OpGetDataHandle);
    w.oid(ToOid(oid));
    return Request(agent, w, HandleResult);
}

smiUINT32 CvaGetData(CVA_HANDLE agent, CVA_HANDLE data, smiOID *oid, smiVALUE *value) {
    if (!oid || !value) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No place for the OID or the value");
    Writer w;
    w.u8(OpGetData);
    w.u32(data);
    return Request(agent, w, [&](Reader &r, Connection &) -> smiUINT32 {
        Oid o = r.oid();
        Value v = r.value();
        if (!r.done()) return 0;
        smiOID outOid{uint32_t(o.size()), static_cast<smiUINT32 *>(Dup(o.data(), o.size()))};
        smiVALUE out{};
        out.syntax = v.syntax;
        bool okAlloc = outOid.ptr != nullptr;
        switch (KindOf(v.syntax)) {
        case ValueKind::Number32: out.value.uNumber = uint32_t(v.num); break;
        case ValueKind::Number64:
            out.value.hNumber.hipart = uint32_t(v.num >> 32);
            out.value.hNumber.lopart = uint32_t(v.num);
            break;
        case ValueKind::Bytes:
            out.value.string.len = uint32_t(v.bytes.size());
            out.value.string.ptr = static_cast<smiBYTE *>(Dup(v.bytes.data(), v.bytes.size()));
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

smiUINT32 CvaSetData(CVA_HANDLE agent, smiUINT32, CVA_HANDLE data, const smiVALUE *value) {
    if (!value) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No value given");
    Value v;
    v.syntax = value->syntax;
    switch (KindOf(value->syntax)) {
    case ValueKind::Number32: v.num = value->value.uNumber; break;
    case ValueKind::Number64: v.num = uint64_t(value->value.hNumber.hipart) << 32 | value->value.hNumber.lopart; break;
    case ValueKind::Bytes:
        if (value->value.string.len > kMaxBytes || (value->value.string.len && !value->value.string.ptr))
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "Invalid octet string value");
        v.bytes.assign(reinterpret_cast<const char *>(value->value.string.ptr), value->value.string.len);
        break;
    case ValueKind::ObjectId:
        if (value->value.oid.len > kMaxOidLen || (value->value.oid.len && !value->value.oid.ptr))
            return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "Invalid OBJECT IDENTIFIER value");
        v.setObjectId(Oid(value->value.oid.ptr, value->value.oid.ptr + value->value.oid.len));
        break;
    case ValueKind::Empty: break;
    case ValueKind::Invalid:
        return Fail<smiUINT32>(CVA_ERR_WRONG_TYPE, "Wrong value type: unknown syntax " + std::to_string(value->syntax));
    }
    Writer w;
    w.u8(OpSetData);
    w.u32(data);
    w.value(v);
    return Request(agent, w, NoResult);
}

smiUINT32 CvaFreeDescriptor(smiUINT32 syntax, void *descriptor) {
    if (!descriptor) return Fail<smiUINT32>(CVA_ERR_BAD_ARGUMENT, "No descriptor given");
    switch (KindOf(syntax)) {
    case ValueKind::Bytes: {
        auto *s = static_cast<smiOCTETS *>(descriptor);
        free(s->ptr);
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
    default: break;
    }
    return 1;
}

} // extern "C"
