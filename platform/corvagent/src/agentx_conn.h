// One AgentX stream connection (Unix socket or TCP) as both roles use it:
// non-blocking, with its bytes buffered both ways and cut into PDUs.
#pragma once

#include "agentx_pdu.h"

#include <sys/socket.h>

#include <string>

namespace cva::agentx {

constexpr int kDefaultPort = 705;

// PATH (starting with /, or unix:PATH) or ADDRESS:PORT ([ADDRESS]:PORT for
// IPv6, tcp: in front allowed; the port defaults to 705).
struct Address {
    bool local = false; // a Unix socket
    std::string path;
    sockaddr_storage ss{};
    socklen_t len = 0;
    std::string text;
};
bool ParseAddress(const std::string &text, Address &out, std::string &error);
bool IsLoopback(const Address &a);

class Conn {
public:
    Conn() = default;
    explicit Conn(int fd) : fd_(fd) {}
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    ~Conn() { close(); }
    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Starts a connection; false with error when it cannot even begin.
    bool connect(const Address &a, std::string &error);
    // Whether the connect begun above has finished (POLLOUT seen).
    bool connecting() const { return connecting_; }
    bool finishConnect(std::string &error);
    // Reads what is there; false when the peer closed or the read failed.
    bool receive();
    enum class Next { None, Pdu, Malformed };
    // The next whole PDU in the input; Malformed leaves the header fields
    // that could be read in pdu (for the answer) and why.
    Next next(Pdu &pdu, std::string &why);
    void send(const Pdu &pdu) { out_ += Encode(pdu); }
    bool wantsWrite() const { return connecting_ || !out_.empty(); }
    // Writes what it can; false when the connection broke.
    bool flush();
    // Leaves up to this much unsent before the peer counts as not reading.
    size_t pending() const { return out_.size(); }
    void close();

private:
    int fd_ = -1;
    bool connecting_ = false;
    std::string in_, out_;
    size_t inPos_ = 0;
};

} // namespace cva::agentx
