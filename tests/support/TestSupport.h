// Helpers shared by the test programs: free loopback ports, temporary
// folders, and real agents (Debian's snmpd, our corvagentd) started on them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// A UDP (or TCP) port on 127.0.0.1 that nothing is bound to right now.
int FreeUdpPort();
int FreeTcpPort();

// A folder under $TMPDIR removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string &path, const std::string &text);
std::string ReadFile(const std::string &path);

// A child process killed (SIGTERM, then SIGKILL) and reaped on destruction.
class Process {
public:
    Process() = default;
    // argv[0] is looked up on PATH. stdout/stderr go to logPath (or /dev/null).
    bool start(const std::vector<std::string> &argv, const std::string &logPath = {},
               const std::vector<std::string> &env = {});
    ~Process();
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig and waits for the exit; returns the wait status.
    int stop(int sig = 15);
    void kill9();

private:
    pid_t pid_ = -1;
};

// Result of running a command to its end.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
RunResult RunCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// Waits until the agent at 127.0.0.1:port answers an SNMP get of sysUpTime.0
// with the given community (net-snmp's snmpget), up to timeoutMs.
bool WaitForAgent(int port, const std::string &community, int timeoutMs = 10000);

// Debian's snmpd on 127.0.0.1:port with its own configuration in dir: rocommunity
// `community` for everything, system group values fixed for the tests.
// Set extraConfig (createUser and rouser lines, for instance) and ipv6
// (also listen on [::1]:port) before start().
struct Snmpd {
    TempDir dir;
    Process proc;
    int port = 0;
    std::string community = "public";
    std::string extraConfig;
    bool ipv6 = false;
    bool start(const std::string &community = "public");
};

// Folder of the built programs (build/bin), from the KX_BIN_DIR definition.
std::string BinDir();
// The source tree's root, from the KX_SOURCE_DIR definition.
std::string SourceDir();

} // namespace testsupport
