// The parsed command line of quorra and the texts of its usage screen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorra {

// Syntax recorded for an -m whose type letter is missing or unknown: no
// syntax code of the value table, so it lists as "bad syntax" and fails
// conversion.
constexpr uint32_t kNoSyntax = 0;

struct RunOptions {
    bool printParameters = false;
    bool printVersion = false;
    bool printModules = false;
    bool printClients = false;
    bool listEntries = false;
    bool listLeafs = false;
    std::optional<std::string> listEntryOid;
    std::optional<std::string> addEntryOid;
    std::optional<std::string> removeEntryOid;
    std::optional<std::string> instanceOid;
    std::vector<std::string> moduleNames;
    std::vector<std::string> setOids;
    std::vector<uint32_t> setSyntaxes;
    std::vector<std::string> setValueTexts;
};

void ResetOptions(RunOptions &options);

// The syntax code that an -m type letter records (kNoSyntax for any letter
// outside the table; the letter is case-sensitive).
uint32_t SyntaxOfTypeLetter(char letter);

// Fills options from argv[1..]. Returns false when the usage text is to be
// shown instead of running (no arguments, an unknown switch, a bare "-" or
// "/").
bool ParseCommandLine(int argc, const char *const *argv, RunOptions &options);

// The usage text, exactly as written to standard output.
const std::string &UsageText();

} // namespace quorra
