// The program's own file version, stamped by the build into a section of the
// executable and read back from the file itself.
#pragma once

#include <optional>
#include <string>

namespace quorra {

// Name of the ELF section that holds the stamp: "FileVersion=<text>\0".
constexpr const char *kVersionSection = ".kxfileversion";
constexpr const char *kVersionKey = "FileVersion=";
// The banner shows at most this many characters of the version.
constexpr size_t kMaxVersionChars = 99;

// The FileVersion text stamped into the ELF file at path, cut to
// kMaxVersionChars; nothing when the file has no (or an empty) stamp.
std::optional<std::string> ReadFileVersion(const std::string &path);

// The version of the running program, or "<not available>".
std::string OwnFileVersionText();

} // namespace quorra
