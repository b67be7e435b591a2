// Who may read and set what over SNMP: views of the object tree (a subtree
// included or excluded, with a mask of wildcard arcs; the most specific
// subtree decides), communities limited to sources, and the configuration
// lines that set them up.
#pragma once

#include "wire.h"
#include "words.h"

#include <sys/socket.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cva {

struct ViewFamily {
    Oid subtree;
    std::vector<uint8_t> mask; // bit i (MSB first) 0: arc i may be anything; missing bits are 1
    bool included = true;
    bool masked = false; // some arc of the subtree is a wildcard
    Oid end;             // the largest OID under the subtree
};

class View {
public:
    // A family for a subtree given before replaces that one.
    void add(ViewFamily f);
    bool contains(const Oid &o) const { return decide(o) != Excluded; }
    // Where a walk goes on after o, which the view does not contain: past
    // the whole excluded stretch when the view allows telling where it
    // ends, else o itself.
    Oid resume(const Oid &o) const;

private:
    enum Decision { Included, Excluded };
    Decision decide(const Oid &o, const ViewFamily **by = nullptr) const;
    std::vector<ViewFamily> families_;
    bool anyMask_ = false;
};

// A view in use; null stands for the whole tree.
using ViewRef = std::shared_ptr<const View>;

// What one request may do.
struct Rights {
    bool canWrite = false;
    const View *read = nullptr;  // null: everything
    const View *write = nullptr; // null: everything (when canWrite)
};

// A source address with a prefix length.
struct Source {
    sa_family_t family = AF_INET;
    std::array<uint8_t, 16> addr{};
    unsigned prefix = 32;
    bool matches(const sockaddr *from) const;
};

// Whether text is ADDRESS or ADDRESS/PREFIX (IPv4 or IPv6).
bool ParseSource(const std::string &text, Source &out);

// Communities are kept as a digest with a salt made at start, so that the
// agent's memory does not hold them.
using CommunityDigest = std::array<uint8_t, 32>;
CommunityDigest DigestCommunity(std::string_view community);

struct CommunityRule {
    CommunityDigest digest{};
    std::vector<Source> from; // none: any source
    ViewRef read, write;
    bool canWrite = false;
};

// The rule a community from a source is served by (write communities
// first, then in the order given), or null.
const CommunityRule *FindCommunity(const std::vector<CommunityRule> &rules, std::string_view community,
                                   const sockaddr *from);

// The access lines of the configuration: view, read-community,
// write-community, and the view words at the end of a v3-user line.
class AccessConfig {
public:
    // Whether key is one of the lines taken here.
    static bool Takes(const std::string &key);
    // Takes one line (words[0] is the key); where is "FILE:LINE: ".
    bool line(const std::string &where, const Words &words, std::string &error);
    // The words from start on of a v3-user line: view VIEW, write-view VIEW.
    bool userViews(const std::string &where, const Words &words, size_t start, bool canWrite, std::string &readView,
                   std::string &writeView, std::string &error);
    // A community from the command line: replaces the file's lines of its kind.
    void commandLine(bool write, std::string &community);
    // The rules with their views, once every line is read; false when a
    // named view is not defined.
    bool finish(std::vector<CommunityRule> &rules, std::string &error);
    // The view named, for a v3 user ("" for the whole tree); false when unknown.
    bool viewFor(const std::string &name, ViewRef &out) const;

private:
    struct Pending {
        CommunityRule rule;
        std::string where, readView, writeView;
    };
    bool options(const std::string &where, const Words &words, size_t start, bool canWrite, Pending *community,
                 std::string &readView, std::string &writeView, std::string &error);
    std::map<std::string, std::shared_ptr<View>> views_;
    std::vector<Pending> reads_, writes_;
    bool cliRead_ = false, cliWrite_ = false;
};

} // namespace cva
