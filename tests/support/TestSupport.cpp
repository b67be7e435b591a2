/*
 * Finds free ports, makes temporary folders and files, and runs child processes, either to their
 * end with RunCommand() or in the background through Process. Snmpd::start() builds on these: it
 * picks a port, writes a configuration into its TempDir, launches the daemon and polls it with
 * WaitForAgent(), which runs snmpget through RunCommand(). A Process owns at most one pid, and
 * pid_ goes back to -1 once the child is reaped, so later calls don't signal a pid the system has
 * reused.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

// Probes by binding on all local addresses and closing again, so nothing stays reserved: another
// program can still take the port before the caller's agent does, which is why the start loops
// retry. TCP sets SO_REUSEADDR so that old connections in TIME_WAIT don't make a port look taken.
static bool CanBind(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    int one = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(fd);
    return ok;
}

// Ports come from below the kernel's ephemeral range: a port the kernel may
// hand to any client socket (every bind to port 0, every unbound sendto)
// could be taken between our choice and the agent's bind, or while a test
// closes and reopens a listener. Below that range only explicit binds
// compete, and those choose at random too.
static int FreePort(int type) {
    // The pid in the seed lets test programs started at the same moment draw different ports.
    static std::mt19937 rng(static_cast<unsigned>(getpid()) * 2654435761u ^
                            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = pick(rng);
        if (CanBind(type, port)) return port;
    }
    return 0;
}

int FreeUdpPort() { return FreePort(SOCK_DGRAM); }
int FreeTcpPort() { return FreePort(SOCK_STREAM); }

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kxtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // When mkdtemp fails, path_ stays empty and the destructor has nothing to remove.
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // With an error_code, remove_all reports a failed removal without a filesystem exception,
        // which would end the program if it left a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The pointers borrow from v, which must outlive them unchanged; execvp needs the closing null
// pointer.
static std::vector<char *> CStrings(const std::vector<std::string> &v) {
    std::vector<char *> out;
    for (const auto &s : v) out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

static void ApplyEnv(const std::vector<std::string> &env) {
    for (const auto &e : env) {
        // Splits at the first '=', so A=b=c sets A to b=c; an entry with no '=' removes that
        // variable.
        auto eq = e.find('=');
        if (eq == std::string::npos)
            unsetenv(e.c_str());
        else
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

bool Process::start(const std::vector<std::string> &argv, const std::string &logPath,
                    const std::vector<std::string> &env) {
    if (argv.empty()) return false;
    auto args = CStrings(argv);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A process group of its own keeps the terminal's Ctrl-C away from the child, so the test
        // decides when it ends.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        int out =
            logPath.empty() ? open("/dev/null", O_WRONLY) : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, 1);
        dup2(out, 2);
        ApplyEnv(env);
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent. start() returns true regardless, so the failure shows up as running()
        // turning false.
        _exit(127);
    }
    pid_ = pid;
    return true;
}

Process::~Process() {
    if (pid_ > 0) stop();
}

Process::Process(Process &&other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Process &Process::operator=(Process &&other) noexcept {
    if (this != &other) {
        // Without this the old child would run on with its pid forgotten and nobody to reap it.
        if (pid_ > 0) stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

bool Process::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // WNOHANG gives 0 while the child lives and its pid once it has ended. The second case reaps
    // it and drops its status, so a later stop() returns -1.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return r == 0;
}

int Process::stop(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    // 300 polls of 10 ms allow about 3 s for a graceful end. SIGKILL cannot be caught, so the wait
    // after it may block.
    for (int i = 0; i < 300; ++i) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || r < 0) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

void Process::kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

static std::string Drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

RunResult RunCommand(const std::vector<std::string> &argv, const std::vector<std::string> &env) {
    RunResult res;
    TempDir dir;
    // Files instead of pipes: a child with much output cannot block on a full pipe while the
    // parent sits in waitpid, which has no time limit here.
    std::string outPath = dir.file("out"), errPath = dir.file("err");
    auto args = CStrings(argv);
    pid_t pid = fork();
    if (pid < 0) return res;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        ApplyEnv(env);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Follows the shell: a child killed by SIGKILL (9) gives 137, and a failed exec gives 127.
    res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    int fo = open(outPath.c_str(), O_RDONLY), fe = open(errPath.c_str(), O_RDONLY);
    if (fo >= 0) {
        res.out = Drain(fo);
        close(fo);
    }
    if (fe >= 0) {
        res.err = Drain(fe);
        close(fe);
    }
    return res;
}

bool WaitForAgent(int port, const std::string &community, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string target = "udp:127.0.0.1:" + std::to_string(port);
    while (std::chrono::steady_clock::now() < deadline) {
        // One request per try, with a 0.3 s timeout and no retries, leaves the retrying to this
        // loop. The deadline is checked only between tries, so the last one may run past it.
        auto r =
            RunCommand({"snmpget", "-v1", "-c", community, "-t", "0.3", "-r", "0", "-On", target, "1.3.6.1.2.1.1.3.0"});
        if (r.exitCode == 0 && r.out.find("1.3.6.1.2.1.1.3.0") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool Snmpd::start(const std::string &comm) {
    community = comm;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FreeUdpPort();
        std::string conf = dir.file("snmpd.conf");
        std::string where = "udp:127.0.0.1:" + std::to_string(port);
        if (ipv6) where += ",udp6:[::1]:" + std::to_string(port);
        // Written anew for each attempt because it holds the port.
        WriteFile(conf, "agentaddress " + where +
                            "\n"
                            "rocommunity " +
                            community +
                            " 127.0.0.1\n"
                            "sysLocation Test rack 7\n"
                            "sysContact tests@kestrix.example\n"
                            "sysName kxtest-snmpd\n"
                            "sysServices 72\n"
                            "sysDescr KESTRIX test snmpd\n" +
                            (ipv6 ? "rocommunity6 " + community + " ::1\n" : std::string()) + extraConfig);
        std::string snmpd = "/usr/sbin/snmpd";
        proc = Process();
        // -f foreground, -Ln no log, -C only our config, -I off plugins that
        // need privileges or touch the host's state.
        if (!proc.start(
                {snmpd, "-f", "-Ln", "-C", "-c", conf, "-p", dir.file("snmpd.pid"), "-M", "/nonexistent", "-m", ""},
                dir.file("snmpd.log"),
                {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + dir.path(), "SNMP_PERSISTENT_DIR=" + dir.path()}))
            continue;
        if (WaitForAgent(port, community, 8000)) return true;
        proc.stop();
    }
    return false;
}

std::string BinDir() {
#ifdef KX_BIN_DIR
    return KX_BIN_DIR;
#else
    return "build/bin";
#endif
}

std::string SourceDir() {
#ifdef KX_SOURCE_DIR
    return KX_SOURCE_DIR;
#else
    return ".";
#endif
}

} // namespace testsupport
