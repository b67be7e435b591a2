// A stand-in for the far side of an echo: inside a namespace whose kernel
// ignores echo requests, it catches the request sent to 127.0.0.1 and answers
// with whatever packets a test scripts, forged with any source address.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace icmptest {

class NetNamespace;

struct Forged {
    enum Kind { Reply, Error } kind = Reply;
    int delayMs = 0; // after the request (or the previous packet)
    std::string from = "127.0.0.1";
    int idDelta = 0;  // added to the request's identifier
    int seqDelta = 0; // added to its sequence number
    uint8_t ttl = 64;
    uint8_t errType = 0; // Error only
    uint8_t errCode = 0;
    std::string payload; // Reply: empty echoes the request's data
};

struct SeenRequest {
    bool seen = false;
    std::chrono::steady_clock::time_point at;
    uint8_t ttl = 0;
    bool dontFragment = false;
    std::string payload;
};

class EchoResponder {
public:
    // Opens its sockets inside ns; ok() is false when it could not. The
    // script answers one request.
    EchoResponder(const NetNamespace &ns, std::vector<Forged> script);
    // One script per request, in the order the requests come (an empty one
    // leaves its request unanswered).
    EchoResponder(const NetNamespace &ns, std::vector<std::vector<Forged>> scripts);
    ~EchoResponder();
    bool ok() const { return rx_ >= 0 && tx_ >= 0; }
    // Waits for the scripts to finish; the first request it answered.
    SeenRequest finish();
    // The same for every request.
    std::vector<SeenRequest> finishAll();

private:
    void run();
    void send(const Forged &f, const std::vector<uint8_t> &request);
    int rx_ = -1;
    int tx_ = -1;
    std::vector<std::vector<Forged>> scripts_;
    std::vector<SeenRequest> seen_;
    std::thread thread_;
};

} // namespace icmptest
