// Images embedded in drawings of version 700 on. Reading a drawing extracts each image into a
// temporary file of the same name in TempFolder; writing one copies the still-referenced images
// back from there; the clean-up deletes those files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::jww {

class InputFile;
class OutputFile;
class TJwwData;

struct TBindImageType {
    std::string Name;      // as stored; also the file name inside TempFolder
    std::int32_t Size = 0; // byte size as stored
    bool InUse = false;    // set while a drawing is written
    // The image has a plain name and bytes, but its temporary file could not be made: the
    // drawing cannot be written back without losing it.
    bool ExtractFailed = false;
    // The temporary file that the load of this drawing made for the image, empty when it made
    // none. Only such a file is ever written back: a file that merely carries the name (left by
    // another drawing or an earlier run) is not this drawing's image.
    std::string TempPath = {};
};

// The images of the last image section read, in stored order.
extern std::vector<TBindImageType> BindImages;
// Folder of the temporary image files, with a trailing separator.
extern std::string TempFolder;

std::int32_t BindImageCount();
void ClearBindImages();
// Deletes the ".gz" temporary files of the listed images.
void DeleteCompressedImages();
// Deletes the other temporary files of the listed images, and for a ".gz" image the file of the
// same name without ".gz".
void DeleteExpandedImages();

// True for a name that can be joined to TempFolder: not empty, not only dots, no "\" "/" or ":"
// outside two-byte characters.
bool IsPlainImageName(std::string_view name);
// The name referenced by a text ("^@BM%temp%NAME,..."), or empty when the text is no reference.
std::string ImageReferenceName(std::string_view text);

// Deletes the temporary files that the last image section read made, and empties the list. A
// load that fails calls it, so that nothing of a drawing that was not read stays behind.
void DiscardExtractedImages();

// Reads the image section at the current position and extracts the images. When it fails, the
// files it made are deleted and the list is empty.
void ReadImageSection(InputFile& f);
// Writes the image section for doc. Throws IoError when an image that the drawing refers to
// cannot be written whole.
void WriteImageSection(OutputFile& f, const TJwwData& doc);

} // namespace qs::jww
