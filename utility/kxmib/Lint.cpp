// kxmib lint: the errors and warnings of modules, one line each, as
// FILE:LINE: error: TEXT or FILE:LINE: warning(LEVEL): TEXT.
#include <cstdlib>

#include "Kxmib.h"

namespace kxmib {

namespace {

// Applies when no -l is given; the help text states the same default, so the two change together.
constexpr int kDefaultLevel = 3;

// "-l N" or "-lN" before the modules; false with a message otherwise.
bool ParseLint(const std::vector<std::string> &args, int &level, std::vector<std::string> &modules,
               std::string &error) {
    level = kDefaultLevel;
    size_t i = 0;
    // The prefix test ends at the first argument not starting with -l, so a -l after a module name
    // counts as a module. With several, the last wins: "-l 2 -l5" gives 5.
    for (; i < args.size() && args[i].rfind("-l", 0) == 0; ++i) {
        std::string value = args[i].substr(2);
        // A bare -l takes the argument after it; the loop's own ++i then steps past that value.
        if (value.empty()) {
            if (++i == args.size()) {
                error = "option -l needs a level";
                return false;
            }
            value = args[i];
        }
        // Exactly one digit passes, so "0" and "10" are both refused.
        if (value.size() != 1 || value[0] < '1' || value[0] > '9') {
            error = "the level of -l is a number from 1 to 9, not " + value;
            return false;
        }
        level = value[0] - '0';
    }
    modules.assign(args.begin() + static_cast<long>(i), args.end());
    if (modules.empty()) {
        error = "lint needs at least one module";
        return false;
    }
    return true;
}

} // namespace

int CommandLint(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    int level = kDefaultLevel;
    std::vector<std::string> modules;
    std::string error;
    if (!ParseLint(args, level, modules, error)) {
        err << "kxmib: " << error << " (see kxmib --help)\n";
        return kUsage;
    }
    int rc = kOk;
    for (const auto &m : modules) {
        for (const auto &d : nodelib::CheckModule(m)) {
            // With level 3, a diagnostic of level 3 is printed and one of level 4 dropped. Errors
            // always pass, because level is at least 1.
            if (d.level > level) continue;
            std::string where = d.file.empty() ? d.module : d.file;
            if (d.line) where += ":" + std::to_string(d.line);
            std::string text = d.text;
            // Line breaks become blanks, keeping each diagnostic on one output line.
            for (char &c : text)
                if (c == '\n' || c == '\r') c = ' ';
            if (d.level <= 1) {
                out << where << ": error: " << text << "\n";
                rc = kFailed;
            } else {
                out << where << ": warning(" << d.level << "): " << text << "\n";
            }
        }
    }
    return rc;
}

} // namespace kxmib
