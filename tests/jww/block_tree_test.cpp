// The block tree built after a load: nodes, placement, used marks and the renumbering map.
#include "file_result.h"
#include "fixture.h"

#include <cmath>
#include <numbers>

namespace jwwtest {
namespace {

using namespace qs::jww;

// Load writes a version 600 drawing from the given main items and block definitions into the test
// folder and loads it into doc, failing the test at once if the load does not succeed.
class BlockTree : public JwwTest {
protected:
    void Load(TJwwData& doc, const std::vector<Item>& main, const std::vector<BlockDef>& defs) {
        Drawing d;
        d.header = CanonicalHeader(600);
        d.items = main;
        d.defs = defs;
        ASSERT_TRUE(Succeeded(doc.LoadFromFile(Put("tree.jww", DrawingBytes(d)))));
    }
};

// An insert of definition number at (x, y) with both scales 1 and the given rotation; the empty
// braces give default attributes.
Insert At(std::int32_t number, double x = 0, double y = 0, double rotation = 0) {
    return Insert{{}, x, y, 1, 1, rotation, number};
}

// The group 100 + number gives each definition its own attributes, so a nested node can be shown
// to carry them: number 7 gives group 107.
BlockDef Def(std::int32_t number, std::string name, std::vector<Item> items = {}) {
    BlockDef d;
    d.attr.group = static_cast<std::uint32_t>(100 + number);
    d.number = number;
    d.name = std::move(name);
    d.items = std::move(items);
    return d;
}

TEST_F(BlockTree, NoInsertsNoTree) {
    TJwwData doc;
    // A and B insert each other's numbers only inside definitions, and the main list holds a line,
    // so nothing is reached from the drawing.
    Load(doc, {MakeLine(1)}, {Def(0, "A", {At(1)}), Def(1, "B")});
    EXPECT_EQ(doc.BlockTreeCount(), 0);
    EXPECT_EQ(doc.UsedBlockDefCount, 0);
    for (const auto& def : doc.BlockDefs) {
        EXPECT_FALSE(def.Used);
        EXPECT_EQ(def.UsedIndex, -1);
    }
}

TEST_F(BlockTree, ThreeInsertsOfADefinitionWithTwoInserts) {
    TJwwData doc;
    // Three main inserts of A, each with two inserts of B, give 3 + 3 x 2 = 9 nodes: the three
    // roots first, then the children in the order of their parents, so node k from 3 to 8 has
    // parent (k - 3) / 2.
    Load(doc, {At(7, 1), At(7, 2), At(7, 3)}, {Def(7, "A", {At(9), At(9)}), Def(9, "B")});
    ASSERT_EQ(doc.BlockTreeCount(), 9);
    for (int k = 0; k < 3; ++k) {
        const auto& n = doc.BlockTree[static_cast<std::size_t>(k)];
        EXPECT_EQ(n.Level, 0);
        EXPECT_EQ(n.Parent, -1);
        EXPECT_EQ(n.BlockDefIndex, 0);
        EXPECT_EQ(n.Name, "A");
        EXPECT_EQ(n.X, k + 1.0);
    }
    for (int k = 3; k < 9; ++k) {
        const auto& n = doc.BlockTree[static_cast<std::size_t>(k)];
        EXPECT_EQ(n.Level, 1);
        EXPECT_EQ(n.Parent, (k - 3) / 2);
        EXPECT_EQ(n.BlockNumber, 9);
        EXPECT_EQ(n.BlockDefIndex, 1);
        EXPECT_EQ(n.Name, "B");
        EXPECT_EQ(+n.Base.Group, 107u) << "a nested node carries the attributes of its definition";
    }
    EXPECT_TRUE(doc.BlockDefs[0].Used && doc.BlockDefs[1].Used);
    EXPECT_EQ(doc.UsedBlockDefCount, 2);
}

TEST_F(BlockTree, UsedIndexesAndRenumbering) {
    // D0 is reached by nothing, D1 from the drawing, D2 from D1, D3 only from D0.
    TJwwData doc;
    Load(doc, {At(11), At(404)},
         {Def(10, "D0", {At(13)}), Def(11, "D1", {At(12)}), Def(12, "D2"), Def(13, "D3"),
          Def(11, "D1 again")});
    ASSERT_EQ(doc.BlockDefs.size(), 5u);
    const bool used[] = {false, true, true, false, false};
    const std::int32_t index[] = {-1, 0, 1, -1, -1};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(doc.BlockDefs[i].Used, used[i]) << i;
        EXPECT_EQ(doc.BlockDefs[i].UsedIndex, index[i]) << i;
    }
    EXPECT_EQ(doc.UsedBlockDefCount, 2);
    // Insert 1 of the main list names 404, which no definition carries, so its node has no
    // definition index and no name.
    EXPECT_EQ(doc.BlockTree[1].BlockDefIndex, -1);
    EXPECT_TRUE(doc.BlockTree[1].Name.empty());
    // Used ones 0, 1 in list order; unreached ones after them in list order; a namesake maps as
    // the first of its number; a number no definition carries above all of them, so that it
    // still names none.
    EXPECT_EQ(doc.MapBlockNumber(11), 0);
    EXPECT_EQ(doc.MapBlockNumber(12), 1);
    // The unreached definitions, numbered 10 and 13, come after the two used ones, in list order.
    EXPECT_EQ(doc.MapBlockNumber(10), 2);
    EXPECT_EQ(doc.MapBlockNumber(13), 3);
    // Four distinct numbers take 0 to 3, so an unknown one gets 4.
    EXPECT_EQ(doc.MapBlockNumber(404), 4);
}

TEST_F(BlockTree, QuarterTurnPlacement) {
    TJwwData doc;
    // Outer at (10, 0) turned a quarter turn; the inner insert at (1, 0) in outer's frame turns to
    // (0, 1) and lands at (10, 1), with the matrix rows (0, -1) and (1, 0).
    Load(doc, {At(1, 10, 0, std::numbers::pi / 2)},
         {Def(1, "outer", {At(2, 1, 0)}), Def(2, "inner")});
    ASSERT_EQ(doc.BlockTreeCount(), 2);
    const auto& n = doc.BlockTree[1];
    EXPECT_NEAR(n.X, 10, 1e-12);
    EXPECT_NEAR(n.Y, 1, 1e-12);
    EXPECT_NEAR(n.M11, 0, 1e-12);
    EXPECT_NEAR(n.M12, -1, 1e-12);
    EXPECT_NEAR(n.M21, 1, 1e-12);
    EXPECT_NEAR(n.M22, 0, 1e-12);
}

TEST_F(BlockTree, ScaledPlacementComposes) {
    // Outer: at (5, 6), scales 2 and 3, no rotation; inner insert at (1, 1) with scales 0.5, 4.
    TJwwData doc;
    // The inner point (1, 1) scaled by (2, 3) is (2, 3), plus (5, 6) gives (7, 9); the scales
    // multiply to 2 x 0.5 = 1 and 3 x 4 = 12.
    Load(doc, {Insert{{}, 5, 6, 2, 3, 0, 1}},
         {Def(1, "outer", {Insert{{}, 1, 1, 0.5, 4, 0, 2}}), Def(2, "inner")});
    ASSERT_EQ(doc.BlockTreeCount(), 2);
    const auto& n = doc.BlockTree[1];
    EXPECT_DOUBLE_EQ(n.X, 7);
    EXPECT_DOUBLE_EQ(n.Y, 9);
    EXPECT_DOUBLE_EQ(n.M11, 1);
    EXPECT_DOUBLE_EQ(n.M22, 12);
    EXPECT_DOUBLE_EQ(n.M12, 0);
    EXPECT_DOUBLE_EQ(n.M21, 0);
}

TEST_F(BlockTree, SelfInsertingDefinitionsEnd) {
    struct Case {
        const char* name;
        std::vector<Item> main;
        std::vector<BlockDef> defs;
        std::vector<bool> used;
    };
    // In the third case C leads to B, B back to C and on to D, and D to A; E is reached by
    // nothing, so only E stays unused.
    const Case cases[] = {
        {"directly", {At(1)}, {Def(1, "A", {At(1), At(1)})}, {true}},
        {"through another",
         {At(1)},
         {Def(1, "A", {At(2)}), Def(2, "B", {At(1), At(3)}), Def(3, "C")},
         {true, true, true}},
        {"cycle entered from its middle, with a branch behind it",
         {At(3)},
         {Def(1, "A"), Def(2, "B", {At(3), At(4)}), Def(3, "C", {At(2)}), Def(4, "D", {At(1)}),
          Def(5, "E", {At(1)})},
         {true, true, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJwwData doc;
        Load(doc, c.main, c.defs);
        ASSERT_EQ(doc.BlockDefs.size(), c.used.size());
        std::int32_t usedCount = 0;
        for (std::size_t i = 0; i < c.used.size(); ++i) {
            EXPECT_EQ(doc.BlockDefs[i].Used, c.used[i]) << i;
            usedCount += c.used[i];
        }
        EXPECT_EQ(doc.UsedBlockDefCount, usedCount);
        // Expansion stops at a repeated definition, so each cycle gives a small tree rather than
        // an endless one.
        EXPECT_LT(doc.BlockTreeCount(), 100);
        // A node is expanded only when no ancestor has its definition.
        for (const auto& n : doc.BlockTree) {
            if (n.Parent < 0) continue;
            const auto& p = doc.BlockTree[static_cast<std::size_t>(n.Parent)];
            for (auto a = p.Parent; a >= 0; a = doc.BlockTree[static_cast<std::size_t>(a)].Parent)
                EXPECT_NE(doc.BlockTree[static_cast<std::size_t>(a)].BlockDefIndex,
                          p.BlockDefIndex);
        }
    }
}

TEST_F(BlockTree, ExplosiveNestingStopsGrowing) {
    // Definition k inserts definition k + 1 twice: 2^21 paths. The tree is capped; every
    // definition is still used.
    std::vector<BlockDef> defs;
    // Definitions 0 to 19 each insert the next one twice; 20 inserts nothing.
    for (int k = 0; k < 21; ++k)
        defs.push_back(Def(k, "L" + std::to_string(k),
                           k < 20 ? std::vector<Item>{At(k + 1), At(k + 1)} : std::vector<Item>{}));
    TJwwData doc;
    Load(doc, {At(0)}, defs);
    // The node count is bounded by 1,000,000 but still passes 1000, and all 21 definitions count
    // as used whatever paths the bound cuts off.
    EXPECT_LE(doc.BlockTreeCount(), 1'000'000);
    EXPECT_GT(doc.BlockTreeCount(), 1000);
    EXPECT_EQ(doc.UsedBlockDefCount, 21);
}

} // namespace
} // namespace jwwtest
