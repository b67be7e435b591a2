/*
 * Decides which recorded device, if any, answers a request, and builds that choice from the
 * configuration. SimulateConfig gathers the lines one by one through line(); finish() runs after
 * the last of them, checks them against the agent's communities, loads the files and hands out a
 * read-only Simulation. Requests then look up their recording with forCommunity or forContext.
 */
#include "simulate.h"

#include "recording.h"

#include <openssl/crypto.h>

namespace cva {

// A named recording is tried first, so byDefault is reached only by a community that matched one
// of the agent's rules; an unknown one gets null.
const Recording *Simulation::forCommunity(std::string_view community, const CommunityRule *rule) const {
    if (!named.empty()) {
        CommunityDigest d = DigestCommunity(community);
        for (const auto &n : named)
            if (CRYPTO_memcmp(n.digest.data(), d.data(), d.size()) == 0) return n.recording.get();
    }
    return rule ? byDefault.get() : nullptr;
}

// The null rule keeps an unknown context name from falling back to byDefault.
const Recording *Simulation::forContext(std::string_view context) const {
    if (context.empty()) return byDefault.get();
    return forCommunity(context, nullptr);
}

bool SimulateConfig::line(const std::string &where, const Words &w, const std::string &dir, std::string &error) {
    if (!(w.size() == 2 || (w.size() == 4 && w[2] == "community"))) {
        error = where + "simulate takes FILE [community NAME]";
        return false;
    }
    Pending p;
    p.where = where;
    // With dir "/etc/a", "dev.rec" becomes "/etc/a/dev.rec".
    p.path = w[1][0] == '/' || dir.empty() ? w[1] : dir + "/" + w[1];
    if (w.size() == 4) {
        if (w[3].empty()) {
            error = where + "the community of simulate may not be empty";
            return false;
        }
        p.named = true;
        p.digest = DigestCommunity(w[3]);
    }
    // Checking each line against the earlier ones keeps the digests distinct and at most one
    // recording unnamed.
    for (const auto &q : lines_) {
        if (p.named && q.named && CRYPTO_memcmp(p.digest.data(), q.digest.data(), p.digest.size()) == 0) {
            error = where + "the community of this recording is taken by " + q.where.substr(0, q.where.size() - 2);
            return false;
        }
        if (!p.named && !q.named) {
            error = where + "only one recording may go without a community (" +
                    q.where.substr(0, q.where.size() - 2) + " has one)";
            return false;
        }
    }
    lines_.push_back(std::move(p));
    return true;
}

bool SimulateConfig::finish(const std::vector<CommunityRule> &rules, std::shared_ptr<const Simulation> &out,
                            std::string &error) {
    out.reset();
    if (lines_.empty()) return true;
    auto sim = std::make_shared<Simulation>();
    for (const auto &p : lines_) {
        for (const auto &r : rules)
            if (p.named && CRYPTO_memcmp(r.digest.data(), p.digest.data(), p.digest.size()) == 0) {
                error = p.where + "the community of this recording is also a read or write community";
                return false;
            }
        auto rec = std::make_shared<Recording>();
        if (!LoadRecording(p.path, *rec, error)) {
            error = p.where + error;
            return false;
        }
        if (p.named)
            sim->named.push_back({p.digest, std::move(rec)});
        else
            sim->byDefault = std::move(rec);
    }
    // Set last: a failure above leaves out null, never half filled.
    out = std::move(sim);
    return true;
}

} // namespace cva
