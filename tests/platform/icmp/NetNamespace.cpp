/*
 * Shells out to the ip tool to create, configure and delete a named network namespace, and runs
 * callbacks on a thread moved into it. The constructor settles name_, and the commands and the
 * destructor work from that name, so use the object only once ok() is true.
 */
#include "NetNamespace.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace icmptest {

namespace {
std::atomic<int> gCounter{0};
}

NetNamespace::NetNamespace() {
    if (geteuid() != 0) {
        why_ = "network namespaces need root";
        return;
    }
    name_ = "kxicmp" + std::to_string(getpid()) + "_" + std::to_string(gCounter++);
    auto r = testsupport::RunCommand({"ip", "netns", "add", name_});
    if (r.exitCode != 0) {
        why_ = "ip netns add failed: " + r.err;
        // An empty name tells the destructor that there is nothing to delete.
        name_.clear();
        return;
    }
    ok_ = ip("link set lo up");
    if (!ok_) why_ = "could not bring lo up in the namespace";
}

NetNamespace::~NetNamespace() {
    if (!name_.empty()) testsupport::RunCommand({"ip", "netns", "del", name_});
}

bool NetNamespace::ip(const std::string &args) {
    return testsupport::RunCommand({"sh", "-c", "ip -n " + name_ + " " + args}).exitCode == 0;
}

bool NetNamespace::sh(const std::string &command) {
    return testsupport::RunCommand({"ip", "netns", "exec", name_, "sh", "-c", command}).exitCode == 0;
}

bool NetNamespace::sysctl(const std::string &key, const std::string &value) {
    return sh("sysctl -q -w '" + key + "=" + value + "'");
}

bool NetNamespace::addDeadEnd(int mtu) {
    return ip("link add dead0 type veth peer name dead1") && ip("link set dead0 mtu " + std::to_string(mtu) + " up") &&
           ip("link set dead1 up") && ip("addr add 10.77.0.1/24 dev dead0") &&
           ip("neigh add " + std::string(kDeadEndHost) + " lladdr 02:00:00:00:77:02 dev dead0 nud permanent");
}

void NetNamespace::inside(const std::function<void()> &fn) const {
    // setns with CLONE_NEWNET moves only the calling thread, so a short-lived one enters and the
    // caller stays where it was. If entering fails, fn does not run, and callers notice only by
    // what it would have set.
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0) close(fd);
            return;
        }
        close(fd);
        fn();
    });
    t.join();
}

} // namespace icmptest
