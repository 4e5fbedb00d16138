#include "jww/block_numbers.h"
#include "jww/document.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <memory>

namespace qs::jww {

namespace {

// Climbing steps that all nodes together may take looking for their own definition above
// them. Only definitions that insert each other in a cycle climb at all, and no sound drawing
// has such a cycle; past this bound the tree is refused.
constexpr std::uint64_t kMaxBlockCycleWork = std::uint64_t{1} << 26;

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

// The cycles of the "inserts" relation between definitions: Of(d) names the cycle that d lies on
// (its strongly connected component when that holds a cycle), or -1 for a definition on none.
// Found by Tarjan's method with an explicit stack, in time linear in definitions and inserts.
class InsertCycles {
public:
    template <typename LookUp>
    InsertCycles(const std::vector<TEntJwwBlockDef>& defs, LookUp&& lookUp)
        : cycle_(defs.size(), -1) {
        const std::size_t n = defs.size();
        // The relation as arrays: the targets of definition v are targets[start[v]..start[v+1]).
        std::vector<std::size_t> start(n + 1, 0);
        std::vector<std::int32_t> targets;
        for (std::size_t v = 0; v < n; ++v) {
            for (const auto& insert : defs[v].BlockInserts) {
                const std::int32_t w = lookUp(insert.BlockNumber);
                if (w >= 0) targets.push_back(w);
            }
            start[v + 1] = targets.size();
        }
        constexpr std::int32_t kUnvisited = -1;
        std::vector<std::int32_t> order(n, kUnvisited), low(n, 0);
        std::vector<bool> onStack(n, false);
        std::vector<std::int32_t> stack;
        std::vector<std::pair<std::int32_t, std::size_t>> calls; // definition, next target
        std::int32_t counter = 0, cycles = 0;
        auto enter = [&](std::int32_t v) {
            order[static_cast<std::size_t>(v)] = low[static_cast<std::size_t>(v)] = counter++;
            stack.push_back(v);
            onStack[static_cast<std::size_t>(v)] = true;
            calls.emplace_back(v, start[static_cast<std::size_t>(v)]);
        };
        for (std::size_t root = 0; root < n; ++root) {
            if (order[root] != kUnvisited) continue;
            enter(static_cast<std::int32_t>(root));
            while (!calls.empty()) {
                auto& [v, next] = calls.back();
                const auto vi = static_cast<std::size_t>(v);
                if (next < start[vi + 1]) {
                    const std::int32_t w = targets[next++];
                    const auto wi = static_cast<std::size_t>(w);
                    if (order[wi] == kUnvisited)
                        enter(w);
                    else if (onStack[wi])
                        low[vi] = std::min(low[vi], order[wi]);
                    continue;
                }
                const std::int32_t done = v;
                calls.pop_back();
                const auto di = static_cast<std::size_t>(done);
                if (!calls.empty()) {
                    const auto pi = static_cast<std::size_t>(calls.back().first);
                    low[pi] = std::min(low[pi], low[di]);
                }
                if (low[di] != order[di]) continue;
                // done is the root of a component: it is a cycle when it has more than one
                // member or its only member inserts itself.
                std::size_t members = 0;
                const std::size_t top = stack.size();
                while (stack[stack.size() - 1 - members] != done)
                    ++members;
                ++members;
                bool isCycle = members > 1;
                if (!isCycle)
                    for (std::size_t e = start[di]; e < start[di + 1]; ++e)
                        isCycle = isCycle || targets[e] == done;
                for (std::size_t m = top - members; m < top; ++m) {
                    const auto mi = static_cast<std::size_t>(stack[m]);
                    onStack[mi] = false;
                    if (isCycle) cycle_[mi] = cycles;
                }
                stack.resize(top - members);
                if (isCycle) ++cycles;
            }
        }
    }

    std::int32_t Of(std::int32_t d) const {
        return d < 0 ? -1 : cycle_[static_cast<std::size_t>(d)];
    }

private:
    std::vector<std::int32_t> cycle_;
};

} // namespace

BlockNumberMap::BlockNumberMap(const TJwwData& doc) {
    // Used definitions are numbered 0, 1, 2 ... in list order; the ones no insert of the drawing
    // reaches keep a place after them, also in list order, so that nothing is dropped and every
    // insert still names the definition it named before.
    std::int64_t next = doc.UsedBlockDefCount;
    for (const auto& def : doc.BlockDefs) {
        const std::int32_t number = def.Number; // a packed field: no reference to it
        if (map_.contains(number)) continue;    // a later namesake is never found
        map_.emplace(number, def.Used ? def.UsedIndex : static_cast<std::int32_t>(next++));
    }
    // An insert whose number no definition carries must still name none: such numbers go above
    // every definition's, in the order of the stored numbers, distinct ones staying distinct.
    std::vector<std::int32_t> unknown;
    auto collect = [&](const TEntityList& list) {
        for (const auto& insert : list.BlockInserts) {
            const std::int32_t number = insert.BlockNumber;
            if (!map_.contains(number)) unknown.push_back(number);
        }
    };
    collect(doc);
    for (const auto& def : doc.BlockDefs)
        collect(def);
    std::sort(unknown.begin(), unknown.end());
    unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
    if (next + static_cast<std::int64_t>(unknown.size()) >= INT32_MAX)
        throw IoError::Corrupt("too many block numbers to write");
    for (const std::int32_t number : unknown)
        map_.emplace(number, static_cast<std::int32_t>(next++));
    none_ = static_cast<std::int32_t>(next);
}

std::int32_t BlockNumberMap::operator()(std::int32_t n) const {
    const auto it = map_.find(n);
    return it == map_.end() ? none_ : it->second;
}

std::int32_t TJwwData::MapBlockNumber(std::int32_t n) const {
    return BlockNumberMap(*this)(n);
}

std::size_t BlockTreeNodeLimit(std::uint64_t fileSize) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(
        fileSize / kFileBytesPerBlockTreeNode, kMinBlockTreeNodes, kMaxBlockTreeNodes));
}

void TJwwData::BuildBlockTree(std::size_t maxNodes) {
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

    // The tree: one node per placed insert, breadth first, up to maxNodes. A node whose
    // definition is already that of one of its ancestors is not expanded, so a definition that
    // inserts itself ends. Only a definition on a cycle of inserts can meet itself, and then
    // every node between the two lies on that cycle too: the search for it climbs only through
    // ancestors of the definition's own cycle, and the climbing of all nodes together is
    // bounded. Each definition's name is made once and shared by its nodes.
    const InsertCycles cycles(BlockDefs, lookUp);
    std::vector<SharedName> names(BlockDefs.size());
    auto nameOf = [&](std::int32_t d) {
        if (d < 0) return SharedName();
        auto& name = names[static_cast<std::size_t>(d)];
        if (name.storage() == nullptr)
            name = SharedName(
                std::make_shared<const std::string>(BlockDefs[static_cast<std::size_t>(d)].Name));
        return name;
    };
    std::uint64_t climbed = 0;
    auto meetsItself = [&](std::size_t k, std::int32_t d) {
        const std::int32_t cycle = cycles.Of(d);
        if (cycle < 0) return false;
        for (std::int32_t a = BlockTree[k].Parent; a >= 0;
             a = BlockTree[static_cast<std::size_t>(a)].Parent) {
            const std::int32_t ad = BlockTree[static_cast<std::size_t>(a)].BlockDefIndex;
            if (ad == d) return true;
            if (cycles.Of(ad) != cycle) return false;
            if (++climbed > kMaxBlockCycleWork)
                throw IoError::Corrupt("block definitions insert each other in a cycle too "
                                       "long to follow");
        }
        return false;
    };

    BlockTree.reserve(std::min(BlockInserts.size(), maxNodes));
    for (const auto& insert : BlockInserts) {
        if (BlockTree.size() >= maxNodes) break;
        const Placement p = LocalPlacement(insert);
        const std::int32_t d = lookUp(insert.BlockNumber);
        BlockTree.push_back({insert.Base, 0, -1, insert.BlockNumber, d, nameOf(d), p.X, p.Y, p.M11,
                             p.M12, p.M21, p.M22});
    }
    for (std::size_t k = 0; k < BlockTree.size(); ++k) {
        const std::int32_t d = BlockTree[k].BlockDefIndex;
        if (d < 0) continue;
        const auto& def = BlockDefs[static_cast<std::size_t>(d)];
        if (def.BlockInserts.empty() || meetsItself(k, d)) continue;
        if (BlockTree.size() + def.BlockInserts.size() > maxNodes) break;
        const Placement parent{BlockTree[k].X,   BlockTree[k].Y,   BlockTree[k].M11,
                               BlockTree[k].M12, BlockTree[k].M21, BlockTree[k].M22};
        const std::int32_t level = BlockTree[k].Level + 1;
        for (const auto& insert : def.BlockInserts) {
            const Placement l = LocalPlacement(insert);
            const std::int32_t child = lookUp(insert.BlockNumber);
            BlockTree.push_back(
                {def.Base, level, static_cast<std::int32_t>(k), insert.BlockNumber, child,
                 nameOf(child), parent.X + parent.M11 * l.X + parent.M12 * l.Y,
                 parent.Y + parent.M21 * l.X + parent.M22 * l.Y,
                 parent.M11 * l.M11 + parent.M12 * l.M21, parent.M11 * l.M12 + parent.M12 * l.M22,
                 parent.M21 * l.M11 + parent.M22 * l.M21, parent.M21 * l.M12 + parent.M22 * l.M22});
        }
    }
}

} // namespace qs::jww
