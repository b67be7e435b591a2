/*
 * Decides whom a request is served as and which OIDs it may touch. Configuration lines go through
 * AccessConfig::line, which builds views at once but holds communities back with their view names
 * unresolved. finish then turns those names into shared views, so a community line may name a view
 * defined further down. The resulting rules are searched by FindCommunity, by digest and source,
 * and their views answer contains and resume. View keeps its families sorted by subtree, and
 * resume relies on that order.
 */
#include "access.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cva {

namespace {

// A masked family is compared arc by arc, with the mask read from the high bit down. With mask
// ff:a0 arcs 8 and 10 must be equal, while arc 9 (bit 0x40 of a0) may be anything. Arcs beyond the
// mask must be equal.
bool Matches(const ViewFamily &f, const Oid &o) {
    // Both comparisons below read o up to the subtree's length, so a shorter OID has to leave
    // here.
    if (o.size() < f.subtree.size()) return false;
    if (!f.masked) return std::equal(f.subtree.begin(), f.subtree.end(), o.begin());
    for (size_t i = 0; i < f.subtree.size(); ++i) {
        bool exact = i / 8 >= f.mask.size() || (f.mask[i / 8] & (0x80 >> (i % 8)));
        if (exact && o[i] != f.subtree[i]) return false;
    }
    return true;
}

// The largest OID below s: every OID under s lies above it.
Oid Before(const Oid &s) {
    Oid p = s;
    // A last arc of 0 has no smaller sibling, so the parent comes directly before it: 1.3.0 gives
    // 1.3.
    if (p.back() == 0) {
        p.pop_back();
        return p;
    }
    // Otherwise it is the deepest OID under the previous sibling: 1.3.6 gives 1.3.5 filled up with
    // 0xFFFFFFFF to kMaxOidLen.
    --p.back();
    p.resize(kMaxOidLen, 0xFFFFFFFFu);
    return p;
}

} // namespace

// Inserts at the sorted place, or overwrites the family with an equal subtree, so no subtree
// occurs twice. anyMask_ is never reset, even when a masked family is replaced; resume then merely
// stops skipping ahead.
void View::add(ViewFamily f) {
    f.end = f.subtree;
    f.end.resize(kMaxOidLen, 0xFFFFFFFFu);
    anyMask_ = anyMask_ || f.masked;
    auto at = std::lower_bound(families_.begin(), families_.end(), f.subtree,
                               [](const ViewFamily &a, const Oid &s) { return a.subtree < s; });
    if (at != families_.end() && at->subtree == f.subtree)
        *at = std::move(f);
    else
        families_.insert(at, std::move(f));
}

View::Decision View::decide(const Oid &o, const ViewFamily **by) const {
    // RFC 3415 3.2.4: the longest subtree decides, on a tie the larger one.
    const ViewFamily *best = nullptr;
    // The whole list is scanned, because a wildcard arc lets a family match OIDs far from its
    // sorted place.
    for (const auto &f : families_) {
        if (!Matches(f, o)) continue;
        if (!best || f.subtree.size() > best->subtree.size() ||
            (f.subtree.size() == best->subtree.size() && f.subtree > best->subtree))
            best = &f;
    }
    if (by) *by = best;
    // An OID that no family matches is excluded, so a view holding only excluded subtrees contains
    // nothing.
    return best && best->included ? Included : Excluded;
}

Oid View::resume(const Oid &o) const {
    if (anyMask_) return o;
    const ViewFamily *by = nullptr;
    decide(o, &by);
    // The next included subtree after o, and the end of the excluding one;
    // past neither, nothing more is in the view.
    Oid to(kMaxOidLen, 0xFFFFFFFFu);
    // Past the end of the excluding subtree a shorter, included one may decide again, so the skip
    // must not go further.
    if (by) to = by->end;
    auto next = std::upper_bound(families_.begin(), families_.end(), o,
                                 [](const Oid &x, const ViewFamily &f) { return x < f.subtree; });
    // Only the first included family matters, since later ones start further on. Its subtree sorts
    // after o and so is not empty, as Before requires.
    for (; next != families_.end(); ++next)
        if (next->included) {
            Oid before = Before(next->subtree);
            if (before < to) to = std::move(before);
            break;
        }
    return to < o ? o : to;
}

bool Source::matches(const sockaddr *from) const {
    const uint8_t *a = nullptr;
    sa_family_t fam = from->sa_family;
    if (fam == AF_INET) {
        a = reinterpret_cast<const uint8_t *>(&reinterpret_cast<const sockaddr_in *>(from)->sin_addr);
    } else if (fam == AF_INET6) {
        const auto *in6 = &reinterpret_cast<const sockaddr_in6 *>(from)->sin6_addr;
        a = reinterpret_cast<const uint8_t *>(in6);
        // An IPv4 peer on an IPv6 socket arrives as ::ffff:a.b.c.d; its last four bytes are
        // compared as IPv4, so IPv4 sources match it too.
        if (IN6_IS_ADDR_V4MAPPED(in6)) a += 12, fam = AF_INET;
    } else {
        return false;
    }
    if (fam != family) return false;
    // Whole bytes are compared first, then the remaining bits. A prefix of 20 gives 2 bytes and 4
    // bits, with mask 0xF0 for the third byte.
    unsigned full = prefix / 8, rest = prefix % 8;
    if (memcmp(a, addr.data(), full) != 0) return false;
    // With a full-length prefix there is no byte left at a[full], so this return also keeps the
    // read below within the address.
    if (!rest) return true;
    uint8_t m = uint8_t(0xFF << (8 - rest));
    return (a[full] & m) == (addr[full] & m);
}

bool ParseSource(const std::string &text, Source &out) {
    std::string host = text;
    size_t slash = text.find('/');
    bool v6 = text.find(':') != std::string::npos;
    out = Source{};
    out.family = v6 ? AF_INET6 : AF_INET;
    unsigned max = v6 ? 128 : 32;
    out.prefix = max;
    if (slash != std::string::npos) {
        host = text.substr(0, slash);
        std::string p = text.substr(slash + 1);
        // At most three digits, and nothing but digits, so stoul cannot throw.
        if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        out.prefix = unsigned(std::stoul(p));
        if (out.prefix > max) return false;
    }
    if (inet_pton(out.family, host.c_str(), out.addr.data()) != 1) return false;
    // Bits past the prefix do not count.
    for (unsigned i = out.prefix; i < max; ++i) out.addr[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
    return true;
}

// The salt is drawn once per process, so digests compare equal only within one run and must not be
// stored. All calls share one digest context, so they must not overlap in different threads.
CommunityDigest DigestCommunity(std::string_view community) {
    static const auto salt = [] {
        std::array<uint8_t, 16> s{};
        if (getrandom(s.data(), s.size(), 0) != ssize_t(s.size())) s.fill(0x5a);
        return s;
    }();
    // Fetched once: the digest runs for every request with a community.
    static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    static EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    CommunityDigest d{};
    unsigned len = 0;
    if (!md || !ctx || !EVP_DigestInit_ex(ctx, md, nullptr) || !EVP_DigestUpdate(ctx, salt.data(), salt.size()) ||
        !EVP_DigestUpdate(ctx, community.data(), community.size()) || !EVP_DigestFinal_ex(ctx, d.data(), &len))
        abort(); // no way to tell communities apart: serving none would be wrong silently
    return d;
}

// The first rule that fits wins. One community may have several rules with different sources, so a
// failed source check goes on to the next rule. With a null from only rules without sources can
// match.
const CommunityRule *FindCommunity(const std::vector<CommunityRule> &rules, std::string_view community,
                                   const sockaddr *from) {
    if (rules.empty()) return nullptr;
    CommunityDigest d = DigestCommunity(community);
    for (const auto &r : rules) {
        // CRYPTO_memcmp takes the same time wherever the digests differ.
        if (CRYPTO_memcmp(r.digest.data(), d.data(), d.size()) != 0) continue;
        if (r.from.empty()) return &r;
        if (from)
            for (const auto &s : r.from)
                if (s.matches(from)) return &r;
    }
    return nullptr;
}

bool AccessConfig::Takes(const std::string &key) {
    return key == "view" || key == "read-community" || key == "write-community";
}

namespace {

// A mask in hex, octets optionally apart by ':' or '.'.
bool ParseMask(const std::string &text, std::vector<uint8_t> &out) {
    std::string hex;
    for (char c : text)
        if (c != ':' && c != '.') hex += c;
    // An odd number of digits is refused, and stoul below sees only valid pairs: ff:a0 becomes the
    // bytes ff and a0.
    if (hex.empty() || hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return true;
}

} // namespace

// Reads the trailing words in pairs from index i. A null community means a v3-user line, where
// 'from' is not accepted. View names are only stored here; whether they exist is checked later
// through viewFor.
bool AccessConfig::options(const std::string &where, const Words &w, size_t i, bool canWrite, Pending *community,
                           std::string &readView, std::string &writeView, std::string &error) {
    const std::string &key = w[0];
    const std::string form = community ? key + " COMMUNITY" : key + " NAME ... " + (canWrite ? "write" : "read");
    while (i < w.size()) {
        const std::string &opt = w[i];
        Source src;
        if (community && opt == "from" && i + 1 < w.size()) {
            if (!ParseSource(w[i + 1], src)) {
                error = where + "'" + w[i + 1] + "' is no ADDRESS or ADDRESS/PREFIX";
                return false;
            }
            community->rule.from.push_back(src);
            i += 2;
        } else if ((opt == "view" || (opt == "write-view" && canWrite)) && i + 1 < w.size()) {
            (opt == "view" ? readView : writeView) = w[i + 1];
            i += 2;
        } else if (community && ParseSource(opt, src)) {
            error = where + "a source is written with 'from': " + form + " from " + opt;
            return false;
        } else if (community && i == 2) {
            // Part of a community with blanks, as the line once meant: never echoed.
            error = where + key + " takes one community; one with blanks or '#' is written in double quotes: " +
                    key + " \"COMMUNITY WITH BLANKS\"";
            return false;
        } else {
            // Without a community, an unexpected word before index 7 appears as '...' in the
            // message instead of its text.
            error = where + "unexpected '" + (community || i >= 7 ? opt : std::string("...")) + "'; the line is " +
                    form + (community ? " [from ADDRESS[/PREFIX]]..." : "") + " [view VIEW]" +
                    (canWrite ? " [write-view VIEW]" : "");
            return false;
        }
    }
    return true;
}

bool AccessConfig::line(const std::string &where, const Words &w, std::string &error) {
    const std::string &key = w[0];
    if (key == "view") {
        ViewFamily f;
        if (w.size() < 4 || w.size() > 5 || w[1].empty() || (w[2] != "included" && w[2] != "excluded")) {
            error = where + "the line is view NAME included|excluded SUBTREE [MASK]";
            return false;
        }
        if (!ParseOid(w[3], f.subtree)) {
            error = where + "view " + w[1] + ": '" + w[3] + "' is no numeric OID";
            return false;
        }
        if (w.size() == 5) {
            if (!ParseMask(w[4], f.mask)) {
                error = where + "view " + w[1] + ": the mask '" + w[4] + "' is no hex octets (like ff or ff:a0)";
                return false;
            }
            // One octet covers eight arcs, rounded up: 9 arcs allow (9 + 7) / 8 = 2 octets.
            if (f.mask.size() > (f.subtree.size() + 7) / 8) {
                error = where + "view " + w[1] + ": the mask '" + w[4] + "' reaches past the subtree's " +
                        std::to_string(f.subtree.size()) + " arcs";
                return false;
            }
            // Only a zero bit on an existing arc makes the family masked. A mask of fe on 7 arcs
            // stays exact, which keeps the plain comparison and the skipping in resume.
            for (size_t i = 0; i < f.subtree.size(); ++i)
                if (i / 8 < f.mask.size() && !(f.mask[i / 8] & (0x80 >> (i % 8)))) f.masked = true;
        }
        f.included = w[2] == "included";
        auto &v = views_[w[1]];
        // Lines with the same view name add to one View; the map entry starts out null on first
        // use.
        if (!v) v = std::make_shared<View>();
        v->add(std::move(f));
        return true;
    }
    const bool write = key == "write-community";
    if (w.size() < 2 || w[1].empty()) {
        error = where + "'" + key + "' needs a value";
        return false;
    }
    // Longer ones are never read from a request: such a line would serve no one.
    if (w[1].size() > 256) {
        error = where + "a community has at most 256 characters";
        return false;
    }
    Pending p;
    p.where = where;
    p.rule.canWrite = write;
    // Only the digest goes into the pending rule, not the community's text.
    p.rule.digest = DigestCommunity(w[1]);
    if (!options(where, w, 2, write, &p, p.readView, p.writeView, error)) return false;
    (write ? writes_ : reads_).push_back(std::move(p));
    return true;
}

bool AccessConfig::userViews(const std::string &where, const Words &w, size_t start, bool canWrite,
                             std::string &readView, std::string &writeView, std::string &error) {
    return options(where, w, start, canWrite, nullptr, readView, writeView, error);
}

// Drops just the lines taken so far, so it has to run after the file is read. An empty community
// leaves its kind without any rule. The caller's string is wiped and must not be needed
// afterwards.
void AccessConfig::commandLine(bool write, std::string &community) {
    auto &list = write ? writes_ : reads_;
    list.clear();
    (write ? cliWrite_ : cliRead_) = true;
    if (!community.empty()) {
        Pending p;
        p.rule.canWrite = write;
        p.rule.digest = DigestCommunity(community);
        list.push_back(std::move(p));
    }
    WipeString(community);
}

// out is null both for the whole tree and for an unknown name, so callers must check the result:
// using out after false would grant everything.
bool AccessConfig::viewFor(const std::string &name, ViewRef &out) const {
    out = nullptr;
    if (name.empty()) return true;
    auto it = views_.find(name);
    if (it == views_.end()) return false;
    out = it->second;
    return true;
}

bool AccessConfig::finish(std::vector<CommunityRule> &rules, std::string &error) {
    rules.clear();
    // Write communities go in first, and FindCommunity's order of preference rests on this.
    for (auto *list : {&writes_, &reads_})
        for (auto &p : *list) {
            if (!viewFor(p.readView, p.rule.read)) {
                error = p.where + "unknown view '" + p.readView + "'";
                return false;
            }
            // Without a write view of its own, a community is limited to its read view for writing
            // as well. On a failure rules may already hold some entries, so it must not be used.
            if (!viewFor(p.writeView.empty() ? p.readView : p.writeView, p.rule.write)) {
                error = p.where + "unknown view '" + p.writeView + "'";
                return false;
            }
            rules.push_back(p.rule);
        }
    return true;
}

} // namespace cva
