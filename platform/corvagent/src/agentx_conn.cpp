/*
 * Parses AgentX addresses and runs one non-blocking stream connection. After connect the caller
 * checks connecting() and, once the socket is writable, calls finishConnect before expecting
 * traffic. Input goes from receive into in_, from which next cuts one PDU per call; send only
 * appends to out_, and flush writes it to the socket. close drops both buffers, so nothing carries
 * over to a later connection.
 */
#include "agentx_conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cva::agentx {

bool ParseAddress(const std::string &text, Address &out, std::string &error) {
    out = Address{};
    out.text = text;
    std::string s = text;
    if (s.rfind("unix:", 0) == 0) s = s.substr(5);
    if (!s.empty() && s[0] == '/') {
        sockaddr_un un{};
        // A path of exactly this size is refused too, which leaves room for the terminating zero.
        if (s.size() >= sizeof un.sun_path) {
            error = "AgentX socket path too long: " + s;
            return false;
        }
        un.sun_family = AF_UNIX;
        memcpy(un.sun_path, s.data(), s.size());
        memcpy(&out.ss, &un, sizeof un);
        out.len = sizeof un;
        out.local = true;
        out.path = s;
        return true;
    }
    if (s.rfind("tcp:", 0) == 0) s = s.substr(4);
    std::string host = s, port = std::to_string(kDefaultPort);
    if (!s.empty() && s[0] == '[') {
        auto close = s.find(']');
        // After the bracket only a colon or the end may follow: [::1]:705 gives host ::1 and port
        // 705.
        if (close == std::string::npos || (close + 1 < s.size() && s[close + 1] != ':')) {
            error = "bad AgentX address '" + text + "' (use a socket path or ADDRESS:PORT)";
            return false;
        }
        host = s.substr(1, close - 1);
        if (close + 1 < s.size()) port = s.substr(close + 2);
    } else if (auto colon = s.rfind(':'); colon != std::string::npos) {
        // The split is at the last colon, so an IPv6 address has to be written in brackets.
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    }
    // The length and digit checks come before stoul, which therefore cannot throw.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535 || host.empty()) {
        error = "bad AgentX address '" + text + "' (use a socket path or ADDRESS:PORT)";
        return false;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric only, so no name lookup can block the caller.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
        error = "bad AgentX address '" + text + "' (use a numeric ADDRESS:PORT)";
        return false;
    }
    memcpy(&out.ss, res->ai_addr, res->ai_addrlen);
    out.len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

bool IsLoopback(const Address &a) {
    if (a.local) return true;
    if (a.ss.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&a.ss);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a.ss.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&a.ss);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// True means connected or still under way; connecting() tells which. An earlier connection and its
// unsent bytes are dropped first.
bool Conn::connect(const Address &a, std::string &error) {
    close();
    fd_ = socket(a.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error = strerror(errno);
        return false;
    }
    if (::connect(fd_, reinterpret_cast<const sockaddr *>(&a.ss), a.len) == 0) return true;
    if (errno == EINPROGRESS) {
        connecting_ = true;
        return true;
    }
    // Taken before close, which may change errno.
    error = strerror(errno);
    close();
    return false;
}

// A connect that ended in the background leaves its result in SO_ERROR; being writable alone does
// not mean success.
bool Conn::finishConnect(std::string &error) {
    int err = 0;
    socklen_t len = sizeof err;
    connecting_ = false;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) return true;
    error = strerror(err);
    close();
    return false;
}

bool Conn::receive() {
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            in_.append(buf, size_t(n));
            // A short read means the socket is drained for now; a full buffer may have more behind
            // it.
            if (size_t(n) < sizeof buf) return true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // On false, bytes read earlier in the call are still in in_, so next can still deliver
        // whole PDUs from them.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Call until it returns None: only then are the consumed bytes erased, in one go for the whole
// batch.
Conn::Next Conn::next(Pdu &pdu, std::string &why) {
    const auto *p = reinterpret_cast<const uint8_t *>(in_.data()) + inPos_;
    size_t avail = in_.size() - inPos_, length = 0;
    if (!FrameLength(p, avail, length, why) || (length && length <= avail && !Decode(p, length, pdu, why))) {
        std::string ignored; // why names the first fault
        if (avail >= kHeaderSize && length == 0) Decode(p, kHeaderSize, pdu, ignored);
        // After a fault the start of the next PDU is unknown, so the rest of the input is
        // discarded.
        in_.clear();
        inPos_ = 0;
        return Next::Malformed;
    }
    if (length == 0 || length > avail) {
        in_.erase(0, inPos_);
        inPos_ = 0;
        return Next::None;
    }
    inPos_ += length;
    return Next::Pdu;
}

bool Conn::flush() {
    while (!out_.empty() && fd_ >= 0 && !connecting_) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            out_.erase(0, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer is no failure: the rest stays in out_ and wantsWrite remains true.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// May be called repeatedly; the destructor, connect and the failure paths rely on that.
void Conn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    connecting_ = false;
    in_.clear();
    out_.clear();
    inPos_ = 0;
}

} // namespace cva::agentx
