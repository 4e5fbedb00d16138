#include "jww/document.h"
#include "jww/header_layout.h"

namespace qs::jww {

bool TJwwData::ReadMemo(const std::string& path) {
    Reset();
    NoteFailure(FileFailure::None, {});
    try {
        // A small buffer: the walk needs only the header, never the body.
        InputFile f(path, 4096);
        f.skip(kSignatureSize);
        Header.Version = f.i32();
        Header.Memo = ReadString(f);
        const HeaderLayout layout = LayoutForVersion(Header.Version);
        f.skip(8);
        f.skip(16 * kLayerGroupBlockSize);
        f.skip(kReservedBlockSize + kBlockASize);
        f.skip(kBlockBSize);
        for (int i = 0; i < 256 + 16; ++i)
            ReadFilteredString(f);
        f.skip(layout.blockC + kBlockDSize);
        f.skip(layout.blockE);
        f.skip(kBlockFSize + kBlockGSize + kLineTypeBlockSize + kTablesABSize);
        f.skip(layout.tail);
        return true;
    } catch (const IoError& e) {
        NoteFailure(e, false);
        return false;
    }
}

} // namespace qs::jww
