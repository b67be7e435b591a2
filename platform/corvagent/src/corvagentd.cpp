// corvagentd: the Corvane SNMP Agent. Serves SNMP v1/v2c on UDP from the
// system group and the configured MIB modules, and the framework's clients
// on a Unix control socket; keeps rows and values in a state journal.
#include "paths.h"
#include "server.h"

#include "corvagent.h"

#include "kxversion.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

struct Settings {
    std::vector<std::string> listen; // repeatable: every address is served
    std::optional<std::string> control, state, readCommunity, writeCommunity;
    std::optional<std::string> contact, location, name;
    std::optional<std::string> maxPerUser, idleTimeout, unfinishedRowTimeout;
    std::vector<std::string> modules;
    bool modulesGiven = false;
    std::vector<cva::V3UserSetting> v3Users; // configuration file only: no passphrase on a command line
    std::vector<cva::NotifySetting> notify;
    std::optional<std::string> notifyRetries, notifyTimeout;
};

void Usage(FILE *f) {
    fprintf(f,
            "Usage: corvagentd [OPTION]...\n"
            "The Corvane SNMP Agent: an SNMP v1/v2c/v3 agent with a control socket for framework clients.\n"
            "\n"
            "  --config FILE            read settings from FILE (options given here win)\n"
            "  --listen ADDR:PORT       UDP address for SNMP (default 0.0.0.0:161; repeatable;\n"
            "                           IPv6 as [ADDR]:PORT, for instance [::]:161)\n"
            "  --control PATH           control socket (default %s,\n"
            "                           or $XDG_RUNTIME_DIR/corvagent/control.sock for other users)\n"
            "  --state FILE             state journal (default /var/lib/corvagent/state.journal,\n"
            "                           or $XDG_STATE_HOME/corvagent/state.journal for other users)\n"
            "  --module NAME            serve MIB module NAME (repeatable)\n"
            "  --read-community TEXT    community allowed to read\n"
            "  --write-community TEXT   community allowed to read and write\n"
            "  --max-clients-per-user N control connections of one user at once (default 256);\n"
            "                           a new one closes that user's longest idle connection\n"
            "  --idle-timeout SECONDS   close a registered client idle this long (default 0: never)\n"
            "  --foreground             stay in the foreground and log to stderr\n"
            "  --help                   show this help and exit\n"
            "  --version                show the version and exit\n"
            "\n"
            "Without --foreground the agent detaches once it serves, and logs to syslog.\n"
            "Under a service manager that sets NOTIFY_SOCKET (systemd, Type=notify) the\n"
            "agent reports there when it serves.\n"
            "\n"
            "SNMPv3 users are configured in the file only, one line each:\n"
            "  v3-user NAME AUTH-PROTOCOL AUTH-PASSPHRASE PRIV-PROTOCOL PRIV-PASSPHRASE read|write\n"
            "AUTH-PROTOCOL: MD5, SHA, SHA-224, SHA-256, SHA-384, SHA-512 or none;\n"
            "PRIV-PROTOCOL: DES, AES (AES-128), AES-192, AES-256 or none. A protocol none\n"
            "takes the passphrase none. The engine ID and boots count are kept in\n"
            "STATE.snmp-engine beside the state journal (STATE.journal).\n",
            CORVAGENT_DEFAULT_SOCKET);
}

void Wipe(std::string &s) {
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool ReadConfig(const std::string &path, Settings &s, std::string &error) {
    std::ifstream f(path);
    if (!f) {
        error = "cannot read configuration file " + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    int no = 0;
    while (std::getline(f, line)) {
        ++no;
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t sp = t.find_first_of(" \t");
        std::string key = t.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : Trim(t.substr(sp));
        auto where = path + ":" + std::to_string(no) + ": ";
        if (value.empty()) {
            error = where + "'" + key + "' needs a value";
            return false;
        }
        if (key == "listen")
            s.listen.push_back(value);
        else if (key == "control")
            s.control = value;
        else if (key == "state")
            s.state = value;
        else if (key == "module")
            s.modules.push_back(value);
        else if (key == "read-community")
            s.readCommunity = value;
        else if (key == "write-community")
            s.writeCommunity = value;
        else if (key == "sys-contact")
            s.contact = value;
        else if (key == "sys-location")
            s.location = value;
        else if (key == "sys-name")
            s.name = value;
        else if (key == "max-clients-per-user")
            s.maxPerUser = value;
        else if (key == "idle-timeout")
            s.idleTimeout = value;
        else if (key == "unfinished-row-timeout")
            s.unfinishedRowTimeout = value;
        else if (key == "notify-retries")
            s.notifyRetries = value;
        else if (key == "notify-timeout")
            s.notifyTimeout = value;
        else if (key == "notify") {
            cva::NotifySetting n;
            std::string why;
            if (!cva::ParseNotify(value, n, why)) {
                error = where + why;
                return false;
            }
            n.where = where;
            s.notify.push_back(std::move(n));
        } else if (key == "v3-user") {
            // Never echoed: the line holds passphrases.
            std::istringstream in(value);
            cva::V3UserSetting u;
            std::string access, extra;
            bool ok = bool(in >> u.name >> u.authProtocol >> u.authPass >> u.privProtocol >> u.privPass >> access) &&
                      !(in >> extra) && (access == "read" || access == "write");
            Wipe(line);
            Wipe(t);
            Wipe(value);
            Wipe(extra);
            if (!ok) {
                error = where +
                        "v3-user needs NAME AUTH-PROTOCOL AUTH-PASSPHRASE PRIV-PROTOCOL PRIV-PASSPHRASE read|write "
                        "(none none for no authentication or no privacy)";
                return false;
            }
            u.write = access == "write";
            u.where = where;
            s.v3Users.push_back(std::move(u));
        } else {
            error = where + "unknown setting '" + key + "'";
            return false;
        }
    }
    return true;
}

std::string Absolute(const std::string &p) {
    if (p.empty() || p[0] == '/') return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return p;
    return std::string(cwd) + "/" + p;
}

std::string DefaultStatePath() {
    if (geteuid() == 0) return "/var/lib/corvagent/state.journal";
    const char *xdg = getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/corvagent/state.journal";
    const char *home = getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.local/state/corvagent/state.journal";
    return "/var/lib/corvagent/state.journal";
}

// A whole decimal number from min to max.
bool ParseCount(const std::string &text, unsigned long min, unsigned long max, unsigned long &out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoul(text);
    return out >= min && out <= max;
}

// Hides secrets given on the command line from other users' ps.
void Scrub(char *arg) { memset(arg, 'x', strlen(arg)); }

// Detaches before the agent is set up, so that the process that serves is the
// one that made the sockets; the starting process waits until the agent
// serves (exit 0) or has reported why it cannot (exit 1). Returns in the
// detached process with the write end of the readiness pipe.
int Detach() {
    int ready[2];
    if (pipe(ready) != 0) {
        fprintf(stderr, "corvagentd: cannot detach: %s\n", strerror(errno));
        exit(1);
    }
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "corvagentd: cannot detach: %s\n", strerror(errno));
        exit(1);
    }
    if (pid > 0) {
        close(ready[1]);
        char ok = 0;
        ssize_t n;
        while ((n = read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
        }
        _exit(n == 1 && ok == '1' ? 0 : 1);
    }
    close(ready[0]);
    setsid();
    pid = fork();
    if (pid < 0) _exit(1);
    if (pid > 0) _exit(0);
    return ready[1];
}

void Detached(int readyFd) {
    if (chdir("/") != 0) { /* every path in use is absolute */
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (null > 2) close(null);
    }
    cva::SetLogToSyslog(true);
    ssize_t n = write(readyFd, "1", 1);
    (void)n;
    close(readyFd);
}

// Tells a service manager (systemd's Type=notify) that the agent serves: one
// datagram to $NOTIFY_SOCKET. Without that variable nothing is sent; a failure
// is not fatal, the manager then times the start out on its own.
void NotifyServiceManager(const char *state) {
    const char *path = getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@')) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t len = strlen(path);
    if (len >= sizeof addr.sun_path) return;
    memcpy(addr.sun_path, path, len);
    if (addr.sun_path[0] == '@') addr.sun_path[0] = 0; // abstract namespace
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
           socklen_t(offsetof(sockaddr_un, sun_path) + len));
    close(fd);
}

} // namespace

int main(int argc, char **argv) {
    enum {
        OptConfig = 1,
        OptListen,
        OptControl,
        OptState,
        OptModule,
        OptRead,
        OptWrite,
        OptFg,
        OptHelp,
        OptVersion,
        OptMaxPerUser,
        OptIdle
    };
    static const option longOpts[] = {
        {"config", required_argument, nullptr, OptConfig},
        {"listen", required_argument, nullptr, OptListen},
        {"control", required_argument, nullptr, OptControl},
        {"state", required_argument, nullptr, OptState},
        {"module", required_argument, nullptr, OptModule},
        {"read-community", required_argument, nullptr, OptRead},
        {"write-community", required_argument, nullptr, OptWrite},
        {"foreground", no_argument, nullptr, OptFg},
        {"max-clients-per-user", required_argument, nullptr, OptMaxPerUser},
        {"idle-timeout", required_argument, nullptr, OptIdle},
        {"help", no_argument, nullptr, OptHelp},
        {"version", no_argument, nullptr, OptVersion},
        {nullptr, 0, nullptr, 0},
    };
    Settings cli;
    std::optional<std::string> configPath;
    bool foreground = false;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longOpts, nullptr)) != -1) {
        switch (opt) {
        case OptConfig: configPath = optarg; break;
        case OptListen: cli.listen.push_back(optarg); break;
        case OptControl: cli.control = optarg; break;
        case OptState: cli.state = optarg; break;
        case OptModule:
            cli.modules.push_back(optarg);
            cli.modulesGiven = true;
            break;
        case OptRead:
            cli.readCommunity = optarg;
            Scrub(optarg);
            break;
        case OptWrite:
            cli.writeCommunity = optarg;
            Scrub(optarg);
            break;
        case OptFg: foreground = true; break;
        case OptMaxPerUser: cli.maxPerUser = optarg; break;
        case OptIdle: cli.idleTimeout = optarg; break;
        case OptHelp: Usage(stdout); return 0;
        case OptVersion: printf("corvagentd %s (build %d)\n", KX_VERSION, KX_BUILD_NUMBER); return 0;
        default:
            if (optopt)
                fprintf(stderr, "corvagentd: option needs a value or is unknown: %s\n", argv[optind - 1]);
            else
                fprintf(stderr, "corvagentd: unknown option %s\n", argv[optind - 1]);
            fprintf(stderr, "Try 'corvagentd --help'.\n");
            return 2;
        }
    }
    if (optind < argc) {
        fprintf(stderr, "corvagentd: unexpected argument '%s'\nTry 'corvagentd --help'.\n", argv[optind]);
        return 2;
    }

    Settings file;
    std::string error;
    if (configPath && !ReadConfig(*configPath, file, error)) {
        fprintf(stderr, "corvagentd: %s\n", error.c_str());
        return 2;
    }
    auto pick = [](const std::optional<std::string> &a, const std::optional<std::string> &b, std::string def) {
        return a ? *a : b ? *b : def;
    };
    cva::ServerConfig config;
    config.listen = !cli.listen.empty()    ? cli.listen
                    : !file.listen.empty() ? file.listen
                                           : std::vector<std::string>{"0.0.0.0:161"};
    config.control = Absolute(pick(cli.control, file.control, cva::DefaultSocketPath()));
    config.state = Absolute(pick(cli.state, file.state, DefaultStatePath()));
    config.access.readCommunity = pick(cli.readCommunity, file.readCommunity, "");
    config.access.writeCommunity = pick(cli.writeCommunity, file.writeCommunity, "");
    config.modules = cli.modulesGiven ? cli.modules : file.modules;
    config.v3Users = std::move(file.v3Users);
    unsigned long count = 0;
    std::string perUser = pick(cli.maxPerUser, file.maxPerUser, "256");
    if (!ParseCount(perUser, 1, 1000000, count)) {
        fprintf(stderr, "corvagentd: max-clients-per-user must be a number from 1 to 1000000, not '%s'\n",
                perUser.c_str());
        return 2;
    }
    config.maxClientsPerUser = count;
    std::string idle = pick(cli.idleTimeout, file.idleTimeout, "0");
    if (!ParseCount(idle, 0, 100000000, count)) {
        fprintf(stderr, "corvagentd: idle-timeout must be a number of seconds from 0 to 100000000, not '%s'\n",
                idle.c_str());
        return 2;
    }
    config.idleTimeout = unsigned(count);
    std::string unfinished = file.unfinishedRowTimeout.value_or("300");
    if (!ParseCount(unfinished, 1, 100000000, count)) {
        fprintf(stderr,
                "corvagentd: unfinished-row-timeout must be a number of seconds from 1 to 100000000, not '%s'\n",
                unfinished.c_str());
        return 2;
    }
    config.unfinishedRowTimeout = unsigned(count);
    std::string retries = file.notifyRetries.value_or("3");
    if (!ParseCount(retries, 0, 100, count)) {
        fprintf(stderr, "corvagentd: notify-retries must be a number from 0 to 100, not '%s'\n", retries.c_str());
        return 2;
    }
    config.notifyRetries = unsigned(count);
    std::string notifyTimeout = file.notifyTimeout.value_or("1");
    if (!ParseCount(notifyTimeout, 1, 3600, count)) {
        fprintf(stderr, "corvagentd: notify-timeout must be a number of seconds from 1 to 3600, not '%s'\n",
                notifyTimeout.c_str());
        return 2;
    }
    config.notifyTimeoutMs = unsigned(count) * 1000;
    for (const auto &n : file.notify)
        if (n.version == 3 && std::none_of(config.v3Users.begin(), config.v3Users.end(),
                                           [&](const cva::V3UserSetting &u) { return u.name == n.user; })) {
            fprintf(stderr, "corvagentd: %snotify names the SNMPv3 user '%s', which no v3-user line gives\n",
                    n.where.c_str(), n.user.c_str());
            return 2;
        }
    config.notify = std::move(file.notify);

    utsname un{};
    uname(&un);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    cva::SystemInfo sys;
    sys.descr = std::string("Corvane SNMP Agent ") + KX_VERSION + " (build " + std::to_string(KX_BUILD_NUMBER) +
                ") on " + un.sysname + " " + un.release + " " + un.machine;
    sys.contact = pick(cli.contact, file.contact, "");
    sys.location = pick(cli.location, file.location, "");
    sys.name = pick(cli.name, file.name, host);

    signal(SIGPIPE, SIG_IGN);
    // A state file at the file size limit is a refused write (EFBIG), not
    // the end of the agent.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    int readyFd = foreground ? -1 : Detach();
    cva::Server server;
    const bool v3 = !config.v3Users.empty();
    bool started = server.start(config, sys, error);
    config.v3Users.clear(); // the server made the keys: the passphrases go
    if (!started) {
        fprintf(stderr, "corvagentd: %s\n", error.c_str());
        return 1;
    }
    if (!foreground) Detached(readyFd);
    if (config.access.readCommunity.empty() && config.access.writeCommunity.empty() && !v3)
        cva::Log("no community configured: SNMP requests are not answered");
    std::string where;
    for (const auto &l : config.listen) where += (where.empty() ? "" : ", ") + l;
    cva::Log("serving SNMP on %s, control socket %s, state %s", where.c_str(), config.control.c_str(),
             config.state.c_str());
    NotifyServiceManager("READY=1\nSTATUS=Serving SNMP");
    int rc = server.run(g_stop);
    NotifyServiceManager("STOPPING=1");
    return rc;
}
