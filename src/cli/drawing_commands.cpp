#include "app/jobs/error_text.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "jww/document.h"
#include "jww/header_layout.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "text/codepage.h"

#include <cstdio>
#include <iostream>

namespace qs::cli {

namespace {

std::string MemoLine(std::string_view line) {
    std::string out = Cp932ToUtf8(line);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

void AddMemo(JsonObject& o, const jww::TJwwData& doc) {
    o.Add("version", static_cast<std::int64_t>(doc.Header.Version));
    o.Add("memo", Cp932ToUtf8(doc.Header.Memo));
    o.Add("memo_hex", HexBytes(doc.Header.Memo));
}

void PrintPlain(const std::string& file, const jww::TJwwData& doc) {
    const std::string& memo = doc.Header.Memo;
    const auto br = memo.find("\r\n");
    const std::string upper = MemoLine(memo.substr(0, br));
    const std::string lower =
        br == std::string::npos ? std::string() : MemoLine(memo.substr(br + 2));
    std::cout << file << '\t' << doc.Header.Version << '\t' << upper << '\t' << lower << '\n';
}

// Reports a file that could not be read or written: on stderr in the words of the messages, in
// JSON by the error's own detail. The version is given where the file begins as a drawing does
// (a file that is no drawing has none, whatever its bytes there; no drawing has version 0).
int Fail(const std::string& file, const jww::FileError& error, bool json,
         const jww::TJwwData* read = nullptr) {
    const std::int32_t version = read ? read->Header.Version : 0;
    std::cerr << "quillstone-cli: " << file << app::Say("：", ": ")
              << app::DrawingFailureReason(error, version) << '\n';
    if (json) {
        JsonObject o;
        o.Add("file", file).Add("ok", false);
        if (read && version != 0 &&
            jww::CheckDrawingStart(read->Header.Signature, version) !=
                jww::DrawingStart::NotADrawing)
            o.Add("version", static_cast<std::int64_t>(version));
        std::cout << o.Add("error", error.detail).str() << '\n';
    }
    return 1;
}

} // namespace

int RunMemo(const std::vector<std::string>& files, bool json) {
    jww::TJwwData doc;
    int status = 0;
    for (const auto& file : files) {
        if (const jww::FileResult read = doc.ReadMemo(file); !read) {
            status = Fail(file, read.error(), json, &doc);
            continue;
        }
        if (json) {
            JsonObject o;
            o.Add("file", file).Add("ok", true);
            AddMemo(o, doc);
            std::cout << o.str() << '\n';
        } else {
            PrintPlain(file, doc);
        }
    }
    return status;
}

int RunInfo(const std::vector<std::string>& files, bool json) {
    PrivateTempFolder temp;
    jww::TJwwData doc;
    int status = 0;
    for (const auto& file : files) {
        if (const jww::FileResult loaded = doc.LoadFromFile(file); !loaded) {
            status = Fail(file, loaded.error(), json, &doc);
            temp.Empty();
            continue;
        }
        if (json) {
            JsonObject o;
            o.Add("file", file).Add("ok", true);
            AddMemo(o, doc);
            o.Add("entity_count", static_cast<std::int64_t>(doc.Header.EntityCount));
            o.AddRaw("entities", JsonObject()
                                     .Add("lines", doc.LineCount())
                                     .Add("arcs", doc.ArcCount())
                                     .Add("points", doc.PointCount())
                                     .Add("texts", doc.TextCount())
                                     .Add("dimensions", doc.DimensionCount())
                                     .Add("solids", doc.SolidCount())
                                     .Add("block_inserts", doc.BlockInsertCount())
                                     .str());
            o.Add("block_definitions", static_cast<std::int64_t>(doc.BlockDefs.size()));
            o.Add("used_block_definitions", static_cast<std::int64_t>(doc.UsedBlockDefCount));
            o.Add("block_tree_nodes", static_cast<std::int64_t>(doc.BlockTreeCount()));
            std::string images = "[";
            for (const auto& image : doc.BindImages()) {
                if (images.size() > 1) images += ',';
                images += JsonObject()
                              .Add("name", Cp932ToUtf8(image.Name))
                              .Add("size", static_cast<std::int64_t>(image.Size))
                              .str();
            }
            images += ']';
            o.AddRaw("images", images);
            std::cout << o.str() << '\n';
        } else {
            PrintPlain(file, doc);
            std::cout << "  entities " << doc.Header.EntityCount << " (lines " << doc.LineCount()
                      << ", arcs " << doc.ArcCount() << ", points " << doc.PointCount()
                      << ", texts " << doc.TextCount() << ", dimensions " << doc.DimensionCount()
                      << ", solids " << doc.SolidCount() << ", block inserts "
                      << doc.BlockInsertCount() << ")\n"
                      << "  block definitions " << doc.BlockDefs.size() << " (used "
                      << doc.UsedBlockDefCount << "), block tree nodes " << doc.BlockTreeCount()
                      << "\n"
                      << "  images " << doc.BindImages().size() << '\n';
            for (const auto& image : doc.BindImages())
                std::cout << "    " << Cp932ToUtf8(image.Name) << ' ' << image.Size << '\n';
        }
        doc.Clear();
        temp.Empty();
    }
    return status;
}

int RunResave(const std::string& file, const std::string& out) {
    PrivateTempFolder temp;
    jww::TJwwData doc;
    platform::Status read;
    if (const jww::FileResult loaded = doc.LoadFromFile(file, &read); !loaded)
        return Fail(file, loaded.error(), false, &doc);
    // In place, the drawing replaced must still be the one read.
    const std::string& target = out.empty() ? file : out;
    if (const jww::FileResult saved =
            doc.SaveToFile(target, doc.Header.Version, out.empty() ? &read : nullptr);
        !saved)
        return Fail(target, saved.error(), false);
    return 0;
}

} // namespace qs::cli
