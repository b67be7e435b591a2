#include "agentx_setup.h"

#include "agentx_subagent.h"

#include <memory>

namespace cva::agentx {

bool Settings::set(const std::string &key, const std::string &value, std::string &error) {
    auto number = [&](unsigned long min, unsigned long max, unsigned long &out, int base = 10) {
        const char *digits = base == 8 ? "01234567" : "0123456789";
        if (value.empty() || value.size() > 9 || value.find_first_not_of(digits) != std::string::npos) return false;
        out = std::stoul(value, nullptr, base);
        return out >= min && out <= max;
    };
    unsigned long n = 0;
    if (key == "agentx-master") {
        Address a;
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
        server.addPart(std::make_unique<Subagent>(server.store(), std::move(a)));
    }
    if (!settings.listen.empty()) {
        error = "agentx-listen is not available in this build";
        return false;
    }
    return true;
}

} // namespace cva::agentx
