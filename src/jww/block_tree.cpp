#include "jww/block_numbers.h"
#include "jww/document.h"

#include <cmath>
#include <deque>

namespace qs::jww {

namespace {

// Above this many nodes the tree stops growing; the used marks do not depend on it. Only a
// damaged or hostile drawing nests inserts this deeply.
constexpr std::size_t kMaxBlockTreeNodes = 1'000'000;

struct Placement {
    double X, Y, M11, M12, M21, M22;
};

Placement LocalPlacement(const TEntJwwBlockInsert& insert) {
    const double c = std::cos(insert.Rotation), s = std::sin(insert.Rotation);
    return {insert.X,           insert.Y,          c * insert.ScaleX,
            -s * insert.ScaleY, s * insert.ScaleX, c * insert.ScaleY};
}

// Index of the first definition of each block number.
std::unordered_map<std::int32_t, std::int32_t>
FirstDefinitions(const std::vector<TEntJwwBlockDef>& defs) {
    std::unordered_map<std::int32_t, std::int32_t> first;
    first.reserve(defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const std::int32_t number = defs[i].Number; // a packed field: no reference to it
        first.try_emplace(number, static_cast<std::int32_t>(i));
    }
    return first;
}

} // namespace

BlockNumberMap::BlockNumberMap(const TJwwData& doc) {
    // Used definitions are numbered 0, 1, 2 ... in list order; the ones no insert of the drawing
    // reaches keep a place after them, also in list order, so that nothing is dropped and every
    // insert still names the definition it named before.
    std::int32_t next = doc.UsedBlockDefCount;
    for (const auto& def : doc.BlockDefs) {
        const std::int32_t number = def.Number; // a packed field: no reference to it
        if (map_.contains(number)) continue;    // a later namesake is never found
        map_.emplace(number, def.Used ? def.UsedIndex : next++);
    }
}

std::int32_t BlockNumberMap::operator()(std::int32_t n) const {
    const auto it = map_.find(n);
    return it == map_.end() ? 0 : it->second;
}

std::int32_t TJwwData::MapBlockNumber(std::int32_t n) const {
    return BlockNumberMap(*this)(n);
}

void TJwwData::BuildBlockTree() {
    BlockTree.clear();
    UsedBlockDefCount = 0;
    for (auto& def : BlockDefs) {
        def.Used = false;
        def.UsedIndex = -1;
    }
    if (BlockInserts.empty()) return;

    const auto first = FirstDefinitions(BlockDefs);
    auto lookUp = [&](std::int32_t number) {
        const auto it = first.find(number);
        return it == first.end() ? -1 : it->second;
    };

    // Used marks: every definition that some chain of inserts reaches from the main list. Each
    // definition is visited once, so cycles end here.
    std::deque<std::int32_t> pending;
    auto mark = [&](std::int32_t number) {
        const std::int32_t d = lookUp(number);
        if (d >= 0 && !BlockDefs[static_cast<std::size_t>(d)].Used) {
            BlockDefs[static_cast<std::size_t>(d)].Used = true;
            pending.push_back(d);
        }
    };
    for (const auto& insert : BlockInserts)
        mark(insert.BlockNumber);
    while (!pending.empty()) {
        const auto& def = BlockDefs[static_cast<std::size_t>(pending.front())];
        pending.pop_front();
        for (const auto& insert : def.BlockInserts)
            mark(insert.BlockNumber);
    }
    for (auto& def : BlockDefs)
        if (def.Used) def.UsedIndex = UsedBlockDefCount++;

    // The tree: one node per placed insert, breadth first. A node whose definition is already
    // that of one of its ancestors is not expanded, so a definition that inserts itself ends.
    BlockTree.reserve(BlockInserts.size());
    for (const auto& insert : BlockInserts) {
        const Placement p = LocalPlacement(insert);
        const std::int32_t d = lookUp(insert.BlockNumber);
        BlockTree.push_back({insert.Base, 0, -1, insert.BlockNumber, d,
                             d >= 0 ? BlockDefs[static_cast<std::size_t>(d)].Name : std::string(),
                             p.X, p.Y, p.M11, p.M12, p.M21, p.M22});
    }
    auto isOnPath = [&](std::size_t k, std::int32_t d) {
        for (std::int32_t a = BlockTree[k].Parent; a >= 0;
             a = BlockTree[static_cast<std::size_t>(a)].Parent)
            if (BlockTree[static_cast<std::size_t>(a)].BlockDefIndex == d) return true;
        return false;
    };
    for (std::size_t k = 0; k < BlockTree.size(); ++k) {
        const std::int32_t d = BlockTree[k].BlockDefIndex;
        if (d < 0) continue;
        const auto& def = BlockDefs[static_cast<std::size_t>(d)];
        if (def.BlockInserts.empty() || isOnPath(k, d)) continue;
        if (BlockTree.size() + def.BlockInserts.size() > kMaxBlockTreeNodes) break;
        const TEntJwwBlockTree parent = BlockTree[k];
        for (const auto& insert : def.BlockInserts) {
            const Placement l = LocalPlacement(insert);
            const std::int32_t child = lookUp(insert.BlockNumber);
            BlockTree.push_back(
                {def.Base, parent.Level + 1, static_cast<std::int32_t>(k), insert.BlockNumber,
                 child,
                 child >= 0 ? BlockDefs[static_cast<std::size_t>(child)].Name : std::string(),
                 parent.X + parent.M11 * l.X + parent.M12 * l.Y,
                 parent.Y + parent.M21 * l.X + parent.M22 * l.Y,
                 parent.M11 * l.M11 + parent.M12 * l.M21, parent.M11 * l.M12 + parent.M12 * l.M22,
                 parent.M21 * l.M11 + parent.M22 * l.M21, parent.M21 * l.M12 + parent.M22 * l.M22});
        }
    }
}

} // namespace qs::jww
