/*
 * Digs a version string out of an ELF file by walking the section table on disk. ReadFileVersion
 * asks SectionContents for the raw bytes of the stamp section, and SectionContents fetches the
 * header, the section headers and the name table through ReadAt before it looks for the name. A
 * failure at any of these steps comes back as an empty optional, which OwnFileVersionText turns
 * into a placeholder text.
 */
#include "FileVersion.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace quorra {

namespace {

// Reads size bytes at offset; false when the file is shorter.
bool ReadAt(std::ifstream &f, uint64_t offset, void *dst, size_t size) {
    // A short read leaves the stream in a failed state in which later seeks and reads do nothing,
    // so the state is cleared first.
    f.clear();
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(static_cast<char *>(dst), static_cast<std::streamsize>(size));
    return static_cast<size_t>(f.gcount()) == size;
}

// Finds the named section's contents in a 64-bit little- or native-endian
// ELF file (the only kind this program is built as).
std::optional<std::vector<char>> SectionContents(const std::string &path, const char *name) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    Elf64_Ehdr eh;
    if (!ReadAt(f, 0, &eh, sizeof eh)) return std::nullopt;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return std::nullopt;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    if (!ReadAt(f, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return std::nullopt;
    const Elf64_Shdr &strtab = sections[eh.e_shstrndx];
    // The size comes from the file, so it is held to 16 MiB before it decides an allocation.
    if (strtab.sh_size == 0 || strtab.sh_size > (1u << 24)) return std::nullopt;
    // The extra zero byte ends a last name that has no terminator, so strcmp stops inside the
    // buffer.
    std::vector<char> names(strtab.sh_size + 1, '\0');
    if (!ReadAt(f, strtab.sh_offset, names.data(), strtab.sh_size)) return std::nullopt;
    for (const Elf64_Shdr &s : sections) {
        if (s.sh_name >= strtab.sh_size || std::strcmp(names.data() + s.sh_name, name) != 0) continue;
        // A NOBITS section has no bytes in the file. The first section of the right name decides;
        // a later one is not tried.
        if (s.sh_type == SHT_NOBITS || s.sh_size == 0 || s.sh_size > 4096) return std::nullopt;
        std::vector<char> contents(s.sh_size);
        if (!ReadAt(f, s.sh_offset, contents.data(), contents.size())) return std::nullopt;
        return contents;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> ReadFileVersion(const std::string &path) {
    auto contents = SectionContents(path, kVersionSection);
    if (!contents) return std::nullopt;
    const std::string data(contents->begin(), contents->end());
    const std::string key = kVersionKey;
    if (data.compare(0, key.size(), key) != 0) return std::nullopt;
    // Whatever follows the zero is dropped; without a zero the text runs to the end of the
    // section.
    size_t end = data.find('\0', key.size());
    if (end == std::string::npos) end = data.size();
    std::string version = data.substr(key.size(), end - key.size());
    if (version.empty()) return std::nullopt;
    if (version.size() > kMaxVersionChars) version.resize(kMaxVersionChars);
    return version;
}

std::string OwnFileVersionText() { return ReadFileVersion("/proc/self/exe").value_or("<not available>"); }

} // namespace quorra
