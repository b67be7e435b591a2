// The table's helpers: handles, waking and timing the I/O thread, sockets
// and the trap port.
#include "Library.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kxw {

Library &Lib() {
    static Library *lib = new Library;
    return *lib;
}

namespace {
// Kept per thread, so a thread can ask about itself without taking the library's mutex.
thread_local bool tOnIoThread = false;
}

bool OnIoThread() { return tOnIoThread; }
void MarkIoThread() { tOnIoThread = true; }
void SetIoThread(bool on) { tOnIoThread = on; }

// Handles of all five kinds share one number space, and 0 is never handed out because callers use
// it for "none". When 0xffffffff is taken the counter wraps to 0, is set to 1 and handlesWrapped
// goes up. From then on a number is given only if none of the five maps holds it, since long-lived
// records may still use low numbers.
uint32_t NewHandle(Library &lib) {
    for (;;) {
        uint32_t h = lib.nextHandle++;
        if (lib.nextHandle == 0) {
            lib.nextHandle = 1;
            lib.handlesWrapped = true;
        }
        if (h == 0) continue;
        // Until the counter first wraps, a number was never given before.
        if (!lib.handlesWrapped) return h;
        if (!lib.sessions.count(h) && !lib.entities.count(h) && !lib.contexts.count(h) && !lib.vbls.count(h) &&
            !lib.pdus.count(h))
            return h;
    }
}

void Wake(Library &lib) {
    // The fd is -1 while the library is not started.
    if (lib.wakeFd < 0) return;
    uint64_t one = 1;
    // An eventfd adds up what is written, so several wake-ups before the next read merge into one.
    // SnmpStartup made it non-blocking, so this cannot hang while the mutex is held.
    ssize_t r = write(lib.wakeFd, &one, sizeof one);
    (void)r;
}

void ArmTimer(Library &lib, Clock::time_point when) {
    // With nothing pending armed is time_point::max(), so the first deadline passes this test.
    if (when >= lib.armed) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    if (ns <= 0) ns = 1; // zero would disarm
    // The deadline is handed over as an absolute time, which works because steady_clock and the
    // timer fd both run on CLOCK_MONOTONIC. For example 2500000000 ns becomes 2 s and 500000000
    // ns.
    itimerspec its{};
    its.it_value.tv_sec = ns / 1000000000;
    its.it_value.tv_nsec = ns % 1000000000;
    timerfd_settime(lib.timerFd, TFD_TIMER_ABSTIME, &its, nullptr);
    lib.armed = when;
}

// lk must be held on entry and is held again on return, but the waits release it. Pointers to
// records found before the call may be stale afterwards.
void WaitIoPass(Library &lib, std::unique_lock<std::mutex> &lk) {
    if (OnIoThread()) return;
    if (lib.hostDriven) {
        // No thread: only a round running on another thread can still use
        // the fds or be delivering. A round may be waiting in KxSnmpHostWait:
        // the wake-up fd ends that wait.
        if (lib.dispatching) Wake(lib);
        lib.cv.wait(lk, [&] { return !lib.dispatching; });
        // With no round running nobody polls these fds, so they can be closed on this thread.
        CloseQueuedFds(lib);
        return;
    }
    if (!lib.io.joinable()) return;
    // The count is read under the lock before the wake-up, so a pass that ends later is sure to
    // move it past g. The wait also ends on stopping, when no further pass may come.
    uint64_t g = lib.generation;
    Wake(lib);
    ++lib.passWaiters;
    lib.cv.wait(lk, [&] { return lib.generation > g || lib.stopping; });
    --lib.passWaiters;
}

Session *FindSession(Library &lib, HSNMP_SESSION h) {
    auto it = lib.sessions.find(h);
    return it == lib.sessions.end() ? nullptr : &it->second;
}

// An unknown handle still sets the task's error. The text is copied into the session first because
// the last line moves it away.
uint32_t FailSession(Library &lib, HSNMP_SESSION h, uint32_t code, std::string text) {
    if (Session *s = FindSession(lib, h)) {
        s->lastError = code;
        s->lastErrorText = text;
    }
    return FailText(code, std::move(text));
}

Address LocalAddress(int fd) {
    Address a;
    socklen_t len = sizeof a.ss;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a.ss), &len);
    return a;
}

// Port 0 lets the kernel choose a free port, as the sessions' request sockets do. *err is written
// only on failure.
int OpenUdp(uint16_t port, int *err, int family, UdpUse use) {
    int fd = socket(family, SOCK_DGRAM | (use == UdpUse::Traps ? SOCK_NONBLOCK : 0) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    if (use == UdpUse::Requests) {
        // 2 ms is given as 2000 microseconds.
        timeval tv{0, kSingleWaitMs * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof(sockaddr_in);
    if (family == AF_INET6) {
        // The IPv4 socket serves IPv4; this one must not claim it too.
        int one = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto &six = reinterpret_cast<sockaddr_in6 &>(ss);
        six.sin6_family = AF_INET6;
        six.sin6_addr = in6addr_any;
        six.sin6_port = htons(port);
        len = sizeof six;
    } else {
        auto &sin = reinterpret_cast<sockaddr_in &>(ss);
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_ANY);
        sin.sin_port = htons(port);
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
        *err = errno;
        // errno was saved before this, since close may overwrite it.
        close(fd);
        return -1;
    }
    return fd;
}

// Needs the mutex held. The sockets are queued instead of closed, because the I/O thread may be
// polling them and a closed number could be reused at once. Records are found by their owner
// field, so each new kind of record needs its own line here.
void DropSession(Library &lib, HSNMP_SESSION h) {
    auto it = lib.sessions.find(h);
    if (it == lib.sessions.end()) return;
    lib.closeFds.push_back(it->second.fd);
    if (it->second.fd6 >= 0) lib.closeFds.push_back(it->second.fd6);
    lib.sessions.erase(it);
    std::erase_if(lib.entities, [h](const auto &e) { return e.second.owner == h; });
    std::erase_if(lib.contexts, [h](const auto &e) { return e.second.owner == h; });
    std::erase_if(lib.vbls, [h](const auto &e) { return e.second.owner == h; });
    std::erase_if(lib.pdus, [h](const auto &e) { return e.second.owner == h; });
    lib.requests.remove_if([h](const Request &r) { return r.session == h; });
}

void ReleaseTrapPortIfUnused(Library &lib) {
    if (lib.trapFd < 0) return;
    for (auto &[h, s] : lib.sessions)
        if (s.registered) return;
    // Queued like the session sockets, so the port is free only after the queue has been worked
    // off; callers follow up with WaitIoPass.
    lib.closeFds.push_back(lib.trapFd);
    if (lib.trapFd6 >= 0) lib.closeFds.push_back(lib.trapFd6);
    lib.trapFd = lib.trapFd6 = -1;
}

namespace {

std::string BindFailure(long port, const char *family, int err) {
    std::string text = "Cannot receive traps: UDP port " + std::to_string(port) + " (" + family + "): ";
    if (err == EADDRINUSE)
        return text + "the port is in use by another program; stop it or set another trap port (" +
               KXWSNMP_TRAP_PORT_ENV + ")";
    if (err == EACCES || err == EPERM)
        return text + "permission denied; ports below 1024 need privileges: choose a port of 1024 or above, "
                      "lower net.ipv4.ip_unprivileged_port_start, or grant cap_net_bind_service";
    return text + std::strerror(err);
}

} // namespace

// The library's fields are set only after both families are dealt with, so a failure leaves the
// trap port closed and a later call can try again.
uint32_t OpenTrapPort(Library &lib, std::string *why) {
    if (lib.trapFd >= 0) return 0;
    long port = 162;
    // An unset or empty variable means port 162.
    if (const char *env = std::getenv(KXWSNMP_TRAP_PORT_ENV); env && *env) {
        char *end = nullptr;
        // strtol reports overflow through errno alone and does not clear it. The *end test refuses
        // trailing text such as "162x".
        errno = 0;
        port = std::strtol(env, &end, 10);
        if (errno || *end || port < 1 || port > 65535) {
            *why = std::string("Cannot receive traps: ") + KXWSNMP_TRAP_PORT_ENV + " is no port number (1..65535)";
            return SNMPAPI_TL_INVALID_PARAM;
        }
    }
    int err = 0;
    int fd = OpenUdp(static_cast<uint16_t>(port), &err, AF_INET);
    if (fd < 0) {
        *why = BindFailure(port, "IPv4", err);
        return err == EADDRINUSE ? SNMPAPI_TL_IN_USE : SNMPAPI_TL_RESOURCE_ERROR;
    }
    // IPv6 too, unless the host has none.
    int fd6 = OpenUdp(static_cast<uint16_t>(port), &err, AF_INET6);
    // With one of these two errors fd6 stays -1 and traps come in over IPv4 alone. Any other error
    // gives the IPv4 socket back too.
    if (fd6 < 0 && err != EAFNOSUPPORT && err != EADDRNOTAVAIL) {
        close(fd);
        *why = BindFailure(port, "IPv6", err);
        return err == EADDRINUSE ? SNMPAPI_TL_IN_USE : SNMPAPI_TL_RESOURCE_ERROR;
    }
    lib.trapFd = fd;
    lib.trapFd6 = fd6;
    lib.trapLocal = LocalAddress(fd);
    return 0;
}

} // namespace kxw
