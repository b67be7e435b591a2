// kxmib's commands over libnodelib's public interface. Each command writes
// its result to out and its complaints to err, and returns the exit code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "nodelib.h"

namespace kxmib {

// Exit codes, as the help text and the man page list them.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct Options {
    std::vector<std::string> dirs;    // -M, in order, searched before MIBDIRS
    std::vector<std::string> modules; // -m; "ALL" stands for every module found
    bool modulesGiven = false;
    bool help = false;
    bool version = false;
    std::string command;
    std::vector<std::string> args;
};

// Parses argv; false with a message in error on a usage error.
bool ParseOptions(int argc, char **argv, Options &o, std::string &error);
const char *HelpText();
// Prepends the -M folders to MIBDIRS, which libnodelib reads at every load.
void ApplyFolders(const std::vector<std::string> &dirs);
// Loads the -m modules (or the default ones); a module that fails is named
// on err. false when any failed.
bool LoadStartModules(const Options &o, std::ostream &err);
// Runs the command; the start modules are loaded already.
int RunCommand(const Options &o, std::ostream &out, std::ostream &err);

// ---- names (Names.cpp) ----
// The reason of the last failed load on one line.
std::string LoadErrorLine();
// Node of "name", "MODULE::name" (loading MODULE when it is not loaded yet)
// or a dotted OID, with what follows the node ("sysDescr.0" gives sysDescr
// and {0}). 0 when nothing matches.
TMX_NODE ResolveNode(const std::string &text, std::vector<uint32_t> &suffix, std::string &error);
std::string NodeName(TMX_NODE node);
std::vector<uint32_t> NodeOid(TMX_NODE node);
// "MODULE::name" of a node.
std::string QualifiedName(TMX_NODE node);
std::string OidText(const std::vector<uint32_t> &oid);
bool ParseOid(const std::string &text, std::vector<uint32_t> &oid);

// ---- commands ----
int CommandLoad(const std::vector<std::string> &modules, std::ostream &out, std::ostream &err);
int CommandTranslate(const std::vector<std::string> &items, std::ostream &out, std::ostream &err);
int CommandDescribe(const std::string &item, std::ostream &out, std::ostream &err);
int CommandTree(const std::string &item, std::ostream &out, std::ostream &err);
// exporter-config (ExporterConfig.cpp): checks its arguments and moves -M
// and -m given after the command into o.
bool ExporterConfigArgs(Options &o, std::string &error);
int CommandExporterConfig(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace kxmib
