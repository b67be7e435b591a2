/*
 * Turns the agentx-* settings into parts of the running server. Settings::set takes one setting at
 * a time and judges it alone; check looks at them together, because whether a listen address is
 * allowed depends on listenAny, which may be set after it. Start runs check again, then adds a
 * Subagent if a master address is set and a Master if there are addresses to listen on, so either,
 * both or neither may result. The parts are handed over to the server, while the callbacks
 * registered with it keep plain pointers to them.
 */
#include "agentx_setup.h"

#include "agentx_master.h"
#include "agentx_subagent.h"

#include <memory>

namespace cva::agentx {

bool Settings::set(const std::string &key, const std::string &value, std::string &error) {
    // Allowing digits only shuts out the signs and blanks std::stoul would accept, and the limit
    // of nine characters keeps it from overflowing and throwing. In base 8, "0660" gives 432,
    // while "0680" is refused for its 8.
    auto number = [&](unsigned long min, unsigned long max, unsigned long &out, int base = 10) {
        const char *digits = base == 8 ? "01234567" : "0123456789";
        if (value.empty() || value.size() > 9 || value.find_first_not_of(digits) != std::string::npos) return false;
        out = std::stoul(value, nullptr, base);
        return out >= min && out <= max;
    };
    unsigned long n = 0;
    if (key == "agentx-master") {
        Address a;
        // Parsed only to report a bad address at once; the text is what is kept, and Start parses
        // it again.
        if (!ParseAddress(value, a, error)) return false;
        master = value;
    } else if (key == "agentx-listen") {
        Address a;
        if (!ParseAddress(value, a, error)) return false;
        listen.push_back(value);
    } else if (key == "agentx-listen-any") {
        if (value != "yes" && value != "no") {
            error = "agentx-listen-any takes yes or no, not '" + value + "'";
            return false;
        }
        listenAny = value == "yes";
    } else if (key == "agentx-timeout") {
        if (!number(1, 255, n)) {
            error = "agentx-timeout must be a number of seconds from 1 to 255, not '" + value + "'";
            return false;
        }
        timeoutSec = unsigned(n);
    } else if (key == "agentx-socket-owner") {
        owner = value;
    } else if (key == "agentx-socket-group") {
        group = value;
    } else if (key == "agentx-socket-mode") {
        if (!number(0, 0777, n, 8)) {
            error = "agentx-socket-mode must be an octal mode such as 0660, not '" + value + "'";
            return false;
        }
        mode = unsigned(n);
    } else {
        error = "unknown setting '" + key + "'";
        return false;
    }
    return true;
}

bool Settings::check(std::string &error) const {
    for (const auto &l : listen) {
        Address a;
        if (!ParseAddress(l, a, error)) return false;
        if (!listenAny && !IsLoopback(a)) {
            error = "agentx-listen " + l +
                    " is not a loopback address: subagents on other hosts could register anything; "
                    "set agentx-listen-any yes to allow it";
            return false;
        }
    }
    return true;
}

bool Start(Server &server, const Settings &settings, std::string &error) {
    if (!settings.check(error)) return false;
    if (settings.master) {
        Address a;
        if (!ParseAddress(*settings.master, a, error)) return false;
        auto sub = std::make_unique<Subagent>(server.store(), std::move(a));
        // Taken before the move below empties sub. The object itself stays where it is, so the
        // pointer holds for as long as the server keeps the part, and the sink must not be called
        // after that.
        Subagent *s = sub.get();
        server.addNotifySink([s](const Oid &trapOid, const std::vector<Binding> &vbs) { return s->notify(trapOid, vbs); });
        server.addPart(std::move(sub));
    }
    if (settings.listen.empty()) return true;
    MasterOptions options;
    for (const auto &l : settings.listen) {
        Address a;
        if (!ParseAddress(l, a, error)) return false;
        options.listen.push_back(std::move(a));
    }
    options.timeoutSec = settings.timeoutSec;
    options.owner = settings.owner.value_or("");
    options.group = settings.group.value_or("");
    // The default applies only when no mode was set; an explicit 0 is kept as 0.
    options.mode = settings.mode.value_or(0660);
    auto master = std::make_unique<Master>(server, std::move(options));
    // Comes before the tap is set, so that a master that fails to start is destroyed with no
    // callback pointing at it.
    if (!master->start(error)) return false;
    Master *m = master.get();
    server.setSnmpTap(
        [m](int fd, const sockaddr_storage &from, socklen_t len, SnmpRequest &req) { return m->take(fd, from, len, req); });
    server.addPart(std::move(master));
    return true;
}

} // namespace cva::agentx
