#include "jww/images.h"

#include "jww/binary_file.h"
#include "jww/document.h"
#include "platform/platform.h"
#include "text/func.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_set>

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

// Extracts one image into TempFolder and answers the path of the file made, or empty when none
// could be made. A file of that name already there (left by another drawing or an earlier run)
// is removed first and the new one created exclusively, so that neither its bytes nor a link in
// its place are ever used. A failure of the temporary file is caught: the rest of the image is
// still passed over and the file is removed. A failure to read the drawing removes the file too
// and is passed on: the load fails.
std::string ExtractImage(InputFile& f, const std::string& name, std::uint32_t size) {
    if (TempFolder.empty()) {
        CopyBytes(f, size, nullptr);
        return {};
    }
    const std::string path = TempPath(name);
    std::optional<OutputFile> out;
    try {
        platform::RemoveFile(path); // a file that is not there is what we want
        out.emplace(path, OutputFile::Mode::Exclusive);
    } catch (const IoError&) {
    }
    bool ok = out.has_value();
    unsigned char piece[kImagePiece];
    try {
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t k =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kImagePiece));
            f.read(piece, k);
            left -= k;
            if (!ok) continue;
            try {
                out->write(piece, k);
            } catch (const IoError&) {
                ok = false;
            }
        }
    } catch (...) {
        if (out) {
            out.reset();
            platform::RemoveFile(path);
        }
        throw;
    }
    if (ok) {
        try {
            out->close();
        } catch (const IoError&) {
            ok = false;
        }
    }
    if (!ok) {
        if (out) {
            out.reset();
            platform::RemoveFile(path);
        }
        return {};
    }
    return path;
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

void DiscardExtractedImages() {
    for (const auto& image : BindImages)
        if (!image.TempPath.empty()) platform::RemoveFile(image.TempPath);
    ClearBindImages();
}

void ReadImageSection(InputFile& f) {
    ClearBindImages();
    try {
        const std::int32_t count = f.i32();
        // Names seen so far, in upper case: an image named like an earlier one (letter case
        // aside) can never be referenced, since a reference takes the first image that matches;
        // extracting it would overwrite the earlier image's file.
        std::unordered_set<std::string> seen;
        for (std::int32_t i = 0; i < count; ++i) {
            TBindImageType image;
            image.Name = TJwwData::ReadFilteredString(f);
            const std::uint32_t size = f.u32();
            image.Size = static_cast<std::int32_t>(size);
            if (size > f.remaining()) throw IoError::EndOfFile();
            const bool first = seen.insert(UpperAscii(image.Name)).second;
            // A name that is not plain is never joined to the folder; its bytes, and those of a
            // shadowed image, are passed over.
            if (size != 0 && IsPlainImageName(image.Name) && first) {
                image.TempPath = ExtractImage(f, image.Name, size);
                image.ExtractFailed = image.TempPath.empty();
            } else {
                CopyBytes(f, size, nullptr);
            }
            BindImages.push_back(std::move(image));
        }
    } catch (...) {
        DiscardExtractedImages();
        throw;
    }
}

namespace {

// Finds, for a referenced name in upper case, the first image in list order whose upper-case
// name begins with it. The names are sorted once; the names with a given beginning form one run
// of the sorted order, and a tree of minima over that order gives the first image of a run.
class ImageFinder {
public:
    explicit ImageFinder(const std::vector<TBindImageType>& images) : n_(images.size()) {
        upper_.reserve(n_);
        for (const auto& image : images)
            upper_.push_back(UpperAscii(image.Name));
        order_.resize(n_);
        for (std::size_t i = 0; i < n_; ++i)
            order_[i] = i;
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t a, std::size_t b) { return upper_[a] < upper_[b]; });
        minima_.assign(2 * n_, SIZE_MAX);
        for (std::size_t i = 0; i < n_; ++i)
            minima_[n_ + i] = order_[i];
        for (std::size_t i = n_; i-- > 1;)
            minima_[i] = std::min(minima_[2 * i], minima_[2 * i + 1]);
    }

    // Index of the image, or SIZE_MAX when no name begins with upperRef.
    std::size_t First(const std::string& upperRef) const {
        const auto from = std::lower_bound(
            order_.begin(), order_.end(), upperRef,
            [&](std::size_t i, const std::string& ref) { return upper_[i] < ref; });
        const auto to = std::partition_point(
            from, order_.end(), [&](std::size_t i) { return upper_[i].starts_with(upperRef); });
        std::size_t best = SIZE_MAX;
        for (std::size_t l = n_ + static_cast<std::size_t>(from - order_.begin()),
                         r = n_ + static_cast<std::size_t>(to - order_.begin());
             l < r; l /= 2, r /= 2) {
            if (l & 1) best = std::min(best, minima_[l++]);
            if (r & 1) best = std::min(best, minima_[--r]);
        }
        return best;
    }

private:
    std::size_t n_;
    std::vector<std::string> upper_;
    std::vector<std::size_t> order_;
    std::vector<std::size_t> minima_;
};

void MarkReferences(const TEntityList& list, std::size_t itemCount, const ImageFinder& finder) {
    const std::size_t n = std::min(itemCount, list.OrderList.size());
    for (std::size_t k = 0; k < n; ++k) {
        const auto& item = list.OrderList[k];
        if (item.Kind != jkText || item.Index < 0 ||
            static_cast<std::size_t>(item.Index) >= list.Texts.size())
            continue;
        const std::string name =
            ImageReferenceName(list.Texts[static_cast<std::size_t>(item.Index)].Text);
        if (name.empty()) continue;
        const std::size_t i = finder.First(UpperAscii(name));
        if (i != SIZE_MAX) BindImages[i].InUse = true;
    }
}

} // namespace

void WriteImageSection(OutputFile& f, const TJwwData& doc) {
    for (auto& image : BindImages)
        image.InUse = false;
    const ImageFinder finder(BindImages);
    MarkReferences(doc, static_cast<std::size_t>(std::max(doc.Header.EntityCount, 0)), finder);
    for (const auto& def : doc.BlockDefs)
        MarkReferences(def, static_cast<std::size_t>(std::max(def.EntityCount, 0)), finder);

    // Only the files that the load of this drawing made are written back.
    std::int32_t count = 0;
    for (auto& image : BindImages) {
        if (!image.InUse) continue;
        if (image.ExtractFailed)
            throw IoError::Corrupt("image " + image.Name +
                                   " could not be kept when the drawing was read");
        image.InUse = !image.TempPath.empty() && FileExists(image.TempPath);
        if (image.InUse) ++count;
    }
    f.i32(count);
    for (const auto& image : BindImages) {
        if (!image.InUse) continue;
        TJwwData::WriteString(f, image.Name);
        InputFile in(image.TempPath);
        if (in.size() > UINT32_MAX)
            throw IoError::Corrupt("image " + image.Name + " is larger than 4 GiB");
        f.u32(static_cast<std::uint32_t>(in.size()));
        CopyBytes(in, in.size(), &f);
    }
}

} // namespace qs::jww
