/*
 * Implements the drawing commands memo, info, resave and restore, and the shell quoting and
 * kept-copy notices the other commands share. memo and info reuse one TJwwData for all their
 * files: memo reads only the header (ReadMemo) and info loads the whole drawing (LoadFromFile);
 * each file gives a tab-separated line or one JSON object per line. A failing file goes through
 * Fail, which reports it, sets the status to 1 and lets the loop go on with the next file. info
 * and resave hold a PrivateTempFolder for the drawings' images while they run. restore finds the
 * copy kept beside each file and turns each failed step of putting it back into a message.
 */
#include "app/jobs/error_text.h"
#include "cli/commands.h"
#include "cli/json.h"
#include "jww/document.h"
#include "jww/header_layout.h"
#include "jww/images.h"
#include "platform/platform.h"
#include "platform/replace.h"
#include "text/codepage.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace qs::cli {

namespace {

// Converts one memo line from CP932 to UTF-8 and turns every control byte (below 0x20, tab
// included) into a space, so a memo line can never add a field or a line to the tab-separated
// output.
std::string MemoLine(std::string_view line) {
    std::string out = Cp932ToUtf8(line);
    // The unsigned cast keeps bytes of 0x80 and above out of the test, so the bytes of multibyte
    // UTF-8 characters stay as they are.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
}

// The memo key holds the whole memo converted, its "\r\n" kept; memo_hex carries the stored bytes
// beside it.
void AddMemo(JsonObject& o, const jww::TJwwData& doc) {
    o.Add("version", static_cast<std::int64_t>(doc.Header.Version));
    o.Add("memo", Cp932ToUtf8(doc.Header.Memo));
    o.Add("memo_hex", HexBytes(doc.Header.Memo));
}

void PrintPlain(const std::string& file, const jww::TJwwData& doc) {
    const std::string& memo = doc.Header.Memo;
    // Only the first CRLF splits the memo. For "A\r\nB", br is 1, upper is "A" and lower starts at
    // index 3, giving "B". With no CRLF, substr(0, npos) makes the whole memo upper and lower
    // stays empty. A later CRLF stays in lower, and MemoLine turns it into two spaces.
    const auto br = memo.find("\r\n");
    const std::string upper = MemoLine(memo.substr(0, br));
    const std::string lower =
        br == std::string::npos ? std::string() : MemoLine(memo.substr(br + 2));
    std::cout << file << '\t' << doc.Header.Version << '\t' << upper << '\t' << lower << '\n';
}

// Reports a file that could not be read or written: on stderr in the words of the messages, in
// JSON by the error's own detail; and the copy of its content from before an interrupted save
// where one lies beside it. The version is given where the file begins as a drawing does (a file
// that is no drawing has none, whatever its bytes there; no drawing has version 0).
int Fail(const std::string& file, const jww::FileError& error, bool json,
         const jww::TJwwData* read = nullptr) {
    // With no document passed, the version is 0, and the JSON output then carries no version key.
    const std::int32_t version = read ? read->Header.Version : 0;
    std::cerr << "quillstone-cli: " << file << app::Say("：", ": ")
              << app::DrawingFailureReason(error, version) << '\n';
    // A CopyLeft failure skips the search for a kept copy. Any other failure tells about a copy
    // where one lies beside the file.
    if (error.kind != jww::FileFailure::CopyLeft) TellAnyKeptCopy(file);
    if (json) {
        JsonObject o;
        o.Add("file", file).Add("ok", false);
        // A version is added only when a document was passed, its version is nonzero, and its
        // signature with that version is recognised as the start of a drawing.
        if (read && version != 0 &&
            jww::CheckDrawingStart(read->Header.Signature, version) !=
                jww::DrawingStart::NotADrawing)
            o.Add("version", static_cast<std::int64_t>(version));
        // The JSON error is the error's own detail, not the localized reason written to stderr.
        std::cout << o.Add("error", error.detail).str() << '\n';
    }
    return 1;
}

} // namespace

// On Windows, a path containing any of the listed characters is wrapped in double quotes and
// otherwise returned as it is. Elsewhere, a non-empty path made only of the safe characters is
// returned unchanged and anything else is single-quoted.
std::string ShellQuoted(const std::string& path) {
#ifdef _WIN32
    return path.find_first_of(" &()[]{}^=;!'+,`~%") == std::string::npos ? path
                                                                         : "\"" + path + "\"";
#else
    // An empty path fails this test and comes out as ''.
    if (!path.empty() &&
        path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                               "_./-+:,@%=") == std::string::npos)
        return path;
    std::string out = "'";
    for (const char c : path) {
        // Each single quote closes the quoting, adds an escaped quote and reopens it. For example,
        // it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
#endif
}

// Writes two lines on stderr. The second gives the restore command with the drawing's path quoted,
// so the shell receives that path unchanged.
void TellKeptCopy(const std::string& drawing, const std::string& copy) {
    std::cerr << "quillstone-cli: " << drawing
              << app::Say("：中断された保存の前の内容が次のファイルに残っています：",
                          ": the content it had before an interrupted save is kept in ")
              << copy
              << "\nquillstone-cli: " << app::Say("元の内容に戻すには：", "to put it back: ")
              << "quillstone-cli restore " << ShellQuoted(drawing) << '\n';
}

// FindKeptCopy returns an empty path when no copy lies beside the file. A copy in use belongs to a
// save running now, so no restore command is suggested for it.
void TellAnyKeptCopy(const std::string& file) {
    const platform::KeptCopy copy = platform::FindKeptCopy(file);
    if (copy.path.empty()) return;
    if (copy.inUse)
        std::cerr << "quillstone-cli: " << file
                  << app::Say("：ほかの保存がこのファイルを書き込み中です（",
                              ": a save running now writes it (")
                  << copy.path << app::Say("）", ")") << '\n';
    else
        TellKeptCopy(file, copy.path);
}

// status becomes 1 at the first failing file and no later success resets it; every file is still
// tried.
int RunMemo(const std::vector<std::string>& files, bool json) {
    jww::TJwwData doc;
    int status = 0;
    for (const auto& file : files) {
        if (const jww::FileResult read = doc.ReadMemo(file); !read) {
            // Passing the document lets Fail report the version the header read found.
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
    // The temporary folder lives for the whole run and is removed when it goes out of scope.
    PrivateTempFolder temp;
    jww::TJwwData doc;
    int status = 0;
    for (const auto& file : files) {
        if (const jww::FileResult loaded = doc.LoadFromFile(file); !loaded) {
            status = Fail(file, loaded.error(), json, &doc);
            // Images that a failed load had already extracted are removed before the next file is
            // loaded.
            temp.Empty();
            continue;
        }
        if (json) {
            JsonObject o;
            o.Add("file", file).Add("ok", true);
            AddMemo(o, doc);
            o.Add("entity_count", static_cast<std::int64_t>(doc.Header.EntityCount));
            // The entity counts are built as a separate JsonObject and inserted as raw JSON, so
            // they nest as one object.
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
            // The images array is built by hand. A comma goes before every element except the
            // first, which is detected by size() > 1 because "[" alone is one character.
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
        // Clearing the document and the folder after each file makes the next load start empty.
        doc.Clear();
        temp.Empty();
    }
    return status;
}

int RunResave(const std::string& file, const std::string& out) {
    PrivateTempFolder temp;
    jww::TJwwData doc;
    platform::Status read;
    // read receives the file's status as it was loaded, for the in-place save below.
    if (const jww::FileResult loaded = doc.LoadFromFile(file, &read); !loaded)
        return Fail(file, loaded.error(), false, &doc);
    // In place, the drawing replaced must still be the one read.
    const std::string& target = out.empty() ? file : out;
    // The drawing is saved in the format version it was read with.
    if (const jww::FileResult saved =
            doc.SaveToFile(target, doc.Header.Version, out.empty() ? &read : nullptr);
        !saved) {
        // No document is passed, so this report carries no version.
        Fail(target, saved.error(), false);
        // A whole drawing with a copy left beside it: the copy is the user's to remove or put back.
        if (saved.error().kind == jww::FileFailure::CopyLeft && saved.error().code != EBUSY)
            std::cerr << "quillstone-cli: "
                      << app::Say("図面が正しければコピーを削除し、コピーの内容に戻すなら次のコマン"
                                  "ドを実行して下さい：",
                                  "remove the copy if the drawing is right, or put its content "
                                  "back: ")
                      << "quillstone-cli restore --force " << ShellQuoted(target) << '\n';
        return 1;
    }
    return 0;
}

// The checks run in order: no copy, a copy in use, then a file written whole without force. Only
// after all of them does PutBackKeptCopy run. Any refusal or failure sets the status to 1 and goes
// on with the next file.
int RunRestore(const std::vector<std::string>& files, bool force) {
    using app::Say;
    int status = 0;
    for (const auto& file : files) {
        const platform::KeptCopy copy = platform::FindKeptCopy(file);
        const auto fail = [&](const std::string& why) {
            std::cerr << "quillstone-cli: " << file << Say("：", ": ") << why << '\n';
            status = 1;
        };
        // The busy message is built once because it serves both the in-use copy and an EBUSY from
        // PutBackKeptCopy.
        const std::string busy =
            Say("ほかの保存が次のコピーを使用中です：", "a save running now holds ") + copy.path;
        if (copy.path.empty()) {
            fail(Say("元の内容のコピーが見つかりません。",
                     "no copy of an earlier content lies beside it"));
            continue;
        }
        if (copy.inUse) {
            fail(busy);
            continue;
        }
        // cut is false when the interrupted save had written the file whole, so the file is newer
        // than the copy. force overrides that refusal.
        if (!copy.cut && !force) {
            fail(
                Say("中断された保存はファイルを最後まで書き込んでいます。次のコピーはその保存の前の"
                    "内容です：",
                    "the interrupted save had written it whole: the copy holds the content it "
                    "had before that save: ") +
                copy.path +
                Say("。ファイルが正しければコピーを削除し、コピーの内容に戻すなら restore --force "
                    "を使って下さい。",
                    ". Remove the copy if the file is right, or put that content back with "
                    "restore --force"));
            continue;
        }
        using platform::ReplaceStep;
        const platform::ReplaceError e = platform::PutBackKeptCopy(file);
        switch (e.step) {
        // None means the content was put back and the copy removed; the status is left as it was.
        case ReplaceStep::None:
            break;
        // Here the content is already back and only the copy remains, yet the run still counts as
        // failed.
        case ReplaceStep::RemoveCopy:
            fail(Say("元の内容に戻しましたが、コピーを削除できませんでした：",
                     "put back, but the copy could not be removed: ") +
                 e.path + Say("：", ": ") + app::SystemReason(e.code));
            break;
        case ReplaceStep::WriteOver:
            fail(Say("元の内容に戻せませんでした：", "cannot put the content back: ") + e.path +
                 Say("：", ": ") + app::SystemReason(e.code) +
                 Say("コピーは残っています：", " The copy stays: ") + copy.path);
            break;
        case ReplaceStep::CopyLeft:
            // EBUSY at this step gives the same message as a copy found in use.
            fail(e.code == EBUSY ? busy
                                 : Say("コピーを開けませんでした：", "cannot open ") + copy.path +
                                       Say("：", ": ") + app::SystemReason(e.code));
            break;
        // Any other step is reported as a failure to write e.path.
        default:
            fail(Say("書き込めませんでした：", "cannot write ") + e.path + Say("：", ": ") +
                 app::SystemReason(e.code));
            break;
        }
    }
    return status;
}

} // namespace qs::cli
