// kxmib load: one line per module, and why a module failed.
#include "Kxmib.h"

namespace kxmib {

int CommandLoad(const std::vector<std::string> &modules, std::ostream &out, std::ostream &) {
    int rc = kOk;
    for (const auto &m : modules) {
        if (TmxLoadModule(m.c_str())) {
            out << m << ": OK\n";
        } else {
            out << m << ": FAILED: " << LoadErrorLine() << "\n";
            rc = kFailed;
        }
    }
    return rc;
}

} // namespace kxmib
