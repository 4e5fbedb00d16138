// The in-memory drawing: header, header-side tables, entity lists, block definitions and the
// block tree, with the file operations that fill it from a drawing and write it back.
#pragma once

#include "jww/binary_file.h"
#include "jww/file_error.h"
#include "jww/images.h"
#include "jww/jwwtype.h"
#include "platform/replace.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qs::jww {

struct TEntJwwHeader {
    std::string Signature; // at most 8 bytes
    std::int32_t Version = 0;
    std::string Memo; // upper line, then CR LF and the lower line when there is one
    std::int32_t PaperSize = 0;
    std::int32_t WriteLayerGroup = 0;
    std::int32_t HdrA1 = 0, HdrA2 = 0, HdrA3 = 0, HdrA4 = 0, HdrA5 = 0;
    std::int32_t HdrA7 = 0;
    double HdrB1 = 0.0, HdrB2 = 0.0, HdrB3 = 1.0;
    std::int32_t HdrB4 = 0, HdrB5 = 0;
    double HdrB6 = 1.0, HdrB7 = 1.0, HdrB8 = 1.0;
    double HdrB9 = 0.0, HdrB10 = 0.0;
    double HdrC1 = 0.0, HdrC2 = 0.0;
    std::int32_t HdrC3 = 0;
    double HdrC4 = 0.0, HdrC5 = 0.0, HdrC6 = 0.0;
    std::int32_t HdrD1 = 0;
    double HdrD2 = 1.0, HdrD3 = 0.0, HdrD4 = 0.0, HdrD5 = 1.0, HdrD6 = 0.0, HdrD7 = 0.0;
    // Entries 1..8 are held at indexes 0..7.
    std::array<double, 8> HdrE1{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    std::array<double, 8> HdrE2{};
    std::array<double, 8> HdrE3{};
    std::array<std::int32_t, 8> HdrE4{-1, -1, -1, -1, -1, -1, -1, -1};
    struct ExtraEntry {
        double A = 0.0, B = 0.0, C = 0.0;
        std::int32_t N = 0;
    };
    ExtraEntry HdrE9, HdrE10;
    std::array<double, 10> HdrF{}; // HdrF[1..10] at 0..9
    double HdrF11 = 0.0;
    std::array<std::int32_t, 10> HdrG{}; // tail words 1..10 at 0..9
    std::int32_t HdrG11Units = 0;        // tail word 11 modulo 10
    std::int32_t HdrG11Tens = 0;         // tail word 11 divided by 10
    std::int32_t EditTime = 0;
    std::int32_t HdrG13 = 0, HdrG14 = 0, HdrG15 = 0, HdrG16 = 0;
    std::array<double, 9> HdrH{}; // HdrH1..HdrH9 at 0..8
    std::int32_t HdrI1 = 0, HdrI2 = 0;
    double HdrK1 = 0.0, HdrK2 = 0.0, HdrK3 = 0.0;
    std::int32_t HdrK4 = 0, HdrK5 = 0;
    double HdrK6 = 0.0, HdrK7 = 0.0;
    std::int32_t HdrK8 = 0;
    std::array<double, 6> HdrK9to14{};
    std::int32_t EntityCount = 0;   // objects in the main list as stored
    std::int32_t BlockDefCount = 0; // block definitions as stored
};

struct TEntJwwLayerGroup {
    std::int32_t State = 0, WriteLayer = 0;
    double Scale = 0.0;
    std::int32_t Protect = 0;
    std::string Name;
};
struct TEntJwwLayer {
    std::int32_t State = 0, Protect = 0;
    std::string Name;
};
struct TEntJwwColor {
    std::int32_t Color = 0, Width = 0, PrintColor = 0, PrintWidth = 0;
    double PointRadius = 0.0;
};
struct TEntJwwColorExNo {
    std::int32_t Color = 0, Width = 0;
    std::string Name;
    std::int32_t PrintColor = 0, PrintWidth = 0;
    double PointRadius = 0.0;
};
struct TEntJwwLineType {
    std::uint32_t Pattern = 0;
    std::int32_t UnitDots = 0, Pitch = 0, PrintPitch = 0;
};
struct TEntJwwLineTypeExNo {
    std::uint32_t Pattern = 0;
    std::int32_t UnitDots = 0, Pitch = 0, PrintPitch = 0;
    std::string Name;
    std::int32_t Kind = 0;
    std::array<double, 10> Params{}; // Params[1..10] at 0..9
};
struct TEntJwwTableA {
    std::int32_t V1 = 0, V2 = 0, V3 = 0, V4 = 0, V5 = 0;
};
struct TEntJwwTableB {
    std::int32_t V1 = 0, V2 = 0, V3 = 0, V4 = 0;
};
struct TEntJwwTableC {
    double R1 = 0.0, R2 = 0.0, R3 = 0.0;
    std::int32_t N = 0;
};

// Fixed lengths of the header-side tables once a header has been read.
inline constexpr std::size_t kLayerGroupCount = 16, kLayerCount = 256, kColorCount = 10,
                             kLineTypeCount = 8, kTableACount = 5, kTableBCount = 4,
                             kColorExCount = 257, kLineTypeExCount = 33, kTableCCount = 10;

// A drawing written whole to a new file beside its target that is not yet on disk nor in the
// target's place: Finish flushes it and replaces the target. A target whose owner, group or
// attributes the new file cannot be given, or that has other names (hard links), is not replaced
// but written over in place, after a complete copy of it is on disk beside it. It touches nothing
// but its own file, so it may be finished on another thread while the document reads the next
// drawing. Dropped unfinished, it removes its file and leaves the target as it was.
class PendingSave {
public:
    PendingSave() = default;
    PendingSave(PendingSave&& other) noexcept;
    PendingSave& operator=(PendingSave&& other) noexcept;
    ~PendingSave();

    // Flushes the new file to disk and puts it in the target's place; on failure the target is
    // as it was. With later, the target's folder is put on disk by later (once for a run of
    // saves) rather than here.
    FileResult Finish(platform::FolderFlushes* later = nullptr);

private:
    friend class TJwwData;
    friend class DrawingFile;
    void Abandon() noexcept;

    // The new file beside the target, from its making to its place.
    platform::Replacement replacement_;
    // The writer of the new file, without the file once written. It stays until this pending
    // save is replaced, so that an import's next drawing reuses its buffer's memory: freed each
    // drawing, the heap gave its top back to the system and every next load faulted it in again
    // (a fifth more time for an import of many small drawings).
    std::unique_ptr<OutputFile> writer_;
};

class TJwwData;

// A drawing opened once for an import, which changes its memo and nothing else: the memo is read
// from the open file; the whole file is read once and the drawing loaded whole from those bytes
// (a drawing that does not load is not written); what is written back is those same bytes with
// only the memo replaced (the header's first string: every byte before and after it stays as it
// was read, also objects, images and data the reader passes over). The file is known by its
// identity, size and modification time from its opening on: a drawing that another program saved
// meanwhile (by putting another file in its place or by writing it) is left as it is.
class DrawingFile {
public:
    DrawingFile() = default;
    ~DrawingFile() { Close(); }
    DrawingFile(const DrawingFile&) = delete;
    DrawingFile& operator=(const DrawingFile&) = delete;

    // Opens the drawing at path for reading (others keep their access to it); only a regular
    // file opens.
    FileResult Open(const std::string& path);
    // The file as it was opened, identified.
    const platform::Status& Status() const { return status_; }
    // The header walk of TJwwData::ReadMemo into doc, from the open file.
    FileResult ReadMemo(TJwwData& doc);
    // Reads the whole file into memory and loads the drawing from those bytes into doc, which
    // then holds it for looking at only: its images are read and checked but get no files, so
    // a whole save of doc fails rather than lose them. Closes the file. A file that changed
    // while it was read fails (FileFailure::Changed).
    FileResult Load(TJwwData& doc);
    // After a Load: the bytes read, with the memo replaced, written to a new file beside the
    // drawing, which pending finishes (replacing the drawing, or writing over it in place where
    // the save must, always after checking that it is still the file read).
    FileResult StartMemoSave(std::string_view memo, PendingSave& pending);
    void Close();

private:
    std::string path_;
    platform::Handle file_ = platform::kNoHandle;
    platform::Status status_;
    bool named_ = false; // opened by its own name, not through a link
    std::string bytes_;  // kept from one drawing to the next, for its memory
    std::uint64_t memoBegin_ = 0, memoEnd_ = 0;
    bool loaded_ = false;
};

// Bounds of the block tree. Its node count multiplies with the nesting of inserts, so a small
// file can describe an immense tree; a load allows one node per few bytes of the file, within
// these limits. No sound drawing comes near them.
inline constexpr std::size_t kMaxBlockTreeNodes = 1'000'000;
inline constexpr std::size_t kMinBlockTreeNodes = 65'536;
inline constexpr std::uint64_t kFileBytesPerBlockTreeNode = 4;
// The node limit for a drawing file of the given size.
std::size_t BlockTreeNodeLimit(std::uint64_t fileSize);

class TJwwData : public TEntityList {
public:
    TJwwData() = default;
    virtual ~TJwwData() { Clear(); }
    TJwwData(const TJwwData&) = default;
    TJwwData& operator=(const TJwwData&) = default;

    TEntJwwHeader Header;
    std::vector<TEntJwwLayerGroup> LayerGroups;
    std::vector<TEntJwwLayer> Layers; // group * 16 + layer
    std::vector<TEntJwwColor> Colors;
    std::vector<TEntJwwLineType> LineTypes;
    std::vector<TEntJwwTableA> TableA;
    std::vector<TEntJwwTableB> TableB;
    std::vector<TEntJwwColorExNo> ColorsEx;
    std::vector<TEntJwwLineTypeExNo> LineTypesEx;
    std::vector<TEntJwwTableC> TableC;
    // The main list's arrays come from TEntityList; its stored length is Header.EntityCount.
    std::vector<TEntJwwBlockDef> BlockDefs;
    std::vector<TEntJwwBlockTree> BlockTree;
    std::int32_t UsedBlockDefCount = 0;
    // Objects of the body that the reader passed over: tags naming no entity class. A drawing
    // with any cannot be written back whole, so SaveToFile refuses it (an import, which writes
    // back the drawing's own bytes, keeps them: DrawingFile).
    std::int32_t UnreadObjectCount = 0;
    // Bytes that follow the body's last section, written back after it unchanged.
    std::string TrailingBytes;

    std::int32_t BlockTreeCount() const { return static_cast<std::int32_t>(BlockTree.size()); }

    // The images of the image section the last load read, in stored order (empty for a drawing
    // without one). Their files belong to this document (and its copies) and are deleted when it
    // is reset, cleared or destroyed.
    const std::vector<TBindImageType>& BindImages() const;
    std::int32_t BindImageCount() const { return static_cast<std::int32_t>(BindImages().size()); }
    // Adds an image whose bytes are the file at path, as if the last load had read it; the file
    // stays the caller's. Throws IoError when it cannot be read.
    void AddImage(const std::string& name, const std::string& path);

    // Puts every field back to its initial value and releases every table and array.
    void Reset();
    // Releases the block definitions' contents, then resets.
    void Clear();

    // Reads the version and the memo by walking the header only. Fails when the file cannot be
    // opened, is no drawing or one of a version the load refuses (the load's own test), or ends
    // before the end of the walk.
    FileResult ReadMemo(const std::string& path);
    // Reads the whole drawing; fails when it cannot be read whole, does not begin with the
    // drawings' signature or its version is below 220.
    // The block tree is built in either case. opened, when given, receives the status of the
    // file read, as it was opened (for a save over it: SaveToFile).
    FileResult LoadFromFile(const std::string& path, platform::Status* opened = nullptr);
    // The same from a drawing's bytes in memory. With extractImages false the images are read
    // but get no files: such a document cannot be saved whole (its images would be lost).
    FileResult LoadFromBytes(std::string_view bytes, bool extractImages = true);
    // Writes the whole drawing in the layout of version v. The target is replaced only once the
    // new drawing is completely on disk; on failure it is left as it was. loaded, when given, is
    // the status of the file the drawing was read from: a target that is no longer that file
    // (another program saved it since) is left as it is (FileFailure::Changed).
    FileResult SaveToFile(const std::string& path, std::int32_t v,
                          const platform::Status* loaded = nullptr);
    // The first step of SaveToFile: the whole drawing written to a new file beside the target,
    // which pending then finishes. On failure nothing is left behind.
    FileResult StartSave(const std::string& path, std::int32_t v, PendingSave& pending,
                         const platform::Status* loaded = nullptr);

    // Archive strings. A length is one byte; 0xFF and a 16-bit length; or 0xFF, 0xFFFF and a
    // 32-bit length (from 65,534 bytes on). 0xFF and 0xFFFE, a wide string, and the 32-bit
    // length 0xFFFFFFFF (a 64-bit one follows) are refused as damaged (IoError::Corrupt).
    static std::uint64_t ReadStringLength(InputFile& f);
    static std::string ReadString(InputFile& f);
    static std::string ReadFilteredString(InputFile& f);
    // The same into out, reusing its storage; after a failure out holds nothing of use.
    static void ReadFilteredString(InputFile& f, TJwwString& out);
    // Refuses (IoError) strings of 0xFFFFFFFF bytes and more.
    static void WriteString(OutputFile& f, std::string_view s);

    void ReadHeader(InputFile& f);
    void WriteHeader(OutputFile& f, std::int32_t v) const;
    void ReadEntities(InputFile& f, bool extractImages = true);
    void WriteEntities(OutputFile& f, std::int32_t v) const;

    // Builds the tree of placed inserts and the used marks. The tree stops growing at maxNodes
    // nodes (the marks do not depend on it); definitions that insert each other in a cycle too
    // long to follow raise IoError.
    void BuildBlockTree(std::size_t maxNodes = kMaxBlockTreeNodes);
    // The block number written in place of n: see block_tree.cpp.
    std::int32_t MapBlockNumber(std::int32_t n) const;

    // Where the memo is stored: its archive string from begin (the length's first byte) to end.
    struct MemoPlace {
        std::uint64_t begin = 0, end = 0;
    };
    // The memo walk of ReadMemo over a file open at its start; place, when given, receives where
    // the memo is stored.
    FileResult ReadMemo(InputFile& f, MemoPlace* place = nullptr);

private:
    // Success for the start of a drawing that the load reads; otherwise why not.
    static FileResult AcceptStart(std::string_view signature, std::int32_t version);
    FileResult Load(InputFile& f, bool extractImages);

    std::shared_ptr<TBindImageList> images_;
};

// Program-wide pen style and colour that replace attribute values the format does not allow.
extern std::uint8_t DefaultLineType;
extern std::uint16_t DefaultLineColor;

} // namespace qs::jww
