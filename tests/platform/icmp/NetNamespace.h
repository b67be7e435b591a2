// Throw-away network namespaces for the ICMP tests: the test builds the
// only hosts and links it talks to, and removes them again.
#pragma once

#include <functional>
#include <string>

namespace icmptest {

class NetNamespace {
public:
    // Creates a namespace with lo up. ok() is false (with why()) when the
    // caller may not create namespaces.
    NetNamespace();
    ~NetNamespace();
    NetNamespace(const NetNamespace &) = delete;
    NetNamespace &operator=(const NetNamespace &) = delete;

    bool ok() const { return ok_; }
    const std::string &why() const { return why_; }
    const std::string &name() const { return name_; }

    // Runs `ip -n <name> <args>` / a shell command inside; true on exit code 0.
    bool ip(const std::string &args);
    bool sh(const std::string &command);
    bool sysctl(const std::string &key, const std::string &value);

    // A link that leads nowhere, with the given MTU: kDeadEndHost has a
    // fixed neighbour entry (no address resolution) and its frames end at the
    // far end of a veth pair that has no address and does not forward.
    static constexpr const char *kDeadEndHost = "10.77.0.2";
    bool addDeadEnd(int mtu);

    // Runs fn on a thread that has entered the namespace; sockets made there
    // stay in it for their whole life, whichever thread uses them later.
    void inside(const std::function<void()> &fn) const;

private:
    std::string name_;
    bool ok_ = false;
    std::string why_;
};

} // namespace icmptest
