/*
 * Keeps records of bytes in one locked file and hands them back when it is opened. Opening scans
 * the data: Verify accepts a record, Resync looks for the next good one after bad bytes, and Torn
 * tells an unfinished last write from damage; the file is then cut or rewritten where needed.
 * Afterwards append collects records in pending_, and flush writes and syncs them as one batch.
 * size_ is the length that cutTail returns to after a failed write, and baseSize_ is what growth
 * is measured against. Repair and compaction share rewrite, which replaces the file and fd_
 * together.
 */
#include "journal.h"

#include "wire.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

namespace cva {

static const char kMagicV1[8] = {'C', 'V', 'A', 'J', 'R', 'N', 'L', '1'};
static const char kMagic[8] = {'C', 'V', 'A', 'J', 'R', 'N', 'L', '2'};
// Starts every record; no zero byte, so a run of zeros never looks like one.
static const char kMarker[4] = {char(0xD5), char(0x7E), char(0xC3), char(0x1A)};
constexpr size_t kOverhead = 12; // marker, length, checksum
constexpr uint32_t kMaxRecord = 1u << 20;
constexpr size_t kMinCompact = 4u << 20;

size_t JournalLoad::damagedBytes() const {
    size_t n = 0;
    for (const auto &s : damaged) n += s.length;
    return n;
}

static std::string Errno(const std::string &what) { return what + ": " + strerror(errno); }

// Reads little-endian on any host: bytes 01 02 00 00 give 513. Going through unsigned char keeps
// bytes above 0x7F from being sign-extended.
static uint32_t U32(const char *p) {
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// write may take only part of the data, so this loops until all of it is gone. On failure errno is
// left for the caller to report.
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

// A new or renamed file can vanish in a crash until its directory entry is on disk too. This is
// best effort: failures are not reported.
static void SyncDir(const std::string &path) {
    auto slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
}

// The whole record that starts at pos, or 0 when none verifies there.
static size_t Verify(const std::string &d, size_t pos, bool v1, std::string_view &payload) {
    size_t rem = d.size() - pos;
    const char *p = d.data() + pos;
    if (v1) {
        // Length, CRC-32 of the payload, payload. An empty record is never
        // written, and eight zero bytes would pass as one.
        if (rem < 8) return 0;
        uint32_t len = U32(p), crc = U32(p + 4);
        if (len == 0 || len > kMaxRecord || rem - 8 < len || Crc32(p + 8, len) != crc) return 0;
        payload = std::string_view(p + 8, len);
        return 8 + size_t(len);
    }
    if (rem < kOverhead || memcmp(p, kMarker, 4) != 0) return 0;
    uint32_t len = U32(p + 4);
    // The length is checked before the CRC reads that far, and by subtraction so that nothing
    // overflows. With a 5-byte payload the CRC covers 9 bytes from offset 4, is stored at offset
    // 13, and the record takes 17 bytes.
    if (len > kMaxRecord || rem - kOverhead < len || Crc32(p + 4, 4 + size_t(len)) != U32(p + 8 + len)) return 0;
    payload = std::string_view(p + 8, len);
    return kOverhead + size_t(len);
}

// Whether the bytes from pos to the end are the start of one record whose
// write was cut short: too short for a whole one, or a length that runs past
// the end of the file.
static bool Torn(const std::string &d, size_t pos, bool v1) {
    size_t rem = d.size() - pos;
    const char *p = d.data() + pos;
    if (v1) return rem < 8 || (U32(p) <= kMaxRecord && rem - 8 < U32(p));
    if (rem < kOverhead) return true;
    return memcmp(p, kMarker, 4) == 0 && U32(p + 4) <= kMaxRecord && rem - kOverhead < U32(p + 4);
}

// The next position after pos where a record verifies, or npos.
static size_t Resync(const std::string &d, size_t pos, bool v1) {
    std::string_view payload;
    if (v1) {
        // This format has no marker to search for, so every offset is tried.
        for (size_t q = pos + 1; q + 8 <= d.size(); ++q)
            if (Verify(d, q, true, payload)) return q;
        return std::string::npos;
    }
    for (size_t q = pos + 1; q + kOverhead <= d.size(); ++q) {
        const void *m = memmem(d.data() + q, d.size() - q, kMarker, 4);
        if (!m) break;
        // Jumps straight to the marker found. If no record verifies there, the loop goes on one
        // byte further, since the marker bytes may also occur inside a payload.
        q = size_t(static_cast<const char *>(m) - d.data());
        if (Verify(d, q, false, payload)) return q;
    }
    return std::string::npos;
}

// A name beside path for the damaged file that is not taken yet.
static int CreateCopy(const std::string &path, std::string &name) {
    char stamp[32];
    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    for (int n = 1; n < 1000; ++n) {
        name = path + ".damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
        // O_EXCL makes an existing name fail instead of being overwritten, so an earlier copy
        // survives; a second one in the same second gets the suffix -2. Errors other than a taken
        // name end the search at once.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

Journal::~Journal() {
    if (fd_ >= 0) {
        std::string ignored;
        // Last chance to remove the rest of a failed write. Records still in pending_ are not
        // written here.
        cutTail(ignored);
        close(fd_);
    }
}

std::string Journal::record(const std::string &payload) {
    Writer w;
    w.data().append(kMarker, 4);
    w.u32(uint32_t(payload.size()));
    w.data().append(payload);
    // The CRC is taken while the buffer holds marker, length and payload, and skips the 4 marker
    // bytes, so it covers just what Verify checks.
    w.u32(Crc32(w.data().data() + 4, 4 + payload.size()));
    return std::move(w.data());
}

bool Journal::open(const std::string &path, const std::function<void(const std::string &)> &apply, std::string &error,
                   size_t &dropped) {
    JournalLoad load;
    bool ok = open(
        path,
        [&](const std::string &r) {
            apply(r);
            return true;
        },
        error, load);
    dropped = load.torn + load.damagedBytes();
    return ok;
}

bool Journal::open(const std::string &path, const std::function<bool(const std::string &)> &accept, std::string &error,
                   JournalLoad &load) {
    path_ = path;
    load = JournalLoad{};
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error = Errno("cannot open state file " + path);
        return false;
    }
    // Fails at once instead of waiting for the other holder. On this and the later error returns
    // fd_ stays open until the destructor closes it.
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        error = "state file " + path + " is in use by another agent";
        return false;
    }
    // Left by a compaction that did not finish; only the lock holder writes it.
    unlink((path + ".tmp").c_str());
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
    // One damaged byte in the magic is damage too, when a record of that
    // format follows; anything else is not our file and stays untouched.
    auto near = [&](const char *magic, bool first) {
        // Gives 0 for an exact match, 1 for one wrong byte with a record verifying right after it,
        // and -1 otherwise.
        if (data.size() < 8) return -1;
        int off = 0;
        for (int i = 0; i < 8; ++i) off += data[size_t(i)] != magic[i];
        std::string_view payload;
        return off == 0 ? 0 : off == 1 && Verify(data, 8, first, payload) ? 1 : -1;
    };
    // The two magics differ only in their last byte, so an intact current file is also one byte
    // off the first format. An exact match therefore rules the older format out before it is
    // tried.
    int v2Magic = near(kMagic, false), v1Magic = v2Magic == 0 ? -1 : near(kMagicV1, true);
    if (v2Magic < 0 && v1Magic < 0) {
        error = "state file " + path + " is not a corvagentd state file";
        return false;
    }
    bool v1 = v2Magic != 0 && v1Magic >= 0;

    // These views point into data, which must stay unchanged until rewrite has copied them out.
    std::vector<std::string_view> kept; // in the order read
    // Joins stretches that touch: a bad magic (0 to 8) followed by damage from 8 to 30 becomes one
    // stretch of 30 bytes.
    auto damage = [&](size_t from, size_t to) {
        if (!load.damaged.empty() && load.damaged.back().offset + load.damaged.back().length == from)
            load.damaged.back().length += to - from;
        else
            load.damaged.push_back({from, to - from});
    };
    if ((v1 ? v1Magic : v2Magic) == 1) damage(0, sizeof kMagic);
    size_t pos = sizeof kMagic;
    while (pos < data.size()) {
        std::string_view payload;
        if (size_t n = Verify(data, pos, v1, payload)) {
            if (accept(std::string(payload))) {
                kept.push_back(payload);
                ++load.records;
            } else {
                damage(pos, pos + n);
            }
            pos += n;
            continue;
        }
        // Searched before Torn is asked: a good record further on proves that the bad bytes are
        // not just an unfinished last write.
        size_t next = Resync(data, pos, v1);
        if (next != std::string::npos) {
            damage(pos, next);
            pos = next;
            continue;
        }
        if (Torn(data, pos, v1))
            load.torn = data.size() - pos;
        else
            damage(pos, data.size());
        break;
    }
    size_t end = pos; // after the last whole record

    if (v1 || !load.damaged.empty()) {
        std::string why;
        if (!load.damaged.empty()) {
            // The file as it was stays beside it before anything in it changes.
            int cfd = CreateCopy(path, load.copy);
            bool ok = cfd >= 0 && WriteAll(cfd, data.data(), data.size()) && fsync(cfd) == 0;
            // close and unlink may change errno, so the reason is saved first.
            int saved = errno;
            if (cfd >= 0) close(cfd);
            if (!ok) {
                if (cfd >= 0) unlink(load.copy.c_str());
                why = "cannot keep a copy as " + load.copy + ": " + strerror(saved);
                load.copy.clear();
            }
        }
        if (why.empty() && rewrite(
                               [&](const std::function<void(const std::string &)> &out) {
                                   for (auto p : kept) out(std::string(p));
                               },
                               why)) {
            load.converted = v1;
            return true;
        }
        // There is no going on with the old format, because append produces records of the current
        // one only.
        if (v1) {
            error = "cannot rewrite state file " + path + " in the current format: " + why;
            return false;
        }
        // Left as it is: new records go after the damage, which the next
        // start skips again. Nothing that verified is lost.
        load.unrepaired = why;
        if (lseek(fd_, 0, SEEK_END) < 0) {
            error = Errno("cannot seek in state file " + path);
            return false;
        }
        size_ = baseSize_ = data.size();
        return true;
    }
    // Only a torn tail gets here. If the last whole record ends at 90 in a 100-byte file, the file
    // is cut to 90.
    if (end != data.size()) {
        if (ftruncate(fd_, off_t(end)) != 0 || fsync(fd_) != 0) {
            error = Errno("cannot repair state file " + path);
            return false;
        }
    }
    // ftruncate does not move the file offset, which reading left at the old end; writing from
    // there would leave a gap of zeros.
    if (lseek(fd_, off_t(end), SEEK_SET) < 0) {
        error = Errno("cannot seek in state file " + path);
        return false;
    }
    size_ = baseSize_ = end;
    return true;
}

void Journal::append(const std::string &payload) { pending_ += record(payload); }

bool Journal::cutTail(std::string &error) {
    if (!dirtyTail_) return true;
    // dirtyTail_ stays set unless all three steps succeed, so the next flush tries again before it
    // writes.
    if (ftruncate(fd_, off_t(size_)) != 0 || fdatasync(fd_) != 0 || lseek(fd_, off_t(size_), SEEK_SET) < 0) {
        error = Errno("cannot cut state file " + path_ + " back to its last whole record");
        return false;
    }
    dirtyTail_ = false;
    return true;
}

bool Journal::flush(std::string &error) {
    if (pending_.empty()) return true;
    if (!cutTail(error)) {
        pending_.clear();
        return false;
    }
    if (!WriteAll(fd_, pending_.data(), pending_.size()) || fdatasync(fd_) != 0) {
        error = Errno("cannot write state file " + path_);
        pending_.clear();
        // Part of it, or all of it without the sync, may be in the file.
        dirtyTail_ = true;
        std::string later; // tried again before the next write
        cutTail(later);
        return false;
    }
    // Moved only after the sync, so a failed batch never counts as part of the file.
    size_ += pending_.size();
    pending_.clear();
    return true;
}

void Journal::measureLive(const Dump &dump) {
    size_t total = sizeof kMagic;
    // Payloads of 100 and 50 bytes give 8 + 112 + 62 = 182.
    dump([&](const std::string &payload) { total += kOverhead + payload.size(); });
    baseSize_ = total;
}

// With a base of 2 MiB a 5 MiB file qualifies; with a base of 3 MiB it does not, and a file of 4
// MiB or less never does.
bool Journal::wantsCompaction() const { return size_ > kMinCompact && size_ > 2 * baseSize_; }

bool Journal::compact(const Dump &dump, std::string &error) {
    // Records left pending would otherwise be appended after the dumped state by a later flush.
    if (!flush(error)) return false;
    std::string why;
    if (!rewrite(dump, why)) {
        error = "cannot compact state file " + path_ + ": " + why;
        return false;
    }
    return true;
}

// The old file and fd_ stay in use until the new file is written, synced and renamed, so a failure
// before that loses nothing.
bool Journal::rewrite(const Dump &dump, std::string &error) {
    std::string tmp = path_ + ".tmp";
    int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Errno("cannot create " + tmp);
        return false;
    }
    // The lock belongs to the open file, not to its name, so the new file needs its own before it
    // takes over the path.
    flock(fd, LOCK_EX | LOCK_NB);
    std::string out(kMagic, sizeof kMagic);
    bool ok = true;
    size_t total = 0;
    dump([&](const std::string &payload) {
        out += record(payload);
        // Writes in pieces of a little over 1 MiB, so the whole state need not be held in memory.
        // After one failure ok stays false and later pieces are skipped.
        if (out.size() > (1u << 20)) {
            ok = ok && WriteAll(fd, out.data(), out.size());
            total += out.size();
            out.clear();
        }
    });
    ok = ok && WriteAll(fd, out.data(), out.size());
    total += out.size();
    if (!ok || fsync(fd) != 0 || rename(tmp.c_str(), path_.c_str()) != 0) {
        error = strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    SyncDir(path_);
    close(fd_);
    fd_ = fd;
    // Whatever a failed write left behind went away with the old file.
    dirtyTail_ = false;
    lseek(fd_, 0, SEEK_END);
    size_ = baseSize_ = total;
    return true;
}

} // namespace cva
