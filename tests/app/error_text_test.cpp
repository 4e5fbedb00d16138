#include "app/error_text.h"

#include <gtest/gtest.h>

namespace qs::app {
namespace {

TEST(WindowErrorText, JapaneseForEveryError) {
    struct Case {
        const char* what;
        const char* shown;
    };
    const Case cases[] = {
        {"エクセルワークシートが存在しません。", "エクセルワークシートが存在しません。"},
        {"cannot save \"/d/図面/memo.xls\": cannot create the file",
         "エクセルファイルを保存出来ませんでした。\n/d/図面/memo.xls\nファイルを作成出来ません。"
         "フォルダが無いか、書き込みが許可されていないか、同じ名前のフォルダがあります。"},
        {"cannot save \"/d/a\": b.xls\": cannot write the file",
         "エクセルファイルを保存出来ませんでした。\n/d/a\": b.xls\nファイルに書き込めません。"
         "ディスクの空きが足りない可能性があります。"},
        {"cannot open \"/w/b.xlsx\": not a workbook (no zip archive)",
         "エクセルファイルを開けませんでした。\n/w/b.xlsx\nエクセルファイルではありません。"},
        {"cannot open \"/w/b.xls\": damaged workbook: record beyond the end",
         "エクセルファイルを開けませんでした。\n/w/b.xls\nエクセルファイルが壊れています。"},
        {"cannot save \"/w/b.xls\": something new",
         "エクセルファイルを保存出来ませんでした。\n/w/b.xls\n（something new）"},
        {"a cell holds at most 32767 characters",
         "処理中にエラーが発生しました。\nセルに入る文字数（32767文字）を超えています。"},
        {"\"Value\": the spreadsheet application did not take the call: it is busy (a cell may "
         "be being edited in its window)",
         "処理中にエラーが発生しました。\nエクセルが応答しませんでした（エクセルの画面でセルを"
         "編集中の可能性があります）。エクセルでの操作を終えてから、もう一度実行して下さい。"},
        {"type mismatch: Empty where Object is needed",
         "処理中にエラーが発生しました。\n（type mismatch: Empty where Object is needed）"},
        {"", "処理中にエラーが発生しました。\n（）"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowErrorText(c.what), c.shown) << c.what;
}

} // namespace
} // namespace qs::app
