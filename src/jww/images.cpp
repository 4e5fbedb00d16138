#include "jww/images.h"

#include "jww/binary_file.h"
#include "jww/document.h"
#include "text/func.h"

#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace qs::jww {

std::vector<TBindImageType> BindImages;
std::string TempFolder;

namespace {

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DeleteIfExists(const std::string& path) {
    if (FileExists(path)) ::unlink(path.c_str()); // a failed deletion is left alone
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
        if (b == '.') dot = p;
        else if (b == '\\' || b == '/' || b == ':') dot = std::string_view::npos;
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

} // namespace

std::int32_t BindImageCount() { return static_cast<std::int32_t>(BindImages.size()); }

void ClearBindImages() { BindImages.clear(); }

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
        if (HasGzExtension(image.Name)) DeleteIfExists(TempFolder + image.Name);
    }
}

void DeleteExpandedImages() {
    for (const auto& image : BindImages) {
        if (!IsPlainImageName(image.Name)) continue;
        std::string name = image.Name;
        if (HasGzExtension(name)) name.resize(name.size() - 3);
        if (IsPlainImageName(name)) DeleteIfExists(TempFolder + name);
    }
}

} // namespace qs::jww
