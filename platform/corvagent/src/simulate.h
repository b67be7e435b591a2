// Replaying recorded devices: the configuration's simulate lines, and which
// recording a community or SNMPv3 context is answered from. Each recording
// has a community (also its v3 context) of its own; one of them may instead
// stand in for the agent's own objects.
#pragma once

#include "access.h"
#include "words.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cva {

struct Recording; // recording.h

// The recordings an agent serves.
struct Simulation {
    // Served under the agent's own communities and v3 users' default
    // context, in place of the agent's objects (null: none).
    std::shared_ptr<const Recording> byDefault;
    struct Named {
        CommunityDigest digest{}; // of the community, which is also the v3 context name
        std::shared_ptr<const Recording> recording;
    };
    std::vector<Named> named;

    // The recording for a v1/v2c community (rule: the agent's own rule
    // that the community matched, or null), or null.
    const Recording *forCommunity(std::string_view community, const CommunityRule *rule) const;
    // The recording for an SNMPv3 context name ("" the default), or null.
    const Recording *forContext(std::string_view context) const;
};

// The configuration's simulate lines: simulate FILE [community NAME].
class SimulateConfig {
public:
    static bool Takes(const std::string &key) { return key == "simulate"; }
    // words[0] is the key; relative paths are taken from dir (the
    // configuration file's folder).
    bool line(const std::string &where, const Words &words, const std::string &dir, std::string &error);
    // Loads every recording; rules are the agent's own communities, which
    // a recording's community may not repeat. out stays null without lines.
    bool finish(const std::vector<CommunityRule> &rules, std::shared_ptr<const Simulation> &out,
                std::string &error);

private:
    struct Pending {
        std::string where, path;
        bool named = false;
        CommunityDigest digest{};
    };
    std::vector<Pending> lines_;
};

} // namespace cva
