// The words the user reads for a failure, chosen by its kind in one table: the failures of the
// workbook files and the spreadsheet application (workbook::ErrorKind), of the system (its error
// code) and of the drawings (jww::FileFailure). The window and the command line show the same
// text: Japanese in the window, and on the command line Japanese or English by the user's locale
// (each row holds both).
//
// A new kind of failure gets its text here, next to the others.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "jww/document.h"
#include "platform/replace.h"
#include "workbook/error.h"

namespace qs::app {

// The language of every message. The window speaks Japanese; the command line speaks Japanese
// where the user's locale is Japanese and English elsewhere. Set once, before any job runs;
// Japanese until then.
enum class Language { Japanese, English };
void SetLanguage(Language language);
Language CurrentLanguage();
// The language of a locale's name as the system gives it ("ja_JP.UTF-8", "ja-JP", "ja":
// Japanese; anything else, "C" and an empty name included: English).
Language LanguageOfLocale(std::string_view locale);

// One text in both languages.
struct Words {
    std::string_view japanese;
    std::string_view english;
};
// The text in the language of the messages.
std::string Say(const Words& words);
std::string Say(std::string_view japanese, std::string_view english);

// The headlines of the workbook operations' error boxes.
inline constexpr Words kMsgCannotStart{"エクセルが開けませんでした。",
                                       "The spreadsheet application could not be started."};
inline constexpr Words kMsgCannotAddBook{"エクセルワークブックが追加出来ませんでした。",
                                         "No workbook could be added."};
inline constexpr Words kMsgCannotAddSheet{"エクセルワークシートが追加出来ませんでした。",
                                          "No worksheet could be added."};
inline constexpr Words kMsgXlsxNeedsNewer{
    "このバージョンのエクセルでは XLSX形式は使用出来ません。",
    "This version of the spreadsheet application cannot open the XLSX format."};
inline constexpr Words kMsgCannotOpenBook{"エクセルワークブックが開けませんでした。",
                                          "The workbook could not be opened."};
inline constexpr Words kMsgNoSheet{"エクセルワークシートが存在しません。",
                                   "The workbook holds no worksheet."};
// The installed application, told once in a run where it matters.
inline constexpr Words kMsgFellBackToEmbedded{
    "インストールされた Excel を起動できなかったため、内蔵の処理で読み書きしました",
    "The installed Excel could not be started; the built-in functions read and wrote the "
    "workbook instead"};
inline constexpr Words kMsgLeftRunning{
    "Excel に開いているブックがあるため、Excel は閉じずに残しました。",
    "Excel holds other open workbooks, so it was left running."};
inline constexpr Words kMsgLeftRunningUnknown{
    "Excel に開いているブックを確かめられなかったため、Excel は閉じずに残しました。",
    "Whether Excel holds other open workbooks could not be checked, so it was left running."};
inline constexpr Words kMsgMacroSheetsEmbedded{
    "Excel 4.0 マクロシートを含むブックのため、マクロが動かないよう内蔵の処理で読み込みました。",
    "The workbook holds Excel 4.0 macro sheets; the built-in functions read it, so that no "
    "macro runs."};
inline constexpr Words kMsgXlsNotNamedSo{
    "ファイルの中身（.xls 形式）と拡張子が合わないため、内蔵の処理で読み込みました。",
    "The file's content (.xls format) does not match its extension; the built-in functions "
    "read it."};
inline constexpr Words kMsgXlsxNotNamedSo{
    "ファイルの中身（.xlsx 形式）と拡張子が合わないため、内蔵の処理で読み込みました。",
    "The file's content (.xlsx format) does not match its extension; the built-in functions "
    "read it."};
inline constexpr Words kMsgNotExcelFormatEmbedded{
    "Excel のブック（.xls / .xlsx）の形式ではないため、内蔵の処理で読み込みました。",
    "The file is not in an Excel workbook format (.xls / .xlsx); the built-in functions read it."};
inline constexpr Words kMsgMacrosNotStoppedEmbedded{
    "インストールされた Excel でブックのマクロを止められないため、内蔵の処理で読み込みました。",
    "The installed Excel could not be kept from running the workbook's macros; the built-in "
    "functions read it."};
inline constexpr Words kMsgMacrosNotStopped{
    "Excel でブックのマクロを止められないため、開きませんでした。",
    "Excel could not be kept from running the workbook's macros, so it was not opened."};
// A new workbook written completely could not take the old one's place; the old one is kept.
// Shown as this headline, the workbook's path and the reason.
inline constexpr Words kMsgCannotSaveBook{"エクセルファイルを保存出来ませんでした。",
                                          "The workbook could not be saved."};
inline constexpr Words kMsgOldBookKept{
    "元のファイルを置き換えられませんでした。元のファイルはそのまま残っています。",
    "The old file could not be replaced; it is kept as it was."};
// The old workbook was being written over in place and its old bytes could not be put back: they
// are in the copy whose path follows.
inline constexpr Words kMsgOldBookInCopy{
    "元のファイルを書き換えられませんでした。元のファイルの内容は次のファイルに残っています。",
    "The old file could not be written over; its old content is kept in this file:"};

// The reason a workbook operation failed; empty for ErrorKind::Other.
std::string BookErrorReason(workbook::ErrorKind kind);

// The reason of an error, or its English detail in brackets for a kind without words of its own.
std::string ReasonText(const workbook::Error& error);

// The whole message for an error that ended a workbook operation: for a file opened or saved, the
// headline of that action, the file's path on a line of its own and the reason; otherwise a
// general headline and the reason. A kind without words of its own shows its English detail in
// brackets.
std::string BookErrorText(const workbook::Error& error);

// The message for an exception that ended a job: the workbook errors by their kind, a text that
// already is a Japanese message as it is, any other by a general headline and its text in
// brackets.
std::string WindowErrorText(const std::exception& e);

// Why the system refused a file (its error code), in a few words.
std::string SystemReason(int code);

// Why a file operation of a drawing failed, by the error's kind and system code; version is the
// drawing's format version where it was read (for an old version).
std::string DrawingFailureReason(const jww::FileError& error, std::int32_t version);
// A row's words for a drawing that was not read or written: what failed ("読み込めませんでした。",
// "書き込めませんでした。") and why; a drawing that another program saved meanwhile is told as
// such, on its own.
std::string DrawingRowFailure(std::string_view what, const jww::FileError& error,
                              std::int32_t version);

// Why a new workbook did not take the old one's place (empty where the step says it all).
std::string BookReplaceReason(const platform::ReplaceError& error);

// A copy of a file's old content that a write over it in place kept beside it
// (platform::KeptCopy) and that an interrupted run left:
// why a save was refused while it lies there (code EEXIST), or while a save running now holds
// it (EBUSY), naming the copy;
std::string KeptCopyReason(int code, const std::string& copy);
// what a file that does not load is told of its copy, empty when there is none;
std::string KeptCopyNote(const platform::KeptCopy& copy);
// the question whether to put it back, for a drawing that does not load;
std::string PutBackQuestion(const std::string& drawing, const std::string& copy);
// why it could not be put back (platform::PutBackKeptCopy failed).
std::string PutBackFailureReason(const platform::ReplaceError& error);

} // namespace qs::app
