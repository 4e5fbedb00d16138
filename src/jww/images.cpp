#include "jww/images.h"

#include "jww/document.h"
#include "platform/platform.h"
#include "text/func.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <unordered_set>

namespace qs::jww {

std::string ImageFolder;

namespace {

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

// Copies n bytes from one file into out (when given) in pieces, and answers their digest;
// without out the bytes are passed over.
std::uint64_t CopyBytes(InputFile& from, std::uint64_t n, OutputFile* out) {
    unsigned char piece[kImagePiece];
    std::uint64_t digest = ImageDigest(nullptr, 0);
    while (n > 0) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kImagePiece));
        from.read(piece, k);
        if (out) {
            out->write(piece, k);
            digest = ImageDigest(piece, k, digest);
        }
        n -= k;
    }
    return digest;
}

// Makes a new file in the image folder under a name of its own (a counter of the process), so
// that two images whose stored names the system takes for one file never share it.
int NewImageFile(std::optional<OutputFile>& out, std::string& path) {
    static std::atomic<unsigned long long> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = ImageFolder + "image" + std::to_string(++counter);
        try {
            out.emplace(path, OutputFile::Mode::Exclusive);
            return 0;
        } catch (const IoError& e) {
            if (e.kind() != IoError::Kind::System || e.code() != EEXIST) {
                path.clear();
                return e.code();
            }
        }
    }
    path.clear();
    return EEXIST;
}

// Extracts one image into the image folder and keeps where it went and the digest of its bytes;
// the path stays empty when no file could be made. A failure of the image file is caught: the
// rest of the image is still passed over and the file is removed. A failure to read the drawing
// removes the file too and is passed on: the load fails.
void ExtractImage(InputFile& f, TBindImageType& image, std::uint32_t size) {
    std::string path;
    std::optional<OutputFile> out;
    int reason = 0;
    if (!ImageFolder.empty()) reason = NewImageFile(out, path);
    bool ok = out.has_value();
    std::uint64_t digest = ImageDigest(nullptr, 0);
    unsigned char piece[kImagePiece];
    try {
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t k =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, kImagePiece));
            f.read(piece, k);
            left -= k;
            if (!ok) continue;
            digest = ImageDigest(piece, k, digest);
            try {
                out->write(piece, k);
            } catch (const IoError& e) {
                ok = false;
                reason = e.code();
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
        } catch (const IoError& e) {
            ok = false;
            reason = e.code();
        }
    }
    if (!ok) {
        if (out) {
            out.reset();
            platform::RemoveFile(path);
        }
        image.ExtractFailed = true;
        image.ExtractErrno = reason;
        return;
    }
    image.TempPath = path;
    image.Digest = digest;
}

constexpr std::string_view kImageFolderPrefix = "quillstone-";

} // namespace

unsigned long ImageFolderOwner(std::string_view name) {
    if (!name.starts_with(kImageFolderPrefix)) return 0;
    name.remove_prefix(kImageFolderPrefix.size());
    unsigned long id = 0;
    std::size_t digits = 0;
    while (digits < name.size() && digits < 10 && name[digits] >= '0' && name[digits] <= '9')
        id = id * 10 + static_cast<unsigned long>(name[digits++] - '0');
    if (digits == 0 || digits >= name.size() || name[digits] != '-' ||
        name.size() - digits - 1 != 6)
        return 0;
    return id;
}

int MakeImageFolder(const std::string& folder) {
    std::string parent = folder;
    while (parent.size() > 1 && platform::IsSeparator(parent.back()))
        parent.pop_back();
    std::vector<std::string> names;
    platform::ListFolder(parent, names);
    for (const auto& name : names) {
        const unsigned long owner = ImageFolderOwner(name);
        if (owner == 0 || owner == platform::ProcessId() || platform::ProcessIsRunning(owner))
            continue;
        // Only a private folder of this user, never through a link: a folder of that name in a
        // temporary folder others may write could be anyone's, or be swapped for a link.
        platform::RemovePrivateFolder(parent, name);
    }
    std::string path;
    const int e = platform::MakePrivateFolder(
        parent, std::string(kImageFolderPrefix) + std::to_string(platform::ProcessId()) + "-",
        path);
    if (e != 0) return e;
    ImageFolder = path + platform::kSeparator;
    return 0;
}

void RemoveImageFolder() {
    if (ImageFolder.empty()) return;
    std::string parent = ImageFolder.substr(0, ImageFolder.size() - 1);
    std::size_t cut = parent.size();
    while (cut > 0 && !platform::IsSeparator(parent[cut - 1]))
        --cut;
    const std::string name = parent.substr(cut);
    parent.resize(cut);
    platform::RemovePrivateFolder(parent, name);
    ImageFolder.clear();
}

TBindImageList::~TBindImageList() {
    for (const auto& image : Items)
        if (image.Owned && !image.TempPath.empty())
            platform::RemoveFile(image.TempPath); // a failed deletion is left alone
}

std::uint64_t ImageDigest(const void* bytes, std::size_t n, std::uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i)
        seed = (seed ^ p[i]) * 0x100000001b3ull;
    return seed;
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

void ReadImageSection(InputFile& f, TBindImageList& list, bool extract) {
    auto& images = list.Items;
    const std::size_t first = images.size();
    try {
        const std::int32_t count = f.i32();
        // Names seen so far, in upper case: an image named like an earlier one (letter case
        // aside) can never be referenced, since a reference takes the first image that matches.
        std::unordered_set<std::string> seen;
        for (std::int32_t i = 0; i < count; ++i) {
            TBindImageType image;
            image.Name = TJwwData::ReadFilteredString(f);
            const std::uint32_t size = f.u32();
            image.Size = static_cast<std::int32_t>(size);
            if (size > f.remaining()) throw IoError::EndOfFile();
            const bool firstOfName = seen.insert(UpperAscii(image.Name)).second;
            // The bytes of a name that is not plain, and of a shadowed image, are passed over.
            const bool kept = size != 0 && IsPlainImageName(image.Name) && firstOfName;
            if (kept && extract) {
                ExtractImage(f, image, size);
            } else {
                CopyBytes(f, size, nullptr);
                image.ExtractFailed = kept;
            }
            images.push_back(std::move(image));
        }
    } catch (...) {
        for (std::size_t i = first; i < images.size(); ++i)
            if (images[i].Owned && !images[i].TempPath.empty())
                platform::RemoveFile(images[i].TempPath);
        images.resize(first);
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

void MarkReferences(const TEntityList& list, std::size_t itemCount, const ImageFinder& finder,
                    std::vector<bool>& inUse) {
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
        if (i != SIZE_MAX) inUse[i] = true;
    }
}

} // namespace

void WriteImageSection(OutputFile& f, const TJwwData& doc) {
    const auto& images = doc.BindImages();
    std::vector<bool> inUse(images.size(), false);
    const ImageFinder finder(images);
    MarkReferences(doc, static_cast<std::size_t>(std::max(doc.Header.EntityCount, 0)), finder,
                   inUse);
    for (const auto& def : doc.BlockDefs)
        MarkReferences(def, static_cast<std::size_t>(std::max(def.EntityCount, 0)), finder, inUse);

    // Every image the drawing refers to is written back from its own file, or the save fails:
    // an image is never dropped. An entry without bytes has no file and nothing to lose.
    std::int32_t count = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!inUse[i]) continue;
        const auto& image = images[i];
        if (image.ExtractFailed)
            throw ImageLostError(
                "image " + image.Name + " could not be kept when the drawing was read" +
                    (image.ExtractErrno != 0 ? ": " + platform::ErrorText(image.ExtractErrno)
                                             : std::string()),
                image.ExtractErrno);
        if (image.TempPath.empty()) {
            inUse[i] = false;
            continue;
        }
        ++count;
    }
    f.i32(count);
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!inUse[i]) continue;
        const auto& image = images[i];
        TJwwData::WriteString(f, image.Name);
        std::optional<InputFile> in;
        try {
            in.emplace(image.TempPath);
        } catch (const IoError& e) {
            throw ImageLostError("image " + image.Name + ": its file " + image.TempPath +
                                 " cannot be read: " + e.what());
        }
        if (in->size() > UINT32_MAX)
            throw IoError::Corrupt("image " + image.Name + " is larger than 4 GiB");
        const std::uint64_t size = in->size();
        if (size != static_cast<std::uint32_t>(image.Size))
            throw ImageLostError("image " + image.Name + ": its file " + image.TempPath +
                                 " no longer holds its bytes");
        f.u32(static_cast<std::uint32_t>(size));
        if (CopyBytes(*in, size, &f) != image.Digest)
            throw ImageLostError("image " + image.Name + ": its file " + image.TempPath +
                                 " no longer holds its bytes");
    }
}

} // namespace qs::jww
