// ICMP echo on Linux. A handle owns one ICMP socket: a datagram ("ping")
// socket when net.ipv4.ping_group_range admits the caller's group, a raw
// socket otherwise (root or cap_net_raw). Each request carries the handle's
// identifier and its own sequence number, and only an answer that carries
// both and comes from the asked host (or an ICMP error quoting that request)
// counts as the answer. The asynchronous echo waits on an epoll descriptor
// over the socket and a timer for its deadline, so the host has one
// descriptor to watch.
#include "icmpecho.h"

#include "IcmpPackets.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace {

using namespace icmpecho;

// Largest echo payload that fits one IPv4 datagram with a 20-byte header.
constexpr uint32_t kMaxRequestSize = 65535 - 20 - 8;

thread_local uint32_t tLastError = IP_SUCCESS;

// Receive buffer: the largest IPv4 datagram.
constexpr size_t kReceiveSize = 65536;

// At most this many packets per dispatch round, so that a flood of other
// hosts' ICMP on a raw socket cannot hold the host's loop.
constexpr int kPacketsPerRound = 64;

// The asynchronous echo in flight on a handle.
struct Pending {
    bool active = false;
    uint32_t destination = 0;
    uint16_t sequence = 0;
    uint16_t requestSize = 0;
    int64_t startMicros = 0;
    int64_t deadlineNanos = 0;
};

struct Socket {
    int fd = -1;
    int type = 0;       // SOCK_DGRAM or SOCK_RAW
    uint16_t ident = 0; // raw sockets only; the kernel picks it for datagram ones
    uint16_t sequence = 0;
    std::mutex sendLock; // blocking requests of one handle wait for each other
    // Guards what follows; held only for non-blocking work.
    std::mutex stateLock;
    bool blockingActive = false;
    Pending pending;
    int hostFd = -1; // epoll over fd and timerFd, made on first use
    int timerFd = -1;
    std::vector<uint8_t> buffer; // the asynchronous rounds' receive buffer
    ~Socket() {
        if (hostFd >= 0) ::close(hostFd);
        if (timerFd >= 0) ::close(timerFd);
        if (fd >= 0) ::close(fd);
    }
};

std::mutex gRegistryLock;
std::map<uintptr_t, std::shared_ptr<Socket>> gRegistry;
uintptr_t gNextHandle = 1;

std::shared_ptr<Socket> Lookup(ICMP_HANDLE handle) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    auto it = gRegistry.find(reinterpret_cast<uintptr_t>(handle));
    if (it == gRegistry.end()) return nullptr;
    return it->second;
}

int64_t NowNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowMicros() { return NowNanos() / 1000; }

// The reply buffer belongs to the caller and need not be aligned.
void StoreReply(void *buffer, uint32_t address, uint32_t status, uint32_t rtt, const uint8_t *data, uint16_t dataSize,
                uint8_t ttl, uint8_t tos) {
    ICMP_ECHO_REPLY reply{};
    reply.Address = address;
    reply.Status = status;
    reply.RoundTripTime = rtt;
    reply.DataSize = dataSize;
    auto *dataArea = static_cast<uint8_t *>(buffer) + sizeof(ICMP_ECHO_REPLY);
    reply.Data = dataSize ? dataArea : nullptr;
    reply.Options.Ttl = ttl;
    reply.Options.Tos = tos;
    if (dataSize) std::memcpy(dataArea, data, dataSize);
    std::memcpy(buffer, &reply, sizeof reply);
}

// A message header for recvmsg over one buffer; name and control may be null.
msghdr MessageFor(iovec &iov, sockaddr_in *name, void *control, size_t controlLen) {
    msghdr msg{};
    msg.msg_name = name;
    msg.msg_namelen = name ? sizeof *name : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = controlLen;
    return msg;
}

// A datagram ICMP socket: the reply itself, and its TTL and TOS as
// ancillary data.
Answer ParseDgram(const uint8_t *pkt, size_t len, const sockaddr_in &src, msghdr &msg, uint32_t destination,
                  uint16_t sequence) {
    Answer a = ParseEchoReply(pkt, len, src.sin_addr.s_addr, destination, sequence);
    if (!a.matched) return a;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP) continue;
        int value = 0;
        if (c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            a.ttl = static_cast<uint8_t>(value);
        } else if (c->cmsg_type == IP_TOS && c->cmsg_len >= CMSG_LEN(1)) {
            a.tos = *CMSG_DATA(c);
        }
    }
    return a;
}

// Errors queued on a datagram socket (IP_RECVERR): ICMP errors from the path
// and local ones such as a too-big datagram with don't-fragment.
Answer ReadErrorQueue(int fd, uint32_t destination, uint16_t sequence) {
    Answer a;
    uint8_t quoted[576];
    alignas(cmsghdr) uint8_t control[512];
    sockaddr_in target{};
    iovec iov{quoted, sizeof quoted};
    msghdr msg = MessageFor(iov, &target, control, sizeof control);
    ssize_t n = recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return a;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee{};
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        // The queued copy of our request tells which request it was.
        if (static_cast<size_t>(n) >= sizeof(icmphdr)) {
            icmphdr request{};
            std::memcpy(&request, quoted, sizeof request);
            if (ntohs(request.un.echo.sequence) != sequence) return a;
        }
        if ((msg.msg_namelen >= sizeof target) && target.sin_addr.s_addr != destination) return a;
        a.matched = true;
        a.isError = true;
        if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
            a.status = CodeFromIcmpError(ee.ee_type, ee.ee_code);
            const auto *offender = reinterpret_cast<const sockaddr_in *>(
                SO_EE_OFFENDER(reinterpret_cast<sock_extended_err *>(CMSG_DATA(c))));
            sockaddr_in off{};
            std::memcpy(&off, offender, sizeof off);
            if (off.sin_family == AF_INET) a.from = off.sin_addr.s_addr;
        } else {
            a.status = CodeFromErrno(static_cast<int>(ee.ee_errno));
        }
        return a;
    }
    return a;
}

void ClearSocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
}

void DrainStale(Socket &s) {
    ClearSocketError(s.fd);
    uint8_t buf[2048];
    while (recv(s.fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
    if (s.type == SOCK_DGRAM) {
        alignas(cmsghdr) uint8_t control[512];
        for (;;) {
            iovec iov{buf, sizeof buf};
            msghdr msg = MessageFor(iov, nullptr, control, sizeof control);
            if (recvmsg(s.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
        }
    }
}

bool ApplyOptions(Socket &s, const IP_OPTION_INFORMATION *options) {
    int ttl = options && options->Ttl ? options->Ttl : -1; // -1: the route's default
    int tos = options ? options->Tos : 0;
    int pmtu = options && (options->Flags & IP_FLAG_DF) ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    if (setsockopt(s.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(s.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) != 0 ||
        setsockopt(s.fd, IPPROTO_IP, IP_MTU_DISCOVER, &pmtu, sizeof pmtu) != 0)
        return false;
    const void *ipOptions = options && options->OptionsSize ? options->OptionsData : nullptr;
    socklen_t ipOptionsLen = ipOptions ? options->OptionsSize : 0;
    return setsockopt(s.fd, IPPROTO_IP, IP_OPTIONS, ipOptions, ipOptionsLen) == 0;
}

uint32_t Fail(uint32_t code) {
    tLastError = code;
    return 0;
}

// What both kinds of echo check before anything is sent.
bool RequestOk(const void *requestData, uint16_t requestSize) {
    return (requestData || !requestSize) && requestSize <= kMaxRequestSize;
}

bool DestinationOk(uint32_t destination) { return destination != INADDR_ANY && destination != INADDR_NONE; }

// Room for the record, the echoed data and an ICMP error's quote.
bool RoomForReply(uint32_t replySize, uint16_t requestSize) {
    return replySize >= sizeof(ICMP_ECHO_REPLY) + requestSize + 8;
}

// Sets the options, forgets what earlier requests left behind and sends the
// next request; IP_SUCCESS or the failure's code. The caller has the handle
// to itself.
uint32_t SendRequest(Socket &s, uint32_t destination, const void *requestData, uint16_t requestSize,
                     const IP_OPTION_INFORMATION *options, uint16_t &sequence, int64_t &startMicros) {
    if (!ApplyOptions(s, options)) return IP_BAD_OPTION;
    DrainStale(s);

    sequence = ++s.sequence;
    std::vector<uint8_t> packet(sizeof(icmphdr) + requestSize);
    icmphdr hdr{};
    hdr.type = kEchoRequest;
    hdr.un.echo.id = htons(s.ident);
    hdr.un.echo.sequence = htons(sequence);
    std::memcpy(packet.data(), &hdr, sizeof hdr);
    if (requestSize) std::memcpy(packet.data() + sizeof hdr, requestData, requestSize);
    if (s.type == SOCK_RAW) {
        hdr.checksum = Checksum(packet.data(), packet.size());
        std::memcpy(packet.data(), &hdr, sizeof hdr);
    }

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    startMicros = NowMicros();
    ssize_t sent;
    do {
        sent = sendto(s.fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        int err = errno;
        if (s.type == SOCK_DGRAM) DrainStale(s); // the same failure is queued as an error too
        return CodeFromErrno(err);
    }
    return IP_SUCCESS;
}

// Reads the one thing poll reported on the socket (revents) and tells whether
// it answers the request (destination, sequence). answer.data points into buf.
Answer ReadOne(Socket &s, short revents, uint32_t destination, uint16_t sequence, std::vector<uint8_t> &buf) {
    Answer answer;
    if (s.type == SOCK_DGRAM && (revents & POLLERR)) {
        answer = ReadErrorQueue(s.fd, destination, sequence);
    } else if (revents & POLLIN) {
        sockaddr_in from{};
        alignas(cmsghdr) uint8_t control[256];
        iovec iov{buf.data(), buf.size()};
        msghdr msg = MessageFor(iov, &from, control, sizeof control);
        ssize_t n = recvmsg(s.fd, &msg, MSG_DONTWAIT);
        if (n < 0) {
            // A pending socket error shows here first; its details wait in the queue.
            if (s.type == SOCK_DGRAM && errno != EAGAIN && errno != EINTR)
                answer = ReadErrorQueue(s.fd, destination, sequence);
        } else if (s.type == SOCK_RAW) {
            answer = ParseRawPacket(buf.data(), static_cast<size_t>(n), destination, s.ident, sequence);
        } else {
            answer = ParseDgram(buf.data(), static_cast<size_t>(n), from, msg, destination, sequence);
        }
    }
    // A bare socket error (no queued details) would keep poll waking.
    if (!answer.matched && (revents & POLLERR) && !(revents & POLLIN)) ClearSocketError(s.fd);
    return answer;
}

// The call's result for a matched answer, written as the reply record.
uint32_t Finish(const Answer &answer, int64_t startMicros, void *replyBuffer, uint32_t replySize) {
    uint32_t rtt = static_cast<uint32_t>((NowMicros() - startMicros) / 1000);
    if (answer.isError) {
        StoreReply(replyBuffer, answer.from, answer.status, rtt, nullptr, 0, answer.ttl, answer.tos);
        return Fail(answer.status);
    }
    size_t room = replySize - sizeof(ICMP_ECHO_REPLY);
    size_t dataLen = answer.dataLen < room ? answer.dataLen : room;
    if (dataLen > 0xffff) dataLen = 0xffff;
    StoreReply(replyBuffer, answer.from, IP_SUCCESS, rtt, answer.data, static_cast<uint16_t>(dataLen), answer.ttl,
               answer.tos);
    tLastError = IP_SUCCESS;
    return 1;
}

// The host's descriptor: an epoll set that holds the timer always and the
// socket while an echo is in flight, so that stray packets between echoes
// do not wake the host. Called with stateLock held.
bool EnsureHostFd(Socket &s) {
    if (s.hostFd >= 0) return true;
    int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = timer;
    if (timer < 0 || ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, timer, &ev) != 0) {
        if (timer >= 0) ::close(timer);
        if (ep >= 0) ::close(ep);
        return false;
    }
    s.timerFd = timer;
    s.hostFd = ep;
    return true;
}

// Ends the asynchronous echo: the socket leaves the set and the timer stops
// (which also clears an expiry not yet read). Called with stateLock held.
void EndPending(Socket &s) {
    if (!s.pending.active) return;
    s.pending.active = false;
    epoll_ctl(s.hostFd, EPOLL_CTL_DEL, s.fd, nullptr);
    itimerspec off{};
    timerfd_settime(s.timerFd, 0, &off, nullptr);
}

// Marks a blocking request in progress for its whole wait; refused while an
// asynchronous echo is in flight.
class BlockingMark {
public:
    explicit BlockingMark(Socket &s) : s_(s) {
        std::lock_guard<std::mutex> lock(s_.stateLock);
        ok_ = !s_.pending.active;
        if (ok_) s_.blockingActive = true;
    }
    ~BlockingMark() {
        if (!ok_) return;
        std::lock_guard<std::mutex> lock(s_.stateLock);
        s_.blockingActive = false;
    }
    BlockingMark(const BlockingMark &) = delete;
    BlockingMark &operator=(const BlockingMark &) = delete;
    bool ok() const { return ok_; }

private:
    Socket &s_;
    bool ok_ = false;
};

// The one exception guard of each C entry point: nothing may unwind into a
// C caller, so a fault becomes the call's failure value and an error code.
template <typename R, typename F>
R Guarded(R failed, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        tLastError = IP_NO_RESOURCES;
    } catch (...) {
        tLastError = IP_GENERAL_FAILURE;
    }
    return failed;
}

} // namespace

extern "C" {

ICMP_HANDLE IcmpCreateFile(void) {
    return Guarded<ICMP_HANDLE>(ICMP_INVALID_HANDLE, [] {
        auto s = std::make_shared<Socket>();
        s->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        s->type = SOCK_DGRAM;
        if (s->fd < 0) {
            s->fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            s->type = SOCK_RAW;
        }
        if (s->fd < 0) {
            tLastError = IP_GENERAL_FAILURE;
            return ICMP_INVALID_HANDLE;
        }
        int on = 1;
        if (s->type == SOCK_DGRAM) {
            setsockopt(s->fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
            setsockopt(s->fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
            setsockopt(s->fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
        } else {
            // Let through only what can answer an echo request.
            icmp_filter filter{};
            filter.data = ~((1u << kEchoReply) | (1u << kDestUnreachable) | (1u << kSourceQuench) |
                            (1u << kTimeExceeded) | (1u << kParamProblem));
            setsockopt(s->fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        }
        std::lock_guard<std::mutex> lock(gRegistryLock);
        uintptr_t id = gNextHandle++;
        // Raw handles of one process count up from a random start, so they differ
        // from each other and most likely from other programs' identifiers.
        static const uint16_t identBase = static_cast<uint16_t>(std::random_device{}());
        if (s->type == SOCK_RAW) s->ident = static_cast<uint16_t>(identBase + id);
        gRegistry.emplace(id, std::move(s));
        tLastError = IP_SUCCESS;
        return reinterpret_cast<ICMP_HANDLE>(id);
    });
}

int IcmpCloseHandle(ICMP_HANDLE handle) {
    return Guarded<int>(0, [handle] {
        std::shared_ptr<Socket> s;
        {
            std::lock_guard<std::mutex> lock(gRegistryLock);
            auto it = gRegistry.find(reinterpret_cast<uintptr_t>(handle));
            if (it == gRegistry.end()) {
                tLastError = ICMP_ERROR_INVALID_HANDLE;
                return 0;
            }
            s = std::move(it->second);
            gRegistry.erase(it);
        }
        // The socket closes when the last request still using it returns.
        return 1;
    });
}

uint32_t IcmpSendEcho(ICMP_HANDLE handle, uint32_t destination, const void *requestData, uint16_t requestSize,
                      const IP_OPTION_INFORMATION *options, void *replyBuffer, uint32_t replySize, uint32_t timeoutMs) {
    return Guarded<uint32_t>(0, [&]() -> uint32_t {
        std::shared_ptr<Socket> s = Lookup(handle);
        if (!s) return Fail(ICMP_ERROR_INVALID_HANDLE);
        if (!replyBuffer || !RequestOk(requestData, requestSize)) return Fail(ICMP_ERROR_INVALID_PARAMETER);
        if (!RoomForReply(replySize, requestSize)) return Fail(IP_BUF_TOO_SMALL);
        if (!DestinationOk(destination)) return Fail(IP_BAD_DESTINATION);

        std::lock_guard<std::mutex> guard(s->sendLock);
        BlockingMark mark(*s);
        if (!mark.ok()) return Fail(ICMP_ERROR_BUSY);
        uint16_t sequence = 0;
        int64_t start = 0;
        if (uint32_t failed = SendRequest(*s, destination, requestData, requestSize, options, sequence, start))
            return Fail(failed);

        int64_t deadline = start + static_cast<int64_t>(timeoutMs) * 1000;
        std::vector<uint8_t> buf(kReceiveSize);
        for (;;) {
            int64_t now = NowMicros();
            if (now >= deadline) return Fail(IP_REQ_TIMED_OUT);
            pollfd pfd{s->fd, POLLIN, 0};
            int wait = static_cast<int>((deadline - now + 999) / 1000);
            int ready = poll(&pfd, 1, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Fail(IP_GENERAL_FAILURE);
            }
            if (ready == 0) continue;
            Answer answer = ReadOne(*s, pfd.revents, destination, sequence, buf);
            if (answer.matched) return Finish(answer, start, replyBuffer, replySize);
        }
    });
}

uint32_t IcmpSendEchoAsync(ICMP_HANDLE handle, uint32_t destination, const void *requestData, uint16_t requestSize,
                           const IP_OPTION_INFORMATION *options, uint32_t timeoutMs) {
    return Guarded<uint32_t>(0, [&]() -> uint32_t {
        std::shared_ptr<Socket> s = Lookup(handle);
        if (!s) return Fail(ICMP_ERROR_INVALID_HANDLE);
        if (!RequestOk(requestData, requestSize)) return Fail(ICMP_ERROR_INVALID_PARAMETER);
        if (!DestinationOk(destination)) return Fail(IP_BAD_DESTINATION);

        std::lock_guard<std::mutex> lock(s->stateLock);
        if (s->pending.active || s->blockingActive) return Fail(ICMP_ERROR_BUSY);
        if (s->buffer.empty()) s->buffer.resize(kReceiveSize);
        if (!EnsureHostFd(*s)) return Fail(IP_NO_RESOURCES);

        Pending p;
        p.destination = destination;
        p.requestSize = requestSize;
        if (uint32_t failed =
                SendRequest(*s, destination, requestData, requestSize, options, p.sequence, p.startMicros))
            return Fail(failed);
        p.deadlineNanos = p.startMicros * 1000 + static_cast<int64_t>(timeoutMs) * 1000000;

        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = s->fd;
        // An absolute time is never zero, so even a zero time-out arms the timer.
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(p.deadlineNanos / 1000000000);
        at.it_value.tv_nsec = static_cast<long>(p.deadlineNanos % 1000000000);
        if (epoll_ctl(s->hostFd, EPOLL_CTL_ADD, s->fd, &ev) != 0) return Fail(IP_NO_RESOURCES);
        if (timerfd_settime(s->timerFd, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
            epoll_ctl(s->hostFd, EPOLL_CTL_DEL, s->fd, nullptr);
            return Fail(IP_GENERAL_FAILURE);
        }
        p.active = true;
        s->pending = p;
        tLastError = IP_SUCCESS;
        return 1;
    });
}

int IcmpEchoFd(ICMP_HANDLE handle) {
    return Guarded<int>(-1, [handle] {
        std::shared_ptr<Socket> s = Lookup(handle);
        if (!s) {
            tLastError = ICMP_ERROR_INVALID_HANDLE;
            return -1;
        }
        std::lock_guard<std::mutex> lock(s->stateLock);
        if (!EnsureHostFd(*s)) {
            tLastError = IP_NO_RESOURCES;
            return -1;
        }
        return s->hostFd;
    });
}

uint32_t IcmpEchoDispatch(ICMP_HANDLE handle, void *replyBuffer, uint32_t replySize) {
    return Guarded<uint32_t>(0, [&]() -> uint32_t {
        std::shared_ptr<Socket> s = Lookup(handle);
        if (!s) return Fail(ICMP_ERROR_INVALID_HANDLE);
        std::lock_guard<std::mutex> lock(s->stateLock);
        Pending &p = s->pending;
        if (!p.active) return Fail(ICMP_ERROR_INVALID_PARAMETER);
        if (!replyBuffer) {
            EndPending(*s);
            return Fail(ICMP_ERROR_INVALID_PARAMETER);
        }
        if (!RoomForReply(replySize, p.requestSize)) {
            EndPending(*s);
            return Fail(IP_BUF_TOO_SMALL);
        }
        for (int i = 0; i < kPacketsPerRound; ++i) {
            pollfd pfd{s->fd, POLLIN, 0};
            if (poll(&pfd, 1, 0) <= 0) break;
            Answer answer = ReadOne(*s, pfd.revents, p.destination, p.sequence, s->buffer);
            if (answer.matched) {
                EndPending(*s);
                return Finish(answer, p.startMicros, replyBuffer, replySize);
            }
        }
        if (NowNanos() >= p.deadlineNanos) {
            EndPending(*s);
            return Fail(IP_REQ_TIMED_OUT);
        }
        return Fail(IP_PENDING);
    });
}

int IcmpCancelEcho(ICMP_HANDLE handle) {
    return Guarded<int>(0, [handle] {
        std::shared_ptr<Socket> s = Lookup(handle);
        if (!s) {
            tLastError = ICMP_ERROR_INVALID_HANDLE;
            return 0;
        }
        std::lock_guard<std::mutex> lock(s->stateLock);
        EndPending(*s);
        tLastError = IP_SUCCESS;
        return 1;
    });
}

uint32_t IcmpLastError(void) { return tLastError; }

int IcmpSocketType(ICMP_HANDLE handle) {
    return Guarded<int>(-1, [handle] {
        std::shared_ptr<Socket> s = Lookup(handle);
        return s ? s->type : -1;
    });
}

} // extern "C"
