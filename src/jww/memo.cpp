#include "jww/document.h"
#include "jww/header_layout.h"

namespace qs::jww {

namespace {

constexpr std::size_t kMemoWalkBuffer = 8192;

void SkipString(InputFile& f) {
    const std::uint8_t b = f.u8();
    f.skip(b != 0xFF ? b : f.u16());
}

} // namespace

bool TJwwData::ReadMemo(const std::string& path) {
    Reset();
    NoteFailure(FileFailure::None, {});
    bool ok = false;
    Attempt(false, [&] {
        // The walk needs only the header, never the body: one buffer the size of a usual header,
        // filled by one read.
        InputFile f(path, kMemoWalkBuffer, InputFile::Extent::Discover);
        char signature[kSignatureSize];
        f.read(signature, sizeof signature);
        Header.Version = f.i32();
        // What the full load would refuse has no memo either.
        if (!AcceptStart(std::string_view(signature, sizeof signature), Header.Version)) return;
        Header.Memo = ReadString(f);
        const HeaderLayout layout = LayoutForVersion(Header.Version);
        f.skip(8);
        f.skip(16 * kLayerGroupBlockSize);
        f.skip(kReservedBlockSize + kBlockASize);
        f.skip(kBlockBSize);
        for (int i = 0; i < 256 + 16; ++i) // names, passed over as stored
            SkipString(f);
        f.skip(layout.blockC + kBlockDSize);
        f.skip(layout.blockE);
        f.skip(kBlockFSize + kBlockGSize + kLineTypeBlockSize + kTablesABSize);
        f.skip(layout.tail);
        ok = true;
    });
    return ok;
}

} // namespace qs::jww
