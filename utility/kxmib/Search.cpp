// kxmib search and the best-match look-up (-Ib): node names matched
// against an extended regular expression, case-insensitive, as
// snmptranslate matches them.
#include <regex>

#include "Kxmib.h"

namespace kxmib {

namespace {

bool Compile(const std::string &pattern, std::regex &re, std::string &error) {
    try {
        re = std::regex(pattern, std::regex::extended | std::regex::icase | std::regex::optimize);
        return true;
    } catch (const std::regex_error &) {
        error = "not a regular expression: " + pattern;
        return false;
    }
}

} // namespace

TMX_NODE BestMatch(const std::string &pattern, std::string &error) {
    std::regex re;
    if (!Compile(pattern, re, error)) return 0;
    TMX_NODE best = 0;
    std::ptrdiff_t bestAt = 0;
    std::string bestName;
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) {
        const std::string name = NodeName(n);
        std::smatch m;
        if (!std::regex_search(name, m, re)) continue;
        // The earlier in the name the better, then the shorter name (the
        // one closest to the pattern), then the first in tree order.
        if (!best || m.position(0) < bestAt || (m.position(0) == bestAt && name.size() < bestName.size())) {
            best = n;
            bestAt = m.position(0);
            bestName = name;
        }
    }
    if (!best) error = "no name matches " + pattern;
    return best;
}

int CommandSearch(const Options &o, std::ostream &out, std::ostream &err) {
    std::regex re;
    std::string error;
    if (!Compile(o.args[0], re, error)) {
        err << "kxmib: " << error << "\n";
        return kFailed;
    }
    const Form form = o.form == Form::Default ? Form::Qualified : o.form;
    bool found = false;
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) {
        if (!std::regex_search(NodeName(n), re)) continue;
        out << FormName(n, {}, form) << "\n";
        found = true;
    }
    if (!found) {
        err << "kxmib: no name matches " << o.args[0] << "\n";
        return kFailed;
    }
    return kOk;
}

} // namespace kxmib
