// The memo walk over the header only, and the document's initial state.
#include "fixture.h"

#include "jww/header_layout.h"

namespace jwwtest {
namespace {

using qs::jww::TJwwData;

class MemoTest : public JwwTest {};

// The header and its body; the walk must stop at the end of the tail.
std::string MemoFixture(std::int32_t version, const std::string& memo) {
    Drawing d;
    d.header = CanonicalHeader(version);
    d.header.memo = memo;
    return version < 220 ? HeaderBytes(d.header, 220) + BodyBytes(d) : DrawingBytes(d);
}

// Offset where the walk ends: everything up to the end of the tail.
std::size_t WalkEnd(const std::string& memo, std::int32_t version) {
    const auto layout = qs::jww::LayoutForVersion(version);
    HeaderValues h = CanonicalHeader(version < 220 ? 220 : version);
    auto stored = [](const std::string& s) { return (s.size() < 255 ? 1 : 3) + s.size(); };
    std::size_t names = 0;
    for (const auto& l : h.layers)
        names += stored(l.name);
    for (const auto& g : h.groups)
        names += stored(g.name);
    const std::size_t memoSize = stored(memo);
    return 12 + memoSize + 8 + 16 * 148 + 56 + 28 + 72 + names + layout.blockC + 52 +
           layout.blockE + 168 + 160 + 128 + 164 + layout.tail;
}

TEST_F(MemoTest, ReadsTheMemoOfEveryVersion) {
    const std::string memo = "\x90\x7D\x96\xCA\r\n\x83\x81\x83\x82"; // 図面 / メモ, line break kept
    for (std::int32_t v : {219, 220, 223, 224, 225, 230, 300, 420, 600, 700}) {
        const std::string path = Put("v" + std::to_string(v) + ".jww", MemoFixture(v, memo));
        TJwwData doc;
        ASSERT_TRUE(doc.ReadMemo(path)) << v << ": " << doc.LastError();
        EXPECT_EQ(doc.Header.Version, v);
        EXPECT_EQ(doc.Header.Memo, memo) << v;
        EXPECT_TRUE(doc.Layers.empty()) << "only the version and the memo are kept";
    }
}

TEST_F(MemoTest, FailsForAFileCutAnywhereBeforeTheEndOfTheWalk) {
    for (std::int32_t v : {224, 600}) {
        const std::string memo = "upper\r\nlower";
        const std::string bytes = MemoFixture(v, memo);
        const std::size_t end = WalkEnd(memo, v);
        ASSERT_LT(end, bytes.size());
        TJwwData doc;
        for (std::size_t cut = 0; cut < end; ++cut) {
            const std::string path = Put("cut.jww", std::string_view(bytes).substr(0, cut));
            EXPECT_FALSE(doc.ReadMemo(path)) << "version " << v << " cut at " << cut;
        }
        // Right at the end of the walk (the body missing) the memo is there: version 224 has no
        // tail, so its walk ends after the tables.
        EXPECT_TRUE(doc.ReadMemo(Put("cut.jww", std::string_view(bytes).substr(0, end)))) << v;
        EXPECT_EQ(doc.Header.Memo, memo);
    }
}

TEST_F(MemoTest, EdgeCases) {
    TJwwData doc;
    EXPECT_FALSE(doc.ReadMemo(Path("missing.jww")));
    EXPECT_FALSE(doc.ReadMemo(Put("empty.jww", "")));

    // The signature is not compared.
    std::string other = MemoFixture(600, "memo");
    other.replace(0, 8, "NotAJww!");
    EXPECT_TRUE(doc.ReadMemo(Put("other.jww", other)));

    // An empty memo, and a long one in the 0xFF form.
    EXPECT_TRUE(doc.ReadMemo(Put("empty-memo.jww", MemoFixture(600, ""))));
    EXPECT_EQ(doc.Header.Memo, "");
    const std::string longMemo(300, 'm');
    EXPECT_TRUE(doc.ReadMemo(Put("long.jww", MemoFixture(600, longMemo))));
    EXPECT_EQ(doc.Header.Memo, longMemo);

    // A layer name announcing more bytes than the file holds.
    Drawing d;
    d.header = CanonicalHeader(600);
    const std::string bytes = HeaderBytes(d.header);
    const std::size_t firstName = 12 + 1 + d.header.memo.size() + 8 + 16 * 148 + 56 + 28 + 72;
    std::string lying = bytes.substr(0, firstName);
    lying += '\xFF';
    lying += "\xFF\xFF";
    EXPECT_FALSE(doc.ReadMemo(Put("lying.jww", lying)));

    // Nothing of a failed call remains.
    EXPECT_TRUE(doc.ReadMemo(Put("good.jww", MemoFixture(700, "good"))));
    EXPECT_EQ(doc.Header.Memo, "good");
    EXPECT_EQ(doc.Header.Version, 700);
}

TEST(Document, NewResetAndClearedDocumentsAreEqual) {
    const TJwwData fresh;
    EXPECT_EQ(fresh.Header.HdrB3, 1.0);
    EXPECT_EQ(fresh.Header.HdrD2, 1.0);
    EXPECT_EQ(fresh.Header.HdrD5, 1.0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(fresh.Header.HdrE1[k], 1.0);
        EXPECT_EQ(fresh.Header.HdrE4[k], -1);
    }
    TJwwData doc;
    doc.Header.Version = 700;
    doc.Header.Memo = "x";
    doc.Header.HdrE1[3] = 5;
    doc.Layers.resize(256);
    doc.Lines.resize(3);
    doc.BlockDefs.resize(2);
    doc.BlockDefs[1].Texts.resize(4);
    doc.UsedBlockDefCount = 1;
    // Every header field, through the bytes the header writer makes of it.
    auto headerBytes = [&](const TJwwData& d) {
        const std::string path = ::testing::TempDir() + "/header-" + std::to_string(::getpid());
        {
            qs::jww::OutputFile out(path);
            d.WriteHeader(out, 700);
            out.close();
        }
        return ReadAll(path);
    };
    auto same = [&](const TJwwData& d) {
        EXPECT_EQ(headerBytes(d), headerBytes(fresh));
        EXPECT_EQ(d.Header.Version, 0);
        EXPECT_EQ(d.Header.EntityCount, 0);
        EXPECT_TRUE(d.Layers.empty() && d.Lines.empty() && d.BlockDefs.empty() &&
                    d.OrderList.empty());
        EXPECT_TRUE(d.BlockTree.empty());
        EXPECT_EQ(d.UsedBlockDefCount, 0);
    };
    doc.Reset();
    same(doc);
    doc.BlockDefs.resize(2);
    doc.Clear();
    same(doc);
}

} // namespace
} // namespace jwwtest
