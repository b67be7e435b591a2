// The agent's state file: an append-only journal of checksummed records.
// A record is a 32-bit length, a CRC-32 of the payload and the payload; a
// torn or damaged tail (a crash in the middle of a write) is cut off when the
// file is opened. The file is compacted, when it has grown well past what the
// live state needs, by writing the state anew beside it and renaming it over.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace cva {

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Opens (or creates) the file, locks it against a second agent and hands
    // every intact record to apply. `dropped` tells how many damaged tail bytes
    // were cut off.
    bool open(const std::string &path, const std::function<void(const std::string &)> &apply, std::string &error,
              size_t &dropped);
    void append(const std::string &payload);
    bool pending() const { return !pending_.empty(); }
    // Writes what was appended and waits until it is on disk.
    bool flush(std::string &error);
    // True when the file is big enough, compared with its size after the
    // last compaction, that rewriting it pays.
    bool wantsCompaction() const;
    // Rewrites the file from the records that dump produces (flush first).
    bool compact(const std::function<void(const std::function<void(const std::string &)> &)> &dump, std::string &error);
    size_t size() const { return size_; }

private:
    static std::string record(const std::string &payload);
    std::string path_;
    int fd_ = -1;
    std::string pending_;
    size_t size_ = 0;
    size_t baseSize_ = 0;
};

} // namespace cva
