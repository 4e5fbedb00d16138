#include "app/jobs/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace qs::app {
namespace {

using workbook::Error;
using workbook::ErrorKind;
using workbook::FileAction;

TEST(WindowErrorText, JapaneseForEveryError) {
    struct Case {
        Error error;
        const char* shown;
    };
    const Case cases[] = {
        {{ErrorKind::CannotCreateFile, "cannot create the file", FileAction::Save,
          "/d/図面/memo.xls"},
         "エクセルファイルを保存出来ませんでした。\n/d/図面/memo.xls\nファイルを作成出来ません。"
         "フォルダが無いか、書き込みが許可されていないか、同じ名前のフォルダがあります。"},
        // A path holding what an English text would have used as a separator.
        {{ErrorKind::CannotWriteFile, "cannot write the file", FileAction::Save, "/d/a\": b.xls"},
         "エクセルファイルを保存出来ませんでした。\n/d/a\": b.xls\nファイルに書き込めません。"
         "ディスクの空きが足りない可能性があります。"},
        // The system's reason, where the writer kept it: a full disk is said to be one.
        {{ErrorKind::CannotWriteFile, "cannot write the file", FileAction::Save, "/d/m.xls",
          ENOSPC},
         "エクセルファイルを保存出来ませんでした。\n/d/m.xls\nディスクの空き容量が足りません。"},
        {{ErrorKind::NotWorkbook, "not a workbook (no zip archive)", FileAction::Open, "/w/b.xlsx"},
         "エクセルファイルを開けませんでした。\n/w/b.xlsx\nエクセルファイルではありません。"},
        {{ErrorKind::DamagedBook, "damaged workbook: record beyond the end", FileAction::Open,
          "/w/b.xls"},
         "エクセルファイルを開けませんでした。\n/w/b.xls\n壊れているか、ブックではありません。"},
        {{ErrorKind::Other, "something new", FileAction::Save, "/w/b.xls"},
         "エクセルファイルを保存出来ませんでした。\n/w/b.xls\n（something new）"},
        {{ErrorKind::CellTooLong, "a cell holds at most 32767 characters"},
         "処理中にエラーが発生しました。\nセルに入る文字数（32767文字）を超えています。"},
        // The installed application kept refusing calls while busy until the retries gave up.
        {{ErrorKind::ApplicationBusy,
          "\"Value\": the spreadsheet application did not take the "
          "call: it is busy (a cell may be being edited in its window)"},
         "処理中にエラーが発生しました。\nエクセルが応答しませんでした（エクセルの画面でセルを"
         "編集中の可能性があります）。エクセルでの操作を終えてから、もう一度実行して下さい。"},
        // Rows and columns each have their own words.
        {{ErrorKind::TooManyRows, "sheet \"S\" has more rows than the format holds",
          FileAction::Save, "/w/b.xls"},
         "エクセルファイルを保存出来ませんでした。\n/w/b.xls\nシートに入る行数を超えています。"},
        {{ErrorKind::TooManyColumns, "sheet \"S\" has more columns than the format holds",
          FileAction::Save, "/w/b.xls"},
         "エクセルファイルを保存出来ませんでした。\n/w/b.xls\nシートに入る列数を超えています。"},
        {{ErrorKind::Other, "type mismatch: Empty where Object is needed"},
         "処理中にエラーが発生しました。\n（type mismatch: Empty where Object is needed）"},
        {{ErrorKind::Other, ""}, "処理中にエラーが発生しました。\n（）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BookErrorText(c.error), c.shown) << c.error.Describe();
        EXPECT_EQ(WindowErrorText(workbook::AutomationError(c.error)), c.shown);
    }
    EXPECT_EQ(WindowErrorText(std::runtime_error("out of range")),
              "処理中にエラーが発生しました。\n（out of range）");
}

TEST(DrawingFailureReason, ByFailureAndSystemCode) {
    using jww::FileFailure;
    EXPECT_EQ(DrawingFailureReason({FileFailure::System, ENOSPC}, 0),
              "ディスクの空き容量が足りません。");
    EXPECT_EQ(DrawingFailureReason({FileFailure::System, ENOENT}, 0), "ファイルが見つかりません。");
    EXPECT_EQ(DrawingFailureReason({FileFailure::OldVersion, 0}, 200),
              "古い形式（バージョン 200）の図面ファイルは読み込めません。");
    EXPECT_EQ(DrawingFailureReason({FileFailure::Damaged, 0}, 0),
              "図面ファイルではないか、壊れています。");
    // An image that could not be put into the temporary folder says why, and where.
    const std::string folder = jww::ImageFolder;
    jww::ImageFolder = "/tmp/quillstone-1-abcdef/";
    EXPECT_EQ(DrawingFailureReason({FileFailure::ImageLost, ENOSPC}, 700),
              "埋め込み画像を一時フォルダに取り出せなかったため、画像を失わないよう書き込み"
              "ませんでした。ディスクの空き容量が足りません。（/tmp/quillstone-1-abcdef）");
    jww::ImageFolder = folder;
    // A drawing written over in place whose old bytes could not be put back names their copy.
    EXPECT_EQ(DrawingFailureReason({FileFailure::System, ENOSPC, "detail", "/d/~qs-old.jww"}, 700),
              "ディスクの空き容量が足りません。元の図面の内容は次のファイルに残っています：/d/"
              "~qs-old.jww");
}

// The language of the messages by the locale's name, as the command line takes it.
TEST(Language, OfTheLocalesName) {
    const std::pair<const char*, Language> cases[] = {
        {"ja_JP.UTF-8", Language::Japanese},
        {"ja_JP.eucJP", Language::Japanese},
        {"ja", Language::Japanese},
        {"ja-JP", Language::Japanese},
        {"JA_JP.utf8", Language::Japanese},
        {"japanese", Language::Japanese},
        {"ja_JP@cjknarrow", Language::Japanese},
        {"C", Language::English},
        {"C.UTF-8", Language::English},
        {"POSIX", Language::English},
        {"en_US.UTF-8", Language::English},
        {"en-US", Language::English},
        {"", Language::English},
        {"jam", Language::English}, // not a Japanese locale for beginning with "ja"
    };
    for (const auto& [locale, language] : cases)
        EXPECT_EQ(LanguageOfLocale(locale), language) << locale;
}

// Every row of the table has its English form: a workbook error, a system code and a drawing's
// failure give English words, never Japanese, once the language is English.
TEST(Language, EnglishFormOfEveryRow) {
    struct English {
        English() { SetLanguage(Language::English); }
        ~English() { SetLanguage(Language::Japanese); }
    } english;
    const auto hasJapanese = [](const std::string& text) {
        for (const char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) return true;
        return false;
    };
    for (int k = static_cast<int>(ErrorKind::Other); k <= static_cast<int>(ErrorKind::CellTooLong);
         ++k) {
        const Error error{static_cast<ErrorKind>(k), "detail", FileAction::Open, "/w/b.xls"};
        const std::string text = BookErrorText(error);
        EXPECT_FALSE(hasJapanese(text)) << text;
        EXPECT_TRUE(text.starts_with("The workbook could not be opened.\n/w/b.xls\n")) << text;
    }
    for (int code :
         {ENOENT, EACCES, EROFS, EBUSY, ENOSPC, EISDIR, ENOMEM, ENAMETOOLONG, EFBIG, 9999})
        EXPECT_FALSE(hasJapanese(SystemReason(code))) << code;
    using jww::FileFailure;
    for (FileFailure f :
         {FileFailure::System, FileFailure::Damaged, FileFailure::OldVersion,
          FileFailure::Unwritable, FileFailure::ImageLost, FileFailure::OutOfMemory})
        EXPECT_FALSE(
            hasJapanese(DrawingFailureReason({f, ENOENT, "detail", "/d/~qs-old.jww"}, 200)))
            << static_cast<int>(f);
    EXPECT_EQ(DrawingFailureReason({FileFailure::OldVersion, 0}, 200),
              "A drawing of an old format (version 200) cannot be read.");
    EXPECT_EQ(Say(kMsgCannotStart), "The spreadsheet application could not be started.");
    EXPECT_EQ(WindowErrorText(std::runtime_error("out of range")),
              "An error occurred.\n(out of range)");
    SetLanguage(Language::Japanese);
    EXPECT_EQ(Say(kMsgCannotStart), "エクセルが開けませんでした。");
}

} // namespace
} // namespace qs::app
