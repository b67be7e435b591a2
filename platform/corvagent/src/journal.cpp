#include "journal.h"

#include "wire.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cva {

static const char kMagic[8] = {'C', 'V', 'A', 'J', 'R', 'N', 'L', '1'};
constexpr uint32_t kMaxRecord = 1u << 20;
constexpr size_t kMinCompact = 4u << 20;

static std::string Errno(const std::string &what) { return what + ": " + strerror(errno); }

static bool WriteAll(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

static void SyncDir(const std::string &path) {
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
}

Journal::~Journal() {
    if (fd_ >= 0) close(fd_);
}

std::string Journal::record(const std::string &payload) {
    Writer w;
    w.u32(uint32_t(payload.size()));
    w.u32(Crc32(payload.data(), payload.size()));
    w.data().append(payload);
    return std::move(w.data());
}

bool Journal::open(const std::string &path, const std::function<void(const std::string &)> &apply, std::string &error,
                   size_t &dropped) {
    path_ = path;
    dropped = 0;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = Errno("cannot open state file " + path);
        return false;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = "state file " + path + " is in use by another agent";
        return false;
    }
    std::string data;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = Errno("cannot read state file " + path);
            return false;
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
    if (data.empty()) {
        if (!WriteAll(fd_, kMagic, sizeof kMagic) || fsync(fd_) != 0) {
            error = Errno("cannot write state file " + path);
            return false;
        }
        SyncDir(path);
        size_ = baseSize_ = sizeof kMagic;
        return true;
    }
    if (data.size() < sizeof kMagic || memcmp(data.data(), kMagic, sizeof kMagic) != 0) {
        error = "state file " + path + " is not a corvagentd state file";
        return false;
    }
    size_t pos = sizeof kMagic;
    while (data.size() - pos >= 8) {
        Reader h(data.data() + pos, 8);
        uint32_t len = h.u32(), crc = h.u32();
        if (len > kMaxRecord || data.size() - pos - 8 < len) break;
        std::string payload = data.substr(pos + 8, len);
        if (Crc32(payload.data(), payload.size()) != crc) break;
        apply(payload);
        pos += 8 + len;
    }
    if (pos != data.size()) {
        dropped = data.size() - pos;
        if (ftruncate(fd_, off_t(pos)) != 0 || fsync(fd_) != 0) {
            error = Errno("cannot repair state file " + path);
            return false;
        }
    }
    if (lseek(fd_, off_t(pos), SEEK_SET) < 0) {
        error = Errno("cannot seek in state file " + path);
        return false;
    }
    size_ = baseSize_ = pos;
    return true;
}

void Journal::append(const std::string &payload) { pending_ += record(payload); }

bool Journal::flush(std::string &error) {
    if (pending_.empty()) return true;
    if (!WriteAll(fd_, pending_.data(), pending_.size()) || fdatasync(fd_) != 0) {
        error = Errno("cannot write state file " + path_);
        return false;
    }
    size_ += pending_.size();
    pending_.clear();
    return true;
}

bool Journal::wantsCompaction() const { return size_ > kMinCompact && size_ > 2 * baseSize_; }

bool Journal::compact(const std::function<void(const std::function<void(const std::string &)> &)> &dump,
                      std::string &error) {
    if (!flush(error)) return false;
    std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Errno("cannot create " + tmp);
        return false;
    }
    flock(fd, LOCK_EX | LOCK_NB);
    std::string out(kMagic, sizeof kMagic);
    bool ok = true;
    size_t total = 0;
    dump([&](const std::string &payload) {
        out += record(payload);
        if (out.size() > (1u << 20)) {
            ok = ok && WriteAll(fd, out.data(), out.size());
            total += out.size();
            out.clear();
        }
    });
    ok = ok && WriteAll(fd, out.data(), out.size());
    total += out.size();
    if (!ok || fsync(fd) != 0 || rename(tmp.c_str(), path_.c_str()) != 0) {
        error = Errno("cannot compact state file " + path_);
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    SyncDir(path_);
    close(fd_);
    fd_ = fd;
    lseek(fd_, 0, SEEK_END);
    size_ = baseSize_ = total;
    return true;
}

} // namespace cva
