// The agent's state file: an append-only journal of checksummed records.
//
// The file starts with an 8-byte magic. A record is a 4-byte marker, a 32-bit
// payload length, the payload and a CRC-32 of length and payload: the marker
// lets a reader find the next record after damage, and the checksum covers
// the length too, so a damaged length is caught rather than followed.
// Files of the first format (magic ...1: length, CRC-32 of the payload,
// payload) are read and rewritten in the current one.
//
// When the file is opened, a record cut short at the very end (a crash in the
// middle of a write) is cut off. Damage anywhere else loses only the bytes
// that do not verify: reading resumes at the next record that does, the file
// as it was is kept beside it, and the file is rewritten from every record
// that verified. The file is compacted, when it has grown well past what the
// live state needs, by writing the state anew beside it and renaming it over.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cva {

// What opening the journal found.
struct JournalLoad {
    struct Stretch {
        size_t offset = 0, length = 0;
    };
    size_t records = 0;           // records read back and accepted
    size_t torn = 0;              // bytes of an unfinished write cut off the end
    std::vector<Stretch> damaged; // bytes that did not verify (or were refused) and were left out
    std::string copy;             // where the damaged file was kept, as it was
    bool converted = false;       // rewritten from the first format
    std::string unrepaired;       // why the damage could not be copied and repaired (then it stays in the file)
    size_t damagedBytes() const;
};

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Opens (or creates) the file, locks it against a second agent and hands
    // every record that verifies to accept, in order. accept returns false
    // for a record that verifies but is not one the caller writes: it counts
    // as damage.
    bool open(const std::string &path, const std::function<bool(const std::string &)> &accept, std::string &error,
              JournalLoad &load);
    // The same, for callers that take every record; `dropped` tells how many
    // bytes were left out.
    bool open(const std::string &path, const std::function<void(const std::string &)> &apply, std::string &error,
              size_t &dropped);
    void append(const std::string &payload);
    bool pending() const { return !pending_.empty(); }
    // Forgets what was appended since the last flush (changes taken back).
    void discard() { pending_.clear(); }
    // Writes what was appended and waits until it is on disk. On failure
    // (disk full, file too large, I/O error...) what was appended is
    // dropped, and the file is cut back to its last whole record before
    // anything is written after it, so that it never holds a change that
    // was refused.
    bool flush(std::string &error);
    using Dump = std::function<void(const std::function<void(const std::string &)> &)>;
    // Tells how big the file of the live state (the records dump produces)
    // would be, as the measure for wantsCompaction; right after open, so
    // that a file mostly made of history is compacted at once.
    void measureLive(const Dump &dump);
    // True when the file is big enough, compared with the live state at the
    // last compaction or measurement, that rewriting it pays.
    bool wantsCompaction() const;
    // Rewrites the file from the records that dump produces (flush first).
    bool compact(const Dump &dump, std::string &error);
    size_t size() const { return size_; }

private:
    static std::string record(const std::string &payload);
    // Writes magic and records to path.tmp and renames it over the file.
    bool rewrite(const Dump &dump, std::string &error);
    // Cuts off what a failed write may have left past size_.
    bool cutTail(std::string &error);
    std::string path_;
    bool dirtyTail_ = false;
    int fd_ = -1;
    std::string pending_;
    size_t size_ = 0;
    size_t baseSize_ = 0;
};

} // namespace cva
