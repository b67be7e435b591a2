// kxmib translate: names to dotted OIDs and dotted OIDs to names, one line
// for each argument that is known.
#include "Kxmib.h"

namespace kxmib {

int CommandTranslate(const std::vector<std::string> &items, std::ostream &out, std::ostream &err) {
    int rc = kOk;
    for (const auto &item : items) {
        std::vector<uint32_t> suffix, oid;
        std::string error;
        const TMX_NODE node = ResolveNode(item, suffix, error);
        if (!node) {
            err << "kxmib: " << error << "\n";
            rc = kFailed;
            continue;
        }
        if (ParseOid(item, oid)) {
            out << QualifiedName(node);
            if (!suffix.empty()) out << "." << OidText(suffix);
            out << "\n";
        } else {
            std::vector<uint32_t> full = NodeOid(node);
            full.insert(full.end(), suffix.begin(), suffix.end());
            out << OidText(full) << "\n";
        }
    }
    return rc;
}

} // namespace kxmib
