#include "app/jobs/error_text.h"

#include <cerrno>

namespace qs::app {

using workbook::ErrorKind;

namespace {

constexpr std::string_view kGeneral = "処理中にエラーが発生しました。";
constexpr const char* kReasonChangedSinceRead =
    "読み込んだ後に他の人が図面を変更したため、書き込みませんでした。";
constexpr const char* kReasonUntrustedLink =
    "ほかのユーザーが作ったリンクで、ほかの人も書き込めるフォルダーにあるため、リンク先には"
    "書き込みませんでした。";
constexpr std::string_view kCannotOpenBook = "エクセルファイルを開けませんでした。";

// True for the system's error codes of a full disk (or a used-up disk quota).
bool IsDiskFull(int code) {
#ifdef EDQUOT // not every system has a disk quota error
    if (code == EDQUOT) return true;
#endif
    return code == ENOSPC;
}

} // namespace

std::string_view BookErrorReason(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Other:
        return {};
    case ErrorKind::NoApplication:
        return "この環境にはインストールされた表計算ソフトがありません。";
    case ErrorKind::ApplicationBusy:
        return "エクセルが応答しませんでした（エクセルの画面でセルを編集中の可能性があります）。"
               "エクセルでの操作を終えてから、もう一度実行して下さい。";
    case ErrorKind::ApplicationNotStarted:
        return "インストールされた Excel を起動できませんでした。";
    case ErrorKind::ApplicationGone:
        return "Excel が応答しなくなりました。";
    case ErrorKind::NoSuchFile:
        return "ファイルが見つかりません。";
    case ErrorKind::CannotOpenFile:
        return "ファイルを開けません。読み込みが許可されていない可能性があります。";
    case ErrorKind::CannotReadFile:
        return "ファイルを読み込めません。";
    case ErrorKind::CannotCreateFile:
        return "ファイルを作成出来ません。フォルダが無いか、書き込みが許可されていないか、同じ名前"
               "の"
               "フォルダがあります。";
    case ErrorKind::CannotWriteFile:
        return "ファイルに書き込めません。ディスクの空きが足りない可能性があります。";
    case ErrorKind::NotWorkbook:
        return "エクセルファイルではありません。";
    case ErrorKind::OldBinaryBook:
        return "この形式（Excel 4.0 以前のブック）は読み込めません。Excel 97-2003 ブック（.xls）か "
               ".xlsx で保存し直してください。";
    case ErrorKind::HtmlFile:
        return "表のない HTML ファイルです。ブックではありません。";
    case ErrorKind::DamagedBook:
        return "壊れているか、ブックではありません。";
    case ErrorKind::PasswordProtected:
        return "パスワードで保護されたブックです。保護を外して保存し直してください。";
    case ErrorKind::UnknownEncoding:
        return "この文字コードのファイルは読み込めません。UTF-8 か Shift-JIS で保存し直してくださ"
               "い。";
    case ErrorKind::BookTooLarge:
        return "エクセルファイルが大きすぎます。";
    case ErrorKind::NoSheet:
        return "エクセルワークシートが存在しません。";
    case ErrorKind::OutOfMemory:
        return "メモリが足りません。";
    case ErrorKind::FormulaResultNotStored:
        return "数式の結果がファイルに保存されていません（表計算ソフトで開いて保存し直してください"
               "）。";
    case ErrorKind::CoveredByMergedCell:
        return "メモのセルが上の行からの結合セルの中にあります（表示されているのは上の行のメモです"
               "）。"
               "図面はそのままにしました。";
    case ErrorKind::TooManyRows:
        return "シートに入る行数を超えています。";
    case ErrorKind::TooManyColumns:
        return "シートに入る列数を超えています。";
    case ErrorKind::CellTooLong:
        return "セルに入る文字数（32767文字）を超えています。";
    }
    return {};
}

std::string BookErrorText(const workbook::Error& error) {
    std::string text;
    using workbook::FileAction;
    if (error.action != FileAction::None && !error.path.empty())
        text =
            std::string(error.action == FileAction::Save ? kMsgCannotSaveBook : kCannotOpenBook) +
            "\n" + error.path + "\n";
    else
        text = std::string(kGeneral) + "\n";
    return text + ReasonText(error);
}

std::string ReasonText(const workbook::Error& error) {
    // A file that could not be made or written for want of space says so, rather than guessing.
    if ((error.kind == ErrorKind::CannotCreateFile || error.kind == ErrorKind::CannotWriteFile) &&
        IsDiskFull(error.code))
        return SystemReason(error.code);
    const std::string_view reason = BookErrorReason(error.kind);
    return reason.empty() ? "（" + error.detail + "）" : std::string(reason);
}

std::string WindowErrorText(const std::exception& e) {
    if (const auto* automation = dynamic_cast<const workbook::AutomationError*>(&e))
        return BookErrorText(automation->error());
    if (const auto* file = dynamic_cast<const workbook::BookFileError*>(&e))
        return BookErrorText(file->error());
    // A text that already is a message for the user (it does not begin with an ASCII character)
    // is shown as it is.
    const std::string_view what = e.what();
    if (!what.empty() && static_cast<unsigned char>(what.front()) >= 0x80) return std::string(what);
    return std::string(kGeneral) + "\n（" + std::string(what) + "）";
}

std::string SystemReason(int code) {
    switch (code) {
    case ENOENT:
    case ENOTDIR:
        return "ファイルが見つかりません。";
    case EACCES:
    case EPERM:
        return "読み取り専用か、アクセスが許可されていません。";
    case EROFS:
        return "読み取り専用の場所にあります。";
    case EBUSY:
    case ETXTBSY:
        return "ほかのプログラムが使用中です。";
    case ENOSPC:
#ifdef EDQUOT // not every system has a disk quota error
    case EDQUOT:
#endif
        return "ディスクの空き容量が足りません。";
    case EISDIR:
        return "図面ファイルではありません（フォルダです）。";
    case ENOMEM:
        return "メモリが足りません。";
    case ENAMETOOLONG:
        return "ファイル名が長すぎます。";
    case EFBIG:
        return "ファイルが大きすぎます。";
    default:
        return "ファイルの読み書きに失敗しました（エラー番号 " + std::to_string(code) + "）。";
    }
}

std::string BookReplaceReason(const platform::ReplaceError& error) {
    switch (error.step) {
    case platform::ReplaceStep::Link:
        return kReasonUntrustedLink;
    case platform::ReplaceStep::Changed:
        return "書き出しの間に他の人がエクセルファイルを変更したため、置き換えませんでした。";
    case platform::ReplaceStep::NotAFile:
        return {};
    default:
        return SystemReason(error.code);
    }
}

std::string DrawingRowFailure(std::string_view what, const jww::FileError& error,
                              std::int32_t version) {
    // A drawing another program saved is not this run's failure to read or write it.
    if (error.kind == jww::FileFailure::Changed) return kReasonChangedSinceRead;
    return std::string(what) + DrawingFailureReason(error, version);
}

std::string DrawingFailureReason(const jww::FileError& error, std::int32_t version) {
    // The drawing's old bytes are only in the copy beside it: the user must know where.
    if (!error.keptCopy.empty())
        return DrawingFailureReason({error.kind, error.code}, version) +
               "元の図面の内容は次のファイルに残っています：" + error.keptCopy;
    const int code = error.code;
    switch (error.kind) {
    case jww::FileFailure::System:
        return SystemReason(code);
    case jww::FileFailure::Damaged:
        return "図面ファイルではないか、壊れています。";
    case jww::FileFailure::OldVersion:
        return "古い形式（バージョン " + std::to_string(version) +
               "）の図面ファイルは読み込めません。";
    case jww::FileFailure::Unwritable:
        return "書き戻せないデータ（読み取れなかった図形など）を含むため、書き込みませんでした。";
    case jww::FileFailure::ImageLost:
        if (code != 0) {
            // The image could not be put into its file when the drawing was read (a full disk).
            std::string folder = jww::ImageFolder;
            if (!folder.empty()) folder.pop_back();
            return "埋め込み画像を一時フォルダに取り出せなかったため、画像を失わないよう書き込み"
                   "ませんでした。" +
                   SystemReason(code) + (folder.empty() ? "" : "（" + folder + "）");
        }
        return "埋め込み画像の一時ファイルが消えたか書き換えられたため、画像を失わないよう書き込み"
               "ませんでした。";
    case jww::FileFailure::Changed:
        return kReasonChangedSinceRead;
    case jww::FileFailure::UntrustedLink:
        return kReasonUntrustedLink;
    case jww::FileFailure::OutOfMemory:
        return "メモリが足りません。";
    case jww::FileFailure::None:
        break;
    }
    return "原因不明のエラーです。";
}

} // namespace qs::app
