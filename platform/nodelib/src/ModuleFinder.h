// Where module files are: the search folders and, per folder, which file
// holds which module (read from each file's head, as net-snmp does).
#pragma once

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

namespace nodelib {

// The folders searched, in order: MIBDIRS, ~/.snmp/mibs, the mibs folder
// beside the program, then the system's MIB folders.
std::vector<std::string> SearchDirs();
// The folders searched after those of MIBDIRS.
std::vector<std::string> DefaultDirs();
// Searches exactly dirs from now on; an empty list returns to MIBDIRS and
// the defaults.
void SetSearchDirs(const std::vector<std::string> &dirs);

// Reads up to limit bytes of a file (all of it when limit is 0); false with
// error set to an errno value when it cannot be read.
bool ReadFile(const std::string &path, size_t limit, std::string &out, int &error);

class ModuleFinder {
public:
    // The file that holds module in the first of dirs that has it, or "".
    std::string find(const std::string &module, const std::vector<std::string> &dirs);
    // Every module name the folders hold.
    std::vector<std::string> all(const std::vector<std::string> &dirs);
    void clear() { index_.clear(); }

private:
    struct DirIndex {
        struct timespec mtime {};
        std::map<std::string, std::string> modules; // module name -> file
    };
    // A folder's index, read again when the folder changed; null when the
    // folder is missing.
    const DirIndex *indexOf(const std::string &dir);

    std::map<std::string, DirIndex> index_;
};

} // namespace nodelib
