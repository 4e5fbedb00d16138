// Images embedded in drawings of version 700 on. Reading a drawing copies each image into a file
// of this process's own image folder, named by a counter (never by the name the drawing stores,
// which is kept as data); writing the drawing copies the still-referenced images back from those
// files. The list of a drawing's images and the files belong to its document.
#pragma once

#include "jww/binary_file.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs::jww {

class TJwwData;

struct TBindImageType {
    std::string Name;      // as stored in the drawing
    std::int32_t Size = 0; // byte size as stored
    // The image has a plain name and bytes, but its file could not be made: the drawing cannot
    // be written back without losing it. ExtractErrno is the system's reason (a full disk), 0
    // when there is none.
    bool ExtractFailed = false;
    int ExtractErrno = 0;
    // The file that holds the image's bytes, empty when there is none.
    std::string TempPath = {};
    // Digest of the bytes put into TempPath: a file that no longer holds them is not this
    // drawing's image.
    std::uint64_t Digest = 0;
    // The document made the file and deletes it when it lets go of the list.
    bool Owned = true;
};

// The images of one drawing's image section, in stored order, with the files its load made.
// Copies of a document share one list; the files go with the last of them.
class TBindImageList {
public:
    TBindImageList() = default;
    ~TBindImageList();
    TBindImageList(const TBindImageList&) = delete;
    TBindImageList& operator=(const TBindImageList&) = delete;
    std::vector<TBindImageType> Items;
};

// A failure of the save that would lose an embedded image: its file is gone or no longer holds
// the image's bytes, or could not be made when the drawing was read (code is then the system's
// reason, 0 where there is none).
class ImageLostError : public IoError {
public:
    explicit ImageLostError(const std::string& what, int code = 0)
        : IoError(Kind::Corrupt, code, what) {}
};

// This process's folder for image files, with a trailing separator: a folder no other process
// uses, set by the program before the first drawing is read. Empty: images are read but not kept,
// and a drawing that refers to one cannot be written back.
extern std::string ImageFolder;

// Makes this process's image folder inside parent and sets ImageFolder: a new folder only this
// user can use, named "quillstone-" + the process id + "-" + random letters. Folders of that form
// whose process no longer runs (left by a run that was killed) are removed first, with their
// files, where each is a private folder of this user and not a link (platform::
// RemovePrivateFolder). Answers 0 or the system's error code.
int MakeImageFolder(const std::string& parent);
// Removes ImageFolder and the files in it, and empties ImageFolder.
void RemoveImageFolder();
// The process id in the name of an image folder, or 0 for a name of another form.
unsigned long ImageFolderOwner(std::string_view name);

// True for a name that may stand for a file: not empty, not only dots, no "\" "/" ":" or NUL
// outside two-byte characters. Other names are kept as data but never extracted.
bool IsPlainImageName(std::string_view name);
// The name referenced by a text ("^@BM%temp%NAME,..."), or empty when the text is no reference.
std::string ImageReferenceName(std::string_view text);
// The digest of a run of bytes, continued from seed (64-bit FNV-1a).
std::uint64_t ImageDigest(const void* bytes, std::size_t n,
                          std::uint64_t seed = 0xcbf29ce484222325ull);

// Reads the image section at the current position into list and extracts the images (with
// extract false they are read and passed over, and marked as not kept: a whole save of the
// drawing then fails rather than lose them). When it fails, the files it made are deleted.
void ReadImageSection(InputFile& f, TBindImageList& list, bool extract = true);
// Writes the image section for doc. Throws ImageLostError when an image that the drawing refers
// to has lost its file or bytes, IoError when it cannot be written whole.
void WriteImageSection(OutputFile& f, const TJwwData& doc);

} // namespace qs::jww
