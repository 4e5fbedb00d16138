#include "jww/document.h"
#include "jww/header_layout.h"

#include <new>
#include <stdexcept>

namespace qs::jww {

bool TJwwData::ReadMemo(const std::string& path) {
    Reset();
    lastError_.clear();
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
        lastError_ = e.what();
    } catch (const std::bad_alloc&) {
        lastError_ = kOutOfMemory;
    } catch (const std::length_error&) {
        lastError_ = kOutOfMemory;
    }
    return false;
}

} // namespace qs::jww
