// kxmib tree: a subtree, one node a line as name(number), two blanks of
// indent a level. Walked without recursion: a module may nest thousands
// of levels.
#include "Kxmib.h"

namespace kxmib {

namespace {

void Line(std::ostream &out, TMX_NODE node, size_t depth) {
    const std::vector<uint32_t> oid = NodeOid(node);
    out << std::string(depth * 2, ' ') << NodeName(node) << "(" << (oid.empty() ? 0 : oid.back()) << ")\n";
}

// Prints root and everything below it; with allSiblings also the siblings
// that follow root (the top level of the whole tree).
void Walk(std::ostream &out, TMX_NODE root, bool allSiblings) {
    TMX_NODE node = root;
    size_t depth = 0;
    for (;;) {
        Line(out, node, depth);
        if (TMX_NODE child = TmxFindNodeChild(node)) {
            node = child;
            ++depth;
            continue;
        }
        // Up until a node has a next sibling, never above root.
        for (;;) {
            if (depth == 0 && !allSiblings) return;
            if (TMX_NODE next = TmxFindNodeNextSibling(node)) {
                node = next;
                break;
            }
            if (depth == 0) return;
            node = TmxFindNodeParent(node);
            --depth;
        }
    }
}

} // namespace

int CommandTree(const std::string &item, std::ostream &out, std::ostream &err) {
    if (item.empty()) {
        const TMX_NODE first = TmxMapStrToNode(nullptr);
        if (!first) {
            err << "kxmib: no module loaded\n";
            return kFailed;
        }
        Walk(out, first, true);
        return kOk;
    }
    std::vector<uint32_t> suffix;
    std::string error;
    const TMX_NODE node = ResolveNode(item, suffix, error);
    if (!node || !suffix.empty()) {
        err << "kxmib: " << (node ? "no node " + item : error) << "\n";
        return kFailed;
    }
    Walk(out, node, false);
    return kOk;
}

} // namespace kxmib
