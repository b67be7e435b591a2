// corvagentd: the Corvane SNMP Agent. Serves SNMP v1/v2c on UDP from the
// system group and the configured MIB modules, and the framework's clients
// on a Unix control socket; keeps rows and values in a state journal.
#include "access.h"
#include "agentx_setup.h"
#include "paths.h"
#include "server.h"
#include "simulate.h"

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
#include <string_view>
#include <vector>

namespace {

// Written by the signal handler, hence volatile sig_atomic_t; main hands it to server.run.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Filled twice in main, once from the command line and once from the file, then merged with the
// command line first. The optionals tell a setting that was not given from one given as empty
// text. Numbers stay text until main has picked the winner and checks its range.
struct Settings {
    std::vector<std::string> listen; // repeatable: every address is served
    std::optional<std::string> control, state, readCommunity, writeCommunity;
    std::optional<std::string> contact, location, name;
    std::optional<std::string> maxPerUser, idleTimeout, maxRepetitions, maxMessageSize, unfinishedRowTimeout;
    std::vector<std::string> modules;
    bool modulesGiven = false;
    cva::AccessConfig access; // views and communities of the file
    cva::SimulateConfig simulate; // recorded devices to serve
    std::vector<cva::V3UserSetting> v3Users; // configuration file only: no passphrase on a command line
    // Runs parallel to v3Users: entry i of both view lists belongs to user i. ReadLines adds to
    // all three for each accepted line, and main relies on the shared index.
    std::vector<std::string> userViews, userWriteViews; // one each per v3 user
    cva::agentx::Settings agentx;            // configuration file only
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

// The whole file in one buffer of ours, so that it can be wiped: it holds
// communities and passphrases.
bool ReadWhole(const std::string &path, std::string &text, std::string &error) {
    // The error text is built before close, which could overwrite errno.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        error = "cannot read configuration file " + path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    // The room is reserved up front so that append does not reallocate: a reallocation would free
    // a block that still holds secrets and that the later wipe cannot reach. The extra 4096 bytes
    // let the file grow a little between fstat and the last read.
    text.reserve(size_t(st.st_size) + 4096);
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        // Text beyond the reserved capacity is an error, not a reason to grow the buffer. The test
        // for n < 0 comes first, so a negative count is not converted to size_t.
        if (n < 0 || text.size() + size_t(n) > text.capacity()) {
            error = "cannot read configuration file " + path + ": " + (n < 0 ? strerror(errno) : "it grew meanwhile");
            explicit_bzero(chunk, sizeof chunk);
            close(fd);
            return false;
        }
        text.append(chunk, size_t(n));
    }
    // The stack buffer still holds the last piece read; explicit_bzero is a wipe that the compiler
    // may not drop.
    explicit_bzero(chunk, sizeof chunk);
    close(fd);
    return true;
}

// Where a file named in the configuration is found when its path is relative.
std::string FolderOf(const std::string &path) {
    // "a.conf" gives ".", "/a.conf" gives "/" and "/etc/x/a.conf" gives "/etc/x".
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Splits each line into words and lets the first word choose where the rest goes. It stops at the
// first error, with the file and line number in front of the message, and may then leave s partly
// filled; main exits in that case. Most values are only stored here, and main checks them once the
// command line has been merged in.
bool ReadLines(const std::string &path, const std::string &text, Settings &s, std::string &error) {
    size_t pos = 0;
    int no = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        // The last line may lack its newline.
        if (eol == std::string::npos) eol = text.size();
        // A view into the caller's buffer, so no further copy of the whole line is made here; text
        // has to outlive it.
        std::string_view line(text.data() + pos, eol - pos);
        pos = eol + 1;
        ++no;
        auto where = path + ":" + std::to_string(no) + ": ";
        cva::Words w;
        std::string why;
        if (!cva::SplitWords(line, w, why)) {
            error = where + why;
            return false;
        }
        if (w.size() == 0) continue;
        const std::string &key = w[0];
        // Every setting but view needs at least one word after its name, which also makes w[1] and
        // w.list[1] valid for the lambdas below.
        if (w.size() == 1 && key != "view") {
            error = where + "'" + key + "' needs a value";
            return false;
        }
        // A text may have blanks as before; other values are one word.
        auto text1 = [&](bool free) -> std::optional<std::string> {
            if (w.size() == 2) return w[1];
            bool anyQuoted = false;
            for (size_t i = 1; i < w.size(); ++i) anyQuoted = anyQuoted || w.list[i].quoted;
            // Free text without quotes is cut from the line itself, from the start of the first
            // value word to the end of the last, so blanks between words stay as typed:
            // "sys-location Room 5,  rack 2" gives "Room 5,  rack 2". Once a word is quoted,
            // several words are an error even for free text.
            if (free && !anyQuoted)
                return std::string(line.substr(w.list[1].begin, w.list.back().end - w.list[1].begin));
            // The message repeats the value in quoted form, so that the user can copy the
            // corrected line.
            std::string joined(line.substr(w.list[1].begin, w.list.back().end - w.list[1].begin));
            error = where + "'" + key + "' takes one value; one with blanks is written in double quotes: " + key + " " +
                    cva::QuoteWord(joined);
            return std::nullopt;
        };
        // Stores the value only on success; on failure text1 has already set error and the target
        // keeps its old content. A single-value setting that is repeated therefore ends with its
        // last value.
        auto one = [&](std::optional<std::string> &to, bool free = false) {
            auto v = text1(free);
            if (v) to = std::move(*v);
            return bool(v);
        };
        bool ok = true;
        if (key == "listen" || key == "module") {
            std::optional<std::string> v;
            ok = one(v);
            // These two settings accumulate, one value per line, in file order.
            if (ok) (key == "listen" ? s.listen : s.modules).push_back(*v);
        } else if (key == "control")
            ok = one(s.control);
        else if (key == "state")
            ok = one(s.state);
        else if (key == "sys-contact")
            ok = one(s.contact, true);
        else if (key == "sys-location")
            ok = one(s.location, true);
        else if (key == "sys-name")
            ok = one(s.name, true);
        else if (key == "max-clients-per-user")
            ok = one(s.maxPerUser);
        else if (key == "idle-timeout")
            ok = one(s.idleTimeout);
        else if (key == "max-repetitions")
            ok = one(s.maxRepetitions);
        else if (key == "max-message-size")
            ok = one(s.maxMessageSize);
        else if (cva::AccessConfig::Takes(key))
            ok = s.access.line(where, w, error);
        else if (cva::agentx::Settings::Owns(key)) {
            // The value goes through a local first, since the AgentX settings take it by key.
            // Their error comes back without a position, which is added here.
            std::optional<std::string> v;
            ok = one(v);
            if (ok && !s.agentx.set(key, *v, error)) {
                error = where + error;
                return false;
            }
        } else if (key == "unfinished-row-timeout")
            ok = one(s.unfinishedRowTimeout);
        else if (key == "notify-retries")
            ok = one(s.notifyRetries);
        else if (key == "notify-timeout")
            ok = one(s.notifyTimeout);
        else if (key == "notify") {
            cva::NotifySetting n;
            std::string why;
            if (!cva::ParseNotify(w, 1, n, why)) {
                error = where + why;
                return false;
            }
            // The position is kept because main can check a version 3 target's user only after the
            // whole file is read, and its message should still point to this line.
            n.where = where;
            s.notify.push_back(std::move(n));
        } else if (cva::SimulateConfig::Takes(key))
            ok = s.simulate.line(where, w, FolderOf(path), error);
        else if (key == "v3-user") {
            // Never echoed: the line holds passphrases.
            s.v3Users.emplace_back();
            cva::V3UserSetting &u = s.v3Users.back();
            // Seven words are the setting's name and six fields; words from index 7 on are left to
            // userViews below. The last field must be exactly "read" or "write", so a misspelling
            // is an error and does not fall back to either.
            ok = w.size() >= 7 && (w[6] == "read" || w[6] == "write");
            if (!ok) {
                error = where +
                        "v3-user needs NAME AUTH-PROTOCOL AUTH-PASSPHRASE PRIV-PROTOCOL PRIV-PASSPHRASE read|write "
                        "(none none for no authentication or no privacy)";
            } else {
                u.name = w[1];
                u.authProtocol = w[2];
                u.authPass.reserve(w[3].size());
                u.authPass.assign(w[3]);
                u.privProtocol = w[4];
                u.privPass.reserve(w[5].size());
                u.privPass.assign(w[5]);
                u.write = w[6] == "write";
                u.where = where;
                // Adds one entry to each view list, in step with the user added above. The names
                // are not looked up yet: a view may be defined further down in the file, so main
                // resolves them after reading.
                ok = s.access.userViews(where, w, 7, u.write, s.userViews.emplace_back(),
                                        s.userWriteViews.emplace_back(), error);
            }
        } else {
            error = where + "unknown setting '" + key + "'";
            ok = false;
        }
        // Ends the loop for the branches that only set ok; their error text is already in place.
        if (!ok) return false;
    }
    return true;
}

// The buffer is wiped on every outcome, a failed read or a bad line included. ReadLines runs only
// if the whole file was read, so half a file is not taken as a configuration.
bool ReadConfig(const std::string &path, Settings &s, std::string &error) {
    std::string text;
    bool ok = ReadWhole(path, text, error) && ReadLines(path, text, s, error);
    cva::WipeString(text);
    return ok;
}

// Needed for paths used after Detached has changed to "/": a relative one would then lead
// elsewhere. An empty path, or one for which the working directory cannot be found, comes back
// unchanged.
std::string Absolute(const std::string &p) {
    if (p.empty() || p[0] == '/') return p;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return p;
    return std::string(cwd) + "/" + p;
}

// Root gets the system path whatever its environment says. For other users a variable counts only
// if it holds an absolute path, XDG_STATE_HOME before HOME; with neither, the system path is the
// last resort.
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
    // At most nine digits, so the largest number is 999999999, which fits even a 32-bit unsigned
    // long, and stoul can neither overflow nor throw. Signs and blanks are refused. The length
    // limit counts leading zeros too.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoul(text);
    return out >= min && out <= max;
}

// Hides secrets given on the command line from other users' ps: the
// argument list becomes one line with each secret as the same fixed text, a
// NUL after it and a non-NUL last byte, which tells Linux to show the line
// up to that NUL. So neither a secret nor its length shows. The
// environment moves to the heap to make room for a line that grew.
void HideSecrets(int argc, char **argv, const std::vector<const char *> &secrets) {
    // The secrets are pointers into argv, as getopt_long gave them, not copies; the walk below
    // finds them by address.
    if (secrets.empty() || argc < 1) return;
    // The bounds come from all arguments, because getopt_long may have reordered argv and the
    // first or last entry need not be at the edge of the area.
    char *begin = argv[0], *end = argv[0];
    for (int i = 0; i < argc; ++i) {
        begin = std::min(begin, argv[i]);
        end = std::max(end, argv[i] + strlen(argv[i]) + 1);
    }
    // Linux places the environment strings right behind the arguments. Each string that starts
    // exactly where the free room ends is copied to the heap and its space added; the room stops
    // growing when a copy fails or no further string adjoins.
    char *room = end;
    for (char **e = environ; *e; ++e)
        if (*e == room) {
            // Not freed: environ points to the copy from here on, and getenv has to keep working.
            char *copy = strdup(*e);
            if (!copy) break;
            room += strlen(*e) + 1;
            *e = copy;
        }
    std::string line;
    // Goes byte by byte, not argument by argument, so that a secret is also met in the middle of
    // one, as in --read-community=TEXT. The NUL between two arguments becomes a blank.
    for (char *p = begin; p < end;) {
        const char *secret = nullptr;
        for (const char *sec : secrets)
            if (sec == p) secret = sec;
        if (secret) {
            line += "********";
            p += strlen(p);
        } else if (*p == 0) {
            line += ' ';
            ++p;
        } else {
            line += *p++;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Linux reads the line up to its NUL when the argument area's last byte
    // is not NUL: the line ends before that byte or runs past it.
    const size_t args = size_t(end - begin), size = size_t(room - begin);
    // Keeps space for the closing NUL and, if no environment could be moved, also for the non-NUL
    // last byte. With 30 bytes and no extra room the line gets at most 28: they fill bytes 0 to
    // 27, the NUL is byte 28 and the marker byte 29.
    line.resize(std::min(line.size(), room == end ? size - 2 : size - 1));
    // A line one byte shorter than the argument area would put its NUL on the very byte that must
    // not be NUL. One more blank moves the NUL past it; the cut above leaves this length only when
    // there is extra room.
    if (line.size() == args - 1) line += ' ';
    // Clears the moved environment's old place as well, so nothing of the former text is left
    // behind the new line.
    memset(begin, 0, size);
    memcpy(begin, line.data(), line.size());
    if (!end[-1]) end[-1] = ' ';
}

// Detaches before the agent is set up, so that the process that serves is the
// one that made the sockets; the starting process waits until the agent
// serves (exit 0) or has reported why it cannot (exit 1). Returns in the
// detached process with the write end of the readiness pipe.
int Detach() {
    // The pipe carries one byte: '1' once the agent serves. If the agent ends first, the pipe
    // closes without it and the waiting process reads end of file.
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
        // The parent must drop its own write end, or its read would not see end of file when the
        // agent dies.
        close(ready[1]);
        char ok = 0;
        ssize_t n;
        while ((n = read(ready[0], &ok, 1)) < 0 && errno == EINTR) {
        }
        // _exit leaves out the exit handlers and the flushing of stdio buffers, which the forked
        // copy shares by inheritance.
        _exit(n == 1 && ok == '1' ? 0 : 1);
    }
    close(ready[0]);
    // setsid leaves the terminal's session. The second fork then makes a process that is not a
    // session leader, so that opening a terminal later cannot give it a controlling one. The
    // process in between exits at once, but the pipe stays open in the one that goes on.
    setsid();
    pid = fork();
    if (pid < 0) _exit(1);
    if (pid > 0) _exit(0);
    return ready[1];
}

// Called only after a successful start. Until then stderr is still the caller's, so start errors
// appear where the command was typed.
void Detached(int readyFd) {
    if (chdir("/") != 0) { /* every path in use is absolute */
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // If one of the standard descriptors was closed, open may have returned 0, 1 or 2 itself,
        // and closing that would undo the redirection.
        if (null > 2) close(null);
    }
    cva::SetLogToSyslog(true);
    // Done last: this byte lets the waiting process exit with 0. A failed write is ignored, for
    // the agent can serve without that process, and main has SIGPIPE ignored by then.
    ssize_t n = write(readyFd, "1", 1);
    (void)n;
    close(readyFd);
}

// Tells a service manager (systemd's Type=notify) that the agent serves: one
// datagram to $NOTIFY_SOCKET. Without that variable nothing is sent; a failure
// is not fatal, the manager then times the start out on its own.
void NotifyServiceManager(const char *state) {
    const char *path = getenv("NOTIFY_SOCKET");
    // Only an absolute path or an abstract name, written with a leading '@', is a usable address;
    // other forms are ignored.
    if (!path || (path[0] != '/' && path[0] != '@')) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t len = strlen(path);
    if (len >= sizeof addr.sun_path) return;
    memcpy(addr.sun_path, path, len);
    if (addr.sun_path[0] == '@') addr.sun_path[0] = 0; // abstract namespace
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // The length counts the name without a closing NUL. In the abstract namespace every counted
    // byte belongs to the name, so one byte more would address a different socket.
    sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
           socklen_t(offsetof(sockaddr_un, sun_path) + len));
    close(fd);
}

} // namespace

// Settings are read, merged and checked before the process detaches, so errors in them are
// reported directly with exit status 2. A server that cannot start gives 1, and otherwise the
// result of server.run is returned.
int main(int argc, char **argv) {
    enum {
        // The codes start at 1 because getopt_long uses 0 for options that set a flag, and they
        // stay well below '?', its error result.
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
    std::vector<const char *> secrets; // in argv, to hide
    std::optional<std::string> configPath;
    bool foreground = false;
    // getopt_long prints nothing itself; the default case below words the errors.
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
            secrets.push_back(optarg);
            break;
        case OptWrite:
            cli.writeCommunity = optarg;
            secrets.push_back(optarg);
            break;
        case OptFg: foreground = true; break;
        case OptMaxPerUser: cli.maxPerUser = optarg; break;
        case OptIdle: cli.idleTimeout = optarg; break;
        case OptHelp: Usage(stdout); return 0;
        case OptVersion: printf("corvagentd %s (build %d)\n", KX_VERSION, KX_BUILD_NUMBER); return 0;
        default:
            // getopt_long sets optopt to the option's code when a known long option is misused,
            // such as one without its value, and leaves it 0 for an unknown long name.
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
    // Must come after the last use of argv, whose text is overwritten here. The values in cli are
    // string copies and stay intact.
    HideSecrets(argc, argv, secrets);

    Settings file;
    std::string error;
    if (configPath && !ReadConfig(*configPath, file, error)) {
        fprintf(stderr, "corvagentd: %s\n", error.c_str());
        return 2;
    }
    // The order of precedence: command line, then file, then default. An empty {} as the first
    // argument marks a setting without a command-line option.
    auto pick = [](const std::optional<std::string> &a, const std::optional<std::string> &b, std::string def) {
        return a ? *a : b ? *b : def;
    };
    cva::ServerConfig config;
    // The lists are not merged: one --listen on the command line replaces all listen lines of the
    // file.
    config.listen = !cli.listen.empty()    ? cli.listen
                    : !file.listen.empty() ? file.listen
                    // A subagent without listen serves SNMP through its master only.
                    : file.agentx.master ? std::vector<std::string>{}
                                         : std::vector<std::string>{"0.0.0.0:161"};
    config.control = Absolute(pick(cli.control, file.control, cva::DefaultSocketPath()));
    config.state = Absolute(pick(cli.state, file.state, DefaultStatePath()));
    // Command-line communities replace the file's lines of their kind.
    if (cli.readCommunity) file.access.commandLine(false, *cli.readCommunity);
    if (cli.writeCommunity) file.access.commandLine(true, *cli.writeCommunity);
    // Has to follow the command-line communities, which finish must take into account. The
    // simulation is finished second because it works with the community list filled by the first
    // call.
    if (!file.access.finish(config.access.communities, error) ||
        !file.simulate.finish(config.access.communities, config.access.simulation, error)) {
        fprintf(stderr, "corvagentd: %s\n", error.c_str());
        return 2;
    }
    // Resolves the view names now that every view line has been read. A user without a write view
    // of its own gets the read view for both.
    for (size_t i = 0; i < file.v3Users.size(); ++i) {
        auto &u = file.v3Users[i];
        const std::string &rv = file.userViews[i], &wv = file.userWriteViews[i];
        if (!file.access.viewFor(rv, u.read) || !file.access.viewFor(wv.empty() ? rv : wv, u.writeView)) {
            fprintf(stderr, "corvagentd: %sunknown view '%s'\n", u.where.c_str(),
                    (file.access.viewFor(rv, u.read) ? wv : rv).c_str());
            return 2;
        }
    }
    config.modules = cli.modulesGiven ? cli.modules : file.modules;
    // Moved only after the loop, which fills in the views through references into file.v3Users.
    config.v3Users = std::move(file.v3Users);
    unsigned long count = 0;
    std::string perUser = pick(cli.maxPerUser, file.maxPerUser, "256");
    if (!ParseCount(perUser, 1, 1000000, count)) {
        fprintf(stderr, "corvagentd: max-clients-per-user must be a number from 1 to 1000000, not '%s'\n",
                perUser.c_str());
        return 2;
    }
    // count is reused for each number below, so every value is taken out before the next
    // ParseCount, which may overwrite it even when it fails.
    config.maxClientsPerUser = count;
    std::string idle = pick(cli.idleTimeout, file.idleTimeout, "0");
    if (!ParseCount(idle, 0, 100000000, count)) {
        fprintf(stderr, "corvagentd: idle-timeout must be a number of seconds from 0 to 100000000, not '%s'\n",
                idle.c_str());
        return 2;
    }
    config.idleTimeout = unsigned(count);
    std::string reps = pick({}, file.maxRepetitions, "100");
    if (!ParseCount(reps, 1, 100000, count)) {
        fprintf(stderr, "corvagentd: max-repetitions must be a number from 1 to 100000, not '%s'\n", reps.c_str());
        return 2;
    }
    config.access.maxRepetitions = long(count);
    // 65507: the most a UDP datagram over IPv4 carries; 484: what every
    // SNMP engine must take.
    std::string size = pick({}, file.maxMessageSize, "1472");
    if (!ParseCount(size, 484, 65507, count)) {
        fprintf(stderr, "corvagentd: max-message-size must be a number of bytes from 484 to 65507, not '%s'\n",
                size.c_str());
        return 2;
    }
    config.access.maxMessageSize = count;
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
    // Seconds become milliseconds; the limit of 3600 gives at most 3600000, which fits an unsigned
    // int.
    config.notifyTimeoutMs = unsigned(count) * 1000;
    for (const auto &n : file.notify)
        if (n.version == 3 && std::none_of(config.v3Users.begin(), config.v3Users.end(),
                                           [&](const cva::V3UserSetting &u) { return u.name == n.user; })) {
            fprintf(stderr, "corvagentd: %snotify names the SNMPv3 user '%s', which no v3-user line gives\n",
                    n.where.c_str(), n.user.c_str());
            return 2;
        }
    // The targets are handed over after the check above, which needs the user names in
    // config.v3Users and so has to run before that list is cleared.
    config.notify = std::move(file.notify);

    // Zeroed first, so that the description gets empty parts if uname fails.
    utsname un{};
    uname(&un);
    char host[256] = "";
    // gethostname need not end a truncated name with a NUL; the last byte is held back and is
    // already zero.
    gethostname(host, sizeof host - 1);
    cva::SystemInfo sys;
    sys.descr = std::string("Corvane SNMP Agent ") + KX_VERSION + " (build " + std::to_string(KX_BUILD_NUMBER) +
                ") on " + un.sysname + " " + un.release + " " + un.machine;
    sys.contact = pick(cli.contact, file.contact, "");
    sys.location = pick(cli.location, file.location, "");
    sys.name = pick(cli.name, file.name, host);

    // Writing to a peer that has gone then fails with EPIPE and does not end the process.
    signal(SIGPIPE, SIG_IGN);
    // A state file at the file size limit is a refused write (EFBIG), not
    // the end of the agent.
    signal(SIGXFSZ, SIG_IGN);
    // The flags stay zero, so SA_RESTART is not set and a blocking call that a signal interrupts
    // can return with EINTR. SIGHUP stops the agent like the other two; it does not reload the
    // configuration. The handlers are kept across the forks in Detach.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    int readyFd = foreground ? -1 : Detach();
    cva::Server server;
    // Noted before the user list is cleared; the warning about missing communities below still
    // needs it.
    const bool v3 = !config.v3Users.empty();
    bool started = server.start(config, sys, error);
    config.v3Users.clear(); // the server made the keys: the passphrases go
    config.notify.clear();  // and its targets hold their communities
    if (started) started = cva::agentx::Start(server, file.agentx, error);
    if (!started) {
        // When detached, returning here closes the pipe without the '1', so the waiting process
        // exits with 1.
        fprintf(stderr, "corvagentd: %s\n", error.c_str());
        return 1;
    }
    if (!foreground) Detached(readyFd);
    if (config.access.communities.empty() && !v3 && !config.listen.empty())
        cva::Log("no community configured: SNMP requests are not answered");
    std::string where;
    for (const auto &l : config.listen) where += (where.empty() ? "" : ", ") + l;
    // No listen address is left only when an AgentX master is configured, as the choice of
    // config.listen above provides, so master holds a value here.
    if (where.empty()) where = "AgentX master " + *file.agentx.master + " only";
    cva::Log("serving SNMP on %s, control socket %s, state %s", where.c_str(), config.control.c_str(),
             config.state.c_str());
    // Sent once the start has succeeded and, unless in the foreground, the process has detached,
    // so a manager that waits for it does not start dependent services too early.
    NotifyServiceManager("READY=1\nSTATUS=Serving SNMP");
    int rc = server.run(g_stop);
    NotifyServiceManager("STOPPING=1");
    return rc;
}
