// What kxmib loads before its command and where it looks: the default
// modules, MIBS and -m; MIBDIRS (read by libnodelib) and -M. A list that
// starts with "+" goes after what came before, one with "-" before it, and
// any other list replaces it, as net-snmp's tools read them.
#include <cstdlib>
#include <set>

#include "Kxmib.h"

namespace kxmib {

namespace {

// The modules loaded when neither MIBS nor -m says otherwise: the ones the
// other programs start with (RFC1213-MIB imports RFC1155-SMI).
const char *const kDefaultModules[] = {"RFC1213-MIB"};

std::vector<std::string> Split(const std::string &text, const char *separators) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(separators, pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

void Combine(std::vector<std::string> &list, const std::string &given, const char *separators) {
    const bool add = !given.empty() && (given[0] == '+' || given[0] == '-');
    std::vector<std::string> items = Split(add ? given.substr(1) : given, separators);
    if (!add)
        list = std::move(items);
    else if (given[0] == '+')
        list.insert(list.end(), items.begin(), items.end());
    else
        list.insert(list.begin(), items.begin(), items.end());
}

} // namespace

void ApplyFolders(const std::vector<std::string> &dirs) {
    if (dirs.empty()) return;
    std::vector<std::string> path = nodelib::MibFolders();
    for (const auto &given : dirs) Combine(path, given, ":");
    // An empty list would mean "MIBDIRS and the built-in folders" to the
    // library; "-M ''" means no folder at all.
    if (path.empty()) path.emplace_back();
    nodelib::SetMibFolders(path);
}

std::vector<std::string> StartModules(const Options &o) {
    std::vector<std::string> list(std::begin(kDefaultModules), std::end(kDefaultModules));
    if (const char *env = getenv("MIBS")) Combine(list, env, ":,");
    for (const auto &given : o.modules) Combine(list, given, ":,");
    return list;
}

bool LoadStartModules(const Options &o, std::ostream &err) {
    std::vector<std::pair<std::string, bool>> names; // module, named (not only from ALL)
    for (const auto &m : StartModules(o)) {
        if (m != "ALL") {
            names.emplace_back(m, true);
            continue;
        }
        for (const auto &found : nodelib::AvailableModules()) names.emplace_back(found, false);
    }
    bool ok = true;
    std::set<std::string> warned, failed;
    for (const auto &[m, named] : names) {
        if (TmxLoadModule(m.c_str())) continue;
        // A module that ALL only found is a broken file among many: the
        // command still runs on the rest, and its exit code is its own.
        if (!named) {
            if (warned.insert(m).second)
                err << "kxmib: warning: cannot load " << m << ": " << LoadErrorLine() << "\n";
            continue;
        }
        if (failed.insert(m).second) err << "kxmib: cannot load " << m << ": " << LoadErrorLine() << "\n";
        ok = false;
    }
    return ok;
}

} // namespace kxmib
