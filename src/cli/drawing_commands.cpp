#include "cli/commands.h"
#include "cli/json.h"
#include "jww/document.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "platform/replace.h"
#include "text/codepage.h"

#include <cerrno>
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

// Reports a drawing that could not be read, and the copy of its content from before an
// interrupted save where one lies beside it. The version is given when the file held one (no
// drawing has version 0).
int Fail(const std::string& file, const std::string& error, bool json, std::int32_t version = 0) {
    std::cerr << "quillstone-cli: " << file << ": " << error << '\n';
    if (const platform::KeptCopy copy = platform::FindKeptCopy(file); !copy.path.empty()) {
        if (copy.inUse)
            std::cerr << "quillstone-cli: " << file << ": a save running now writes it ("
                      << copy.path << ")\n";
        else
            TellKeptCopy(file, copy.path);
    }
    if (json) {
        JsonObject o;
        o.Add("file", file).Add("ok", false);
        if (version != 0) o.Add("version", static_cast<std::int64_t>(version));
        std::cout << o.Add("error", error).str() << '\n';
    }
    return 1;
}

} // namespace

std::string ShellQuoted(const std::string& path) {
#ifdef _WIN32
    return path.find_first_of(" &()[]{}^=;!'+,`~%") == std::string::npos ? path
                                                                         : "\"" + path + "\"";
#else
    if (!path.empty() &&
        path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_./-+:,@%=") == std::string::npos)
        return path;
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
#endif
}

void TellKeptCopy(const std::string& drawing, const std::string& copy) {
    std::cerr << "quillstone-cli: " << drawing
              << ": the content it had before an interrupted save is kept in " << copy
              << "\nquillstone-cli: to put it back: quillstone-cli restore " << ShellQuoted(drawing)
              << '\n';
}

int RunMemo(const std::vector<std::string>& files, bool json) {
    jww::TJwwData doc;
    int status = 0;
    for (const auto& file : files) {
        if (const jww::FileResult read = doc.ReadMemo(file); !read) {
            status = Fail(file, read.error().detail, json, doc.Header.Version);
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
            status = Fail(file, loaded.error().detail, json, doc.Header.Version);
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
        return Fail(file, loaded.error().detail, false);
    // In place, the drawing replaced must still be the one read.
    const std::string& target = out.empty() ? file : out;
    if (const jww::FileResult saved =
            doc.SaveToFile(target, doc.Header.Version, out.empty() ? &read : nullptr);
        !saved) {
        // A whole drawing with a copy left beside it: the copy is the user's to remove or put back.
        if (saved.error().kind != jww::FileFailure::CopyLeft)
            return Fail(target, saved.error().detail, false);
        std::cerr << "quillstone-cli: " << target << ": " << saved.error().detail << '\n';
        if (saved.error().code != EBUSY)
            std::cerr << "quillstone-cli: remove the copy if the drawing is right, or put its "
                         "content back: quillstone-cli restore --force "
                      << ShellQuoted(target) << '\n';
        return 1;
    }
    return 0;
}

int RunRestore(const std::vector<std::string>& files, bool force) {
    int status = 0;
    for (const auto& file : files) {
        const platform::KeptCopy copy = platform::FindKeptCopy(file);
        const auto fail = [&](const std::string& why) {
            std::cerr << "quillstone-cli: " << file << ": " << why << '\n';
            status = 1;
        };
        if (copy.path.empty()) {
            fail("no copy of an earlier content lies beside it");
            continue;
        }
        if (copy.inUse) {
            fail("a save running now holds " + copy.path);
            continue;
        }
        if (!copy.cut && !force) {
            fail("the interrupted save had written it whole: " + copy.path +
                 " holds the content it had before that save. Remove the copy if the file is "
                 "right, or put that content back with restore --force");
            continue;
        }
        using platform::ReplaceStep;
        const platform::ReplaceError e = platform::PutBackKeptCopy(file);
        switch (e.step) {
        case ReplaceStep::None:
            break;
        case ReplaceStep::RemoveCopy:
            fail("put back, but the copy could not be removed: " + e.path + ": " +
                 platform::ErrorText(e.code));
            break;
        case ReplaceStep::WriteOver:
            fail("cannot put the content back: " + e.path + ": " + platform::ErrorText(e.code) +
                 "; the copy stays: " + copy.path);
            break;
        case ReplaceStep::CopyLeft:
            fail(e.code == EBUSY ? "a save running now holds " + copy.path
                                 : "cannot open " + copy.path + ": " + platform::ErrorText(e.code));
            break;
        default:
            fail("cannot write " + e.path + ": " + platform::ErrorText(e.code));
            break;
        }
    }
    return status;
}

} // namespace qs::cli
