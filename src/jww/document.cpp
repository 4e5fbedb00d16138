/*
 * Holds the program-wide default pen style and colour, and the document's reset, clear and
 * image-adding steps. Clear empties each block definition's entities before Reset drops the
 * definitions. Images live in a shared list that is made only when the first image is added.
 */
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
    // clear keeps the capacity; shrink_to_fit also hands back the memory.
    TrailingBytes.shrink_to_fit();
    images_.reset();
}

const std::vector<TBindImageType>& TJwwData::BindImages() const {
    // Lets a reference be returned while no image list exists.
    static const std::vector<TBindImageType> none;
    return images_ ? images_->Items : none;
}

void TJwwData::AddImage(const std::string& name, const std::string& path) {
    InputFile in(path);
    std::string bytes(static_cast<std::size_t>(in.size()), '\0');
    in.read(bytes.data(), bytes.size());
    TBindImageType image;
    image.Name = name;
    image.Size = static_cast<std::int32_t>(bytes.size());
    image.TempPath = path;
    image.Digest = ImageDigest(bytes.data(), bytes.size());
    image.Owned = false;
    // Made on the first image, so a drawing without images holds no list.
    if (!images_) images_ = std::make_shared<TBindImageList>();
    images_->Items.push_back(std::move(image));
}

void TJwwData::Clear() {
    for (auto& def : BlockDefs)
        def.ClearEntities();
    Reset();
}

} // namespace qs::jww
