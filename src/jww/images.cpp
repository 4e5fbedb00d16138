#include "jww/images.h"

#include "jww/binary_file.h"
#include "jww/document.h"
#include "platform/platform.h"
#include "text/func.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace qs::jww {

std::vector<TBindImageType> BindImages;
std::string TempFolder;

namespace {

bool FileExists(const std::string& path) {
    return platform::IsFile(path);
}

// Where the image of that name (as the drawing stores it) is kept.
std::string TempPath(const std::string& name) {
    return TempFolder + platform::FileNameFromDrawing(name);
}

void DeleteIfExists(const std::string& path) {
    if (FileExists(path)) platform::RemoveFile(path); // a failed deletion is left alone
}

// Position of the dot that starts the extension, or npos. Double-byte characters are walked
// whole; a separator or colon after the dot means there is no extension.
std::size_t ExtensionStart(std::string_view name) {
    std::size_t dot = std::string_view::npos;
    for (std::size_t p = 0; p < name.size();) {
        const auto b = static_cast<unsigned char>(name[p]);
        if (IsLeadByte(b)) {
            p += 2;
            continue;
        }
        if (b == '.')
            dot = p;
        else if (b == '\\' || b == '/' || b == ':')
            dot = std::string_view::npos;
        ++p;
    }
    return dot;
}

bool HasGzExtension(std::string_view name) {
    const std::size_t dot = ExtensionStart(name);
    if (dot == std::string_view::npos || name.size() - dot != 3) return false;
    return std::tolower(static_cast<unsigned char>(name[dot + 1])) == 'g' &&
           std::tolower(static_cast<unsigned char>(name[dot + 2])) == 'z';
}

// ASCII upper case that leaves the trail bytes of two-byte characters alone.
std::string UpperAscii(std::string_view s) {
    std::string out(s);
    for (std::size_t p = 0; p < out.size(); ++p) {
        const auto b = static_cast<unsigned char>(out[p]);
        if (IsLeadByte(b))
            ++p;
        else if (b >= 'a' && b <= 'z')
            out[p] = static_cast<char>(b - 'a' + 'A');
    }
    return out;
}

constexpr std::size_t kImagePiece = 2048;
constexpr std::string_view kImageMarker = "^@BM%temp%";

// Copies n bytes from one file into out (when given) in pieces; without out the bytes are passed
// over.
void CopyBytes(InputFile& from, std::uint64_t n, OutputFile* out) {
    unsigned char piece[kImagePiece];
    while (n > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kImagePiece));
        from.read(piece, k);
        if (out) out->write(piece, k);
        n -= k;
    }
}

// Extracts one image into TempFolder. A failure of the temporary file is caught: the rest of
// the image is still passed over, the file is removed and false returned. A failure to read the
// drawing is not caught: the load fails.
bool ExtractImage(InputFile& f, const std::string& name, std::uint32_t size) {
    if (TempFolder.empty()) {
        CopyBytes(f, size, nullptr);
        return false;
    }
    const std::string path = TempPath(name);
    std::optional<OutputFile> out;
    try {
        out.emplace(path);
    } catch (const IoError&) {
    }
    bool ok = out.has_value();
    unsigned char piece[kImagePiece];
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(left, kImagePiece));
        f.read(piece, k);
        left -= k;
        if (!ok) continue;
        try {
            out->write(piece, k);
        } catch (const IoError&) {
            ok = false;
        }
    }
    if (ok) {
        try {
            out->close();
        } catch (const IoError&) {
            ok = false;
        }
    }
    if (!ok) {
        out.reset();
        DeleteIfExists(path);
    }
    return ok;
}

} // namespace

std::int32_t BindImageCount() {
    return static_cast<std::int32_t>(BindImages.size());
}

void ClearBindImages() {
    BindImages.clear();
}

bool IsPlainImageName(std::string_view name) {
    if (name.empty()) return false;
    if (name.find_first_not_of('.') == std::string_view::npos) return false;
    for (std::size_t p = 0; p < name.size();) {
        const auto b = static_cast<unsigned char>(name[p]);
        if (IsLeadByte(b)) {
            p += 2;
            continue;
        }
        if (b == '\\' || b == '/' || b == ':' || b == 0) return false;
        ++p;
    }
    return true;
}

void DeleteCompressedImages() {
    for (const auto& image : BindImages) {
        if (!IsPlainImageName(image.Name)) continue;
        if (HasGzExtension(image.Name)) DeleteIfExists(TempPath(image.Name));
    }
}

void DeleteExpandedImages() {
    for (const auto& image : BindImages) {
        if (!IsPlainImageName(image.Name)) continue;
        std::string name = image.Name;
        if (HasGzExtension(name)) name.resize(name.size() - 3);
        if (IsPlainImageName(name)) DeleteIfExists(TempPath(name));
    }
}

std::string ImageReferenceName(std::string_view text) {
    if (text.size() < kImageMarker.size() + 1 ||
        text.substr(0, kImageMarker.size()) != kImageMarker)
        return {};
    for (std::size_t p = kImageMarker.size(); p < text.size(); ++p) {
        const auto b = static_cast<unsigned char>(text[p]);
        if (IsLeadByte(b))
            ++p;
        else if (b == ',')
            return std::string(text.substr(kImageMarker.size(), p - kImageMarker.size()));
    }
    return {};
}

void ReadImageSection(InputFile& f) {
    ClearBindImages();
    const std::int32_t count = f.i32();
    for (std::int32_t i = 0; i < count; ++i) {
        TBindImageType image;
        image.Name = TJwwData::ReadFilteredString(f);
        const std::uint32_t size = f.u32();
        image.Size = static_cast<std::int32_t>(size);
        if (size > f.remaining()) throw IoError::EndOfFile();
        // A name that is not plain is never joined to the folder, and an image named like an
        // earlier one (letter case aside) can never be referenced, since a reference takes the
        // first image that matches; extracting it would overwrite the earlier image's file.
        // Their bytes are passed over.
        const std::string upper = UpperAscii(image.Name);
        const bool shadowed =
            std::any_of(BindImages.begin(), BindImages.end(),
                        [&](const auto& earlier) { return UpperAscii(earlier.Name) == upper; });
        if (size != 0 && IsPlainImageName(image.Name) && !shadowed)
            image.ExtractFailed = !ExtractImage(f, image.Name, size);
        else
            CopyBytes(f, size, nullptr);
        BindImages.push_back(std::move(image));
    }
}

namespace {

void MarkReferences(const TEntityList& list, std::size_t itemCount,
                    const std::vector<std::string>& upperNames) {
    const std::size_t n = std::min(itemCount, list.OrderList.size());
    for (std::size_t k = 0; k < n; ++k) {
        const auto& item = list.OrderList[k];
        if (item.Kind != jkText || item.Index < 0 ||
            static_cast<std::size_t>(item.Index) >= list.Texts.size())
            continue;
        const std::string name =
            ImageReferenceName(list.Texts[static_cast<std::size_t>(item.Index)].Text);
        if (name.empty()) continue;
        const std::string upper = UpperAscii(name);
        for (std::size_t i = 0; i < upperNames.size(); ++i) {
            if (upperNames[i].starts_with(upper)) {
                BindImages[i].InUse = true;
                break;
            }
        }
    }
}

} // namespace

void WriteImageSection(OutputFile& f, const TJwwData& doc) {
    std::vector<std::string> upperNames;
    upperNames.reserve(BindImages.size());
    for (auto& image : BindImages) {
        image.InUse = false;
        upperNames.push_back(UpperAscii(image.Name));
    }
    MarkReferences(doc, static_cast<std::size_t>(std::max(doc.Header.EntityCount, 0)), upperNames);
    for (const auto& def : doc.BlockDefs)
        MarkReferences(def, static_cast<std::size_t>(std::max(def.EntityCount, 0)), upperNames);

    std::int32_t count = 0;
    for (auto& image : BindImages) {
        if (!image.InUse) continue;
        if (image.ExtractFailed)
            throw IoError::Corrupt("image " + image.Name +
                                   " could not be kept when the drawing was read");
        image.InUse = IsPlainImageName(image.Name) && !TempFolder.empty() &&
                      FileExists(TempPath(image.Name));
        if (image.InUse) ++count;
    }
    f.i32(count);
    for (const auto& image : BindImages) {
        if (!image.InUse) continue;
        TJwwData::WriteString(f, image.Name);
        InputFile in(TempPath(image.Name));
        if (in.size() > UINT32_MAX)
            throw IoError::Corrupt("image " + image.Name + " is larger than 4 GiB");
        f.u32(static_cast<std::uint32_t>(in.size()));
        CopyBytes(in, in.size(), &f);
    }
}

} // namespace qs::jww
