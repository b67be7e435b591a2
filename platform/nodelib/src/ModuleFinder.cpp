#include "ModuleFinder.h"

#include "MibText.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace nodelib {

namespace {

std::mutex g_foldersMu;
std::vector<std::string> g_folders; // set by SetSearchDirs; empty: MIBDIRS and the defaults

std::vector<std::string> SplitDirs(const std::string &all) {
    std::vector<std::string> dirs;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t end = all.find(':', pos);
        if (end == std::string::npos) end = all.size();
        std::string d = all.substr(pos, end - pos);
        if (!d.empty() && d[0] == '+') d.erase(0, 1);
        if (!d.empty()) dirs.push_back(d);
        pos = end + 1;
    }
    return dirs;
}

} // namespace

std::vector<std::string> DefaultDirs() {
    std::vector<std::string> dirs;
    if (const char *home = getenv("HOME"); home && *home) dirs.push_back(std::string(home) + "/.snmp/mibs");
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string p(exe);
        size_t slash = p.rfind('/');
        if (slash != std::string::npos) {
            // A build tree keeps them beside bin/, an installed tree (any
            // prefix) under share/.
            dirs.push_back(p.substr(0, slash) + "/../mibs");
            dirs.push_back(p.substr(0, slash) + "/../share/kestrix/mibs");
        }
    }
    for (const char *d : {"/usr/share/snmp/mibs", "/usr/share/snmp/mibs/ietf", "/usr/share/snmp/mibs/iana",
                          "/usr/share/mibs/ietf", "/usr/share/mibs/iana"})
        dirs.emplace_back(d);
    return dirs;
}

std::vector<std::string> SearchDirs() {
    {
        std::lock_guard<std::mutex> lock(g_foldersMu);
        if (!g_folders.empty()) return g_folders;
    }
    std::vector<std::string> dirs = DefaultDirs();
    const char *env = getenv("MIBDIRS");
    if (!env || !*env) return dirs;
    // As net-snmp reads it: "+DIRS" after the defaults, "-DIRS" before
    // them. Plain DIRS also go before the defaults rather than replacing
    // them, so that a module's imports are still found.
    std::vector<std::string> own = SplitDirs(env[0] == '-' ? env + 1 : env);
    if (env[0] == '+')
        dirs.insert(dirs.end(), own.begin(), own.end());
    else
        dirs.insert(dirs.begin(), own.begin(), own.end());
    return dirs;
}

void SetSearchDirs(const std::vector<std::string> &dirs) {
    std::lock_guard<std::mutex> lock(g_foldersMu);
    g_folders = dirs;
}

// Plain POSIX calls: iostreams would drag in the locale machinery on every
// load.
bool ReadFile(const std::string &path, size_t limit, std::string &out, int &error) {
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    // A whole file is read straight into its string, without a copy.
    struct stat st {};
    if (limit == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        try {
            out.resize(static_cast<size_t>(st.st_size));
        } catch (...) {
            close(fd);
            throw;
        }
        size_t got = 0;
        while (got < out.size()) {
            ssize_t n = read(fd, &out[got], out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = errno;
                close(fd);
                out.clear();
                return false;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);
        if (got < static_cast<size_t>(st.st_size)) {
            close(fd);
            return true; // it shrank while read
        }
    }
    char buf[16384];
    for (;;) {
        size_t want = sizeof buf;
        if (limit && limit - out.size() < want) want = limit - out.size();
        if (want == 0) break;
        ssize_t n = read(fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        try {
            out.append(buf, static_cast<size_t>(n));
        } catch (...) {
            close(fd);
            throw;
        }
    }
    close(fd);
    return true;
}

namespace {

// The module name at the head of a file, "" when it is no module or can not
// be read. transient is set when reading failed for a passing reason (no
// file descriptor or memory to spare), which a later look-up may not meet.
std::string ModuleNameOfFile(const std::string &path, bool &transient) {
    // The head nearly always sits in the first few KiB; a long comment block
    // before it is read on, up to 64 KiB.
    std::string head;
    int error = 0;
    for (size_t want : {size_t(4096), size_t(65536)}) {
        if (!ReadFile(path, want, head, error)) {
            if (error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR)
                transient = true;
            return {};
        }
        std::string name = mibtext::ModuleNameOf(head);
        if (!name.empty() || head.size() < want) return name;
    }
    return {};
}

} // namespace

const ModuleFinder::DirIndex *ModuleFinder::indexOf(const std::string &dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        index_.erase(dir);
        return nullptr;
    }
    auto it = index_.find(dir);
    if (it != index_.end() && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
        it->second.mtime.tv_nsec == st.st_mtim.tv_nsec)
        return &it->second;
    DirIndex idx;
    idx.mtime = st.st_mtim;
    if (DIR *d = opendir(dir.c_str())) {
        std::vector<std::string> names;
        try {
            while (struct dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name.empty() || name[0] == '.' || name[0] == '#' || name.back() == '~' || name.back() == '#')
                    continue;
                names.push_back(name);
            }
        } catch (...) {
            closedir(d);
            throw;
        }
        closedir(d);
        // Sorted so that two files naming the same module resolve the same
        // way on every run.
        std::sort(names.begin(), names.end());
        for (const auto &name : names) {
            std::string path = dir + "/" + name;
            struct stat fst {};
            if (stat(path.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
            bool transient = false;
            std::string module = ModuleNameOfFile(path, transient);
            // A folder read incompletely is read again at the next look-up
            // rather than missing a module for the life of the process.
            if (transient) idx.mtime = {};
            if (!module.empty()) idx.modules.emplace(module, path);
        }
    }
    auto &slot = index_[dir];
    slot = std::move(idx);
    return &slot;
}

std::string ModuleFinder::find(const std::string &module, const std::vector<std::string> &dirs) {
    for (const auto &dir : dirs) {
        const DirIndex *idx = indexOf(dir);
        if (!idx) continue;
        auto it = idx->modules.find(module);
        if (it != idx->modules.end()) return it->second;
    }
    return {};
}

std::vector<std::string> ModuleFinder::all(const std::vector<std::string> &dirs) {
    std::vector<std::string> out;
    for (const auto &dir : dirs)
        if (const DirIndex *idx = indexOf(dir))
            for (const auto &entry : idx->modules) out.push_back(entry.first);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace nodelib
