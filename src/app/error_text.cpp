/*
 * Turns the short English error texts of the lower layers into the Japanese messages the window
 * shows. WindowErrorText first passes back unchanged any text that begins with a non-ASCII byte.
 * It then tries the "cannot save/open "FILE": REASON" shape, then a bare known reason, then two
 * specific texts, and otherwise puts the original text in parentheses after a general message.
 * Reason turns a known English reason into Japanese: exact matches are tried first, then prefixes.
 */
#include "app/error_text.h"
#include "app/workbook_access.h"

#include <array>
#include <utility>

namespace qs::app {

namespace {

constexpr std::string_view kGeneral = "処理中にエラーが発生しました。";

// substr clamps to the text, so a start longer than the text compares a shorter piece and gives
// false.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// The reason after "cannot save/open "FILE": ", in Japanese; empty when it is not one we know.
std::string_view Reason(std::string_view reason) {
    // Texts that must match whole come first; the rest match at the beginning of the reason.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> whole{{
        {"cannot create the file",
         "ファイルを作成出来ません。フォルダが無いか、書き込みが許可されていないか、同じ名前の"
         "フォルダがあります。"},
        {"cannot write the file",
         "ファイルに書き込めません。ディスクの空きが足りない可能性があります。"},
        {"cannot open the file",
         "ファイルを開けません。読み込みが許可されていない可能性があります。"},
        {"cannot read the file", "ファイルを読み込めません。"},
        {"no such file", "ファイルが見つかりません。"},
    }};
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> prefixes{{
        {"the workbook has no sheet", "エクセルワークシートが存在しません。"},
        {"the file is not a workbook", "エクセルファイルではありません。"},
        {"not a workbook", "エクセルファイルではありません。"},
        {"not a BIFF8 workbook", "この形式のエクセルファイルは読み込めません。"},
        {"damaged workbook", "エクセルファイルが壊れています。"},
        {"the part ", "エクセルファイルが壊れています。"},
        {"workbook too large", "エクセルファイルが大きすぎます。"},
        {"a cell text is longer", "セルに入る文字数を超えています。"},
        {"sheet \"", "シートに入る行数を超えています。"},
    }};
    // Within each table the first match wins; an unknown reason gives an empty view, which callers
    // test for.
    for (const auto& [english, japanese] : whole)
        if (reason == english) return japanese;
    for (const auto& [english, japanese] : prefixes)
        if (StartsWith(reason, english)) return japanese;
    return {};
}

// "cannot save "FILE": REASON" -> FILE and REASON. False for other texts.
bool SplitFileError(std::string_view what, std::string_view verb, std::string& file,
                    std::string_view& reason) {
    // For `cannot save "a.xls": no such file` the file is a.xls and the reason is "no such file".
    // rfind splits at the last `": `, so a file name holding that sequence stays whole.
    const std::string start = "cannot " + std::string(verb) + " \"";
    if (!StartsWith(what, start)) return false;
    const auto end = what.rfind("\": ");
    // For `cannot save ": x` the `": ` found overlaps the opening quote (end 12 < 13), so the text
    // is not taken as a file error.
    if (end == std::string_view::npos || end < start.size()) return false;
    file = std::string(what.substr(start.size(), end - start.size()));
    reason = what.substr(end + 3);
    return true;
}

} // namespace

std::string WindowErrorText(std::string_view what) {
    // A first byte of 0x80 or above is taken as an already Japanese message.
    if (!what.empty() && static_cast<unsigned char>(what.front()) >= 0x80) return std::string(what);

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> verbs{{
        {"save", kMsgCannotSaveBook},
        {"open", "エクセルファイルを開けませんでした。"},
    }};
    for (const auto& [verb, headline] : verbs) {
        std::string file;
        std::string_view reason;
        if (!SplitFileError(what, verb, file, reason)) continue;
        // The headline, the file on its own line, then either the Japanese reason or the English
        // reason inside full-width parentheses.
        std::string text = std::string(headline) + "\n" + file + "\n";
        const std::string_view japanese = Reason(reason);
        if (!japanese.empty())
            text += japanese;
        else
            text += "（" + std::string(reason) + "）";
        return text;
    }
    // A known reason without the file shape still gets its Japanese text, under the general
    // message.
    if (const std::string_view japanese = Reason(what); !japanese.empty())
        return std::string(kGeneral) + "\n" + std::string(japanese);
    // The installed application kept refusing calls while busy (a cell being edited in its
    // window) until the retries gave up.
    if (what.find("the spreadsheet application did not take the call") != std::string_view::npos)
        return std::string(kGeneral) +
               "\nエクセルが応答しませんでした（エクセルの画面でセルを編集中の可能性があります）。"
               "エクセルでの操作を終えてから、もう一度実行して下さい。";
    if (what == "a cell holds at most 32767 characters")
        return std::string(kGeneral) + "\nセルに入る文字数（32767文字）を超えています。";
    return std::string(kGeneral) + "\n（" + std::string(what) + "）";
}

} // namespace qs::app
