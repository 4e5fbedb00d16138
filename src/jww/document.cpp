#include "jww/document.h"

namespace qs::jww {

std::uint8_t DefaultLineType = 1;
std::uint16_t DefaultLineColor = 1;

void TJwwData::Reset() {
    Header = TEntJwwHeader{};
    LayerGroups.clear();
    Layers.clear();
    Colors.clear();
    LineTypes.clear();
    TableA.clear();
    TableB.clear();
    ColorsEx.clear();
    LineTypesEx.clear();
    TableC.clear();
    ClearEntities();
    BlockDefs.clear();
    BlockTree.clear();
    UsedBlockDefCount = 0;
    UnreadObjectCount = 0;
    TrailingBytes.clear();
    TrailingBytes.shrink_to_fit();
}

void TJwwData::Clear() {
    for (auto& def : BlockDefs)
        def.ClearEntities();
    Reset();
}

} // namespace qs::jww
