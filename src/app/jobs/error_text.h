// The words the user reads for a failure, chosen by its kind in one table: the failures of the
// workbook files and the spreadsheet application (workbook::ErrorKind), of the system (its error
// code) and of the drawings (jww::FileFailure). The window and the command line show the same
// Japanese text.
//
// A new kind of failure gets its text here, next to the others.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "jww/document.h"
#include "workbook/error.h"

namespace qs::app {

// The headlines of the workbook operations' error boxes.
inline constexpr const char* kMsgCannotStart = "エクセルが開けませんでした。";
inline constexpr const char* kMsgCannotAddBook = "エクセルワークブックが追加出来ませんでした。";
inline constexpr const char* kMsgCannotAddSheet = "エクセルワークシートが追加出来ませんでした。";
inline constexpr const char* kMsgXlsxNeedsNewer =
    "このバージョンのエクセルでは XLSX形式は使用出来ません。";
inline constexpr const char* kMsgCannotOpenBook = "エクセルワークブックが開けませんでした。";
inline constexpr const char* kMsgNoSheet = "エクセルワークシートが存在しません。";
// The installed application, told once in a run where it matters.
inline constexpr const char* kMsgFellBackToEmbedded =
    "インストールされた Excel を起動できなかったため、内蔵の処理で読み書きしました";
inline constexpr const char* kMsgLeftRunning =
    "Excel に開いているブックがあるため、Excel は閉じずに残しました。";
inline constexpr const char* kMsgLeftRunningUnknown =
    "Excel に開いているブックを確かめられなかったため、Excel は閉じずに残しました。";
inline constexpr const char* kMsgMacroSheetsEmbedded =
    "Excel 4.0 マクロシートを含むブックのため、マクロが動かないよう内蔵の処理で読み込みました。";
inline constexpr const char* kMsgXlsNotNamedSo =
    "ファイルの中身（.xls 形式）と拡張子が合わないため、内蔵の処理で読み込みました。";
inline constexpr const char* kMsgXlsxNotNamedSo =
    "ファイルの中身（.xlsx 形式）と拡張子が合わないため、内蔵の処理で読み込みました。";
inline constexpr const char* kMsgNotExcelFormatEmbedded =
    "Excel のブック（.xls / .xlsx）の形式ではないため、内蔵の処理で読み込みました。";
inline constexpr const char* kMsgMacrosNotStoppedEmbedded =
    "インストールされた Excel でブックのマクロを止められないため、内蔵の処理で読み込みました。";
inline constexpr const char* kMsgMacrosNotStopped =
    "Excel でブックのマクロを止められないため、開きませんでした。";
// A new workbook written completely could not take the old one's place; the old one is kept.
// Shown as this headline, the workbook's path and the reason.
inline constexpr const char* kMsgCannotSaveBook = "エクセルファイルを保存出来ませんでした。";
inline constexpr const char* kMsgOldBookKept =
    "元のファイルを置き換えられませんでした。元のファイルはそのまま残っています。";
// The old workbook was being written over in place and its old bytes could not be put back: they
// are in the copy whose path follows.
inline constexpr const char* kMsgOldBookInCopy =
    "元のファイルを書き換えられませんでした。元のファイルの内容は次のファイルに残っています。";

// The reason a workbook operation failed, in Japanese; empty for ErrorKind::Other.
std::string_view BookErrorReason(workbook::ErrorKind kind);

// The reason of an error in Japanese, or its English detail in brackets for a kind without words
// of its own.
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

} // namespace qs::app
