// The API functions: argument and handle checks, and the records behind the
// handles. Requests are encoded and sent from the caller's thread; all else
// that touches the network happens on the I/O thread (IoThread.cpp).
#include "kxwsnmp.h"

#include "Library.h"
#include "Types.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <cstring>
#include <stdexcept>

using namespace kxw;

namespace {

// Retries, time-out and version keep the record's defaults: 3, 1000 ms and "as the translate mode
// says".
Entity MakeEntity(HSNMP_SESSION owner, const Address &addr) {
    Entity e;
    e.owner = owner;
    e.addr = addr;
    return e;
}

// Stricter than the OID helpers' check of the same name: a binding's name or a trap filter must
// have at least one number.
bool ValidOid(const smiOID *o) { return o && o->len > 0 && o->len <= MAXOBJIDSIZE && o->ptr; }

// Copies name and value into vb, so the caller's storage is not needed afterwards. Returns 0 or an
// error code without recording it; on an error vb may be half filled and must be thrown away.
uint32_t ToVarBind(const smiOID *name, const smiVALUE *value, VarBind &vb) {
    if (!ValidOid(name)) return SNMPAPI_OID_INVALID;
    vb.name.assign(name->ptr, name->ptr + name->len);
    // A name without a value is allowed, and vb keeps its default syntax.
    if (!value) return 0;
    if (!KnownSyntax(value->syntax)) return SNMPAPI_SYNTAX_INVALID;
    vb.syntax = value->syntax;
    switch (value->syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: vb.number = value->value.uNumber; break;
    case SNMP_SYNTAX_CNTR64:
        // hipart 1 and lopart 2 give 4294967298. The cast must come before the shift, which would
        // otherwise be done in 32 bits.
        vb.counter64 = (static_cast<uint64_t>(value->value.hNumber.hipart) << 32) | value->value.hNumber.lopart;
        break;
    case SNMP_SYNTAX_OID: {
        const smiOID &o = value->value.oid;
        // Unlike the name, an OID given as a value may be empty.
        if (o.len > MAXOBJIDSIZE || (o.len && !o.ptr)) return SNMPAPI_OID_INVALID;
        if (o.len) vb.oid.assign(o.ptr, o.ptr + o.len);
        break;
    }
    default:
        // Known syntaxes that carry no data also end up here and pass with their syntax alone.
        if (OctetSyntax(value->syntax)) {
            const smiOCTETS &s = value->value.string;
            if (s.len && !s.ptr) return SNMPAPI_SYNTAX_INVALID;
            // An IPv4 address is four bytes by definition; other lengths would not make a valid
            // value.
            if (value->syntax == SNMP_SYNTAX_IPADDR && s.len != 4) return SNMPAPI_SYNTAX_INVALID;
            if (s.len) vb.octets.assign(s.ptr, s.ptr + s.len);
        }
        break;
    }
    return 0;
}

// A binding's value as the API has it, pointing into the binding's storage.
smiVALUE ValueView(const VarBind &vb) {
    // The pointers below are handed out without converting elements, so the API's types must have
    // the same size as the storage's.
    static_assert(sizeof(smiUINT32) == sizeof(uint32_t) && sizeof(smiBYTE) == sizeof(uint8_t));
    smiVALUE v{};
    v.syntax = vb.syntax;
    if (vb.syntax == SNMP_SYNTAX_CNTR64) {
        v.value.hNumber.hipart = static_cast<smiUINT32>(vb.counter64 >> 32);
        v.value.hNumber.lopart = static_cast<smiUINT32>(vb.counter64);
    } else if (vb.syntax == SNMP_SYNTAX_OID) {
        v.value.oid = {static_cast<smiUINT32>(vb.oid.size()),
                       vb.oid.empty() ? nullptr : const_cast<smiUINT32 *>(vb.oid.data())};
    } else if (OctetSyntax(vb.syntax)) {
        v.value.string = {static_cast<smiUINT32>(vb.octets.size()),
                          vb.octets.empty() ? nullptr : const_cast<smiBYTE *>(vb.octets.data())};
    } else if (vb.syntax != SNMP_SYNTAX_NULL && vb.syntax < SNMP_SYNTAX_NOSUCHOBJECT) {
        // Null and the exception values from noSuchObject upwards are kept out of this branch and
        // leave the union zeroed.
        v.value.uNumber = vb.number;
    }
    return v;
}

// A copy in malloc'ed storage, as SnmpFreeDescriptor releases it; null when
// there is nothing to copy or no memory (then *failed).
template <class T>
T *MallocCopy(const T *from, size_t count, bool *failed) {
    // An empty source gives null without setting *failed, so an empty string or OID is not taken
    // for lack of memory.
    if (!from || count == 0) return nullptr;
    T *to = static_cast<T *>(std::malloc(count * sizeof(T)));
    if (!to)
        *failed = true;
    else
        std::memcpy(to, from, count * sizeof(T));
    return to;
}

// Fills the caller's records with copies in storage it releases through
// SnmpFreeDescriptor.
uint32_t FromVarBind(const VarBind &vb, smiOID *name, smiVALUE *value) {
    // Both copies are made before either of the caller's records is written, so a failure leaves
    // both untouched. Either pointer may be null when that half is not wanted.
    smiUINT32 *nameMem = nullptr;
    if (name) {
        // The extra byte keeps the size above zero, so a null result means no memory even for an
        // empty name.
        nameMem = static_cast<smiUINT32 *>(std::malloc(vb.name.size() * sizeof(smiUINT32) + 1));
        if (!nameMem) return SNMPAPI_ALLOC_ERROR;
        std::memcpy(nameMem, vb.name.data(), vb.name.size() * sizeof(smiUINT32));
    }
    if (value) {
        // The caller owns copies of what the view points into.
        smiVALUE v = ValueView(vb);
        bool failed = false;
        if (vb.syntax == SNMP_SYNTAX_OID)
            v.value.oid.ptr = MallocCopy(v.value.oid.ptr, v.value.oid.len, &failed);
        else if (OctetSyntax(vb.syntax))
            v.value.string.ptr = MallocCopy(v.value.string.ptr, v.value.string.len, &failed);
        if (failed) {
            // Nobody else knows of the name's copy yet, so it must be freed here.
            std::free(nameMem);
            return SNMPAPI_ALLOC_ERROR;
        }
        *value = v;
    }
    if (name) {
        name->ptr = nameMem;
        name->len = static_cast<smiUINT32>(vb.name.size());
    }
    return 0;
}

} // namespace

extern "C" {

// Startups are counted. The first one creates the fds and the thread or the host-driven round,
// later ones add to the count and report the current modes. Each successful call needs its own
// SnmpCleanup.
SNMPAPI_STATUS SnmpStartup(smiUINT32 *nMajorVersion, smiUINT32 *nMinorVersion, smiUINT32 *nLevel,
                           smiUINT32 *nTranslateMode, smiUINT32 *nRetransmitMode) {
    Library &lib = Lib();
    std::unique_lock<std::mutex> lk(lib.mu);
    // A cleanup on another thread finishes before the library starts anew
    // (the I/O thread itself, being joined, must not wait for that).
    if (lib.cleaningUp && OnIoThread()) return Fail(SNMPAPI_OPERATION_INVALID);
    lib.cv.wait(lk, [&] { return !lib.cleaningUp; });
    if (lib.startups == 0) {
        // Installed here, before the I/O thread exists and on the thread that
        // typically also drives the MIB library, so that the one change this
        // library makes to net-snmp's global state never races with another
        // user of net-snmp. The I/O thread only repeats it if someone turned
        // all logging off since.
        snmpcodec::QuietNetSnmpLog();
        lib.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        lib.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        // One of the two may have been made, so each is tested before it is closed.
        if (lib.wakeFd < 0 || lib.timerFd < 0) {
            if (lib.wakeFd >= 0) close(lib.wakeFd);
            if (lib.timerFd >= 0) close(lib.timerFd);
            lib.wakeFd = lib.timerFd = -1;
            return Fail(SNMPAPI_TL_RESOURCE_ERROR);
        }
        // The new timer fd is not armed. A value left from an earlier run would make ArmTimer
        // believe that an earlier deadline is already set and skip the new one.
        lib.armed = Clock::time_point::max();
        lib.stopping = false;
        // Modes start afresh with the first startup; a nested one keeps what the program has set.
        lib.translateMode = SNMPAPI_UNTRANSLATED_V1;
        lib.retransmitMode = SNMPAPI_ON;
        try {
            if (lib.hostWanted) {
                if (!StartHostMode(lib)) throw std::runtime_error("epoll");
            } else {
                // The mutex is still held here, so the thread cannot work on the table before the
                // startup count below has been raised.
                lib.io = std::thread(IoLoop, std::ref(lib));
            }
        } catch (...) {
            // Reached for a failed epoll set-up as well as for a thread that could not be created.
            // Everything made so far is undone and the count stays 0, so a later call starts from
            // scratch.
            StopHostMode(lib);
            close(lib.wakeFd);
            close(lib.timerFd);
            lib.wakeFd = lib.timerFd = -1;
            return Fail(SNMPAPI_TL_RESOURCE_ERROR);
        }
    }
    ++lib.startups;
    if (nMajorVersion) *nMajorVersion = 2;
    if (nMinorVersion) *nMinorVersion = 0;
    // The WinSNMP levels stop at SNMPv2c; SNMPv3 is offered through the
    // entity settings of our own, which a caller can look for.
    if (nLevel) *nLevel = 2;
    if (nTranslateMode) *nTranslateMode = lib.translateMode;
    if (nRetransmitMode) *nRetransmitMode = lib.retransmitMode;
    return SNMPAPI_SUCCESS;
}

// The last cleanup stops the I/O thread or waits for the host's round, then closes the fds, then
// empties the table. That order matters: nothing may poll an fd or call a sink while these go
// away.
SNMPAPI_STATUS SnmpCleanup(void) {
    KX_ENTER(lib, lk);
    // The I/O thread cannot wait for itself to end.
    if (OnIoThread()) return Fail(SNMPAPI_OPERATION_INVALID);
    if (--lib.startups > 0) return SNMPAPI_SUCCESS;
    lib.stopping = true;
    // The mutex is released during the join. Meanwhile KX_ENTER refuses calls because the count is
    // 0, and this flag makes SnmpStartup wait until the table is empty.
    lib.cleaningUp = true;
    Wake(lib);
    // Moved out under the lock, so that others see no joinable thread while this one is being
    // joined.
    std::thread io = std::move(lib.io);
    if (io.joinable()) {
        // The thread needs the mutex to finish its work; joining with it held would deadlock.
        lk.unlock();
        io.join();
        lk.lock();
    }
    // A host round running on another thread finishes first.
    lib.cv.wait(lk, [&] { return !lib.dispatching; });
    StopHostMode(lib);
    lib.hostWanted = false;
    // Neither thread nor round is left, so the fds are closed directly instead of through the
    // queue.
    for (auto &[h, s] : lib.sessions) {
        close(s.fd);
        if (s.fd6 >= 0) close(s.fd6);
    }
    for (int fd : lib.closeFds) close(fd);
    if (lib.trapFd >= 0) close(lib.trapFd);
    if (lib.trapFd6 >= 0) close(lib.trapFd6);
    lib.trapFd6 = -1;
    lib.usmPeers.clear();
    lib.lastPeer.reset();
    lib.lastPeerUsm.reset();
    // The users leave net-snmp with the next users given (or a message).
    lib.trapUsers.clear();
    // The list changed, so the count moves and the next run compares its applied users against the
    // new number.
    ++lib.trapUsersGen;
    lib.trapStats = {};
    close(lib.wakeFd);
    close(lib.timerFd);
    lib.wakeFd = lib.trapFd = lib.timerFd = -1;
    lib.closeFds.clear();
    lib.sessions.clear();
    lib.entities.clear();
    lib.contexts.clear();
    lib.vbls.clear();
    lib.pdus.clear();
    lib.requests.clear();
    lib.stopping = false;
    lib.cleaningUp = false;
    // Releases an SnmpStartup that waits for cleaningUp to clear.
    lib.cv.notify_all();
    return SNMPAPI_SUCCESS;
}

// Before startup the wish is just noted and SnmpStartup acts on it. While the library runs it can
// switch from the thread to the host but not back. SnmpCleanup forgets the wish, so it must be
// made again before the next startup.
SNMPAPI_STATUS KxSnmpSetHostDriven(smiUINT32 on) {
    Library &lib = Lib();
    std::unique_lock<std::mutex> lk(lib.mu);
    if (on > 1) return Fail(SNMPAPI_MODE_INVALID);
    if (lib.cleaningUp || (lib.startups > 0 && OnIoThread())) return Fail(SNMPAPI_OPERATION_INVALID);
    if (lib.startups == 0) {
        lib.hostWanted = on;
        return SNMPAPI_SUCCESS;
    }
    // Asking for the mode already in force succeeds and changes nothing.
    if (!on) return lib.hostDriven ? Fail(SNMPAPI_OPERATION_INVALID) : SNMPAPI_SUCCESS;
    lib.hostWanted = true;
    if (lib.hostDriven) return SNMPAPI_SUCCESS;
    if (!StartHostMode(lib)) return Fail(SNMPAPI_TL_RESOURCE_ERROR);
    // The I/O thread hands its unmatched datagrams over and ends; no round
    // runs until it has.
    lib.dispatching = true;
    Wake(lib);
    std::thread io = std::move(lib.io);
    lk.unlock();
    // Joined without the lock, which the thread needs in order to end.
    if (io.joinable()) io.join();
    lk.lock();
    lib.dispatching = false;
    // Threads in WaitIoPass or SnmpCleanup may be waiting for dispatching to clear.
    lib.cv.notify_all();
    Wake(lib); // the host's first round picks up what the thread left
    return SNMPAPI_SUCCESS;
}

// The fd stays the library's own: the host polls it but must not close it. Outside host-driven
// mode the answer is -1.
int KxSnmpHostFd(void) {
    Library &lib = Lib();
    std::lock_guard<std::mutex> lk(lib.mu);
    return lib.startups > 0 && lib.hostDriven ? lib.epollFd : -1;
}

static SNMPAPI_STATUS HostDispatch(int timeoutMs) {
    KX_ENTER(lib, lk);
    if (!lib.hostDriven) return Fail(SNMPAPI_OPERATION_INVALID);
    // One round at a time; a call from inside a sink does nothing.
    if (lib.dispatching || lib.cleaningUp) return SNMPAPI_SUCCESS;
    // HostRound releases the mutex while it reads and calls the sinks, so this flag, not the lock,
    // keeps a second round out. The notify below wakes threads waiting in WaitIoPass or
    // SnmpCleanup for the round to end.
    lib.dispatching = true;
    HostRound(lib, lk, timeoutMs);
    lib.dispatching = false;
    lib.cv.notify_all();
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS KxSnmpHostDispatch(void) { return HostDispatch(0); }

// Each negative time-out becomes -1, which waits until something wakes the round.
SNMPAPI_STATUS KxSnmpHostWait(smiINT32 timeoutMs) { return HostDispatch(timeoutMs < 0 ? -1 : timeoutMs); }

SNMPAPI_STATUS SnmpSetTranslateMode(smiUINT32 nTranslateMode) {
    KX_ENTER(lib, lk);
    if (nTranslateMode > SNMPAPI_UNTRANSLATED_V2) return Fail(SNMPAPI_MODE_INVALID);
    lib.translateMode = nTranslateMode;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSetRetransmitMode(smiUINT32 nRetransmitMode) {
    KX_ENTER(lib, lk);
    if (nRetransmitMode > SNMPAPI_ON) return Fail(SNMPAPI_MODE_INVALID);
    lib.retransmitMode = nRetransmitMode;
    return SNMPAPI_SUCCESS;
}

// Returns the code itself and records no failure, so asking does not overwrite the error being
// asked for.
SNMPAPI_STATUS SnmpGetLastError(HSNMP_SESSION session) {
    if (session == 0) return TaskError();
    Library &lib = Lib();
    std::lock_guard<std::mutex> lk(lib.mu);
    if (lib.startups == 0) return SNMPAPI_NOT_INITIALIZED;
    Session *s = FindSession(lib, session);
    return s ? s->lastError : static_cast<uint32_t>(SNMPAPI_SESSION_INVALID);
}

// The sink record is copied, so the caller's own may go after the call. The socket is opened
// before the session is added, so a failure leaves no half-made session. IPv6 waits until
// SnmpSendMsg first needs it.
HSNMP_SESSION SnmpOpen(const KxSnmpSink *sink, smiUINT32 wMsg) {
    KX_ENTER(lib, lk);
    if (!sink || !sink->post) return Fail(SNMPAPI_HWND_INVALID);
    int err = 0;
    int fd = OpenUdp(0, &err, AF_INET, UdpUse::Requests);
    if (fd < 0) return Fail(SNMPAPI_TL_RESOURCE_ERROR);
    HSNMP_SESSION h = NewHandle(lib);
    Session &s = lib.sessions[h];
    s.handle = h;
    s.sink = *sink;
    s.msg = wMsg;
    s.fd = fd;
    // SnmpSendMsg uses this as the source when the caller names none.
    s.local = LocalAddress(fd);
    Wake(lib); // the I/O thread starts polling the new socket
    return h;
}

SNMPAPI_STATUS SnmpClose(HSNMP_SESSION session) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    DropSession(lib, session);
    // Must follow DropSession, so that the closed session no longer counts as a listener.
    ReleaseTrapPortIfUnused(lib);
    // Inside a sink WaitIoPass returns at once, since the thread cannot wait for itself. Noting
    // the session here lets the rest of the batch being delivered pass it over.
    if (OnIoThread()) lib.closedInDelivery.insert(session);
    // No notification of this session may reach its sink after we return.
    WaitIoPass(lib, lk);
    return SNMPAPI_SUCCESS;
}

// Switching on replaces the session's earlier filter, switching off clears it and may close the
// trap port. The trap socket is shared by all sessions, and each has its own filter.
SNMPAPI_STATUS SnmpRegister(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity,
                            HSNMP_CONTEXT context, const smiOID *notification, smiUINT32 state) {
    KX_ENTER(lib, lk);
    Session *s = FindSession(lib, session);
    if (!s) return Fail(SNMPAPI_SESSION_INVALID);
    if (state > SNMPAPI_ON) return FailSession(lib, session, SNMPAPI_MODE_INVALID);
    if (state == SNMPAPI_OFF) {
        s->registered = false;
        s->filter = {};
        ReleaseTrapPortIfUnused(lib);
        WaitIoPass(lib, lk); // the port is free again when we return
        return SNMPAPI_SUCCESS;
    }
    // Built aside and installed after the last check and the opening of the port, so a failed call
    // leaves an earlier registration as it was.
    TrapFilter filter;
    if (srcEntity) {
        Entity *e = Find(lib.entities, srcEntity);
        if (!e) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
        // Address and community are copied, so the entity and the context may be freed while the
        // filter stays in force.
        filter.source = e->addr.ss;
    }
    // The destination must be a valid handle when given, but it takes no part in the filter.
    if (dstEntity && !Find(lib.entities, dstEntity)) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
    if (context) {
        Context *c = Find(lib.contexts, context);
        if (!c) return FailSession(lib, session, SNMPAPI_CONTEXT_INVALID);
        filter.community = c->community;
    }
    if (notification) {
        if (!ValidOid(notification)) return FailSession(lib, session, SNMPAPI_OID_INVALID);
        filter.notification.assign(notification->ptr, notification->ptr + notification->len);
    }
    std::string why;
    // Returns 0 at once when another session has already opened the port.
    if (uint32_t err = OpenTrapPort(lib, &why)) return FailSession(lib, session, err, why);
    s->registered = true;
    s->filter = std::move(filter);
    Wake(lib);
    return SNMPAPI_SUCCESS;
}

HSNMP_ENTITY SnmpStrToEntity(HSNMP_SESSION session, const char *string) {
    Address addr;
    std::string why;
    // Name resolution may block, so it runs before the lock is taken.
    uint32_t err = ParseAddress(string, addr, &why);
    KX_ENTER(lib, lk);
    // The session is checked before the parse result, because a parse error is recorded with that
    // session.
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    if (err) return FailSession(lib, session, err, why);
    Entity e;
    e.owner = session;
    e.addr = addr;
    // Fixed now, so a later change of the translate mode does not touch this entity. In the other
    // modes version stays 0 and is decided at each send.
    if (lib.translateMode == SNMPAPI_UNTRANSLATED_V2) e.version = KXSNMP_VERSION_2C;
    return Add(lib, lib.entities, std::move(e));
}

SNMPAPI_STATUS SnmpFreeEntity(HSNMP_ENTITY entity) {
    KX_ENTER(lib, lk);
    // Requests already sent hold their own copy of the address and policy and are not affected.
    return Erase(lib.entities, entity, SNMPAPI_ENTITY_INVALID);
}

namespace {

// A text into the caller's buffer of `size` bytes, zero-terminated: its
// length with the zero, or a failure; what fits is still written when it
// does not fit.
SNMPAPI_STATUS WriteText(const std::string &text, smiUINT32 size, char *string) {
    if (!string || size == 0) return Fail(SNMPAPI_SIZE_INVALID);
    // "public" needs 7 bytes; with a size of 4 the caller gets "pub" and a failure.
    if (text.size() + 1 > size) {
        std::memcpy(string, text.data(), size - 1);
        string[size - 1] = '\0';
        return Fail(SNMPAPI_OUTPUT_TRUNCATED);
    }
    std::memcpy(string, text.c_str(), text.size() + 1);
    return static_cast<SNMPAPI_STATUS>(text.size() + 1);
}

} // namespace

SNMPAPI_STATUS SnmpEntityToStr(HSNMP_ENTITY entity, smiUINT32 size, char *string) {
    Library &lib = Lib();
    std::string text;
    {
        // The lock covers just the lookup; the text is copied out so that the caller's buffer is
        // written without it.
        std::lock_guard<std::mutex> lk(lib.mu);
        if (lib.startups == 0) return Fail(SNMPAPI_NOT_INITIALIZED);
        Entity *e = Find(lib.entities, entity);
        if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
        text = AddressText(e->addr);
    }
    return WriteText(text, size, string);
}

SNMPAPI_STATUS KxSnmpGetEntityPort(HSNMP_ENTITY entity) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    const sockaddr_storage &ss = e->addr.ss;
    // Ports are stored in network byte order, hence ntohs; the two families keep the port in
    // different records.
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 &>(ss).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in &>(ss).sin_port);
}

HSNMP_CONTEXT SnmpStrToContext(HSNMP_SESSION session, const smiOCTETS *string) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    if (!string || (string->len && !string->ptr)) return FailSession(lib, session, SNMPAPI_CONTEXT_INVALID);
    // The limit counts bytes, and 255 itself is accepted.
    if (string->len > 255) return FailSession(lib, session, SNMPAPI_SIZE_INVALID);
    Context c{session, {}};
    // Assigned by length, not as a C string, so zero bytes inside the community are kept.
    if (string->len) c.community.assign(reinterpret_cast<const char *>(string->ptr), string->len);
    return Add(lib, lib.contexts, std::move(c));
}

SNMPAPI_STATUS SnmpFreeContext(HSNMP_CONTEXT context) {
    KX_ENTER(lib, lk);
    return Erase(lib.contexts, context, SNMPAPI_CONTEXT_INVALID);
}

SNMPAPI_STATUS SnmpSetRetry(HSNMP_ENTITY entity, smiUINT32 nPolicyRetry) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    // Read when a message is sent, so requests already under way keep the count they started with.
    e->retries = nPolicyRetry;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSetTimeout(HSNMP_ENTITY entity, smiTIMETICKS nPolicyTimeout) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    // Taken in milliseconds, and like the retries it applies to messages sent from now on.
    e->timeoutMs = nPolicyTimeout;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS KxSnmpSetEntityVersion(HSNMP_ENTITY entity, smiUINT32 version) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    // Version 3 is accepted before any user settings are given; SnmpSendMsg refuses the entity if
    // they are still missing then.
    if (version < KXSNMP_VERSION_1 || version > KXSNMP_VERSION_3) return Fail(SNMPAPI_MODE_INVALID);
    e->version = version;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS KxSnmpGetEntityVersion(HSNMP_ENTITY entity) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    // An entity without a version of its own shows what a message sent now would use, by the same
    // rule as in SnmpSendMsg.
    if (e->version) return e->version;
    return lib.translateMode == SNMPAPI_UNTRANSLATED_V2 ? KXSNMP_VERSION_2C : KXSNMP_VERSION_1;
}

SNMPAPI_STATUS KxSnmpSetEntityUsm(HSNMP_ENTITY entity, const KxSnmpUsm *usm) {
    if (!usm) return FailText(KXSNMP_ERR_USM_SETTINGS, "SNMPv3: no user settings given");
    // A new record is made each time and never edited later, since requests under way share the
    // old one and must keep the user they were sent with.
    auto u = std::make_shared<snmpcodec::Usm>();
    u->user = usm->user ? usm->user : "";
    u->level = static_cast<int>(usm->level);
    // The levels are ordered, so each step adds fields. Without authentication the passphrase
    // pointers are not even looked at, so a caller may leave them unset.
    if (usm->level >= KXSNMP_AUTH_NOPRIV) {
        u->auth = static_cast<int>(usm->authProtocol);
        u->authPass = usm->authPassphrase ? usm->authPassphrase : "";
    }
    if (usm->level >= KXSNMP_AUTH_PRIV) {
        u->priv = static_cast<int>(usm->privProtocol);
        u->privPass = usm->privPassphrase ? usm->privPassphrase : "";
    }
    // Checked before the lock is taken, but reported after the entity has been found, because the
    // error belongs to the entity's owner.
    std::string why = snmpcodec::UsmCheck(*u);
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    if (!why.empty()) return FailSession(lib, e->owner, KXSNMP_ERR_USM_SETTINGS, "SNMPv3: " + why);
    e->usm = std::move(u);
    return SNMPAPI_SUCCESS;
}

// The list given replaces the old one as a whole, and a count of 0 removes all users. One bad
// entry refuses the call and leaves the old list in force.
SNMPAPI_STATUS KxSnmpSetTrapUsers(const KxSnmpUsm *users, smiUINT32 count) {
    if (count && !users) return FailText(KXSNMP_ERR_USM_SETTINGS, "SNMPv3: no user settings given");
    std::vector<snmpcodec::Usm> list;
    for (smiUINT32 i = 0; i < count; ++i) {
        const KxSnmpUsm &in = users[i];
        snmpcodec::Usm u;
        u.user = in.user ? in.user : "";
        u.level = static_cast<int>(in.level);
        if (in.level >= KXSNMP_AUTH_NOPRIV) {
            u.auth = static_cast<int>(in.authProtocol);
            u.authPass = in.authPassphrase ? in.authPassphrase : "";
        }
        if (in.level >= KXSNMP_AUTH_PRIV) {
            u.priv = static_cast<int>(in.privProtocol);
            u.privPass = in.privPassphrase ? in.privPassphrase : "";
        }
        std::string why = snmpcodec::UsmCheck(u);
        // User names must be unique within the list; a fault found by UsmCheck is reported ahead
        // of a duplicate.
        for (const auto &other : list)
            if (why.empty() && other.user == u.user) why = "the user is given twice";
        if (!why.empty()) return FailText(KXSNMP_ERR_USM_SETTINGS, "SNMPv3 trap user " + u.user + ": " + why);
        list.push_back(std::move(u));
    }
    KX_ENTER(lib, lk);
    lib.trapUsers = std::move(list);
    // The moved count tells the I/O thread that net-snmp still has the older list; the wake-up
    // makes it look now.
    ++lib.trapUsersGen;
    Wake(lib);
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS KxSnmpGetTrapStats(KxSnmpTrapStats *stats) {
    KX_ENTER(lib, lk);
    if (!stats) return Fail(SNMPAPI_SIZE_INVALID);
    *stats = lib.trapStats;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS KxSnmpGetEntityUser(HSNMP_ENTITY entity, smiUINT32 size, char *string, smiUINT32 *level) {
    std::string text;
    {
        // The macro's lock lives in this inner block, so it is released before the text is
        // written. The level is set even when the text then does not fit.
        KX_ENTER(lib, lk);
        Entity *e = Find(lib.entities, entity);
        if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
        text = e->receivedUser;
        if (level) *level = e->receivedLevel;
    }
    return WriteText(text, size, string);
}

// Needs no SnmpStartup, and a "no" leaves the last error alone because it is an answer, not a
// failure.
SNMPAPI_STATUS KxSnmpHasProtocol(smiUINT32 privacy, smiUINT32 protocol) {
    if (protocol == 0 || protocol > 6) return SNMPAPI_FAILURE;
    return snmpcodec::UsmHasProtocol(privacy != 0, static_cast<int>(protocol)) ? SNMPAPI_SUCCESS : SNMPAPI_FAILURE;
}

SNMPAPI_STATUS KxSnmpLastErrorText(HSNMP_SESSION session, smiUINT32 size, char *string) {
    std::string text;
    uint32_t code = 0;
    if (session == 0) {
        code = TaskError();
        text = TaskErrorText();
    } else {
        Library &lib = Lib();
        std::lock_guard<std::mutex> lk(lib.mu);
        if (lib.startups == 0) return Fail(SNMPAPI_NOT_INITIALIZED);
        Session *s = FindSession(lib, session);
        if (!s) return Fail(SNMPAPI_SESSION_INVALID);
        code = s->lastError;
        text = s->lastErrorText;
    }
    // Errors recorded without a text of their own get the fixed one for their code.
    if (text.empty()) text = CodeText(code);
    return WriteText(text, size, string);
}

HSNMP_VBL SnmpCreateVbl(HSNMP_SESSION session, const smiOID *name, const smiVALUE *value) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    Vbl vbl;
    vbl.owner = session;
    // Without a name the list starts empty and a value given alone is ignored. With a name it
    // starts with that one binding.
    if (name) {
        VarBind vb;
        if (uint32_t err = ToVarBind(name, value, vb)) return FailSession(lib, session, err);
        vbl.vbs.edit().push_back(std::move(vb));
    }
    return Add(lib, lib.vbls, std::move(vbl));
}

SNMPAPI_STATUS SnmpFreeVbl(HSNMP_VBL vbl) {
    KX_ENTER(lib, lk);
    return Erase(lib.vbls, vbl, SNMPAPI_VBL_INVALID);
}

SNMPAPI_STATUS SnmpCountVbl(HSNMP_VBL vbl) {
    KX_ENTER(lib, lk);
    Vbl *v = Find(lib.vbls, vbl);
    if (!v) return Fail(SNMPAPI_VBL_INVALID);
    // An empty list is reported as a failure with its own code, which tells it apart from a bad
    // handle.
    if (v->vbs.get().empty()) return Fail(SNMPAPI_NOOP);
    return static_cast<SNMPAPI_STATUS>(v->vbs.get().size());
}

// Positions count from 1, and 0 appends. On a list of three, index 0 appends and returns 4, index
// 3 replaces the last binding and returns 3, and index 4 is refused.
SNMPAPI_STATUS SnmpSetVb(HSNMP_VBL vbl, smiUINT32 index, const smiOID *name, const smiVALUE *value) {
    KX_ENTER(lib, lk);
    Vbl *v = Find(lib.vbls, vbl);
    if (!v) return Fail(SNMPAPI_VBL_INVALID);
    if (index > v->vbs.get().size()) return Fail(SNMPAPI_INDEX_INVALID);
    VarBind vb;
    if (uint32_t err = ToVarBind(name, value, vb)) return FailSession(lib, v->owner, err);
    // Taken after the conversion has succeeded: edit() may copy a list that is shared with a PDU,
    // and a refused value should not cost that.
    VarBindList &list = v->vbs.edit();
    if (index == 0) {
        list.push_back(std::move(vb));
        return static_cast<SNMPAPI_STATUS>(list.size());
    }
    list[index - 1] = std::move(vb);
    return index;
}

// The binding that SnmpGetVb and KxSnmpViewVb read, or null with *err set.
static const VarBind *BindingToRead(Library &lib, HSNMP_VBL vbl, smiUINT32 index, bool wanted, uint32_t *err) {
    Vbl *v = Find(lib.vbls, vbl);
    if (!v) {
        *err = SNMPAPI_VBL_INVALID;
        return nullptr;
    }
    const VarBindList &list = v->vbs.get();
    *err = index == 0 || index > list.size() ? SNMPAPI_INDEX_INVALID : wanted ? 0 : SNMPAPI_OPERATION_INVALID;
    // The pointer leads into the list itself, so it is good only while the mutex is held and the
    // list is unchanged.
    return *err ? nullptr : &list[index - 1];
}

SNMPAPI_STATUS SnmpGetVb(HSNMP_VBL vbl, smiUINT32 index, smiOID *name, smiVALUE *value) {
    KX_ENTER(lib, lk);
    uint32_t err = 0;
    const VarBind *vb = BindingToRead(lib, vbl, index, name || value, &err);
    if (!vb) return Fail(err);
    // The caller gets its own copies and releases each through SnmpFreeDescriptor.
    if ((err = FromVarBind(*vb, name, value))) return Fail(err);
    return SNMPAPI_SUCCESS;
}

// Hands out pointers into the library's own storage, which spares the copies SnmpGetVb makes. They
// hold only while the list exists and is not changed, and the caller must neither write through
// them nor pass them to SnmpFreeDescriptor.
SNMPAPI_STATUS KxSnmpViewVb(HSNMP_VBL vbl, smiUINT32 index, smiOID *name, smiVALUE *value) {
    KX_ENTER(lib, lk);
    uint32_t err = 0;
    const VarBind *found = BindingToRead(lib, vbl, index, name || value, &err);
    if (!found) return Fail(err);
    const VarBind &vb = *found;
    if (name) *name = {static_cast<smiUINT32>(vb.name.size()), const_cast<smiUINT32 *>(vb.name.data())};
    if (value) *value = ValueView(vb);
    return SNMPAPI_SUCCESS;
}

HSNMP_PDU SnmpCreatePdu(HSNMP_SESSION session, smiINT PDU_type, smiINT32 request_id, smiINT error_status,
                        smiINT error_index, HSNMP_VBL varbindlist) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    // The API's PDU types are consecutive numbers, so a range test is enough. Types that can be
    // created here may still be refused by SnmpSendMsg.
    if (PDU_type < SNMP_PDU_GET || PDU_type > SNMP_PDU_TRAP) return FailSession(lib, session, SNMPAPI_PDU_INVALID);
    Pdu pdu;
    pdu.owner = session;
    pdu.data.type = PDU_type;
    pdu.data.requestId = request_id;
    // For a GetBulk these two fields carry non-repeaters and max-repetitions.
    pdu.data.errorStatus = error_status;
    pdu.data.errorIndex = error_index;
    if (varbindlist) {
        Vbl *v = Find(lib.vbls, varbindlist);
        if (!v) return FailSession(lib, session, SNMPAPI_VBL_INVALID);
        // Shares the bindings without copying; a later SnmpSetVb on the list gives the list its
        // own copy and leaves this PDU as it is.
        pdu.data.vbs = v->vbs;
    }
    return Add(lib, lib.pdus, std::move(pdu));
}

SNMPAPI_STATUS SnmpFreePdu(HSNMP_PDU pdu) {
    KX_ENTER(lib, lk);
    return Erase(lib.pdus, pdu, SNMPAPI_PDU_INVALID);
}

SNMPAPI_STATUS SnmpGetPduData(HSNMP_PDU pdu, smiINT *PDU_type, smiINT32 *request_id, smiINT *error_status,
                              smiINT *error_index, HSNMP_VBL *varbindlist) {
    KX_ENTER(lib, lk);
    Pdu *p = Find(lib.pdus, pdu);
    if (!p) return Fail(SNMPAPI_PDU_INVALID);
    if (PDU_type) *PDU_type = p->data.type;
    if (request_id) *request_id = p->data.requestId;
    if (error_status) *error_status = p->data.errorStatus;
    if (error_index) *error_index = p->data.errorIndex;
    // Each call makes a new list handle, owned by the PDU's session and to be freed by the caller.
    // A caller that wants only the other fields passes null and gets none.
    if (varbindlist) {
        // The new list shares the PDU's bindings until either changes.
        Vbl taken{p->owner, p->data.vbs};
        *varbindlist = Add(lib, lib.vbls, std::move(taken));
    }
    return SNMPAPI_SUCCESS;
}

// A null pointer leaves its field as it is. All checks come before the first change, so a refused
// call alters nothing.
SNMPAPI_STATUS SnmpSetPduData(HSNMP_PDU pdu, const smiINT *PDU_type, const smiINT32 *request_id,
                              const smiINT *non_repeaters, const smiINT *max_repetitions,
                              const HSNMP_VBL *varbindlist) {
    KX_ENTER(lib, lk);
    Pdu *p = Find(lib.pdus, pdu);
    if (!p) return Fail(SNMPAPI_PDU_INVALID);
    if (PDU_type && (*PDU_type < SNMP_PDU_GET || *PDU_type > SNMP_PDU_TRAP)) return Fail(SNMPAPI_PDU_INVALID);
    const Vbl *v = nullptr;
    // A null pointer keeps the PDU's bindings, while a pointer to handle 0 empties them; v stays
    // null in both cases, so varbindlist is tested again below.
    if (varbindlist && *varbindlist) {
        v = Find(lib.vbls, *varbindlist);
        if (!v) return Fail(SNMPAPI_VBL_INVALID);
    }
    if (PDU_type) p->data.type = *PDU_type;
    if (request_id) p->data.requestId = *request_id;
    if (non_repeaters) p->data.errorStatus = *non_repeaters;
    if (max_repetitions) p->data.errorIndex = *max_repetitions;
    if (varbindlist) {
        if (v)
            p->data.vbs = v->vbs;
        else
            p->data.vbs = SharedVbs();
    }
    return SNMPAPI_SUCCESS;
}

// Checks the handles, settles the version and queues a request. After the checks, a failure to
// send no longer fails the call: it travels with the request as failCode and reaches the session
// later, as a time-out would.
SNMPAPI_STATUS SnmpSendMsg(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity, HSNMP_CONTEXT context,
                           HSNMP_PDU pdu) {
    KX_ENTER(lib, lk);
    Session *s = FindSession(lib, session);
    if (!s) return Fail(SNMPAPI_SESSION_INVALID);
    Entity *dst = Find(lib.entities, dstEntity);
    if (!dst) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
    Entity *src = nullptr;
    if (srcEntity) {
        src = Find(lib.entities, srcEntity);
        if (!src) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
    }
    Context *ctx = Find(lib.contexts, context);
    if (!ctx) return FailSession(lib, session, SNMPAPI_CONTEXT_INVALID);
    Pdu *p = Find(lib.pdus, pdu);
    if (!p) return FailSession(lib, session, SNMPAPI_PDU_INVALID);

    // The entity's own version wins; otherwise the translate mode decides at this moment.
    uint32_t entityVersion = dst->version;
    if (!entityVersion)
        entityVersion = lib.translateMode == SNMPAPI_UNTRANSLATED_V2 ? KXSNMP_VERSION_2C : KXSNMP_VERSION_1;
    long version = entityVersion == KXSNMP_VERSION_3    ? snmpcodec::kVersion3
                   : entityVersion == KXSNMP_VERSION_2C ? snmpcodec::kVersion2c
                                                        : snmpcodec::kVersion1;
    int type = p->data.type;
    // GetBulk does not exist in SNMPv1, so it passes only with a later version. Traps and
    // responses are not sent through here.
    bool request = type == SNMP_PDU_GET || type == SNMP_PDU_GETNEXT || type == SNMP_PDU_SET ||
                   (type == SNMP_PDU_GETBULK && version != snmpcodec::kVersion1);
    if (!request) return FailSession(lib, session, SNMPAPI_PDU_INVALID);
    // In a GetBulk the error fields hold the two counts, and the protocol has no negative ones.
    if (type == SNMP_PDU_GETBULK && (p->data.errorStatus < 0 || p->data.errorIndex < 0))
        return FailSession(lib, session, SNMPAPI_PDU_INVALID, "GetBulk: negative non-repeaters or max-repetitions");
    if (version == snmpcodec::kVersion3 && !dst->usm)
        return FailSession(lib, session, KXSNMP_ERR_USM_SETTINGS, "SNMPv3: the agent entity has no user settings");
    int fd = s->fd;
    if (dst->addr.family() == AF_INET6) {
        // Opened once and kept with the session, so later requests to IPv6 agents use the same
        // socket.
        if (s->fd6 < 0) {
            int err = 0;
            s->fd6 = OpenUdp(0, &err, AF_INET6, UdpUse::Requests);
            if (s->fd6 < 0)
                return FailSession(lib, session, SNMPAPI_TL_RESOURCE_ERROR,
                                   std::string("Cannot open an IPv6 socket: ") + std::strerror(err));
            Wake(lib); // the I/O thread starts polling it
        }
        fd = s->fd6;
    }

    Request r;
    r.session = session;
    r.fd = fd;
    r.dst = dst->addr;
    r.src = src ? src->addr : s->local;
    r.version = version;
    r.community = ctx->community;
    // The request owns a copy of the bindings, so the caller may change or free the PDU, entity
    // and context as soon as this returns.
    r.pdu = p->data.copy();
    // With the retransmit mode off the packet goes out once and silence is not reported, which
    // leaves timing to the program.
    bool retransmit = lib.retransmitMode == SNMPAPI_ON;
    r.retransmitsLeft = retransmit ? dst->retries : 0;
    r.reportTimeout = retransmit;
    r.timeoutMs = dst->timeoutMs;
    if (version == snmpcodec::kVersion3) {
        // Built and sent by the I/O thread, which owns net-snmp's USM state.
        for (const VarBind &vb : r.pdu.vbs)
            if (vb.name.size() < 2 || vb.name[0] > 2 || (vb.name[0] < 2 && vb.name[1] > 39))
                return FailSession(lib, session, SNMPAPI_OID_INVALID);
        r.usm = dst->usm;
        if (OnIoThread() || (lib.hostDriven && !lib.dispatching)) {
            // The caller may touch that state now (a sink, or a host-driven
            // program between its rounds): sent at once, which saves waking
            // a round and its system calls for every request.
            if (uint32_t err = SendNewV3(lib, r)) {
                // The request is queued although nothing went out, because the I/O thread or the
                // next round reports the code from there and drops it.
                r.failCode = err;
                lib.requests.push_back(std::move(r));
                Wake(lib);
                return SNMPAPI_SUCCESS;
            }
            ArmTimer(lib, r.deadline);
            lib.requests.push_back(std::move(r));
            return SNMPAPI_SUCCESS;
        }
        // A deadline of now makes the request due on the very next pass, which builds and sends
        // its first packet.
        r.deadline = Clock::now();
        lib.requests.push_back(std::move(r));
        Wake(lib);
        return SNMPAPI_SUCCESS;
    }
    if (!snmpcodec::Encode(version, r.community, r.pdu, r.packet))
        return FailSession(lib, session, SNMPAPI_OID_INVALID);
    // Refuses packets above 65507 bytes here, with an error of its own, instead of letting the
    // send fail.
    if (r.packet.size() > kMaxDatagram - 28) return FailSession(lib, session, SNMPAPI_TL_PDU_TOO_BIG);
    // The first transmission goes out from here; the I/O thread only keeps
    // the timer and the retransmissions.
    if (SendPacket(r)) {
        // The time-out runs from after the send. ArmTimer moves the timer only if this deadline is
        // the earliest, so a request normally leaves the I/O thread asleep.
        r.deadline = Clock::now() + std::chrono::milliseconds(r.timeoutMs);
        ArmTimer(lib, r.deadline);
        lib.requests.push_back(std::move(r));
    } else {
        // Woken at once, since no timer would otherwise bring this request up.
        r.failCode = SNMPAPI_TL_UNDELIVERABLE;
        lib.requests.push_back(std::move(r));
        Wake(lib);
    }
    return SNMPAPI_SUCCESS;
}

// Takes the oldest queued message and turns its parts into new handles. A part whose pointer is
// null is lost, because the message has left the queue by then.
SNMPAPI_STATUS SnmpRecvMsg(HSNMP_SESSION session, HSNMP_ENTITY *srcEntity, HSNMP_ENTITY *dstEntity,
                           HSNMP_CONTEXT *context, HSNMP_PDU *pdu) {
    KX_ENTER(lib, lk);
    Session *s = FindSession(lib, session);
    if (!s) return Fail(SNMPAPI_SESSION_INVALID);
    // An empty queue is a normal result for a program that reads until nothing is left, and has
    // its own code for that.
    if (s->queue.empty()) return FailSession(lib, session, SNMPAPI_NOOP);
    Message m = std::move(s->queue.front());
    s->queue.pop_front();
    if (srcEntity) {
        // For a message from the trap port the version, user and level go along, so
        // KxSnmpGetEntityVersion and KxSnmpGetEntityUser can tell how it came. Otherwise version
        // is 0 and follows the translate mode.
        Entity e = MakeEntity(session, m.src);
        e.version = m.version;
        e.receivedUser = std::move(m.user);
        e.receivedLevel = m.level;
        *srcEntity = Add(lib, lib.entities, std::move(e));
    }
    // The new handles belong to the session: the caller frees them one by one, or they go when the
    // session closes.
    if (dstEntity) *dstEntity = Add(lib, lib.entities, MakeEntity(session, m.dst));
    if (context) *context = Add(lib, lib.contexts, Context{session, std::move(m.community)});
    if (pdu) *pdu = Add(lib, lib.pdus, Pdu{session, PduRecord(std::move(m.pdu))});
    return SNMPAPI_SUCCESS;
}

} // extern "C"
