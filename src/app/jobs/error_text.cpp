/*
 * Turns the errors of workbooks, drawings and file replacement into messages for the user, in
 * Japanese or English. A process-wide language, set by SetLanguage or picked from a locale's name,
 * decides which half of each Words pair Say returns. BookErrorText and WindowErrorText build a
 * header line and then a reason; ReasonText, SystemReason and DrawingFailureReason choose the
 * reason from an error kind or a system error code. Drawing and put-back messages add where a kept
 * copy of a file's old content lies, so the user can find it.
 */
#include "app/jobs/error_text.h"

#include <atomic>
#include <cerrno>

namespace qs::app {

using workbook::ErrorKind;

namespace {

// Held atomically, so one thread may change the language while another builds a message. It stays
// Japanese until SetLanguage is called.
std::atomic<Language> g_language{Language::Japanese};

constexpr Words kGeneral{"処理中にエラーが発生しました。", "An error occurred."};
constexpr Words kReasonChangedSinceRead{
    "読み込んだ後に他の人が図面を変更したため、書き込みませんでした。",
    "Not written: someone else changed the drawing after it was read."};
constexpr Words kReasonUntrustedLink{
    "ほかのユーザーが作ったリンクで、ほかの人も書き込めるフォルダーにあるため、リンク先には"
    "書き込みませんでした。",
    "Not written through the link: another user made it, in a folder others may write to."};
constexpr Words kCannotOpenBook{"エクセルファイルを開けませんでした。",
                                "The workbook could not be opened."};

// True for the system's error codes of a full disk (or a used-up disk quota).
bool IsDiskFull(int code) {
#ifdef EDQUOT // not every system has a disk quota error
    if (code == EDQUOT) return true;
#endif
    return code == ENOSPC;
}

// Words in brackets: full-width ones in Japanese, plain ones in English.
std::string InBrackets(std::string_view text) {
    // The brackets follow the current language, as the words inside them do.
    return Say("（", "(") + std::string(text) + Say("）", ")");
}

} // namespace

void SetLanguage(Language language) {
    g_language = language;
}

Language CurrentLanguage() {
    return g_language;
}

Language LanguageOfLocale(std::string_view locale) {
    std::string name;
    // Only ASCII upper-case letters are lowered, so "JA_JP" is read as "ja_jp".
    for (const char c : locale)
        name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // "ja", then the end or what follows a language's code in a locale's name; or the older
    // "japanese" of some systems.
    const bool japanese =
        name.starts_with("japanese") ||
        (name.starts_with("ja") &&
         (name.size() == 2 || std::string_view("_-.@").find(name[2]) != std::string_view::npos));
    return japanese ? Language::Japanese : Language::English;
}

std::string Say(const Words& words) {
    // The chosen text is copied into a new string, so the result stays valid after the Words it
    // came from is gone.
    return std::string(CurrentLanguage() == Language::Japanese ? words.japanese : words.english);
}

std::string Say(std::string_view japanese, std::string_view english) {
    return Say(Words{japanese, english});
}

std::string BookErrorReason(ErrorKind kind) {
    switch (kind) {
    // Other has no fixed wording: its empty result makes ReasonText show the error's own detail
    // instead.
    case ErrorKind::Other:
        return {};
    case ErrorKind::NoApplication:
        return Say("この環境にはインストールされた表計算ソフトがありません。",
                   "No spreadsheet application is installed here.");
    case ErrorKind::ApplicationBusy:
        return Say(
            "エクセルが応答しませんでした（エクセルの画面でセルを編集中の可能性があります）。"
            "エクセルでの操作を終えてから、もう一度実行して下さい。",
            "The spreadsheet application did not answer (a cell may be being edited in "
            "its window). Finish what you do there and run again.");
    case ErrorKind::ApplicationNotStarted:
        return Say("インストールされた Excel を起動できませんでした。",
                   "The installed Excel could not be started.");
    case ErrorKind::ApplicationGone:
        return Say("Excel が応答しなくなりました。", "Excel stopped answering.");
    case ErrorKind::NoSuchFile:
        return Say("ファイルが見つかりません。", "The file does not exist.");
    case ErrorKind::CannotOpenFile:
        return Say("ファイルを開けません。読み込みが許可されていない可能性があります。",
                   "The file cannot be opened; reading it may not be allowed.");
    case ErrorKind::CannotReadFile:
        return Say("ファイルを読み込めません。", "The file cannot be read.");
    case ErrorKind::CannotCreateFile:
        return Say("ファイルを作成出来ません。フォルダが無いか、書き込みが許可されていないか、同じ"
                   "名前のフォルダがあります。",
                   "The file cannot be created: its folder does not exist, writing there is not "
                   "allowed, or a folder has that name.");
    case ErrorKind::CannotWriteFile:
        return Say("ファイルに書き込めません。ディスクの空きが足りない可能性があります。",
                   "The file cannot be written; the disk may be full.");
    case ErrorKind::NotWorkbook:
        return Say("エクセルファイルではありません。", "The file is not a workbook.");
    case ErrorKind::OldBinaryBook:
        return Say("この形式（Excel 4.0 以前のブック）は読み込めません。Excel 97-2003 ブック"
                   "（.xls）か .xlsx で保存し直してください。",
                   "This format (a workbook of Excel 4.0 or older) cannot be read. Save it again "
                   "as an Excel 97-2003 workbook (.xls) or as .xlsx.");
    case ErrorKind::HtmlFile:
        return Say("表のない HTML ファイルです。ブックではありません。",
                   "This is an HTML file without a table, not a workbook.");
    case ErrorKind::DamagedBook:
        return Say("壊れているか、ブックではありません。",
                   "The file is damaged or not a workbook.");
    case ErrorKind::PasswordProtected:
        return Say("パスワードで保護されたブックです。保護を外して保存し直してください。",
                   "The workbook is protected by a password. Remove the protection and save it "
                   "again.");
    case ErrorKind::UnknownEncoding:
        return Say("この文字コードのファイルは読み込めません。UTF-8 か Shift-JIS で保存し直して"
                   "ください。",
                   "Text in this character encoding cannot be read. Save it again as UTF-8 or "
                   "Shift-JIS.");
    case ErrorKind::BookTooLarge:
        return Say("エクセルファイルが大きすぎます。", "The workbook is too large.");
    case ErrorKind::NoSheet:
        return Say(kMsgNoSheet);
    case ErrorKind::OutOfMemory:
        return Say("メモリが足りません。", "Out of memory.");
    case ErrorKind::FormulaResultNotStored:
        return Say("数式の結果がファイルに保存されていません（表計算ソフトで開いて保存し直して"
                   "ください）。",
                   "The result of the formula is not stored in the file (open it in a "
                   "spreadsheet application and save it again).");
    case ErrorKind::CoveredByMergedCell:
        return Say("メモのセルが上の行からの結合セルの中にあります（表示されているのは上の行のメモ"
                   "です）。図面はそのままにしました。",
                   "The memo cell lies inside a merged cell of a row above (what shows there is "
                   "that row's memo). The drawing was left as it is.");
    case ErrorKind::TooManyRows:
        return Say("シートに入る行数を超えています。", "More rows than a sheet holds.");
    case ErrorKind::TooManyColumns:
        return Say("シートに入る列数を超えています。", "More columns than a sheet holds.");
    case ErrorKind::CellTooLong:
        return Say("セルに入る文字数（32767文字）を超えています。",
                   "More characters than a cell holds (32767).");
    }
    // Reached only by a value outside the listed kinds; it gives empty, as Other does.
    return {};
}

std::string BookErrorText(const workbook::Error& error) {
    std::string text;
    using workbook::FileAction;
    // The line naming the action and the file appears only when both are known: a save gives the
    // cannot-save words, any other action the cannot-open words, each followed by the path on its
    // own line. Otherwise the general message leads.
    if (error.action != FileAction::None && !error.path.empty())
        text = Say(error.action == FileAction::Save ? kMsgCannotSaveBook : kCannotOpenBook) + "\n" +
               error.path + "\n";
    else
        text = Say(kGeneral) + "\n";
    return text + ReasonText(error);
}

std::string ReasonText(const workbook::Error& error) {
    // A file that could not be made or written for want of space says so, rather than guessing.
    if ((error.kind == ErrorKind::CannotCreateFile || error.kind == ErrorKind::CannotWriteFile) &&
        IsDiskFull(error.code))
        return SystemReason(error.code);
    const std::string reason = BookErrorReason(error.kind);
    // An empty reason falls back to the detail in brackets, e.g. "(bad header)" in English.
    return reason.empty() ? InBrackets(error.detail) : reason;
}

std::string WindowErrorText(const std::exception& e) {
    // Workbook errors carry a structured error, so they get the same text as a failed open or
    // save.
    if (const auto* automation = dynamic_cast<const workbook::AutomationError*>(&e))
        return BookErrorText(automation->error());
    if (const auto* file = dynamic_cast<const workbook::BookFileError*>(&e))
        return BookErrorText(file->error());
    // A text that already is a message for the user (it does not begin with an ASCII character)
    // is shown as it is.
    const std::string_view what = e.what();
    // A first byte of 0x80 or above starts a multi-byte UTF-8 character, here taken as a ready
    // Japanese message; ASCII text is put in brackets under the general message.
    if (!what.empty() && static_cast<unsigned char>(what.front()) >= 0x80) return std::string(what);
    return Say(kGeneral) + "\n" + InBrackets(what);
}

std::string SystemReason(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return Say("ファイルが見つかりません。", "The file does not exist.");
    case EACCES:
    case EPERM:
        return Say("読み取り専用か、アクセスが許可されていません。",
                   "The file is read-only or access is not allowed.");
    case EROFS:
        return Say("読み取り専用の場所にあります。", "The file is in a read-only place.");
    case EBUSY:
    case ETXTBSY:
        return Say("ほかのプログラムが使用中です。", "Another program is using the file.");
    // A full disk and a used-up quota read the same to the user.
    case ENOSPC:
#ifdef EDQUOT // not every system has a disk quota error
    case EDQUOT:
#endif
        return Say("ディスクの空き容量が足りません。", "The disk is full.");
    case EISDIR:
        return Say("図面ファイルではありません（フォルダです）。",
                   "This is a folder, not a drawing.");
    case ENOMEM:
        return Say("メモリが足りません。", "Out of memory.");
    case ENAMETOOLONG:
        return Say("ファイル名が長すぎます。", "The file name is too long.");
    case EFBIG:
        return Say("ファイルが大きすぎます。", "The file is too large.");
    default:
        // Any other code is shown by number, e.g. 5 gives "Reading or writing failed (error 5)."
        // in English.
        return Say("ファイルの読み書きに失敗しました（エラー番号 ",
                   "Reading or writing failed (error ") +
               std::to_string(code) + Say("）。", ").");
    }
}

std::string BookReplaceReason(const platform::ReplaceError& error) {
    switch (error.step) {
    case platform::ReplaceStep::Link:
        return Say(kReasonUntrustedLink);
    case platform::ReplaceStep::Changed:
        return Say("書き出しの間に他の人がエクセルファイルを変更したため、置き換えませんでした。",
                   "Not replaced: someone else changed the workbook while it was being written.");
    case platform::ReplaceStep::NotAFile:
        // This step has no wording, so the caller gets an empty reason.
        return {};
    default:
        // Any other step gives the system code's reason, through SystemReason.
        return SystemReason(error.code);
    }
}

std::string DrawingRowFailure(std::string_view what, const jww::FileError& error,
                              std::int32_t version) {
    // A drawing another program saved is not this run's failure to read or write it.
    if (error.kind == jww::FileFailure::Changed) return Say(kReasonChangedSinceRead);
    return std::string(what) + DrawingFailureReason(error, version);
}

std::string DrawingFailureReason(const jww::FileError& error, std::int32_t version) {
    // A copy left from an earlier save is reported by KeptCopyReason, with its own advice, before
    // the kept-copy note below is considered.
    if (error.kind == jww::FileFailure::CopyLeft) return KeptCopyReason(error.code, error.keptCopy);
    // The drawing's old bytes are only in the copy beside it: the user must know where.
    if (!error.keptCopy.empty())
        return DrawingFailureReason({error.kind, error.code}, version) +
               Say("元の図面の内容は次のファイルに残っています：",
                   " The drawing's old content is kept in this file: ") +
               error.keptCopy;
    const int code = error.code;
    switch (error.kind) {
    case jww::FileFailure::System:
        return SystemReason(code);
    case jww::FileFailure::Damaged:
        return Say("図面ファイルではないか、壊れています。",
                   "The file is not a drawing, or it is damaged.");
    case jww::FileFailure::OldVersion:
        return Say("古い形式（バージョン ", "A drawing of an old format (version ") +
               std::to_string(version) +
               Say("）の図面ファイルは読み込めません。", ") cannot be read.");
    case jww::FileFailure::Unwritable:
        return Say(
            "書き戻せないデータ（読み取れなかった図形など）を含むため、書き込みませんでした。",
            "Not written: the drawing holds what cannot be written back (objects that "
            "could not be read).");
    case jww::FileFailure::ImageLost:
        if (code != 0) {
            // The image could not be put into its file when the drawing was read (a full disk).
            std::string folder = jww::ImageFolder;
            // The folder's text loses its last character before it is shown in brackets; when it
            // is empty, no brackets are added.
            if (!folder.empty()) folder.pop_back();
            return Say("埋め込み画像を一時フォルダに取り出せなかったため、画像を失わないよう書き"
                       "込みませんでした。",
                       "Not written, so as not to lose an image: an embedded image could not be "
                       "put into the temporary folder. ") +
                   SystemReason(code) + (folder.empty() ? "" : Say("", " ") + InBrackets(folder));
        }
        return Say("埋め込み画像の一時ファイルが消えたか書き換えられたため、画像を失わないよう書き"
                   "込みませんでした。",
                   "Not written, so as not to lose an image: the temporary file of an embedded "
                   "image is gone or was changed.");
    case jww::FileFailure::Changed:
        return Say(kReasonChangedSinceRead);
    case jww::FileFailure::UntrustedLink:
        return Say(kReasonUntrustedLink);
    case jww::FileFailure::OutOfMemory:
        return Say("メモリが足りません。", "Out of memory.");
    case jww::FileFailure::CopyLeft:
    // CopyLeft was handled at the top and None names no failure, so both fall through to the
    // unknown-error text.
    case jww::FileFailure::None:
        break;
    }
    return Say("原因不明のエラーです。", "An unknown error.");
}

std::string KeptCopyReason(int code, const std::string& copy) {
    // EBUSY means another save is still writing the file: the user is told to wait, not to deal
    // with the copy.
    if (code == EBUSY)
        return Say("ほかの保存がこのファイルを書き込み中のため、書き込みませんでした。終わってから"
                   "、"
                   "もう一度実行して下さい。（元の内容のコピー：",
                   "Not written: another save is writing this file. Run again once it has ended "
                   "(the copy of its old content: ") +
               copy + Say("）", ")");
    return Say("中断された保存の前の内容のコピーが残っているため、書き込みませんでした。ファイルが"
               "正しければコピーを削除し、コピーの内容に戻すならコピーを戻してから、もう一度実行"
               "して下さい。コピー：",
               "Not written: the copy of the content it had before an interrupted save lies "
               "beside it. Remove the copy if the file is right, or put the copy's content back, "
               "and run again. The copy: ") +
           copy;
}

std::string KeptCopyNote(const platform::KeptCopy& copy) {
    // With no copy there is no note, so the caller can append the result unconditionally.
    if (copy.path.empty()) return {};
    if (copy.inUse)
        return Say("ほかの保存がこのファイルを書き込み中です。（元の内容のコピー：",
                   " Another save is writing this file (the copy of its old content: ") +
               copy.path + Say("）", ")");
    return Say("中断された保存の前の内容が次のファイルに残っています：",
               " The content it had before an interrupted save is kept in ") +
           copy.path;
}

std::string PutBackQuestion(const std::string& drawing, const std::string& copy) {
    // The question is built in Japanese only, whatever the current language: the drawing's path
    // and the copy's path each stand on their own line.
    return "図面ファイルを読み込めません。\n" + drawing +
           "\n中断された保存の前の内容が次のファイルに残っています。\n" + copy +
           "\nこの内容を図面ファイルに戻しますか？";
}

std::string PutBackFailureReason(const platform::ReplaceError& error) {
    using platform::ReplaceStep;
    switch (error.step) {
    case ReplaceStep::RemoveCopy:
        // The content was put back, so only the copy's removal failed. The system reason and the
        // copy's path follow.
        return Say("元の内容に戻しましたが、コピーを削除できませんでした。",
                   " Put back, but the copy could not be removed: ") +
               SystemReason(error.code) + InBrackets(error.path);
    case ReplaceStep::CopyLeft:
        // A copy still being written by another save gets the same wait-and-retry reason as a
        // write.
        if (error.code == EBUSY) return KeptCopyReason(EBUSY, error.path);
        return Say("元の内容に戻すコピーがありません。", " There is no copy to put back.");
    default:
        // When the failed put-back left the old content in a further file, its path follows so it
        // is not lost.
        return Say("元の内容に戻せませんでした。", " The old content could not be put back: ") +
               SystemReason(error.code) +
               (error.keptCopy.empty() ? ""
                                       : Say("元の内容は次のファイルに残っています：",
                                             " The old content is kept in ") +
                                             error.keptCopy);
    }
}

} // namespace qs::app
