// The agent's SNMPv3 engine: its ID and boots kept beside the state journal,
// its users handed to the codec's USM, and the engine and USM statistics
// objects served from the store.
#include "server.h"
#include "snmp.h"

#include "corvagent.h"

#include "snmpcodec.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace cva {

namespace {

// The largest message taken and sent (snmpEngineMaxMessageSize): what the
// v1/v2c service answers at most as well.
constexpr size_t kMaxMessage = 65000;
// This is 2^31-1, the top of the SNMP INTEGER range. LoadEngine refuses a stored count above it,
// and StartSnmpV3 stops counting when it gets there.
constexpr uint32_t kMaxBoots = 2147483647u;
// Our enterprise number (as sysObjectID), for the engine IDs we make.
constexpr uint32_t kEnterprise = 64999;

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores.
// clear() has to come last, because size() bounds the loop.
void Wipe(std::string &s) {
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

std::string Hex(const std::vector<uint8_t> &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes either letter case. Odd length or a character that is no hex digit returns false, and out
// may then hold the bytes decoded before the bad pair. Empty text succeeds with no bytes, so the
// caller checks the length itself.
bool FromHex(const std::string &text, std::vector<uint8_t> &out) {
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        auto nib = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // For "8a", hi is 8 and lo is 10, giving 8 << 4 | 10 = 138.
        int hi = nib(text[i]), lo = nib(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// RFC 3411 format: our enterprise with the top bit set, format 5 (octets),
// twelve random octets.
bool NewEngineId(std::vector<uint8_t> &id) {
    // 64999 is 0xFDE7, so the ID starts 80 00 fd e7 05. With the random octets it is 17 long,
    // inside the 5 to 32 that LoadEngine accepts.
    id = {uint8_t(0x80 | (kEnterprise >> 24)), uint8_t(kEnterprise >> 16), uint8_t(kEnterprise >> 8),
          uint8_t(kEnterprise), 5};
    uint8_t random[12];
    // A short count fails as well, so no ID is built from octets that were not filled in.
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
    id.insert(id.end(), random, random + sizeof random);
    return true;
}

// Reads the engine file; false with error when it is there but unusable (it
// is never replaced then: managers know the agent by its engine ID).
bool LoadEngine(const std::string &path, bool &exists, std::vector<uint8_t> &id, uint32_t &boots, std::string &error) {
    std::ifstream f(path);
    exists = bool(f);
    if (!f) {
        // No file means a first start: this succeeds with exists false and leaves id and boots
        // alone. Any other open failure stops the start, so that an ID which may still be there is
        // not replaced.
        if (errno == ENOENT) return true;
        error = "cannot read SNMPv3 engine file " + path + ": " + strerror(errno);
        return false;
    }
    bool haveId = false, haveBoots = false;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string key, value, extra;
        if (!(in >> key) || key[0] == '#') continue;
        // A line is exactly a key and one value; a missing value or a third word counts as damage.
        if (!(in >> value) || (in >> extra)) break;
        // The digit and length tests stand before std::stoull so that it can neither throw nor
        // overflow: 9999999999 still parses and is then refused as above kMaxBoots. Zero is
        // refused too, as the count is raised before it is saved and so starts at 1.
        if (key == "engine-id" && FromHex(value, id) && id.size() >= 5 && id.size() <= 32)
            haveId = true;
        else if (key == "engine-boots" && !value.empty() && value.size() <= 10 &&
                 value.find_first_not_of("0123456789") == std::string::npos && std::stoull(value) >= 1 &&
                 std::stoull(value) <= kMaxBoots)
            boots = uint32_t(std::stoull(value)), haveBoots = true;
        else
            break;
    }
    // A loop that read every line ends with eof set, while a break with lines still to read leaves
    // it clear. Both keys must also have been seen.
    if (!haveId || !haveBoots || !f.eof()) {
        error = "SNMPv3 engine file " + path +
                " is damaged (it needs the lines 'engine-id HEX' and 'engine-boots N'); repair it or remove it to "
                "make a new engine ID";
        return false;
    }
    return true;
}

// Replaces the engine file whole: a crash leaves the old one or the new one.
bool SaveEngine(const std::string &path, const std::vector<uint8_t> &id, uint32_t boots, std::string &error) {
    // LoadEngine reads this text back, so the keys and the one-value-per-line form must match
    // there; it skips the '#' line.
    std::string text = "# SNMPv3 engine of corvagentd: its ID is made once; engine-boots counts the starts.\n"
                       "engine-id " +
                       Hex(id) + "\nengine-boots " + std::to_string(boots) + "\n";
    std::string tmp = path + ".new";
    // O_TRUNC lets a temporary file left by a crash be reused, and O_NOFOLLOW makes the open fail
    // if that name is a symbolic link.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The data is synced before the rename below, or a crash could leave the new name on a file
    // whose contents never reached the disk.
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    // Kept now because close and unlink may change errno before the message is built. Later steps
    // overwrite it only while ok still holds, so the first failure is the one reported.
    int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        unlink(tmp.c_str());
        error = "cannot write SNMPv3 engine file " + path + ": " + strerror(saved);
        return false;
    }
    // Syncing the directory makes the rename itself last through a crash. "/a/b" opens "/a", "/b"
    // opens "/" and "b" opens ".". A failure here is not reported, since the new file is already
    // in place.
    auto slash = path.rfind('/');
    int dir = open(slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1).c_str(),
                   O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

} // namespace

// Declaring the copy operations and this destructor leaves the type without an implicit move, so
// moving a setting copies it and the source still wipes its own strings.
V3UserSetting::~V3UserSetting() {
    Wipe(authPass);
    Wipe(privPass);
}

// "/d/x.journal" gives "/d/x.snmp-engine". A name that is nothing but the suffix is kept whole, so
// "/d/.journal" gives "/d/.journal.snmp-engine", and so is one without it.
std::string EngineFilePath(const std::string &statePath) {
    static const std::string suffix = ".journal";
    if (statePath.size() > suffix.size() &&
        statePath.compare(statePath.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        statePath[statePath.size() - suffix.size() - 1] != '/')
        return statePath.substr(0, statePath.size() - suffix.size()) + ".snmp-engine";
    return statePath + ".snmp-engine";
}

bool StartSnmpV3(const std::string &statePath, std::vector<V3UserSetting> &users, SnmpAccess &access,
                 std::string &error, const std::set<std::string> &keepFor, std::vector<snmpcodec::Usm> *kept) {
    // The users first: a bad line stops the start before the boots count
    // moves.
    std::vector<snmpcodec::Usm> usms;
    for (auto &u : users) {
        snmpcodec::Usm usm;
        usm.user = u.name;
        bool noAuth = u.authProtocol == "none", noPriv = u.privProtocol == "none";
        // 0 stands for no protocol and a negative number for an unknown name. The UsmHasProtocol
        // tests below are skipped for "none".
        usm.auth = noAuth ? 0 : snmpcodec::UsmProtocolByName(false, u.authProtocol);
        usm.priv = noPriv ? 0 : snmpcodec::UsmProtocolByName(true, u.privProtocol);
        std::string where = u.where + "v3-user " + u.name + ": ";
        if (usm.auth < 0 || (!noAuth && !snmpcodec::UsmHasProtocol(false, usm.auth))) {
            error =
                where + "unknown authentication protocol (use none, MD5, SHA, SHA-224, SHA-256, SHA-384 or SHA-512)";
            return false;
        }
        if (usm.priv < 0 || (!noPriv && !snmpcodec::UsmHasProtocol(true, usm.priv))) {
            error = where + "unknown privacy protocol (use none, DES, AES, AES-192 or AES-256)";
            return false;
        }
        if ((noAuth && u.authPass != "none") || (noPriv && u.privPass != "none")) {
            error = where + "a protocol 'none' takes the passphrase 'none'";
            return false;
        }
        if (noAuth && !noPriv) {
            error = where + "privacy needs authentication";
            return false;
        }
        // SHA with privacy "none" gives 2 (authNoPriv); with AES it gives 3 (authPriv).
        usm.level = noAuth ? 1 : noPriv ? 2 : 3;
        if (!noAuth) usm.authPass = u.authPass;
        if (!noPriv) usm.privPass = u.privPass;
        // The setting's passphrases were compared with "none" above and copied into usm, so
        // nothing below may read them from u.
        Wipe(u.authPass);
        Wipe(u.privPass);
        std::string why = snmpcodec::UsmCheck(usm);
        if (!why.empty()) {
            error = where + why;
            return false;
        }
        for (const auto &other : usms)
            if (other.user == usm.user) {
                error = where + "the user is given twice";
                return false;
            }
        // One entry is pushed for each setting, in order; the loop that fills access relies on
        // usms[i] belonging to users[i].
        usms.push_back(std::move(usm));
    }

    std::string path = EngineFilePath(statePath);
    bool exists = false;
    std::vector<uint8_t> id;
    uint32_t boots = 0;
    if (!LoadEngine(path, exists, id, boots, error)) return false;
    if (!exists) {
        if (!NewEngineId(id)) {
            error = std::string("cannot make an SNMPv3 engine ID: ") + strerror(errno);
            return false;
        }
        boots = 0;
    }
    // RFC 3414 2.2.2: once at its largest, the count stays there.
    if (boots < kMaxBoots) ++boots;
    // The raised count must be on disk before the engine uses it. Otherwise a crash could make the
    // next start repeat a boots value, and messages from the earlier run could pass as timely. A
    // failure further down still leaves the count raised.
    if (!SaveEngine(path, id, boots, error)) return false;
    if (boots == kMaxBoots)
        Log("SNMPv3 engineBoots is at its maximum (%u) and stays there: managers may refuse the agent's time; "
            "remove %s to make a new engine ID",
            kMaxBoots, path.c_str());
    // The engine starts before the users are added, since USM keys are localized to the engine ID.
    if (!snmpcodec::UsmAgent::Start(id, boots, kMaxMessage)) {
        error = "net-snmp could not set up the SNMPv3 engine";
        return false;
    }
    for (const auto &usm : usms) {
        std::string why = snmpcodec::UsmAgent::AddUser(usm);
        if (!why.empty()) {
            error = "v3-user " + usm.user + ": " + why;
            return false;
        }
    }
    for (const auto &usm : usms)
        if (kept && keepFor.count(usm.user)) kept->push_back(usm);
    // Filled last, so a failed start lists no user. The initializer is positional and follows the
    // field order of SnmpV3User.
    for (size_t i = 0; i < users.size(); ++i)
        access.v3Users[users[i].name] = {usms[i].level, users[i].write, users[i].read, users[i].writeView,
                                         usms[i].auth, usms[i].priv};
    users.clear();
    return true;
}

void AddSnmpV3Group(Store &store) {
    // Registers one read-only scalar whose value comes from calling live; value gets only a
    // neutral value of the same syntax.
    auto add = [&](Oid oid, const char *name, const char *module, uint32_t syntax, std::function<Value()> live) {
        Scalar s;
        s.oid = std::move(oid);
        s.name = name;
        s.module = module;
        s.syntax = syntax;
        s.access = Access::ReadOnly;
        s.agentOwned = true;
        s.special = Special::Live;
        s.live = std::move(live);
        s.value = NeutralValue(syntax);
        store.addScalar(std::move(s));
    };
    auto number = [](uint32_t syntax, std::function<uint32_t()> f) {
        // Captured by value because the closure is kept in the store's scalar and outlives this
        // call.
        return [syntax, f] {
            Value v;
            v.syntax = syntax;
            v.num = f();
            return v;
        };
    };
    const char *framework = "SNMP-FRAMEWORK-MIB";
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 1}, "snmpEngineID", framework, SNMP_SYNTAX_OCTETS, [] {
        Value v;
        v.syntax = SNMP_SYNTAX_OCTETS;
        auto id = snmpcodec::UsmAgent::EngineId();
        v.bytes.assign(id.begin(), id.end());
        return v;
    });
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 2}, "snmpEngineBoots", framework, SNMP_SYNTAX_INT,
        number(SNMP_SYNTAX_INT, snmpcodec::UsmAgent::EngineBoots));
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 3}, "snmpEngineTime", framework, SNMP_SYNTAX_INT,
        number(SNMP_SYNTAX_INT, snmpcodec::UsmAgent::EngineTime));
    add({1, 3, 6, 1, 6, 3, 10, 2, 1, 4}, "snmpEngineMaxMessageSize", framework, SNMP_SYNTAX_INT,
        number(SNMP_SYNTAX_INT, [] { return uint32_t(kMaxMessage); }));
    add({1, 3, 6, 1, 6, 3, 12, 1, 5}, "snmpUnknownContexts", "SNMP-TARGET-MIB", SNMP_SYNTAX_CNTR32,
        number(SNMP_SYNTAX_CNTR32, snmpcodec::UsmAgent::UnknownContexts));
    // The order is that of the MIB: i is at once the last arc of the OID, the MpdStat index and,
    // less one, the place in this array. So 2 is snmpInvalidMsgs.
    static const char *const mpd[] = {"snmpUnknownSecurityModels", "snmpInvalidMsgs", "snmpUnknownPDUHandlers"};
    for (uint32_t i = 1; i <= 3; ++i)
        add({1, 3, 6, 1, 6, 3, 11, 2, 1, i}, mpd[i - 1], "SNMP-MPD-MIB", SNMP_SYNTAX_CNTR32,
            number(SNMP_SYNTAX_CNTR32, [i] { return snmpcodec::UsmAgent::MpdStat(int(i)); }));
    using snmpcodec::UsmStat;
    // The number of each UsmStat becomes the last arc of its OID, so the enumerators must keep the
    // MIB's numbering; the order of the rows here does not matter.
    static const struct {
        UsmStat stat;
        const char *name;
    } stats[] = {
        {UsmStat::UnsupportedSecLevels, "usmStatsUnsupportedSecLevels"},
        {UsmStat::NotInTimeWindows, "usmStatsNotInTimeWindows"},
        {UsmStat::UnknownUserNames, "usmStatsUnknownUserNames"},
        {UsmStat::UnknownEngineIds, "usmStatsUnknownEngineIDs"},
        {UsmStat::WrongDigests, "usmStatsWrongDigests"},
        {UsmStat::DecryptionErrors, "usmStatsDecryptionErrors"},
    };
    for (const auto &s : stats)
        add({1, 3, 6, 1, 6, 3, 15, 1, 1, uint32_t(s.stat)}, s.name, "SNMP-USER-BASED-SM-MIB", SNMP_SYNTAX_CNTR32,
            number(SNMP_SYNTAX_CNTR32, [which = s.stat] { return snmpcodec::UsmAgent::Stat(which); }));
}

} // namespace cva
