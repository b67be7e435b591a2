// Texts of quorra's reports, built from plain records so that they can be
// checked without an agent.
#pragma once

#include <cstdint>
#include <string>

#include "RunOptions.h"
#include "corvagent.h"

namespace quorra {

// The label of a syntax code in the parameter listing and the setting lines.
const char *SyntaxLabel(uint32_t syntax);

// A 32-bit word as eight upper-case hexadecimal digits.
std::string HexWord(uint32_t word);

// Local time of a 32-bit count of seconds since 1970 in the ctime form,
// line feed included; "(null)" for a negative count.
std::string CtimeText(uint32_t seconds);

// The first lines of every run.
std::string BannerText(const std::string &versionText);

std::string ParametersText(const RunOptions &options);

// The version block; infoResult is what CvaGetVersionInfo returned.
std::string VersionBlockText(uint32_t infoResult, const CvaVersionInfo &info);

// One client of the client listing, index counted from 1.
std::string ClientText(uint32_t index, const CvaClientInfo &info);

} // namespace quorra
