// kxmib translate: names to dotted OIDs and dotted OIDs to names, one line
// for each argument that is known.
#include "Kxmib.h"

namespace kxmib {

int CommandTranslate(const Options &o, std::ostream &out, std::ostream &err) {
    int rc = kOk;
    for (const auto &item : o.args) {
        std::vector<uint32_t> suffix, oid;
        std::string error;
        const TMX_NODE node = o.bestMatch ? BestMatch(item, error) : ResolveNode(item, suffix, error);
        if (!node) {
            err << "kxmib: " << error << "\n";
            rc = kFailed;
            continue;
        }
        Form form = o.form;
        if (form == Form::Default) {
            // The other form of what was given; a name gives the OID as
            // it always did, without the leading dot of -On.
            if (!o.bestMatch && ParseOid(item, oid)) {
                form = Form::Qualified;
            } else {
                std::vector<uint32_t> full = NodeOid(node);
                full.insert(full.end(), suffix.begin(), suffix.end());
                out << OidText(full) << "\n";
                continue;
            }
        }
        out << FormName(node, suffix, form) << "\n";
    }
    return rc;
}

} // namespace kxmib
